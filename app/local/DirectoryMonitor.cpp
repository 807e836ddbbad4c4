#include "app/local/DirectoryMonitor.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/local/Directory.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemLog.h"
#include "xfer/FileReceiveContext.h"

namespace quorvel {

namespace {

using ostrelcomm::FileDescriptor;
using ostrelcomm::systemLog;

constexpr std::string_view kDownloadExtension = ostrelcomm::FileReceiveContext::kTemporaryExtension;

// Changes of the entry list, and of what the rows show of an entry: a write
// counts once it ends (the file closed), not at each of its blocks; a
// `touch`, a `chmod` or a new owner at once. Reads, opens and writes still
// going on are no events at all, so they cost no read and no listing.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
// The folder itself moved, removed (IN_DELETE_SELF, then IN_IGNORED) or
// unmounted (IN_UNMOUNT, then IN_IGNORED).
constexpr std::uint32_t kSelfEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED;
// Of the folder above: the folder's name going or coming (a new name in the
// same folder is a move's second half, matched by its cookie), and the folder
// above itself leaving. Never one more watch of the same folder: that would
// change the first one's events.
constexpr std::uint32_t kParentMask =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_CREATE;
// Of each folder further up: its own move or removal only, so that what
// happens inside them costs nothing.
constexpr std::uint32_t kAboveMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_CREATE;
// How long the rest of a move is waited for when its first half is read
// alone: the system queues them one after another during the rename.
constexpr int kMoveRestMs = 10;
// How many times the folder is looked for, and watched where it was found,
// while it keeps moving; then it is told again at the next turn.
constexpr int kFollowLooks = 4;

std::chrono::milliseconds& sharedBurstWindow() {
    static std::chrono::milliseconds window = DirectoryMonitor::kDefaultBurstWindow;
    return window;
}

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// "#" and digits: the name the system gives a file made without one (a
// download's file until it is whole). A file really named so is one only
// while the folder has an entry of that name.
bool unnamedFileName(std::string_view name) {
    return name.size() > 1 && name.front() == '#' &&
           std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The path that leads to the open `fd` itself, whatever it is called now.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the system says the open `fd` is now ("… (deleted)" once it is
// gone); none where it cannot say (no /proc).
std::optional<std::filesystem::path> pathOfDescriptor(int fd) {
    char now[PATH_MAX];
    const ssize_t length = ::readlink(descriptorPath(fd).c_str(), now, sizeof now);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof now) return std::nullopt;
    return std::filesystem::path(std::string(now, static_cast<std::size_t>(length)));
}

// Whether a folder on the volume `device` may be held open: the root's and
// the home folder's stay mounted for the session; any other one (a USB
// stick, a network share) a held descriptor would keep from being
// unmounted.
bool mayHold(dev_t device) {
    struct stat root {};
    struct stat home {};
    return (::stat("/", &root) == 0 && root.st_dev == device) ||
           (::stat(QFile::encodeName(QDir::homePath()).constData(), &home) == 0 && home.st_dev == device);
}

}  // namespace

DirectoryMonitor::DirectoryMonitor() {
    notifier_.setEnabled(false);
    burstTimer_.setSingleShot(true);
    // Never early: a coarse timer may end up to 5% before its interval.
    burstTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { readEvents(); });
    QObject::connect(&burstTimer_, &QTimer::timeout, &burstTimer_, [this] {
        if (!held_) return;
        held_ = false;
        announce();
        burstTimer_.start(burstWindow());
    });
}

DirectoryMonitor::~DirectoryMonitor() { stopMonitoring(); }

std::chrono::milliseconds DirectoryMonitor::burstWindow() { return sharedBurstWindow(); }

void DirectoryMonitor::setBurstWindow(std::chrono::milliseconds window) { sharedBurstWindow() = window; }

int DirectoryMonitor::startMonitoring(const std::filesystem::path& url) {
    stopMonitoring();
    url_ = url;
    bool settled = false;
    const int error = watch(url, false, settled);
    if (error != 0) {
        systemLog("Cannot watch " + url.string() + ": " + reason(error));
        return error;
    }
    // Moved between the pin and the last watch: told as any move.
    if (!settled) folderLeft();
    return 0;
}

int DirectoryMonitor::watch(const std::filesystem::path& where, bool sameFolder, bool& settled) {
    settled = false;
    FileDescriptor descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (descriptor.get() < 0) return errno;
    // The folders above first: a rename there from now on is in the new
    // queue, and one before it leaves the folder elsewhere than `where`,
    // which the pin below finds. The root has no folder above it; a folder
    // above that cannot be watched leaves the folder's own events.
    const std::filesystem::path path = folderPath(where);
    std::string name = path.filename().string();
    int parentWatch = -1;
    std::vector<int> aboveWatches;
    if (path.has_relative_path() && name != "..") {
        parentWatch = ::inotify_add_watch(descriptor.get(), path.parent_path().c_str(), kParentMask);
        for (auto above = path.parent_path().parent_path(); above.has_relative_path(); above = above.parent_path())
            if (const int watch = ::inotify_add_watch(descriptor.get(), above.c_str(), kAboveMask); watch >= 0)
                aboveWatches.push_back(watch);
    }
    // The folder found at `where` pinned: what is watched and held is then
    // that folder, whatever is renamed meanwhile. The folder held so far is
    // its own pin, wherever it is now.
    FileDescriptor pinned(sameFolder && folderFd_ >= 0 ? ::fcntl(folderFd_, F_DUPFD_CLOEXEC, 0)
                                                       : ::open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (pinned.get() < 0) return errno;
    struct stat folder {};
    if (::fstat(pinned.get(), &folder) != 0) return errno;
    const FolderIdentity identity{folder.st_dev, folder.st_ino};
    if (sameFolder && identity != identity_) return ENOENT;
    // Through the pin, the very folder; where the system has no /proc, by
    // its path, which is checked below to lead to the folder pinned.
    if (::inotify_add_watch(descriptor.get(), descriptorPath(pinned.get()).c_str(), kWatchMask) < 0 &&
        (errno != ENOENT || ::inotify_add_watch(descriptor.get(), where.c_str(), kWatchMask) < 0))
        return errno;

    endWatch();
    url_ = where;
    identity_ = identity;
    name_ = std::move(name);
    parentWatch_ = parentWatch;
    aboveWatches_ = std::move(aboveWatches);
    if (parentWatch_ >= 0 && mayHold(identity.device)) folderFd_ = pinned.release();
    settled = leadsToFolder(where);
    monitoredDirectoryFileDescriptor_ = descriptor.release();
    notifier_.setSocket(monitoredDirectoryFileDescriptor_);
    notifier_.setEnabled(true);
    return 0;
}

std::optional<std::filesystem::path> DirectoryMonitor::followFolder() {
    for (int look = 1;; ++look) {
        // The folder's latest name in the folder above, when it was renamed
        // there since.
        (void)drainEvents();
        const auto where = whereNow();
        bool settled = false;
        const int error = where ? watch(*where, true, settled) : ENOENT;
        if (error == 0 && settled) return where;
        // Removed for sure: a folder held and unlinked.
        if (!where && removed()) break;
        // Moved again while it was looked for.
        if (look < kFollowLooks) continue;
        if (error != 0) break;
        // Still moving: followed as far as it has gone, and told again.
        folderLeft();
        return where;
    }
    stopMonitoring();
    return std::nullopt;
}

bool DirectoryMonitor::removed() const {
    struct stat held {};
    return folderFd_ >= 0 && ::fstat(folderFd_, &held) == 0 && held.st_nlink == 0;
}

void DirectoryMonitor::stopMonitoring() {
    ++generation_;
    endWatch();
    url_.reset();
    burstTimer_.stop();
    held_ = false;
}

void DirectoryMonitor::endWatch() {
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    parentWatch_ = -1;
    aboveWatches_.clear();
    movedAway_.reset();
    untold_.reset();
    if (monitoredDirectoryFileDescriptor_ < 0) return;
    notifier_.setEnabled(false);
    ::close(monitoredDirectoryFileDescriptor_);
    monitoredDirectoryFileDescriptor_ = -1;
}

bool DirectoryMonitor::leadsToFolder(const std::filesystem::path& path) const {
    struct stat found {};
    return ::stat(path.c_str(), &found) == 0 && S_ISDIR(found.st_mode) &&
           FolderIdentity{found.st_dev, found.st_ino} == identity_;
}

std::optional<FolderIdentity> DirectoryMonitor::watchedFolder() const {
    if (monitoredDirectoryFileDescriptor_ < 0) return std::nullopt;
    return identity_;
}

std::optional<std::filesystem::path> DirectoryMonitor::whereNow() const {
    if (!url_ || monitoredDirectoryFileDescriptor_ < 0) return std::nullopt;
    if (leadsToFolder(*url_)) return url_;
    if (folderFd_ >= 0)
        if (auto now = pathOfDescriptor(folderFd_); now && leadsToFolder(*now)) return now;
    const std::filesystem::path path = folderPath(*url_);
    if (name_ == path.filename().string() || !path.has_relative_path()) return std::nullopt;
    std::filesystem::path renamed = path.parent_path() / name_;
    if (!leadsToFolder(renamed)) return std::nullopt;
    return renamed;
}

void DirectoryMonitor::catchUp() {
    if (monitoredDirectoryFileDescriptor_ < 0) return;
    readEvents(true);
    // Left unseen: moved with a folder above that could not be watched.
    if (!untold_ && url_ && !leadsToFolder(*url_)) folderLeft();
}

DirectoryMonitor::Read DirectoryMonitor::drainEvents() {
    Read found;
    if (monitoredDirectoryFileDescriptor_ < 0) return found;
    // Room for at least one event with the longest name, so a read never
    // fails for want of space.
    alignas(inotify_event) char buffer[16 * 1024];
    bool selfMoved = false;
    // The folder's name left the folder above in this read.
    bool nameLeft = false;
    const auto unnamedFile = [this](std::string_view name) {
        struct stat entry {};
        return unnamedFileName(name) && url_ &&
               ::fstatat(AT_FDCWD, (*url_ / std::string(name)).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0;
    };
    const auto take = [&](const inotify_event& event, std::string_view name) {
        if (parentWatch_ >= 0 && event.wd == parentWatch_) {
            if (event.mask & IN_IGNORED) parentWatch_ = -1;
            if (event.mask & kSelfEvents) {
                found.moved = true;
            } else if (name == name_) {
                found.moved = true;
                if (event.mask & IN_MOVED_FROM) {
                    movedAway_ = event.cookie;
                    nameLeft = true;
                }
            } else if ((event.mask & IN_MOVED_TO) && movedAway_ == event.cookie) {
                // Its new name there, which the next rename there follows.
                name_ = std::string(name);
                movedAway_.reset();
            }
            return;
        }
        if (std::find(aboveWatches_.begin(), aboveWatches_.end(), event.wd) != aboveWatches_.end()) {
            found.moved = true;
            return;
        }
        ++eventsRead_;
        // A hidden entry written or touched shows in no row (an editor's swap
        // file, a log written all the time), nor does a download's temporary
        // file, nor a file without a name (closed once it has one, its events
        // still carry the system's "#<inode>"). Anything else, IN_Q_OVERFLOW
        // included, may have changed the entries or what the rows show of
        // them; dropped events may have hidden the folder's own move as well.
        const bool inPlace = (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB)) != 0;
        const bool unshown =
            name.starts_with('.') || name.ends_with(kDownloadExtension) || (inPlace && unnamedFile(name));
        if (event.mask & IN_IGNORED) found.watchEnded = true;
        if (event.mask & IN_MOVE_SELF) selfMoved = true;
        if (event.mask & (kSelfEvents | IN_Q_OVERFLOW)) found.moved = true;
        if (!(event.mask & kSelfEvents) && !(inPlace && unshown)) found.changed = true;
    };
    const auto drain = [&] {
        for (;;) {
            const ssize_t length = ::read(monitoredDirectoryFileDescriptor_, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) continue;
            if (length < 0 && errno != EAGAIN) {
                systemLog("Cannot read the changes of " + (url_ ? url_->string() : std::string()) + ": " +
                          reason(errno));
                return;
            }
            if (length <= 0) return;
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(length);) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                const std::size_t nameLength =
                    std::min<std::size_t>(event.len, static_cast<std::size_t>(length) - at - sizeof(inotify_event));
                take(event, std::string_view(buffer + at + sizeof(inotify_event),
                                             ::strnlen(buffer + at + sizeof(inotify_event), nameLength)));
                at += sizeof(inotify_event) + event.len;
            }
        }
    };
    drain();
    // The folder's name left the folder above, and its own move (queued
    // last) is not read yet: the rest of the rename is on its way.
    if (nameLeft && !selfMoved) {
        pollfd rest{monitoredDirectoryFileDescriptor_, POLLIN, 0};
        if (::poll(&rest, 1, kMoveRestMs) > 0) drain();
    }
    return found;
}

