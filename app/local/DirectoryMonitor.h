#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/local/Directory.h"

namespace quorvel {

// Whoever wants the monitor's announcements: any object serves, the monitor
// only watches whether it still lives.
using DirectoryMonitorDelegate = QObject;

// Watches one local folder and posts "refreshLocalFilesList" on Appwise's
// center when its list of entries changes (an entry created, deleted, or
// renamed or moved in or out) or an entry changes in place: a write that
// ended (the file closed after writing), a change of its attributes (a
// `touch`, a `chmod`). Reading, a write still going on and anything inside a
// subfolder post nothing.
//
// Everything, the reading of the events included, runs on the main thread:
// the folder's inotify descriptor is read by a socket notifier. One read
// drains every queued event, so a burst read at once posts once; a burst
// spread over time posts at most once per burst window, and always once after
// the last change, so the folder is listed in its final state. Events the
// kernel had to drop count as a change.
//
// The folder itself may leave its path: renamed or moved by another program,
// removed, moved to the trash, its volume unmounted, or a folder above it
// renamed or moved. The monitor then tells the folder-left handler, once the
// event is read and at the next turn of the event loop, where the folder is
// at that moment, and watches it there, whatever came meanwhile (renamed
// again, back, removed); without a handler it posts once, as for any change,
// and watches nothing more. Where it went is told by the folder held open
// (O_PATH), wherever it was moved; a folder on another volume than the
// root's or the home folder's is not held, so that the volume can still be
// unmounted while it is on show, and is followed only through its new names
// in the same folder. The folder above is watched too, for the folder's own
// name (a folder held open is removed without an event of its own: one is
// held only where the folder above is watched), and each folder further up
// for its own move.
//
// A watch is of the folder found at its path when it starts, and of no other:
// the folder is pinned by a descriptor before it is watched, and a path that
// no longer leads to it once every watch is made counts as the folder having
// left it.
class DirectoryMonitor {
public:
    // The folder that left its path, and its path now: none when it is gone,
    // or where it went cannot be told.
    using FolderLeft =
        std::function<void(const std::filesystem::path& left, const std::optional<std::filesystem::path>& now)>;

    // At most one announcement per this long.
    static constexpr std::chrono::milliseconds kDefaultBurstWindow{100};

    DirectoryMonitor();
    ~DirectoryMonitor();
    DirectoryMonitor(const DirectoryMonitor&) = delete;
    DirectoryMonitor& operator=(const DirectoryMonitor&) = delete;

    // Announcements are posted only while the delegate lives.
    void setDelegate(DirectoryMonitorDelegate* delegate) { delegate_ = delegate; }
    DirectoryMonitorDelegate* delegate() const { return delegate_; }
    // Told on the main thread, at the turn of the event loop after the one
    // that read the event that showed it, while the delegate lives and no
    // other folder was watched since; the monitor then already watches the
    // folder where it is (none: gone, and nothing is watched).
    void setFolderLeftHandler(FolderLeft handler) { folderLeft_ = std::move(handler); }

    // Watches `url` from now on, in place of whatever was watched before. A
    // folder that cannot be watched (gone, not a folder, not readable) is
    // logged with the reason and not watched; the next start tries again.
    // Returns 0 when it watches, else why not (an errno: ENOENT or ENOTDIR
    // when no folder is at `url`).
    int startMonitoring(const std::filesystem::path& url);
    // Closes the descriptor at once and drops an announcement still held back
    // by the burst window, and a report of the folder leaving its path still
    // to be told. Waits for nothing.
    void stopMonitoring();

    // The descriptor of the watch; -1 when none.
    int monitoredDirectoryFileDescriptor() const { return monitoredDirectoryFileDescriptor_; }
    // The folder of the last start; none once stopped.
    const std::optional<std::filesystem::path>& url() const { return url_; }
    // The file-system events of the folder read so far (not those of the
    // folder above it), for tests.
    std::uint64_t eventsRead() const { return eventsRead_; }
    // Whether the folder is held open, so that a move anywhere is followed.
    bool holdsFolder() const { return folderFd_ >= 0; }
    // The folder watched; none when nothing is.
    std::optional<FolderIdentity> watchedFolder() const;
    // Where the watched folder is now: its path while that still leads to
    // it, else where it was moved, when the folder is held, or renamed in the
    // same folder, and that path leads to it. None when it is gone, or
    // nothing is watched.
    std::optional<std::filesystem::path> whereNow() const;
    // Reads the events the system holds for the watch now, rather than at the
    // next turn of the event loop: a folder found to have left its path (by
    // its events, or as its path no longer leads to it) is then untold()
    // until the handler is told. What changed inside it is posted at the next
    // turn.
    void catchUp();
    // The folder that left its path, while the handler is still to be told.
    const std::optional<std::filesystem::path>& untold() const { return untold_; }

    // The burst window of every monitor (tests set 0: every read posts).
    static std::chrono::milliseconds burstWindow();
    static void setBurstWindow(std::chrono::milliseconds window);

private:
    // What one read of the events found.
    struct Read {
        // The entries, or what the rows show of them, may have changed.
        bool changed = false;
        // Something may have taken the folder from its path.
        bool moved = false;
        // The watch of the folder itself ended.
        bool watchEnded = false;
    };

    // `announceLater`: a change is posted at the next turn of the event loop.
    void readEvents(bool announceLater = false);
    // Reads every event queued, following the folder's name in the folder
    // above.
    Read drainEvents();
    // Watches the folder at `where` in place of any watch before; with
    // `sameFolder`, only when it is the folder watched so far. 0 when it
    // watches it, else an errno (ENOENT when `sameFolder` finds another
    // folder there). `settled`: `where` still led to the folder once every
    // watch was made.
    int watch(const std::filesystem::path& where, bool sameFolder, bool& settled);
    // Watches the folder where it is now; none when it is gone, and then
    // nothing is watched.
    std::optional<std::filesystem::path> followFolder();
    // Whether the folder held was removed.
    bool removed() const;
    void endWatch();
    void noteChange();
    void announce();
    // Whether `path` leads to the watched folder.
    bool leadsToFolder(const std::filesystem::path& path) const;
    // The folder left its path: the handler is told at the next turn of the
    // event loop where it is then.
    void folderLeft();
    void tellFolderLeft();

    QPointer<DirectoryMonitorDelegate> delegate_;
    FolderLeft folderLeft_;
    int monitoredDirectoryFileDescriptor_ = -1;
    std::optional<std::filesystem::path> url_;
    // The watched folder: the watch of the folder above it (-1: none) and of
    // those further up, its name there now (renamed there since the watch
    // started, it is followed through its new names), the cookie of its name
    // leaving that folder while the rest of the rename is still to be read,
    // the folder itself held open (-1: not held), and which folder it is.
    int parentWatch_ = -1;
    std::vector<int> aboveWatches_;
    std::string name_;
    std::optional<std::uint32_t> movedAway_;
    int folderFd_ = -1;
    FolderIdentity identity_;
    // Raised at each start and stop: a report of a folder watched before is
    // dropped.
    std::uint64_t generation_ = 0;
    std::optional<std::filesystem::path> untold_;
    QSocketNotifier notifier_{QSocketNotifier::Read};
    // Runs while announcements are held back; `held_` says one is due when it
    // ends.
    QTimer burstTimer_;
    bool held_ = false;
    std::uint64_t eventsRead_ = 0;
};

}  // namespace quorvel
