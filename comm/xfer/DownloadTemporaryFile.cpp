#include "xfer/DownloadTemporaryFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "crypto/Random.h"
#include "encoding/Encoding.h"
#include "xfer/DownloadFileSystem.h"
#include "xfer/FileManagerExtensions.h"

namespace ostrelcomm {

namespace {

// Random bytes of a name's own part: 48 bits, so that names drawn by any
// number of downloads into one folder do not meet in practice; one that does
// is drawn again.
constexpr std::size_t kUniqueBytes = 6;
constexpr int kCreateAttempts = 16;

// A name taken by another process between the choice and the move is met
// again with the next number; this many in a row means something keeps
// making names, and the job ends rather than count for ever.
constexpr int kMoveAttempts = 1000;

// Links the file open as `fd` under `to`, by the descriptor: the very file
// made, whatever its name leads to now. Fails with EEXIST on a taken name,
// as link does. 0 or the errno.
int linkDescriptor(int fd, const std::filesystem::path& to) {
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

// Failures of linkDescriptor that say nothing of the target's name: a file
// system without hard links, or no /proc. The move by name is tried then.
bool linkUnavailable(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EXDEV || error == EMLINK ||
           error == ENOENT;
}

}  // namespace

std::optional<DownloadTemporaryFile> DownloadTemporaryFile::create(const std::filesystem::path& folder,
                                                                   std::string_view stem,
                                                                   std::string_view extension) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string unique;
        try {
            unique = toHex(randomBytes(kUniqueBytes));
        } catch (const std::exception&) {
            errno = EIO;
            return std::nullopt;
        }
        std::filesystem::path path = folder / (std::string(stem) + "." + unique + std::string(extension));
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) return DownloadTemporaryFile(std::move(path), fd);
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

DownloadTemporaryFile::~DownloadTemporaryFile() { discard(); }

DownloadTemporaryFile::DownloadTemporaryFile(DownloadTemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

DownloadTemporaryFile& DownloadTemporaryFile::operator=(DownloadTemporaryFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int DownloadTemporaryFile::descriptorForWriting() const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool DownloadTemporaryFile::named() const {
    struct stat made {};
    struct stat named {};
    return fd_ >= 0 && !path_.empty() && ::fstat(fd_, &made) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
           made.st_dev == named.st_dev && made.st_ino == named.st_ino;
}

void DownloadTemporaryFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void DownloadTemporaryFile::discard() {
    if (named()) ::unlink(path_.c_str());
    release();
}

std::variant<std::filesystem::path, std::string> DownloadTemporaryFile::moveToFreeName(
    const std::filesystem::path& wanted) {
    if (fd_ < 0) return std::string(std::strerror(EBADF));
    bool byName = false;
    int error = EEXIST;
    for (int attempt = 0; attempt < kMoveAttempts && error == EEXIST; ++attempt) {
        const std::filesystem::path target = getProgressiveURL(wanted);
        if (!byName) {
            error = linkDescriptor(fd_, target);
            byName = linkUnavailable(error);
        }
        // By name only while the name still leads to this file.
        if (byName) error = named() ? DownloadFileSystem::moveWithoutReplacing(path_, target) : ENOENT;
        if (error == 0) {
            // Linked: the temporary name goes, if it is still this file's.
            if (!byName && named()) ::unlink(path_.c_str());
            release();
            return target;
        }
    }
    return std::string(std::strerror(error));
}

}  // namespace ostrelcomm
