#pragma once

// A thread's waits for a processor, for the benchmarks that take them out of
// the wall time they measure: on a loaded machine a thread is often
// preempted, which the wall time counts.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace benchsupport {

// This thread's run-queue delay so far, in nanoseconds, from the scheduler's
// statistics; 0 where they cannot be read.
inline std::int64_t queuedNs() {
    thread_local int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    unsigned long long running = 0, queued = 0;
    if (std::sscanf(text, "%llu %llu", &running, &queued) != 2) return 0;
    return static_cast<std::int64_t>(queued);
}

}  // namespace benchsupport
