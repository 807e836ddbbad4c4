#pragma once

// How long the window's thread stands still, for the benchmarks that run the
// real main view: a 1 ms timer's longest gap, an application that times every
// event the loop hands out, and the thread's processor time; and a wait for a
// state with the event loop running.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SchedStat.h"

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// How long this thread has waited for a processor so far (its run-queue
// delay, from the scheduler's statistics).
inline Clock::duration queuedTime() { return std::chrono::nanoseconds(queuedNs()); }

inline double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times every event the loop hands out on the main thread (not those sent
// from inside another event's handling), the ignored receivers (the
// benchmark's own timers) left out.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !measuring_ || std::find(ignored_.begin(), ignored_.end(), receiver) != ignored_.end()) {
            ++depth_;
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        ++depth_;
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        const auto took = Clock::now() - start;
        longestEventCpu_ = std::max(longestEventCpu_, threadCpuMs() - cpuStart);
        --depth_;
        busy_ += took;
        longestEvent_ = std::max(longestEvent_, took);
        ++events_;
        if (took > std::chrono::milliseconds(20) && slowEvents_.size() < 20)
            slowEvents_.push_back(std::to_string(static_cast<int>(ms(took))) + " ms " +
                                  receiver->metaObject()->className() + " event " +
                                  std::to_string(static_cast<int>(event->type())) + ", " +
                                  std::to_string(static_cast<int>(ms(start - measuredFrom_))) + " ms in");
        return handled;
    }
    const std::vector<std::string>& slowEvents() const { return slowEvents_; }

    void measure(bool on, std::vector<const QObject*> ignored) {
        measuring_ = on;
        ignored_ = std::move(ignored);
        if (on) measuredFrom_ = Clock::now();
    }
    Clock::duration busy() const { return busy_; }
    Clock::duration longestEvent() const { return longestEvent_; }
    // The most processor time one event took: its own work, whatever the
    // scheduler did meanwhile.
    double longestEventCpuMs() const { return longestEventCpu_; }
    std::uint64_t events() const { return events_; }

private:
    int depth_ = 0;
    bool measuring_ = false;
    Clock::time_point measuredFrom_{};
    std::vector<const QObject*> ignored_;
    Clock::duration busy_{};
    Clock::duration longestEvent_{};
    double longestEventCpu_ = 0;
    std::uint64_t events_ = 0;
    std::vector<std::string> slowEvents_;
};

// Runs the main thread's event loop until `done` holds (looked at every
// 20 ms by `checker`) or `guard` has passed; false for the latter.
inline bool waitFor(QTimer& checker, const std::function<bool()>& done, Clock::duration guard) {
    if (done()) return true;
    const auto until = Clock::now() + guard;
    bool timedOut = false;
    QEventLoop loop;
    const auto connection = QObject::connect(&checker, &QTimer::timeout, [&] {
        timedOut = Clock::now() > until;
        if (timedOut || done()) loop.quit();
    });
    checker.start(20);
    loop.exec();
    checker.stop();
    QObject::disconnect(connection);
    return !timedOut;
}

// A timer on the window's thread that ticks every millisecond while started:
// the longest gap between two ticks, less the 1 ms, is the longest the
// window could not answer; less the time the thread waited for a processor
// in that gap, it is what the program itself kept it busy (on a loaded
// machine the rest is the scheduler's).
class StallWatch {
public:
    StallWatch() {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const auto queued = queuedTime();
            longestGap_ = std::max(longestGap_, now - lastTick_);
            longestOwnGap_ = std::max(longestOwnGap_, now - lastTick_ - (queued - lastQueued_));
            lastTick_ = now;
            lastQueued_ = queued;
        });
    }
    void start() {
        lastTick_ = Clock::now();
        lastQueued_ = queuedTime();
        ticker_.start();
    }
    void stop() { ticker_.stop(); }
    const QTimer* timer() const { return &ticker_; }
    double longestStall() const { return std::max(0.0, ms(longestGap_) - 1.0); }
    double longestOwnStall() const { return std::max(0.0, ms(longestOwnGap_) - 1.0); }

private:
    QTimer ticker_;
    Clock::time_point lastTick_{};
    Clock::duration lastQueued_{};
    Clock::duration longestGap_{};
    Clock::duration longestOwnGap_{};
};

}  // namespace benchsupport
