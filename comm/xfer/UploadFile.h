#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace ostrelcomm {

// The local file of an upload, opened once: every block is read through this
// one descriptor, so a file saved anew under its name (an editor writes a new
// file and renames it over the old one) cannot swap bytes under the upload
// halfway. What the file was when the upload was added (which file, its size,
// its modification and change times) is compared again at each block and
// before the upload is completed: a file written in place changes those
// marks, and the upload would otherwise seal a mix of two versions as the
// file, with a hash that matches the mix.
//
// The times are as fine as the file system keeps them; a write that lands
// within the same tick of the kernel's clock as the file's last change
// leaves them as they were.
class UploadFile {
public:
    struct Marks {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t size = 0;
        timespec modified{};
        timespec changed{};

        static Marks of(const struct stat& status);
        bool operator==(const Marks& other) const;
    };

    // Opens `path` for reading (without blocking, so a FIFO or a device put
    // in the file's place never holds the caller). Throws
    // FileSendBlockReader::Failure: kUnreadable when it cannot be opened or is
    // no regular file, kChanged when it does not bear `expected`.
    static std::shared_ptr<const UploadFile> open(const std::filesystem::path& path, const Marks& expected);

    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // For reads at an offset (pread), from any number of threads.
    int descriptor() const { return fd_; }
    std::int64_t size() const { return marks_.size; }

    // Throws FileSendBlockReader::Failure unless the file read and the file
    // at its path are still the one opened, with its marks: kChanged, or
    // kUnreadable when nothing is left at the path.
    void checkUnchanged() const;

private:
    UploadFile(std::filesystem::path path, int fd, const Marks& marks);

    const std::filesystem::path path_;
    const int fd_;
    const Marks marks_;
};

}  // namespace ostrelcomm
