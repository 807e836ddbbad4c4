#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/local/Directory.h"

namespace ostrelcomm {
class SerialQueue;
}

namespace quorvel {

// Lists a local folder again without the main thread: the disk is read, the
// entries given their icons and sorted, and the new rows compared with those
// on show, on a worker of its own; the main thread only takes the result
// over. One listing is read at a time and one more waits at most: a request
// while one is read replaces the waiting one, so a burst of requests (a
// download ending every few milliseconds into the folder, a watcher's events)
// costs two listings, and the last of them sees the folder as it was after
// the burst's last request. A waiting listing starts no sooner than kSpacing
// after the one before started: a folder that changes all the time is shown
// anew a few times a second, not as often as it can be read.
//
// Made, used and destroyed on the main thread; a listing still being read when
// it goes is dropped.
class DirectoryLister {
public:
    static constexpr std::chrono::milliseconds kSpacing{100};

    // The rows a table shows. A listing on the worker shares them while it
    // compares its own with them, and nothing changes them while they are
    // shared; made as rows that may change, so that their one holder may
    // change in place what no row shows (unshared()).
    using Rows = std::shared_ptr<const std::vector<Metadata>>;
    // Rows of `entries`; every Rows is made so.
    static Rows makeRows(std::vector<Metadata> entries);
    // The rows, to change in place on the main thread, when `rows` is their
    // only holder: none while a listing on the worker (or anyone else) holds
    // them too.
    static std::vector<Metadata>* unshared(const Rows& rows);

    // What a listing is sorted by and compared with, asked on the main
    // thread when it starts.
    struct Basis {
        Directory::FileOrder order = Directory::FileOrder::name;
        bool ascending = true;
        // The rows on show when they are of the folder listed; none
        // otherwise.
        Rows rows;
    };

    // How the rows on show become a new listing's rows, as steps a table's
    // model announces one after another instead of a reset, so that what the
    // table keeps by row (its selection, its current row, the anchor of a
    // shift-click) follows the entries. Rows are positions; an entry is the
    // same from one listing to the next when its path is.
    struct RowChanges {
        // 1. The rows before, arranged: the ones that stay in the order they
        // have after, then the ones that go. firstOrder[p] is the row before
        // shown at p, firstPosition[r] where the row before r goes; both
        // empty when no row moves.
        std::vector<int> firstOrder;
        std::vector<int> firstPosition;
        // 2. The rows from `kept` on, those that go, removed.
        int kept = 0;
        // 3. The new entries added after them. secondOrder[p] is the row
        // after shown at p once they are: empty when that is row p itself.
        std::vector<int> secondOrder;
        // 4. Then the rows take their places after.
        // 5. The rows after that stayed but show their entries otherwise (a
        // new size, a date), as runs of rows: first and last. Scattered over
        // more than kChangedRuns runs, one run of every row.
        std::vector<std::pair<int, int>> changed;
        static constexpr std::size_t kChangedRuns = 32;
    };

    // A listing read and made ready to show.
    struct Listing {
        std::optional<Directory> directory;
        // The listing's entries in the order asked.
        Rows rows;
        // What it was sorted by and compared with, and how the rows
        // compared with become `rows`; none without rows to compare with.
        Basis basis;
        std::optional<RowChanges> changes;
    };

    // Gets each listing, on the main thread; it takes what it keeps out of
    // the listing (swapping in what it lets go), and whatever is left in the
    // listing is released on the worker, so that letting go of a large
    // listing costs the main thread nothing.
    using Listed = std::function<void(Listing& listing)>;
    using Asked = std::function<Basis()>;

    explicit DirectoryLister(Listed listed, Asked basis = {});
    ~DirectoryLister();
    DirectoryLister(const DirectoryLister&) = delete;
    DirectoryLister& operator=(const DirectoryLister&) = delete;

    // Asks for a listing of `folder`.
    void list(std::filesystem::path folder);
    // Nothing asked for before is handed over any more: the folder was listed
    // by other means, or left.
    void cancel();
    // Lets go of `rows` on the worker, so that freeing a large listing costs
    // the main thread nothing.
    void release(Rows rows);

    // How `before` becomes `after`: entries matched by path.
    static RowChanges rowChanges(const std::vector<Metadata>& before, const std::vector<Metadata>& after);

private:
    struct Work;

    void start(std::filesystem::path folder);
    // The worker, made on first use.
    ostrelcomm::SerialQueue& worker();
    void startWaiting();
    // On the worker: the listing given its icons, sorted and compared; or
    // first, on the main thread, the icons of the types met for the first
    // time.
    static void prepare(std::weak_ptr<DirectoryLister*> owner, std::shared_ptr<Work> work);
    void finished(std::shared_ptr<Work> work);

    Listed listed_;
    Asked basis_;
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
