// Lock annotations that clang's thread-safety analysis checks (-Wthread-safety, and
// -Wthread-safety-beta for the order of acquisition); they expand to nothing elsewhere.
//   CAPABILITY          a lock type
//   SCOPED_CAPABILITY   a holder that takes a lock in its constructor and lets go in its destructor
//   GUARDED_BY          a member read and written only with the lock held
//   ACQUIRED_BEFORE/AFTER  the order in which a thread may take two locks
//   REQUIRES            a function called only with the lock held
//   ACQUIRE/RELEASE/TRY_ACQUIRE  a function that takes or lets go of the lock
//   EXCLUDES            a function never called with the lock held
//   ASSERT_CAPABILITY   a function that fails unless the lock is held
//   NO_THREAD_SAFETY_ANALYSIS  a body the analysis cannot follow (a lock's own primitives)
#pragma once

#if defined(__clang__)
#define VANTYX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTYX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VANTYX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VANTYX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VANTYX_THREAD_ANNOTATION(guarded_by(x))
#define ACQUIRED_BEFORE(...) VANTYX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VANTYX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VANTYX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VANTYX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VANTYX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VANTYX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTYX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VANTYX_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS VANTYX_THREAD_ANNOTATION(no_thread_safety_analysis)
