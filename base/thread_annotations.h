// SPDX-License-Identifier: Apache-2.0
// Clang's thread-safety annotations, so that the compiler checks what a
// comment could only ask: which lock guards a member, which lock a function
// needs, and in which order locks are taken. Built with
// -Wthread-safety (the clang build of scripts/sanitizers makes it an
// error); other compilers read the annotations as nothing.
//
//   class Cache {
//     Mutex mutex_;
//     std::vector<Entry> entries_ GUARDED_BY(mutex_);
//     void evictOldest() REQUIRES(mutex_);
//   };
//
// The names are clang's own (clang.llvm.org/docs/ThreadSafetyAnalysis.html);
// base/mutex.h has the lock types that carry them.
#pragma once

#if defined(__clang__)
#define ORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVANE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) ORVANE_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY ORVANE_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock held.
#define GUARDED_BY(x) ORVANE_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) ORVANE_THREAD_ANNOTATION(pt_guarded_by(x))

// The lock order: this lock is taken before, or after, the ones named.
#define ACQUIRED_BEFORE(...) ORVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ORVANE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// A function called only with the locks held, and that leaves them held.
#define REQUIRES(...) ORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks and returns holding them.
#define ACQUIRE(...) ORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that takes the lock when it returns `x`.
#define TRY_ACQUIRE(...) ORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that gives up locks its caller held.
#define RELEASE(...) ORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function called only with the locks not held (it takes them itself).
#define EXCLUDES(...) ORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns a reference to the lock named.
#define RETURN_CAPABILITY(x) ORVANE_THREAD_ANNOTATION(lock_returned(x))
// A function that checks, at run time, that the lock is held.
#define ASSERT_CAPABILITY(x) ORVANE_THREAD_ANNOTATION(assert_capability(x))

// Turns the analysis off for one function. Say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
