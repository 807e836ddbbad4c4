// A program that never ends, for the watchdog's own test: its main thread
// waits for a second thread, which waits for ever. Each waits in a function
// whose name the test looks for among the stacks the watchdog shows.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex mutex;
std::condition_variable never;

[[gnu::noinline]] void waitsOnItsOwnThread() {
    std::unique_lock lock(mutex);
    never.wait(lock, [] { return false; });
}

[[gnu::noinline]] void waitsInMain(std::thread& other) { other.join(); }

}  // namespace

int main() {
    std::thread other(waitsOnItsOwnThread);
    waitsInMain(other);
}
