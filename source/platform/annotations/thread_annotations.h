// Clang's thread-safety analysis (-Wthread-safety): which lock guards what,
// checked by the compiler. Nothing for other compilers.
#ifndef NQX_THREAD_ANNOTATIONS_H
#define NQX_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define NQX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NQX_THREAD_ANNOTATION(x)
#endif

#define NQX_CAPABILITY(name) NQX_THREAD_ANNOTATION(capability(name))
#define NQX_SCOPED_CAPABILITY NQX_THREAD_ANNOTATION(scoped_lockable)
#define NQX_GUARDED_BY(lock) NQX_THREAD_ANNOTATION(guarded_by(lock))
#define NQX_PT_GUARDED_BY(lock) NQX_THREAD_ANNOTATION(pt_guarded_by(lock))
#define NQX_ACQUIRE(...) NQX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define NQX_RELEASE(...) NQX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NQX_REQUIRES(...) NQX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define NQX_EXCLUDES(...) NQX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NQX_ACQUIRED_AFTER(...) NQX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define NQX_NO_THREAD_SAFETY_ANALYSIS NQX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
