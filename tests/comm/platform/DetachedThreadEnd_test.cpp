// A thread of the library's that nothing joins, ending while the program
// exits: it stays until the process goes, rather than let its OpenSSL state
// go while OpenSSL cleans up at exit.

#include "platform/DetachedThreadEnd.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/SerialQueue.h"

namespace {

using ostrelcomm::SerialQueue;

std::atomic<long> lateThread{0};

std::string taskFile(long tid, const char* name) {
    return "/proc/self/task/" + std::to_string(tid) + "/" + name;
}

bool gone(long tid) { return access(taskFile(tid, "stat").c_str(), F_OK) != 0; }

// Asleep in the kernel, in the call every lock and condition waits in.
bool waitsInTheKernel(long tid) {
    std::ifstream statFile(taskFile(tid, "stat"));
    std::string stat;
    std::getline(statFile, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 1, 3) != " S ") return false;
    std::ifstream syscallFile(taskFile(tid, "syscall"));
    long call = -1;
    return static_cast<bool>(syscallFile >> call) && call == SYS_futex;
}

// Runs once the program has begun to exit: a queue destroyed from its own
// task leaves its thread to end by itself.
void letAQueueGoFromItsOwnTaskNow() {
    auto* queue = new SerialQueue("late");
    queue->async([queue] {
        lateThread = syscall(SYS_gettid);
        delete queue;
    });
    const timespec pause{0, 1'000'000};
    for (int i = 0; i < 30'000; ++i) {
        const long tid = lateThread.load();
        if (tid != 0 && gone(tid)) break;
        if (tid != 0 && waitsInTheKernel(tid)) return;
        nanosleep(&pause, nullptr);
    }
    std::fprintf(stderr, "A serial queue's thread let go while the program exited ended\n");
    std::_Exit(1);
}

// The exit runs in a process of its own, started afresh for this test alone:
// the handler must be registered before the library's first thread, which an
// earlier test in the same process would have started.
TEST(DetachedThreadEnd, AQueuesThreadLetGoWhileTheProgramExitsStaysUntilTheProcessGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the first queue, so it runs after what the
            // library registers for the exit then.
            std::atexit(letAQueueGoFromItsOwnTaskNow);
            {
                SerialQueue first("first");
                first.async([] {});
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
