#include "app/local/DirectoryLister.h"

#include <utility>

#include "app/utils/RunOnMain.h"
#include "platform/SerialQueue.h"

namespace quorvel {

DirectoryLister::DirectoryLister(Listed listed)
    : listed_(std::move(listed)), self_(std::make_shared<DirectoryLister*>(this)) {
    spacing_.setSingleShot(true);
    QObject::connect(&spacing_, &QTimer::timeout, &spacing_, [this] { startWaiting(); });
}

DirectoryLister::~DirectoryLister() {
    // Never joined here: a listing being read ends on its own, and the worker
    // goes with its last task.
    if (worker_) {
        ostrelcomm::SerialQueue* queue = worker_.get();
        queue->async([last = std::move(worker_)]() mutable { last.reset(); });
    }
}

void DirectoryLister::list(std::filesystem::path folder) {
    waiting_ = std::move(folder);
    startWaiting();
}

void DirectoryLister::cancel() {
    ++generation_;
    waiting_.reset();
    spacing_.stop();
}

void DirectoryLister::startWaiting() {
    if (reading_ || !waiting_ || spacing_.isActive()) return;
    if (sinceStart_.isValid()) {
        const auto left = kSpacing.count() - sinceStart_.elapsed();
        if (left > 0) {
            spacing_.start(static_cast<int>(left));
            return;
        }
    }
    std::filesystem::path folder = std::move(*waiting_);
    waiting_.reset();
    start(std::move(folder));
}

void DirectoryLister::start(std::filesystem::path folder) {
    if (!worker_) worker_ = std::make_shared<ostrelcomm::SerialQueue>("DirectoryLister");
    reading_ = true;
    sinceStart_.start();
    worker_->async([owner = std::weak_ptr<DirectoryLister*>(self_), generation = generation_,
                    folder = std::move(folder)]() mutable {
        Directory::Read read = Directory::read(std::move(folder));
        runOnMain([owner = std::move(owner), generation, read = std::move(read)]() mutable {
            if (const auto self = owner.lock()) (*self)->finished(std::move(read), generation);
        });
    });
}

void DirectoryLister::finished(Directory::Read read, std::uint64_t generation) {
    reading_ = false;
    startWaiting();
    if (generation != generation_) return;
    // Handed over last: the receiver may ask for another listing.
    listed_(Directory(std::move(read)));
}

}  // namespace quorvel
