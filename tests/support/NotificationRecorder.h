#pragma once

// A recorder of the notifications posted on one center (an engine's, or a
// job queue's), for tests that read them back or wait for them on another
// thread than the one that posts.

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/HTTPError.h"
#include "jobs/SrvComm.h"
#include "platform/NotificationCenter.h"

namespace testsupport {

// One notification as an observer saw it.
struct PostedNotification {
    std::string name;
    ostrelcomm::UserInfo userInfo;
    // The entries of a job notification: "Result" when it is a text,
    // "httpError" when it holds an HTTPError, "CustomData" as posted (empty
    // when the key is missing).
    std::string result;
    std::optional<ostrelcomm::HTTPError> httpError;
    std::any customData;
    // "Result", "httpError" and "CustomData" are all present.
    bool hasAllKeys = false;

    template <class T>
    const T* data() const {
        return std::any_cast<T>(&customData);
    }
    bool noData() const { return ostrelcomm::isNullObject(customData); }
};

// Records the notifications named at construction, in the order posted, until
// it is destroyed. It also counts the engine's "jobQueueEmpty" (recorded as an
// entry only when it is among the names), so that a test can wait until the
// engine has run dry.
//
// What the observers write is shared with them rather than owned by the
// recorder: a post running on another thread calls the observers it listed
// before the recorder removed its own, so one of them may still run after the
// recorder has gone (a test that wakes on an earlier observer of the same post
// and returns at once).
class NotificationRecorder {
public:
    // Long enough for a whole run of big files under ThreadSanitizer on a
    // loaded machine; only a hung test ever waits it out.
    static constexpr auto kGuard = std::chrono::seconds(120);

    NotificationRecorder(std::shared_ptr<ostrelcomm::NotificationCenter> center, std::vector<std::string> names)
        : center_(std::move(center)) {
        bool queueEmptyNamed = false;
        for (const auto& name : names) {
            queueEmptyNamed = queueEmptyNamed || name == ostrelcomm::kJobQueueEmptyNotification;
            tokens_.push_back(
                center_->addObserver(name, [state = state_](const ostrelcomm::Notification& n) { state->record(n); }));
        }
        if (!queueEmptyNamed)
            tokens_.push_back(center_->addObserver(
                ostrelcomm::kJobQueueEmptyNotification,
                [state = state_](const ostrelcomm::Notification&) { state->countIdle(); }));
    }
    ~NotificationRecorder() {
        for (auto token : tokens_) center_->removeObserver(token);
    }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<PostedNotification> all() const {
        std::lock_guard lock(state_->mutex);
        return state_->posted;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : all()) out.push_back(p.name);
        return out;
    }
    // "name:result" of each, in order; one without a "Result" (such as
    // "jobQueueEmpty") by its name alone. Results in `leftOut` are skipped.
    std::vector<std::string> lines(const std::set<std::string>& leftOut = {}) const {
        std::vector<std::string> out;
        for (const auto& p : all()) {
            if (!p.userInfo.count("Result")) {
                out.push_back(p.name);
            } else if (!leftOut.count(p.result)) {
                out.push_back(p.name + ":" + p.result);
            }
        }
        return out;
    }
    // The last notification with this name.
    std::optional<PostedNotification> last(const std::string& name) const {
        auto posted = all();
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if (it->name == name) return *it;
        return std::nullopt;
    }
    // Forgets what was recorded; the count of "jobQueueEmpty" goes on.
    void clear() {
        std::lock_guard lock(state_->mutex);
        state_->posted.clear();
    }

    // Waits (hang guard only) until the engine has run dry once more than it
    // had when the previous waitIdle() returned.
    bool waitIdle() {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        const std::size_t target = ++s.awaited;
        return s.changed.wait_for(lock, kGuard, [&] { return s.idle >= target; });
    }
    // Waits (hang guard only) until `done` holds for what has been recorded.
    bool waitUntil(const std::function<bool(const std::vector<PostedNotification>&)>& done) const {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        return s.changed.wait_for(lock, kGuard, [&] { return done(s.posted); });
    }

private:
    struct State {
        void record(const ostrelcomm::Notification& n) {
            PostedNotification p;
            p.name = n.name;
            p.userInfo = n.userInfo;
            if (const auto* result = ostrelcomm::userInfoValue<std::string>(n.userInfo, "Result")) p.result = *result;
            if (const auto* error = ostrelcomm::userInfoValue<ostrelcomm::HTTPError>(n.userInfo, "httpError"))
                p.httpError = *error;
            if (auto it = n.userInfo.find("CustomData"); it != n.userInfo.end()) p.customData = it->second;
            p.hasAllKeys =
                n.userInfo.count("Result") && n.userInfo.count("httpError") && n.userInfo.count("CustomData");
            std::lock_guard lock(mutex);
            posted.push_back(std::move(p));
            if (n.name == ostrelcomm::kJobQueueEmptyNotification) ++idle;
            changed.notify_all();
        }
        void countIdle() {
            std::lock_guard lock(mutex);
            ++idle;
            changed.notify_all();
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<PostedNotification> posted;
        std::size_t idle = 0;
        std::size_t awaited = 0;
    };

    std::shared_ptr<ostrelcomm::NotificationCenter> center_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<ostrelcomm::NotificationCenter::Token> tokens_;
};

}  // namespace testsupport
