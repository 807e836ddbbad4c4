#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/local/Directory.h"

namespace ostrelcomm {
class SerialQueue;
}

namespace quorvel {

// Lists a local folder again without the main thread: the disk is read on a
// worker of its own and the listing finished (its icons) on the main thread,
// then handed over. One listing is read at a time and one more waits at most:
// a request while one is read replaces the waiting one, so a burst of
// requests (a download ending every few milliseconds into the folder, a
// watcher's events) costs two listings, and the last of them sees the folder
// as it was after the burst's last request. A waiting listing starts no
// sooner than kSpacing after the one before started: a folder that changes
// all the time is shown anew a few times a second, not as often as it can be
// read.
//
// Made, used and destroyed on the main thread; a listing still being read when
// it goes is dropped.
class DirectoryLister {
public:
    // Gets each listing, on the main thread.
    using Listed = std::function<void(Directory listing)>;
    static constexpr std::chrono::milliseconds kSpacing{100};

    explicit DirectoryLister(Listed listed);
    ~DirectoryLister();
    DirectoryLister(const DirectoryLister&) = delete;
    DirectoryLister& operator=(const DirectoryLister&) = delete;

    // Asks for a listing of `folder`.
    void list(std::filesystem::path folder);
    // Nothing asked for before is handed over any more: the folder was listed
    // by other means, or left.
    void cancel();

private:
    void start(std::filesystem::path folder);
    void startWaiting();
    void finished(Directory::Read read, std::uint64_t generation);

    Listed listed_;
    std::shared_ptr<ostrelcomm::SerialQueue> worker_;
    // Since the last listing started; a waiting listing is held back until
    // kSpacing has passed.
    QElapsedTimer sinceStart_;
    QTimer spacing_;
    // Alive as long as the lister: a listing that comes back later finds it
    // gone.
    std::shared_ptr<DirectoryLister*> self_;
    bool reading_ = false;
    std::optional<std::filesystem::path> waiting_;
    // Raised by cancel(): a listing asked for under an older one is dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace quorvel
