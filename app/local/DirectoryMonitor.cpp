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
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "app/local/Directory.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "platform/SystemLog.h"
#include "xfer/FileReceiveContext.h"

namespace quorvel {

namespace {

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

// Where the system says the open `fd` is now ("… (deleted)" once it is
// gone); none where it cannot say (no /proc).
std::optional<std::filesystem::path> pathOfDescriptor(int fd) {
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    char now[PATH_MAX];
    const ssize_t length = ::readlink(self, now, sizeof now);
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

void DirectoryMonitor::startMonitoring(const std::filesystem::path& url) {
    stopMonitoring();
    url_ = url;
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        systemLog("Cannot watch " + url.string() + ": " + reason(errno));
        return;
    }
    struct stat folder {};
    if (::inotify_add_watch(descriptor, url.c_str(), kWatchMask) < 0 || ::stat(url.c_str(), &folder) != 0) {
        systemLog("Cannot watch " + url.string() + ": " + reason(errno));
        ::close(descriptor);
        return;
    }
    device_ = folder.st_dev;
    inode_ = folder.st_ino;
    // The root has no folder above it; a folder above that cannot be
    // watched leaves the folder's own events.
    const std::filesystem::path path = folderPath(url);
    name_ = path.filename().string();
    if (path.has_relative_path() && name_ != "..") {
        parentWatch_ = ::inotify_add_watch(descriptor, path.parent_path().c_str(), kParentMask);
        for (auto above = path.parent_path().parent_path(); above.has_relative_path(); above = above.parent_path())
            if (const int watch = ::inotify_add_watch(descriptor, above.c_str(), kAboveMask); watch >= 0)
                aboveWatches_.push_back(watch);
    }
    if (parentWatch_ >= 0 && mayHold(device_)) {
        folderFd_ = ::open(url.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat held {};
        if (folderFd_ >= 0 && (::fstat(folderFd_, &held) != 0 || held.st_ino != inode_ || held.st_dev != device_)) {
            ::close(folderFd_);
            folderFd_ = -1;
        }
    }
    monitoredDirectoryFileDescriptor_ = descriptor;
    notifier_.setSocket(descriptor);
    notifier_.setEnabled(true);
}

void DirectoryMonitor::stopMonitoring() {
    endWatch();
    url_.reset();
    burstTimer_.stop();
    held_ = false;
}

void DirectoryMonitor::endWatch() {
    ++generation_;
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    parentWatch_ = -1;
    aboveWatches_.clear();
    untold_.reset();
    if (monitoredDirectoryFileDescriptor_ < 0) return;
    notifier_.setEnabled(false);
    ::close(monitoredDirectoryFileDescriptor_);
    monitoredDirectoryFileDescriptor_ = -1;
}

bool DirectoryMonitor::leadsToFolder(const std::filesystem::path& path) const {
    struct stat found {};
    return ::stat(path.c_str(), &found) == 0 && S_ISDIR(found.st_mode) && found.st_dev == device_ &&
           found.st_ino == inode_;
}

std::optional<std::filesystem::path> DirectoryMonitor::whereNow() const {
    if (!url_ || monitoredDirectoryFileDescriptor_ < 0) return std::nullopt;
    if (leadsToFolder(*url_)) return url_;
    if (folderFd_ < 0) return std::nullopt;
    auto now = pathOfDescriptor(folderFd_);
    if (!now || !leadsToFolder(*now)) return std::nullopt;
    return now;
}

void DirectoryMonitor::catchUp() {
    if (monitoredDirectoryFileDescriptor_ >= 0) readEvents(true);
}

void DirectoryMonitor::readEvents(bool announceLater) {
    // Room for at least one event with the longest name, so a read never
    // fails for want of space.
    alignas(inotify_event) char buffer[16 * 1024];
    bool changed = false;
    // Something may have taken the folder from its path.
    bool moved = false;
    bool selfMoved = false;
    bool watchEnded = false;
    // A new name of the folder in the same folder above, from the two halves
    // of its move.
    std::optional<std::uint32_t> movedAway;
    std::optional<std::string> renamedTo;
    const auto unnamedFile = [this](std::string_view name) {
        struct stat entry {};
        return unnamedFileName(name) && url_ &&
               ::fstatat(AT_FDCWD, (*url_ / std::string(name)).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0;
    };
    const auto take = [&](const inotify_event& event, std::string_view name) {
        if (parentWatch_ >= 0 && event.wd == parentWatch_) {
            if (event.mask & IN_IGNORED) parentWatch_ = -1;
            if (event.mask & kSelfEvents) {
                moved = true;
            } else if (name == name_) {
                moved = true;
                if (event.mask & IN_MOVED_FROM) movedAway = event.cookie;
            } else if ((event.mask & IN_MOVED_TO) && movedAway == event.cookie) {
                renamedTo = std::string(name);
            }
            return;
        }
        if (std::find(aboveWatches_.begin(), aboveWatches_.end(), event.wd) != aboveWatches_.end()) {
            moved = true;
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
        if (event.mask & IN_IGNORED) watchEnded = true;
        if (event.mask & IN_MOVE_SELF) selfMoved = true;
        if (event.mask & (kSelfEvents | IN_Q_OVERFLOW)) moved = true;
        if (!(event.mask & kSelfEvents) && !(inPlace && unshown)) changed = true;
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
    if (movedAway && !selfMoved) {
        pollfd rest{monitoredDirectoryFileDescriptor_, POLLIN, 0};
        if (::poll(&rest, 1, kMoveRestMs) > 0) drain();
    }
    if (url_ && (watchEnded || (moved && !leadsToFolder(*url_)))) {
        std::optional<std::filesystem::path> now;
        if (renamedTo) {
            const std::filesystem::path renamed = folderPath(*url_).parent_path() / *renamedTo;
            if (leadsToFolder(renamed)) now = renamed;
        }
        // A watch ended with the folder still at its path (its volume
        // unmounted and mounted again there) is told as the folder staying
        // where it is.
        if (!now) now = whereNow();
        return folderLeft(std::move(now));
    }
    if (!changed) return;
    if (!announceLater) return noteChange();
    QMetaObject::invokeMethod(&notifier_, [this] { noteChange(); }, Qt::QueuedConnection);
}

void DirectoryMonitor::folderLeft(std::optional<std::filesystem::path> now) {
    Left report{*url_, std::move(now)};
    stopMonitoring();
    if (!folderLeft_) return noteChange();
    // Told once this event is read: the handler may start the monitor again.
    untold_ = std::move(report);
    QMetaObject::invokeMethod(
        &notifier_,
        [this, generation = generation_] {
            if (generation != generation_ || !untold_) return;
            const Left report = std::move(*untold_);
            untold_.reset();
            if (delegate_ && folderLeft_) folderLeft_(report.left, report.now);
        },
        Qt::QueuedConnection);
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
