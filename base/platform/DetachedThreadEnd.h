#pragma once

namespace ostrelcomm {

// The library's threads that end by themselves (a URL session's worker, a
// kept thread left idle, a serial queue's thread let go by one of its own
// tasks) are detached: nothing waits for them, so one may end while the
// program exits. As a thread ends, OpenSSL lets that thread's own state go,
// under locks that OpenSSL frees in its clean-up at exit; the two must not
// overlap.

// Called where such a thread is started: has the program's exit, from then
// on, take its turn before OpenSSL's clean-up.
void watchProgramExit();

// Called on such a thread just before it returns by itself: the thread's
// OpenSSL state goes now, ordered before the program's exit. Once the exit
// has begun it never returns: the thread goes with the process instead.
void endDetachedThread();

}  // namespace ostrelcomm
