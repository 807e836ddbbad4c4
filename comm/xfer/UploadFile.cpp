#include "xfer/UploadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "xfer/FileSendBlockReader.h"

namespace ostrelcomm {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

UploadFile::Marks UploadFile::Marks::of(const struct stat& status) {
    return Marks{status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size), status.st_mtim,
                 status.st_ctim};
}

bool UploadFile::Marks::operator==(const Marks& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

UploadFile::UploadFile(std::filesystem::path path, int fd, const Marks& marks)
    : path_(std::move(path)), fd_(fd), marks_(marks) {}

UploadFile::~UploadFile() { ::close(fd_); }

std::shared_ptr<const UploadFile> UploadFile::open(const std::filesystem::path& path, const Marks& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw FileSendBlockReader::Failure(FileSendBlockReader::kUnreadable);
    std::shared_ptr<const UploadFile> file(new UploadFile(path, fd, expected));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw FileSendBlockReader::Failure(FileSendBlockReader::kUnreadable);
    if (!(Marks::of(status) == expected)) throw FileSendBlockReader::Failure(FileSendBlockReader::kChanged);
    return file;
}

void UploadFile::checkUnchanged() const {
    // The name may now lead to another file, with the one read left aside
    // (or gone but for this descriptor): the user's file is that other one.
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0) throw FileSendBlockReader::Failure(FileSendBlockReader::kUnreadable);
    if (named.st_dev != marks_.device || named.st_ino != marks_.inode)
        throw FileSendBlockReader::Failure(FileSendBlockReader::kChanged);
    struct stat read {};
    if (::fstat(fd_, &read) != 0) throw FileSendBlockReader::Failure(FileSendBlockReader::kUnreadable);
    if (!(Marks::of(read) == marks_)) throw FileSendBlockReader::Failure(FileSendBlockReader::kChanged);
}

}  // namespace ostrelcomm
