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
    // The file at the name, compared whole: another file there (a save over
    // it, with the one read left aside or gone but for this descriptor)
    // differs in its inode, the one read written in place in its times. The
    // descriptor keeps its inode from being reused meanwhile, so the same
    // inode at the name is the file read.
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0) throw FileSendBlockReader::Failure(FileSendBlockReader::kUnreadable);
    if (!(Marks::of(named) == marks_)) throw FileSendBlockReader::Failure(FileSendBlockReader::kChanged);
}

}  // namespace ostrelcomm
