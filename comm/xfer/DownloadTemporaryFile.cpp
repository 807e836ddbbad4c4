#include "xfer/DownloadTemporaryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "crypto/Random.h"
#include "encoding/Encoding.h"
#include "xfer/DownloadFileSystem.h"
#include "xfer/FileManagerExtensions.h"

namespace ostrelcomm {

namespace {

// Random bytes of a named file's own part: 48 bits, so that names drawn by
// any number of downloads into one folder do not meet in practice; one that
// does is drawn again.
constexpr std::size_t kUniqueBytes = 6;
constexpr int kCreateAttempts = 16;

// A name taken by another process between the choice and the move is met
// again with the next number; this many in a row means something keeps
// making names, and the job ends rather than count for ever.
constexpr int kMoveAttempts = 1000;

// Any new file's mode, before the umask.
constexpr mode_t kNewFileMode = 0666;

std::atomic<bool>& unnamedAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

struct DescriptorFolder {
    std::mutex mutex;
    std::string path = "/proc/self/fd";
};

DescriptorFolder& descriptorFolder() {
    static DescriptorFolder folder;
    return folder;
}

// The descriptor as a path that the system resolves to the open file itself.
std::string selfPath(int fd) {
    DescriptorFolder& folder = descriptorFolder();
    std::lock_guard lock(folder.mutex);
    return folder.path + "/" + std::to_string(fd);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `folder` is the file open as `fd` (a link there is not).
bool names(int folder, const std::string& name, int fd) {
    struct stat made {};
    struct stat named {};
    return ::fstat(fd, &made) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(made, named);
}

// Links the file open as `fd` as `name` in `folder`, by the descriptor: the
// very file made, whatever its name (if any) leads to now. Fails with EEXIST
// on a taken name, as link does. 0 or the errno.
int linkDescriptor(int fd, int folder, const std::string& name) {
    if (::linkat(AT_FDCWD, selfPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

// Failures of linkDescriptor that may say nothing of the target's name: a
// file system without hard links, or no /proc. A named file is moved by its
// name then.
bool linkUnavailable(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EXDEV || error == EMLINK ||
           error == ENOENT;
}

// What open(O_TMPFILE) fails with where the file system (or the kernel) has
// no files without a name.
bool noUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == ENOSYS; }

// "<stem>.<12 lower-case hex digits><extension>": a named file of the item.
bool isNamedFileOf(std::string_view name, std::string_view stem, std::string_view extension) {
    constexpr std::size_t kHexDigits = kUniqueBytes * 2;
    if (name.size() != stem.size() + 1 + kHexDigits + extension.size() || !name.starts_with(stem) ||
        !name.ends_with(extension) || name[stem.size()] != '.')
        return false;
    for (const char c : name.substr(stem.size() + 1, kHexDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the named files of the item in `folder` that no live download
// holds: those of downloads that died. Only the user's own plain files, and
// only while this holds their lock, so that a download that made its file
// in the instant before it locks it sees the name gone before it writes
// anything, and makes another (openNamed). Where the file system has no
// locks nothing is removed.
void removeDeadFiles(int folder, std::string_view stem, std::string_view extension) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir))
        if (isNamedFileOf(entry->d_name, stem, extension)) found.emplace_back(entry->d_name);
    ::closedir(dir);

    for (const std::string& name : found) {
        // Opened for writing: a network file system's exclusive lock needs it.
        const int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names(folder, name, fd))
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
}

// Makes a named file of the item in `folder`, held by its lock, and sets
// `name`. -1, with errno set, when none can be made.
int openNamed(int folder, std::string_view stem, std::string_view extension, std::string& name) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string unique;
        try {
            unique = toHex(randomBytes(kUniqueBytes));
        } catch (const std::exception&) {
            errno = EIO;
            return -1;
        }
        std::string candidate = std::string(stem) + "." + unique + std::string(extension);
        const int fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                kNewFileMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Held for as long as the download lives. A download starting
        // meanwhile may have found the file unheld just before this lock:
        // then it holds it (EWOULDBLOCK) or has taken its name, and this one
        // makes another. A file system without locks refuses otherwise, and
        // there no download removes another's file.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((held || errno != EWOULDBLOCK) && names(folder, candidate, fd)) {
            name = std::move(candidate);
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::shared_ptr<const DownloadFolder> DownloadFolder::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    try {
        return std::shared_ptr<const DownloadFolder>(new DownloadFolder(path, fd));
    } catch (const std::exception&) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
}

DownloadFolder::~DownloadFolder() {
    // Let go where a failure's errno is still to be read.
    const int error = errno;
    ::close(fd_);
    errno = error;
}

std::optional<std::filesystem::path> DownloadFolder::pathTo(const std::string& name, int fd) const {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return std::nullopt;
    const auto leads = [&file](const std::filesystem::path& path) {
        struct stat found {};
        return ::fstatat(AT_FDCWD, path.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(found, file);
    };
    if (std::filesystem::path given = path_ / name; leads(given)) return given;
    char now[PATH_MAX];
    const ssize_t length = ::readlink(selfPath(fd_).c_str(), now, sizeof now);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof now) return std::nullopt;
    std::filesystem::path moved = std::filesystem::path(std::string(now, static_cast<std::size_t>(length))) / name;
    if (leads(moved)) return moved;
    return std::nullopt;
}

std::optional<DownloadTemporaryFile> DownloadTemporaryFile::create(std::shared_ptr<const DownloadFolder> folder,
                                                                   std::string_view stem,
                                                                   std::string_view extension) {
    // A folder that could not be opened: its errno stands.
    if (!folder) return std::nullopt;
    const int held = folder->descriptor();
    // A file without a name is given one through /proc alone.
    if (unnamedAllowed().load() && ::access(selfPath(held).c_str(), F_OK) == 0) {
        const int fd = ::openat(held, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
        if (fd >= 0) return DownloadTemporaryFile(std::move(folder), fd, std::nullopt);
        if (!noUnnamedFiles(errno)) return std::nullopt;
    }
    removeDeadFiles(held, stem, extension);
    std::string name;
    const int fd = openNamed(held, stem, extension, name);
    if (fd < 0) return std::nullopt;
    return DownloadTemporaryFile(std::move(folder), fd, std::move(name));
}

DownloadTemporaryFile::~DownloadTemporaryFile() { discard(); }

DownloadTemporaryFile::DownloadTemporaryFile(DownloadTemporaryFile&& other) noexcept
    : folder_(std::exchange(other.folder_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::exchange(other.name_, std::nullopt)) {}

DownloadTemporaryFile& DownloadTemporaryFile::operator=(DownloadTemporaryFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = std::exchange(other.folder_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::exchange(other.name_, std::nullopt);
    }
    return *this;
}

bool DownloadTemporaryFile::replaceUnnamedAllowed(bool allowed) { return unnamedAllowed().exchange(allowed); }

std::string DownloadTemporaryFile::replaceDescriptorFolder(std::string folder) {
    DescriptorFolder& held = descriptorFolder();
    std::lock_guard lock(held.mutex);
    return std::exchange(held.path, std::move(folder));
}

int DownloadTemporaryFile::descriptorForWriting() const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool DownloadTemporaryFile::named() const {
    return fd_ >= 0 && folder_ && name_ && names(folder_->descriptor(), *name_, fd_);
}

void DownloadTemporaryFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_.reset();
    name_.reset();
}

void DownloadTemporaryFile::discard() {
    if (named()) ::unlinkat(folder_->descriptor(), name_->c_str(), 0);
    release();
}

std::variant<DownloadTemporaryFile::Written, std::string> DownloadTemporaryFile::moveToFreeName(
    const std::string& wanted) {
    if (fd_ < 0 || !folder_) return std::string(std::strerror(EBADF));
    const int folder = folder_->descriptor();
    // Not following a final link; a name that cannot be examined counts as
    // free, and the link or the move then says why it fails.
    const auto taken = [folder](const std::string& candidate) {
        struct stat status {};
        return ::fstatat(folder, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    };
    bool byName = false;
    int error = EEXIST;
    for (int attempt = 0; attempt < kMoveAttempts && error == EEXIST; ++attempt) {
        const std::string target = progressiveName(wanted, taken);
        if (!byName) {
            error = linkDescriptor(fd_, folder, target);
            byName = name_ && linkUnavailable(error);
        }
        // By name only while the name still leads to this file.
        if (byName) error = named() ? DownloadFileSystem::moveWithoutReplacing(folder, *name_, target) : ENOENT;
        if (error == 0) {
            // Linked: the temporary name goes, if it is still this file's.
            if (!byName && named()) ::unlinkat(folder, name_->c_str(), 0);
            Written written = folder_->pathTo(target, fd_);
            release();
            return written;
        }
    }
    return std::string(std::strerror(error));
}

}  // namespace ostrelcomm
