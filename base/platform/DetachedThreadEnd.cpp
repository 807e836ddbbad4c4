#include "platform/DetachedThreadEnd.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace ostrelcomm {

namespace {

// Never destroyed: threads use it while the program exits.
struct ExitOrder {
    std::mutex mutex;
    std::condition_variable never;
    bool exiting = false;
};

ExitOrder& exitOrder() {
    static auto* order = new ExitOrder;
    return *order;
}

// Runs at exit before OpenSSL's clean-up: every end of a thread already under
// way has let its OpenSSL state go by the time it has the lock.
void programExits() {
    ExitOrder& order = exitOrder();
    std::lock_guard lock(order.mutex);
    order.exiting = true;
}

}  // namespace

void watchProgramExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // OpenSSL registers its clean-up at its first initialisation; exit
        // handlers run last registered first.
        OPENSSL_init_crypto(0, nullptr);
        std::atexit(programExits);
    });
}

void endDetachedThread() {
    ExitOrder& order = exitOrder();
    std::unique_lock lock(order.mutex);
    if (order.exiting) {
        for (;;) order.never.wait(lock);
    }
    OPENSSL_thread_stop();
}

}  // namespace ostrelcomm
