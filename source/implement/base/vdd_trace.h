// Diagnostic trace. Discarded unless NQX_VDD_TRACE names "stderr" or a file.
#ifndef VDD_TRACE_H
#define VDD_TRACE_H

void vdd_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests observe the trace through a hook, called with every formatted message.
typedef void (*Vdd_Trace_Hook)(const char* message);
void vdd_trace_set_hook(Vdd_Trace_Hook hook);

#endif