void DirectoryMonitor::readEvents(bool announceLater) {
    const Read found = drainEvents();
    // What changed inside it is listed wherever the report finds it.
    if (untold_) return;
    // A watch ended with the folder still at its path (its volume unmounted
    // and mounted again there) is told as the folder staying where it is.
    if (url_ && (found.watchEnded || (found.moved && !leadsToFolder(*url_)))) return folderLeft();
    if (!found.changed) return;
    if (!announceLater) return noteChange();
    QMetaObject::invokeMethod(&notifier_, [this] { noteChange(); }, Qt::QueuedConnection);
}

void DirectoryMonitor::folderLeft() {
    if (!folderLeft_) {
        stopMonitoring();
        return noteChange();
    }
    untold_ = url_;
    // Nothing more is posted of where it was.
    burstTimer_.stop();
    held_ = false;
    QMetaObject::invokeMethod(
        &notifier_,
        [this, generation = generation_] {
            if (generation == generation_ && untold_) tellFolderLeft();
        },
        Qt::QueuedConnection);
}

void DirectoryMonitor::tellFolderLeft() {
    const std::filesystem::path left = *std::exchange(untold_, std::nullopt);
    const auto now = followFolder();
    if (delegate_ && folderLeft_) folderLeft_(left, now);
}

void DirectoryMonitor::noteChange() {
    if (burstTimer_.isActive()) {
        held_ = true;
        return;
    }
    announce();
    if (burstWindow().count() > 0) burstTimer_.start(burstWindow());
}

void DirectoryMonitor::announce() {
    if (!delegate_) return;
    Appwise::shared().notifications()->post(kRefreshLocalFilesListNotification);
}

}  // namespace quorvel
