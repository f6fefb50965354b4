#include "vdd_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::atomic<Vdd_Trace_Hook> trace_hook{nullptr};
// Serialises whole lines on stderr; it guards no data of ours.
std::mutex sink_lock;
}  // namespace

void vdd_trace_set_hook(Vdd_Trace_Hook hook)
{
    trace_hook.store(hook);
}

void vdd_trace(const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    Vdd_Trace_Hook hook = trace_hook.load();
    if (hook != nullptr)
        hook(message);

    const char* target = std::getenv("NQX_VDD_TRACE");
    if (target == nullptr || *target == '\0')
        return;
    std::lock_guard<std::mutex> hold(sink_lock);
    if (std::strcmp(target, "stderr") == 0) {
        std::fputs(message, stderr);
        return;
    }
    if (FILE* file = std::fopen(target, "a")) {
        std::fputs(message, file);
        std::fclose(file);
    }
}
