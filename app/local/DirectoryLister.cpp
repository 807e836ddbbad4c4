#include "app/local/DirectoryLister.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/utils/RunOnMain.h"
#include "platform/SerialQueue.h"

namespace quorvel {

namespace {

// Whether a row shows `one` and `other` alike.
bool shownAlike(const Metadata& one, const Metadata& other) {
    return one.name == other.name && one.size == other.size && one.date == other.date &&
           one.isFolder == other.isFolder && one.icon.cacheKey() == other.icon.cacheKey();
}

// Each row is where it would be anyway.
bool inPlace(const std::vector<int>& order) {
    for (std::size_t at = 0; at < order.size(); ++at)
        if (order[at] != static_cast<int>(at)) return false;
    return true;
}

}  // namespace

// One listing on its way: what it was asked with, what was read, and what is
// made of it. Held by one thread at a time.
struct DirectoryLister::Work {
    std::uint64_t generation = 0;
    std::filesystem::path folder;
    std::shared_ptr<const Directory::IconSet> icons;
    Directory::Read read;
    Listing listing;
};

DirectoryLister::DirectoryLister(Listed listed, Asked basis)
    : listed_(std::move(listed)), basis_(std::move(basis)), self_(std::make_shared<DirectoryLister*>(this)) {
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

DirectoryLister::Rows DirectoryLister::makeRows(std::vector<Metadata> entries) {
    return std::make_shared<std::vector<Metadata>>(std::move(entries));
}

std::vector<Metadata>* DirectoryLister::unshared(const Rows& rows) {
    // A listing reads the rows it compares with on the worker before its
    // end comes back to the main thread, and only lets go of them after:
    // rows no one else holds any more are read by no other thread.
    if (!rows || rows.use_count() != 1) return nullptr;
    // Every Rows is made by makeRows(), of rows that may change.
    return const_cast<std::vector<Metadata>*>(rows.get());
}

ostrelcomm::SerialQueue& DirectoryLister::worker() {
    if (!worker_) worker_ = std::make_shared<ostrelcomm::SerialQueue>("DirectoryLister");
    return *worker_;
}

void DirectoryLister::release(Rows rows) {
    if (!rows) return;
    worker().async([rows = std::move(rows)]() mutable { rows.reset(); });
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
    reading_ = true;
    sinceStart_.start();
    auto work = std::make_shared<Work>();
    work->generation = generation_;
    if (basis_) work->listing.basis = basis_();
    work->folder = std::move(folder);
    work->icons = Directory::icons();
    worker().async([owner = std::weak_ptr<DirectoryLister*>(self_), work] {
        work->read = Directory::read(std::move(work->folder));
        prepare(owner, work);
    });
}

void DirectoryLister::prepare(std::weak_ptr<DirectoryLister*> owner, std::shared_ptr<Work> work) {
    // Icons are made on the main thread only: the few types met for the
    // first time are made there, and the listing comes back here.
    if (Directory::TypeIconNames lacking = work->icons->lacking(work->read); !lacking.isEmpty()) {
        runOnMain([owner = std::move(owner), work = std::move(work), lacking = std::move(lacking)] {
            const auto self = owner.lock();
            if (!self) return;
            work->icons = Directory::icons(lacking);
            (*self)->worker_->async([owner, work] { prepare(owner, work); });
        });
        return;
    }
    Listing& listing = work->listing;
    listing.directory.emplace(std::move(work->read), *work->icons);
    listing.rows = makeRows(listing.directory->contentsOrderedBy(listing.basis.order, listing.basis.ascending));
    if (listing.basis.rows) listing.changes = rowChanges(*listing.basis.rows, *listing.rows);
    runOnMain([owner = std::move(owner), work = std::move(work)]() mutable {
        if (const auto self = owner.lock()) (*self)->finished(std::move(work));
    });
}

void DirectoryLister::finished(std::shared_ptr<Work> work) {
    reading_ = false;
    // Handed over before the next listing starts, which is compared with the
    // rows on show then; the receiver may ask for another listing.
    if (work->generation == generation_) listed_(work->listing);
    startWaiting();
    // What the receiver let go of, or the listing it did not take.
    worker_->async([work = std::move(work)]() mutable { work.reset(); });
}

DirectoryLister::RowChanges DirectoryLister::rowChanges(const std::vector<Metadata>& before,
                                                        const std::vector<Metadata>& after) {
    std::unordered_map<std::string_view, int> afterRow;
    afterRow.reserve(after.size());
    for (std::size_t row = 0; row < after.size(); ++row)
        afterRow.emplace(after[row].url.native(), static_cast<int>(row));
    // The row before of each row after; -1 for a new entry.
    std::vector<int> beforeRow(after.size(), -1);
    std::vector<int> gone;
    for (std::size_t row = 0; row < before.size(); ++row) {
        if (const auto found = afterRow.find(before[row].url.native()); found != afterRow.end())
            beforeRow[static_cast<std::size_t>(found->second)] = static_cast<int>(row);
        else
            gone.push_back(static_cast<int>(row));
    }

    RowChanges changes;
    changes.firstOrder.reserve(before.size());
    for (const int row : beforeRow)
        if (row >= 0) changes.firstOrder.push_back(row);
    changes.kept = static_cast<int>(changes.firstOrder.size());
    changes.firstOrder.insert(changes.firstOrder.end(), gone.begin(), gone.end());
    if (inPlace(changes.firstOrder)) {
        changes.firstOrder.clear();
    } else {
        changes.firstPosition.resize(before.size());
        for (std::size_t at = 0; at < changes.firstOrder.size(); ++at)
            changes.firstPosition[static_cast<std::size_t>(changes.firstOrder[at])] = static_cast<int>(at);
    }

    changes.secondOrder.reserve(after.size());
    for (std::size_t row = 0; row < after.size(); ++row)
        if (beforeRow[row] >= 0) changes.secondOrder.push_back(static_cast<int>(row));
    for (std::size_t row = 0; row < after.size(); ++row)
        if (beforeRow[row] < 0) changes.secondOrder.push_back(static_cast<int>(row));
    if (inPlace(changes.secondOrder)) changes.secondOrder.clear();

    for (std::size_t row = 0; row < after.size(); ++row) {
        const int was = beforeRow[row];
        if (was < 0 || shownAlike(before[static_cast<std::size_t>(was)], after[row])) continue;
        const int at = static_cast<int>(row);
        if (!changes.changed.empty() && changes.changed.back().second == at - 1)
            changes.changed.back().second = at;
        else
            changes.changed.emplace_back(at, at);
    }
    if (changes.changed.size() > RowChanges::kChangedRuns)
        changes.changed.assign(1, {0, static_cast<int>(after.size()) - 1});
    return changes;
}

}  // namespace quorvel
