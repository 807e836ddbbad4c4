// The notification recorder the engine tests wait on, where its own lifetime
// meets a post running on another thread.

#include "support/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"
#include "support/WorkerGate.h"

namespace {

using ostrelcomm::NotificationCenter;
using testsupport::NotificationRecorder;
using testsupport::WorkerGate;

// A payload whose copy waits at a gate: the observer that copies it is caught
// in the middle of its call, on the posting thread.
struct HeldCopy {
    WorkerGate* gate;
    explicit HeldCopy(WorkerGate* g) : gate(g) {}
    HeldCopy(HeldCopy&&) = default;
    HeldCopy(const HeldCopy& other) : gate(other.gate) { gate->arriveAndWait(); }
};

// A test that wakes on one observer of a post (the engine's "jobQueueEmpty",
// say) returns and drops a recorder whose observer the same post has yet to
// finish calling.
TEST(NotificationRecorder, MayGoWhileAnotherThreadsPostIsStillInItsObserver) {
    auto center = std::make_shared<NotificationCenter>();
    auto recorder = std::make_unique<NotificationRecorder>(center, std::vector<std::string>{"n"});
    WorkerGate gate;
    std::thread poster([&] {
        ostrelcomm::UserInfo info;
        info.emplace("CustomData", HeldCopy(&gate));
        center->post("n", std::move(info));
    });
    EXPECT_TRUE(gate.waitForArrivals());
    recorder.reset();
    gate.open();
    poster.join();
    EXPECT_EQ(center->observerCount("n"), 0u);
}

}  // namespace
