/*
 * Tests the uploader that gathers local items into a source list and runs a multi-item upload
 * through an engine and a notification center. Each test builds a throwaway folder tree in SetUp.
 * It feeds paths to appendToSource or appendToSourceInBackground, then checks the listed items,
 * the byte counts, the refused paths and the log lines that SystemLogCapture collects. Walk hooks
 * change the disk between a folder's listing and an entry's reading, to force failures in the
 * middle of a walk. Later tests start runs with startTransfer and check the result notifications,
 * the engine's observer counts, and reads of idle and abort state from other threads.
 */
#include "xfer/MultipleLocalFileSend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "jobs/CommJobs.h"
#include "jobs/SrvComm.h"
#include "jobs/VirtualPath.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"
#include "tree/TreeNotifications.h"
#include "xfer/XferNotifications.h"

using namespace ostrelcomm;
namespace fs = std::filesystem;

namespace {

using ItemType = LocalItemInfo::ItemType;

// Takes the system log for the life of the object.
class SystemLogCapture {
public:
    // Installs a sink that appends each line under the mutex, because the background walker logs
    // from another thread. The sink that was in place is kept so it can be put back.
    SystemLogCapture() {
        previous_ = setSystemLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    // Puts the earlier sink back, so captures nest: in the background test the second capture is
    // destroyed first and hands the log back to the first.
    ~SystemLogCapture() { setSystemLogSink(std::move(previous_)); }
    // The installed sink captures this object's address, so a copy would restore the same previous
    // sink a second time.
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    // Returns a copy taken under the lock, so a test can compare it while the worker may still be
    // appending.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    SystemLogSink previous_;
    // Mutable so that the const lines() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An item as the tests write it down: where, what, how large.
struct Item {
    fs::path url;
    ItemType type;
    std::int64_t size;
    // Defaulted equality compares url, type and size only, so comparing vectors of Item ignores
    // the block and progress fields.
    friend bool operator==(const Item&, const Item&) = default;
    // Lets gtest print a mismatching Item readably, as the quoted path followed by " file 10".
    friend std::ostream& operator<<(std::ostream& out, const Item& item) {
        return out << item.url << (item.type == ItemType::file ? " file " : " directory ") << item.size;
    }
};

// Reduces each LocalItemInfo to url, type and size, so a list can be compared with a hand-written
// expectation.
std::vector<Item> listed(const std::vector<LocalItemInfo>& items) {
    std::vector<Item> out;
    for (const auto& item : items) out.push_back({item.url, item.type, item.size});
    return out;
}

// A Unix socket bound at `path`, closed with the object (its file stays).
class BoundSocket {
public:
    // Creates the stream socket in the initializer. If that fails, fd_ is negative and the body
    // returns with bound_ still false.
    explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        // sun_path needs room for the terminating NUL, so a path as long as the array or longer is
        // left unbound. On Linux, sun_path holds 108 bytes, which allows at most 107 characters.
        if (fd_ < 0 || text.size() >= sizeof(address.sun_path)) return;
        // Copies the text together with its NUL.
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        // A successful bind creates the socket file on disk, which gives the test a path whose
        // type is socket.
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~BoundSocket() {
        // Only the descriptor is closed. The socket file stays until TearDown removes the temp
        // folder.
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

class MultipleLocalFileSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place through data(), so each test gets a fresh,
        // uniquely named folder.
        std::string pattern = (fs::temp_directory_path() / "multi-upload-XXXXXX").string();
        // A null return means no folder was made. The ASSERT ends SetUp, and gtest then skips the
        // test body.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Each test gets its own uploader on the fixture's engine and center. Tests that need a
        // second uploader call create again.
        sender_ = MultipleLocalFileSend::create(engine_, center_);
    }
    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored, so a tree holding a FIFO, a socket file or a link cannot fail a test
        // at teardown.
        fs::remove_all(dir_, ignored);
    }

    // Writes size bytes of 'q' at dir_/relative, creating missing parent folders. For example,
    // file("A/B/y", 30) makes A, A/B and a 30-byte y.
    fs::path file(const fs::path& relative, std::size_t size) {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        // The temporary ofstream flushes and closes at the end of the statement, so the full size
        // is on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << std::string(size, 'q');
        return path;
    }
    // Creates the folder and any missing parents, then returns its absolute path under dir_.
    fs::path folder(const fs::path& relative) {
        fs::create_directories(dir_ / relative);
        return dir_ / relative;
    }
    // The tree of the walk's cases: A = {x (10 bytes), B/y (30 bytes), .h,
    // .hd/z, l → x, lb → B, p (a FIFO)}.
    fs::path treeA() {
        file("A/x", 10);
        file("A/B/y", 30);
        file("A/.h", 5);
        file("A/.hd/z", 7);
        // Relative link targets resolve against the link's own folder, so l points at A/x and lb
        // at A/B.
        fs::create_symlink("x", dir_ / "A/l");
        fs::create_symlink("B", dir_ / "A/lb");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(::mkfifo((dir_ / "A/p").c_str(), 0644), 0);
        return dir_ / "A";
    }

    // The per-test temp folder; every path a test creates is under it.
    fs::path dir_;
    std::shared_ptr<SrvComm> engine_ = std::make_shared<SrvComm>();
    std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
    // Declared last, so it is destroyed first, before the engine and center it was created with.
    std::shared_ptr<MultipleLocalFileSend> sender_;
};

TEST_F(MultipleLocalFileSendTest, AFolderComesWithItsVisibleFilesAndFoldersDepthFirst) {
    SystemLogCapture log;
    const fs::path a = treeA();

    // Of treeA only A, B, B/y and x are taken. The hidden .h and .hd, the links l and lb, and the
    // FIFO p are skipped in a walk. The returned 4 is the list's size after the call.
    EXPECT_EQ(sender_->appendToSource(a), std::optional<std::size_t>(4));
    // Depth first: a folder comes before its contents, and B with its y comes before x because "B"
    // sorts before "x".
    const std::vector<Item> expected = {
        {a, ItemType::directory, 0},
        {a / "B", ItemType::directory, 0},
        {a / "B" / "y", ItemType::file, 30},
        {a / "x", ItemType::file, 10},
    };
    const std::vector<LocalItemInfo> items = sender_->sourceItems();
    EXPECT_EQ(listed(items), expected);
    // Freshly added items carry no transfer progress.
    for (const auto& item : items) {
        EXPECT_EQ(item.blockSize, 0);
        EXPECT_EQ(item.lastBlockSent, std::nullopt);
        EXPECT_EQ(item.bytesSent, 0);
    }
    // 40 = 30 (B/y) + 10 (x); folders count as 0 bytes.
    EXPECT_EQ(sender_->bytesToSend(), 40);
    EXPECT_EQ(sender_->bytesSent(), 0);
    // The entries a walk skips produce no log line.
    EXPECT_TRUE(log.lines().empty());

    // A second call appends after the first.
    EXPECT_EQ(sender_->appendToSource(a / "B"), std::optional<std::size_t>(6));
    std::vector<Item> twice = expected;
    twice.push_back({a / "B", ItemType::directory, 0});
    twice.push_back({a / "B" / "y", ItemType::file, 30});
    EXPECT_EQ(listed(sender_->sourceItems()), twice);
    EXPECT_EQ(sender_->bytesToSend(), 70);

    // clearSource empties the list and resets bytesToSend, so the next append counts from 1 again.
    sender_->clearSource();
    EXPECT_TRUE(sender_->sourceItems().empty());
    EXPECT_EQ(sender_->bytesToSend(), 0);
    EXPECT_EQ(sender_->appendToSource(a / "x"), std::optional<std::size_t>(1));
    EXPECT_EQ(sender_->bytesToSend(), 10);
}

TEST_F(MultipleLocalFileSendTest, SiblingsComeInTheByteOrderOfTheirNames) {
    // Made in the reverse order, so that neither creation order nor a
    // locale's collation ("a" before "B") passes for it.
    for (const char* name : {"\xC3\xA9", "b", "a", "B", "A1"}) file(fs::path("S") / name, 1);
    // 6 = the folder itself plus its five files.
    ASSERT_EQ(sender_->appendToSource(dir_ / "S"), std::optional<std::size_t>(6));
    std::vector<fs::path> urls;
    for (const auto& item : sender_->sourceItems()) urls.push_back(item.url);
    const fs::path s = dir_ / "S";
    EXPECT_EQ(urls, (std::vector<fs::path>{s, s / "A1", s / "B", s / "a", s / "b", s / "\xC3\xA9"}));
}

TEST_F(MultipleLocalFileSendTest, AnItemChosenDirectlyMustBeARegularFileOrAFolder) {
    const fs::path a = treeA();
    const fs::path socket = dir_ / "sock";
    // The socket row needs a real socket file, so the test stops if binding fails.
    BoundSocket bound(socket);
    ASSERT_TRUE(bound.bound());

    // One chosen path per row, with the item it should add (or nullopt) and the exact log lines
    // expected.
    struct Row {
        const char* what;
        fs::path url;
        std::optional<Item> added;
        std::vector<std::string> log;
    };
    const std::string missing = (dir_ / "missing").string();
    // A chosen path follows its own rules. A hidden regular file is accepted, though a walk skips
    // it. A link is refused rather than followed. Non-regular files log an attribute error. A
    // missing or empty path logs the properties message with the path placed before the final
    // period.
    const std::vector<Row> rows = {
        {"regular file", a / "x", Item{a / "x", ItemType::file, 10}, {}},
        {"hidden regular file", a / ".h", Item{a / ".h", ItemType::file, 5}, {}},
        {"FIFO", a / "p", std::nullopt, {"Error reading file attributes: " + (a / "p").string()}},
        {"device", "/dev/null", std::nullopt, {"Error reading file attributes: /dev/null"}},
        {"socket", socket, std::nullopt, {"Error reading file attributes: " + socket.string()}},
        {"link to a file", a / "l", std::nullopt, {"Error reading file attributes: " + (a / "l").string()}},
        {"missing", missing, std::nullopt, {"Unable to get properties for local URL " + missing + "."}},
        {"empty path", "", std::nullopt, {"Unable to get properties for local URL ."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh capture for each row, so each row's log is checked on its own.
        SystemLogCapture log;
        // Clearing also empties refusedItems, so each refused row expects exactly its own url.
        sender_->clearSource();
        const auto count = sender_->appendToSource(row.url);
        EXPECT_EQ(log.lines(), row.log);
        if (row.added) {
            EXPECT_EQ(count, std::optional<std::size_t>(1));
            EXPECT_EQ(listed(sender_->sourceItems()), std::vector<Item>{*row.added});
            EXPECT_EQ(sender_->bytesToSend(), row.added->size);
            EXPECT_TRUE(sender_->refusedItems().empty());
        } else {
            // A refused pick returns nullopt, not the unchanged count.
            EXPECT_EQ(count, std::nullopt);
            EXPECT_TRUE(sender_->sourceItems().empty());
            EXPECT_EQ(sender_->bytesToSend(), 0);
            EXPECT_EQ(sender_->refusedItems(), std::vector<fs::path>{row.url});
        }
    }
}

// A remote name must be UTF-8: a name in another encoding ("caf\xE9" in
// Latin-1) is refused before anything goes out, chosen directly or met in a
// walk, where the rest of the folder still comes.
TEST_F(MultipleLocalFileSendTest, NamesThatAreNotUtf8AreRefusedAndListed) {
    const fs::path w = folder("W");
    file("W/a", 1);
    file("W/b", 2);
    // This name's bytes are not UTF-8, as the comment above the test says.
    file("W/caf\xE9", 3);
    // A folder with such a name is refused with everything under it: z is never listed and never
    // named on its own.
    file("W/d\xE9/z", 4);
    file("W/e/caf\xE9", 5);
    file("W/e/f", 6);
    file("caf\xE9", 7);
    folder("d\xE9");

    SystemLogCapture log;
    // 5 = W, a, b, e and e/f; the bytes are 1 + 2 + 6 = 9.
    EXPECT_EQ(sender_->appendToSource(w), std::optional<std::size_t>(5));
    EXPECT_EQ(listed(sender_->sourceItems()), (std::vector<Item>{{w, ItemType::directory, 0},
                                                                 {w / "a", ItemType::file, 1},
                                                                 {w / "b", ItemType::file, 2},
                                                                 {w / "e", ItemType::directory, 0},
                                                                 {w / "e" / "f", ItemType::file, 6}}));
    EXPECT_EQ(sender_->bytesToSend(), 9);
    // Refusals keep walk order: W's own entries by name, then the one found inside e. The refused
    // folder is named once for its whole subtree.
    EXPECT_EQ(sender_->refusedItems(),
              (std::vector<fs::path>{w / "caf\xE9", w / "d\xE9", w / "e" / "caf\xE9"}));

    // Chosen directly, a file or a folder so named adds nothing.
    EXPECT_EQ(sender_->appendToSource(dir_ / "caf\xE9"), std::nullopt);
    EXPECT_EQ(sender_->appendToSource(dir_ / "d\xE9"), std::nullopt);
    EXPECT_EQ(sender_->sourceItems().size(), 5u);
    EXPECT_EQ(sender_->refusedItems(), (std::vector<fs::path>{w / "caf\xE9", w / "d\xE9", w / "e" / "caf\xE9",
                                                              dir_ / "caf\xE9", dir_ / "d\xE9"}));
    // One log line per refusal: three from the walk plus the two direct picks.
    EXPECT_EQ(log.lines().size(), 5u);

    sender_->clearSource();
    // clearSource also resets the refusals.
    EXPECT_TRUE(sender_->refusedItems().empty());
}

// The window hands its pick over to the worker: what each item passes is
// told at once, and the list, counts, refusals and log lines come out as the
// calls one after another give them, on another thread.
TEST_F(MultipleLocalFileSendTest, AppendingInTheBackgroundGivesWhatTheCallsInTurnGive) {
    const fs::path a = treeA();
    const fs::path w = folder("W");
    file("W/b", 2);
    file("W/caf\xE9", 3);
    // These picks mix every outcome: a folder walk, a file, a link, a folder with a refused name
    // inside, a missing path, a refused name, and a repeat of B.
    const std::vector<fs::path> chosen = {a, a / "x", a / "l", w, dir_ / "missing", dir_ / "caf\xE9", a / "B"};
    file("caf\xE9", 1);

    SystemLogCapture inTurnLog;
    // A second uploader on the same engine and center takes the same picks through synchronous
    // calls. Its results are the reference the background run must match.
    const auto inTurn = MultipleLocalFileSend::create(engine_, center_);
    std::vector<std::optional<std::size_t>> inTurnCounts;
    for (const auto& url : chosen) inTurnCounts.push_back(inTurn->appendToSource(url));
    // Taken before the second capture is installed, so it holds only the synchronous calls' lines.
    const std::vector<std::string> inTurnLines = inTurnLog.lines();

    SystemLogCapture log;
    std::promise<std::pair<std::vector<std::optional<std::size_t>>, std::thread::id>> finished;
    // The returned vector says at once whether each pick passes the direct check. The link, the
    // missing path and the refused name fail, matching the three false entries.
    const std::vector<bool> passed = sender_->appendToSourceInBackground(
        chosen, [&finished](std::vector<std::optional<std::size_t>> counts) {
            // The callback runs on the worker, and sends back its thread id to show the work left
            // the caller's thread.
            finished.set_value({std::move(counts), std::this_thread::get_id()});
        });
    EXPECT_EQ(passed, (std::vector<bool>{true, true, false, true, false, false, true}));
    auto done = finished.get_future();
    // A bounded wait, so a hung worker fails the test instead of stalling it.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [counts, thread] = done.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    // The counts match the synchronous returns: running totals, with nullopt for each refused
    // pick.
    EXPECT_EQ(counts, inTurnCounts);
    EXPECT_EQ(listed(sender_->sourceItems()), listed(inTurn->sourceItems()));
    EXPECT_EQ(sender_->bytesToSend(), inTurn->bytesToSend());
    EXPECT_EQ(sender_->refusedItems(), inTurn->refusedItems());
    // The log lines must also match in order, as the calls made one after another produce them.
    EXPECT_EQ(log.lines(), inTurnLines);
}

// Entries that fail between the folder's listing and their own reading,
// whatever the user: a file removed before its attributes are read, a
// folder replaced by a file before it is opened. Each is left out, with all
// it holds, and named; the walk goes on after it at every level.
TEST_F(MultipleLocalFileSendTest, EntriesThatCannotBeReadAreLeftOutNamedAndTheWalkGoesOn) {
    file("A/B/y", 30);
    file("A/C/z", 3);
    file("A/C/D/w", 4);
    file("A/E/v", 8);
    file("A/F/u", 5);
    file("A/x", 10);
    const fs::path a = dir_ / "A";
    const fs::path vanished = a / "E" / "v";
    const fs::path unopenable = a / "C";
    // The hook is called at each step of the walk for each entry. Here it changes the disk exactly
    // between a folder's listing and an entry's reading.
    sender_->setWalkHook([&](MultipleLocalFileSend::WalkStep step, const fs::path& entry) {
        // Removing v after E was listed, but before v's attributes are read, makes that read fail.
        if (step == MultipleLocalFileSend::WalkStep::attributes && entry == vanished) fs::remove(vanished);
        // C is replaced by a regular file just before it is opened for listing, so opening it as a
        // folder fails.
        if (step == MultipleLocalFileSend::WalkStep::listing && entry == unopenable) {
            fs::remove_all(unopenable);
            std::ofstream(unopenable) << "now a file";
        }
    });

    SystemLogCapture log;
    // 7 = A, B, B/y, E, F, F/u and x. C goes with everything it held, while E stays even though
    // its only file failed.
    EXPECT_EQ(sender_->appendToSource(a), std::optional<std::size_t>(7));
    EXPECT_EQ(listed(sender_->sourceItems()), (std::vector<Item>{{a, ItemType::directory, 0},
                                                                 {a / "B", ItemType::directory, 0},
                                                                 {a / "B" / "y", ItemType::file, 30},
                                                                 {a / "E", ItemType::directory, 0},
                                                                 {a / "F", ItemType::directory, 0},
                                                                 {a / "F" / "u", ItemType::file, 5},
                                                                 {a / "x", ItemType::file, 10}}));
    // 45 = 30 (B/y) + 5 (F/u) + 10 (x).
    EXPECT_EQ(sender_->bytesToSend(), 45);
    // Refusals follow walk order: C is reached before E/v. Each failure has its own log wording,
    // one for listing and one for attributes.
    EXPECT_EQ(sender_->refusedItems(), (std::vector<fs::path>{unopenable, vanished}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Cannot read URL " + unopenable.string(),
                                                     "Error reading file attributes: " + vanished.string()}));
}

// A chosen folder that cannot be opened is refused as a whole, like any
// chosen item that cannot be read: nothing of it is created remotely.
TEST_F(MultipleLocalFileSendTest, AChosenFolderThatCannotBeOpenedIsRefused) {
    const fs::path d = folder("D");
    file("D/x", 1);
    sender_->setWalkHook([&](MultipleLocalFileSend::WalkStep step, const fs::path& entry) {
        // The folder is removed after the direct check has passed but before its listing, so the
        // pick fails when it is opened.
        if (step == MultipleLocalFileSend::WalkStep::listing && entry == d) fs::remove_all(d);
    });
    SystemLogCapture log;
    // As with C inside a walk, a folder that cannot be opened is not listed. Here that leaves the
    // pick empty, and the call returns nullopt.
    EXPECT_EQ(sender_->appendToSource(d), std::nullopt);
    EXPECT_TRUE(sender_->sourceItems().empty());
    EXPECT_EQ(sender_->bytesToSend(), 0);
    EXPECT_EQ(sender_->refusedItems(), std::vector<fs::path>{d});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Cannot read URL " + d.string()});
}

// An abort asked while a folder is walked in the background, the walk held
// on one entry as on a slow disk, ends the walk at the next entry: nothing
// after it is looked at, nothing of the pick is listed, the owner still
// hears the walk's end, and the run it starts then ends at once, aborted.
TEST_F(MultipleLocalFileSendTest, AnAbortEndsABackgroundWalkAtTheNextEntry) {
    for (const char* name : {"f0", "f1", "f2", "f3", "f4"}) file(fs::path("W") / name, 1);
    file("later", 2);
    const fs::path w = dir_ / "W";
    // Shared with the worker, which may outlive a test that fails early.
    struct Walk {
        std::mutex mutex;
        std::condition_variable changed;
        // held means the worker is parked on the slow entry; released means the test has let it
        // go.
        bool held = false;
        bool released = false;
        std::vector<fs::path> looked;
        // Set by the completion callback. Keeping it in the shared state gives a late callback
        // somewhere valid to write.
        std::promise<std::vector<std::optional<std::size_t>>> finished;
    };
    const auto walk = std::make_shared<Walk>();
    // The hook captures the shared_ptr by value, which keeps Walk alive as long as the uploader
    // keeps the hook.
    sender_->setWalkHook([walk, slow = w / "f2"](MultipleLocalFileSend::WalkStep step, const fs::path& entry) {
        // Only attribute reads are recorded or held, so looked lists entries in the order their
        // attributes were read.
        if (step != MultipleLocalFileSend::WalkStep::attributes) return;
        std::unique_lock lock(walk->mutex);
        walk->looked.push_back(entry);
        if (entry != slow) return;
        walk->held = true;
        walk->changed.notify_all();
        // Parks the worker on f2 until the test releases it. The 30-second cap stops a failing
        // test from leaving the worker blocked forever.
        walk->changed.wait_for(lock, std::chrono::seconds(30), [&] { return walk->released; });
    });

    // The second pick, later, is never reached, because the abort ends the whole background
    // request.
    sender_->appendToSourceInBackground(
        {w, dir_ / "later"},
        [walk](std::vector<std::optional<std::size_t>> counts) { walk->finished.set_value(std::move(counts)); });
    {
        std::unique_lock lock(walk->mutex);
        // Waits until the worker is parked on f2, so the abort is set in the middle of the folder.
        ASSERT_TRUE(walk->changed.wait_for(lock, std::chrono::seconds(30), [&] { return walk->held; }));
    }
    // Set while the worker is held. The walk checks it before looking at the next entry.
    sender_->setAbortOperation(true);
    {
        std::lock_guard lock(walk->mutex);
        walk->released = true;
        walk->changed.notify_all();
    }
    auto done = walk->finished.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Both picks report nullopt: the folder and the file that was never reached.
    EXPECT_EQ(done.get(), (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt}));
    {
        std::lock_guard lock(walk->mutex);
        // f3, f4 and later never had their attributes read; f2 was the last entry looked at.
        EXPECT_EQ(walk->looked, (std::vector<fs::path>{w / "f0", w / "f1", w / "f2"}));
    }
    // Even W, f0 and f1, which were read before the abort, are dropped, and nothing counts as
    // refused.
    EXPECT_TRUE(sender_->sourceItems().empty());
    EXPECT_EQ(sender_->bytesToSend(), 0);
    EXPECT_TRUE(sender_->refusedItems().empty());

    std::vector<std::string> results;
    center_->addObserver(xfer::kMultipleLocalFileSendNotification, [&](const Notification& n) {
        results.push_back(std::any_cast<std::string>(n.userInfo.at(xfer::kResultKey)));
    });
    // With the abort still pending, the run reports aborted before startTransfer returns.
    sender_->startTransfer(dir_, VirtualPath(), MultipleLocalFileSend::ConflictingBehaviours::rename);
    EXPECT_EQ(results, std::vector<std::string>{xfer::kAborted});
    // Ending that run clears the pending abort.
    EXPECT_FALSE(sender_->abortOperation());
}

TEST_F(MultipleLocalFileSendTest, ANewUploaderIsIdleWithItsOwnUpperCaseTag) {
    EXPECT_TRUE(sender_->isIdle());
    EXPECT_FALSE(sender_->abortOperation());
    EXPECT_TRUE(sender_->sourceItems().empty());
    EXPECT_EQ(sender_->bytesToSend(), 0);
    EXPECT_EQ(sender_->bytesSent(), 0);
    const std::string& tag = sender_->instanceUUID();
    // isUuidString accepts the tag, and no lowercase hex letter appears in it, so any hex letters
    // are upper case.
    EXPECT_TRUE(isUuidString(tag)) << tag;
    EXPECT_EQ(tag.find_first_of("abcdef"), std::string::npos) << tag;
    // Each instance gets its own tag.
    EXPECT_NE(MultipleLocalFileSend::create(engine_, center_)->instanceUUID(), tag);
}

TEST_F(MultipleLocalFileSendTest, ConflictingBehavioursFromRawTakesExactlyTheThreeValues) {
    using CB = MultipleLocalFileSend::ConflictingBehaviours;
    // Raw values 0, 1 and 2 map to the three behaviours in that order. 3 and -1 give nullopt, so
    // out-of-range integers are rejected, not clamped.
    const std::vector<std::pair<std::int64_t, std::optional<CB>>> rows = {
        {0, CB::skipIfEqual}, {1, CB::alwaysReplace}, {2, CB::rename}, {3, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& [raw, expected] : rows) {
        SCOPED_TRACE(raw);
        // The member and the free function must agree on every row.
        EXPECT_EQ(MultipleLocalFileSend::fromRaw(raw), expected);
        EXPECT_EQ(conflictingBehavioursFromRaw(raw), expected);
        if (expected) {
            // rawValue reverses the mapping for each accepted value.
            EXPECT_EQ(rawValue(*expected), raw);
        }
    }
}

TEST_F(MultipleLocalFileSendTest, StatusNamesInOrder) {
    const std::vector<std::string> expected = {"idle",
                                               "getNextItem",
                                               "checkIfDestinationDir",
                                               "changeLevel",
                                               "queryForRemoteDirectoryContent",
                                               "waitForDestDirContent",
                                               "checkRemoteExist",
                                               "deleteOldFile",
                                               "waitForFileDeleted",
                                               "createDestDir",
                                               "waitForDestDirCreated",
                                               "sendFile",
                                               "waitForFileSent",
                                               "completed",
                                               "aborted",
                                               "error"};
    std::vector<std::string> names;
    // Converting each index below kStatusCount checks both the count and the order: the name of
    // status i must equal expected[i].
    for (std::size_t i = 0; i < MultipleLocalFileSend::kStatusCount; ++i)
        names.emplace_back(name(static_cast<MultipleLocalFileSend::Status>(i)));
    EXPECT_EQ(names, expected);
}

TEST_F(MultipleLocalFileSendTest, AnAbortWithNoUploadJobOnlyStoresTheRequest) {
    std::atomic<int> queuePosts{0};
    // Counts job-changed posts on the engine queue's center while no upload job exists.
    const auto token = engine_->queue()->notifications()->addObserver(
        kJobChangedNotification, [&](const Notification&) { ++queuePosts; });

    sender_->setAbortOperation(true);
    EXPECT_TRUE(sender_->abortOperation());
    // The abort request is only stored; nothing is posted to the queue.
    EXPECT_EQ(queuePosts.load(), 0);
    EXPECT_TRUE(sender_->abortOperation());

    sender_->setAbortOperation(false);
    EXPECT_FALSE(sender_->abortOperation());
    EXPECT_EQ(queuePosts.load(), 0);
    // Removed explicitly, since the observer holds a reference to the local counter.
    engine_->queue()->notifications()->removeObserver(token);
}

TEST_F(MultipleLocalFileSendTest, AnEmptyListEndsTheRunAtOnceAndAFilledOneStartsIt) {
    std::vector<UserInfo> reports;
    center_->addObserver(xfer::kMultipleLocalFileSendNotification,
                         [&](const Notification& n) { reports.push_back(n.userInfo); });
    VirtualPath destination;
    // An empty list completes at once. It produces one report with result completed, and an empty
    // VirtualPath reports its base destination UUID as "root".
    sender_->startTransfer(dir_, destination, MultipleLocalFileSend::ConflictingBehaviours::rename);
    EXPECT_TRUE(sender_->isIdle());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(reports[0].at(xfer::kResultKey)), xfer::kCompleted);
    EXPECT_EQ(std::any_cast<std::string>(reports[0].at(xfer::kBaseDestinationUUIDKey)), "root");

    // A filled list starts with the destination's listing, which an engine
    // without a session ends at once: the run ends in error, the list stays.
    file("x", 4);
    ASSERT_EQ(sender_->appendToSource(dir_ / "x"), std::optional<std::size_t>(1));
    // A fresh UUID names the destination folder, so the report's base destination UUID can be
    // matched against it.
    const std::string folder = newUuidString();
    destination.append("Photos", folder);
    // The fixture's engine has no session, so the destination listing fails and the run ends in
    // error before startTransfer returns.
    sender_->startTransfer(dir_, destination, MultipleLocalFileSend::ConflictingBehaviours::skipIfEqual);
    EXPECT_TRUE(sender_->isIdle());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(reports[1].at(xfer::kResultKey)), xfer::kError);
    EXPECT_EQ(std::any_cast<std::string>(reports[1].at(xfer::kErrorKey)),
              "queryRemoteDirectoryContent observer: Unable to list destination directory");
    EXPECT_EQ(std::any_cast<std::string>(reports[1].at(xfer::kBaseDestinationUUIDKey)), folder);
    // After the failed run the source list and its byte count are still there.
    EXPECT_EQ(sender_->sourceItems().size(), 1u);
    EXPECT_EQ(sender_->bytesToSend(), 4);
}

TEST_F(MultipleLocalFileSendTest, ItsObserversGoWithIt) {
    const std::shared_ptr<NotificationCenter> engineCenter = engine_->notifications();
    const char* observed[] = {xfer::kLocalFileUploadNotification, tree::kDeleteFileNotification,
                              tree::kNewRemoteDirectoryCreatedNotification,
                              tree::kQueryRemoteDirectoryContentNotification};
    // Creating the uploader registered exactly one observer on each of the four engine
    // notifications.
    for (const char* notification : observed) EXPECT_EQ(engineCenter->observerCount(notification), 1u) << notification;

    std::weak_ptr<MultipleLocalFileSend> weak = sender_;
    // Dropping the only reference destroys the uploader, which takes its observers off the
    // engine's center.
    sender_.reset();
    // Nothing but its owner kept it.
    EXPECT_TRUE(weak.expired());
    for (const char* notification : observed) EXPECT_EQ(engineCenter->observerCount(notification), 0u) << notification;

    // Posts each notification under the engine's lock, as the engine thread would. With no
    // observer left, none of them reaches the destroyed uploader.
    std::lock_guard lock(engine_->mutex());
    for (const char* notification : observed)
        engineCenter->post(notification, {{"Result", std::string("Sent")}, {"CustomData", NullObject{}}});
}

// The engine's thread may hold the engine's lock for long; the owner's
// thread still learns at once whether a run is going on and whether an abort
// is pending. (Were either read to wait for the lock, this test would never
// end.)
TEST_F(MultipleLocalFileSendTest, IdleAndAbortReadsNeverWaitForTheEngine) {
    // The test thread holds the engine mutex for the whole test, so a read that took it would
    // block the other thread and join would never return.
    std::lock_guard lock(engine_->mutex());
    bool idle = false;
    bool abort = true;
    // The reads run on a separate thread, the one that would block if they waited for the engine's
    // lock.
    std::thread owner([&] {
        idle = sender_->isIdle();
        abort = sender_->abortOperation();
    });
    owner.join();
    // A new uploader is idle and has no pending abort.
    EXPECT_TRUE(idle);
    EXPECT_FALSE(abort);
}

// The owner's operations and the engine's observers touch the object from two
// threads: ThreadSanitizer sees any field they share without the lock.
TEST_F(MultipleLocalFileSendTest, OwnerAndEngineThreadsShareItSafely) {
    const fs::path a = treeA();
    std::atomic<bool> done{false};
    // Acts as the engine thread, posting upload progress under the engine lock as fast as it can.
    std::thread engineThread([&] {
        while (!done.load()) {
            std::lock_guard lock(engine_->mutex());
            engine_->notifications()->post(xfer::kLocalFileUploadNotification,
                                           {{"Result", std::string("Sending")}});
            std::this_thread::yield();
        }
    });
    // Calls the owner-side accessors concurrently with the other two threads.
    std::thread reader([&] {
        while (!done.load()) {
            (void)sender_->isIdle();
            (void)sender_->abortOperation();
            (void)sender_->bytesToSend();
            (void)sender_->sourceItems();
            std::this_thread::yield();
        }
    });
    // Each round rebuilds the list (4 items, 40 bytes), sets or clears the abort, and starts a
    // run.
    for (int i = 0; i < 50; ++i) {
        sender_->clearSource();
        EXPECT_EQ(sender_->appendToSource(a), std::optional<std::size_t>(4));
        // Even rounds start with an abort pending, so half of the runs end aborted at once.
        sender_->setAbortOperation(i % 2 == 0);
        sender_->startTransfer(a, VirtualPath(), MultipleLocalFileSend::ConflictingBehaviours::alwaysReplace);
    }
    done = true;
    engineThread.join();
    reader.join();
    // After the last round, the list still holds the 40 bytes of treeA from the final append.
    EXPECT_EQ(sender_->bytesToSend(), 40);
}

}  // namespace
