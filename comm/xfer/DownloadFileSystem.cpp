#include "xfer/DownloadFileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace ostrelcomm {

namespace {

struct ReaderSlot {
    std::mutex mutex;
    DownloadFileSystem::CapacityReader reader;
};

ReaderSlot& readerSlot() {
    static ReaderSlot slot;
    return slot;
}

// 0, or the errno of a failed close.
int closeChecked(int fd) {
    // Linux releases the descriptor even when close reports an error; it is
    // never retried, but the error still fails the write.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

DownloadFileSystem::Capacity DownloadFileSystem::statvfsCapacity(int folder) {
    struct statvfs status {};
    if (::fstatvfs(folder, &status) != 0) return Capacity{std::nullopt, std::string(std::strerror(errno))};
    const auto blocks = static_cast<unsigned __int128>(status.f_bavail);
    const auto size = static_cast<unsigned __int128>(status.f_frsize);
    const unsigned __int128 bytes = blocks * size;
    if (size == 0 || bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        return Capacity{};
    return Capacity{static_cast<std::int64_t>(bytes), std::nullopt};
}

DownloadFileSystem::Capacity DownloadFileSystem::volumeAvailableCapacity(int folder) {
    CapacityReader reader;
    {
        std::lock_guard lock(readerSlot().mutex);
        reader = readerSlot().reader;
    }
    return reader ? reader(folder) : statvfsCapacity(folder);
}

DownloadFileSystem::CapacityReader DownloadFileSystem::replaceCapacityReader(CapacityReader reader) {
    std::lock_guard lock(readerSlot().mutex);
    return std::exchange(readerSlot().reader, std::move(reader));
}

std::optional<std::string> DownloadFileSystem::createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error.message();
    // create_directories accepts an existing path only when it is a folder,
    // but a symbolic link to a folder is the user's choice and stays one.
    if (!std::filesystem::is_directory(folder, error)) return std::strerror(ENOTDIR);
    return std::nullopt;
}

int DownloadFileSystem::writeAtAndClose(int fd, ByteView bytes, std::uint64_t offset) {
    int error = 0;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - offset)
        error = EFBIG;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Nothing written of a non-empty rest: the disk took no more.
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const int closed = closeChecked(fd);
    return error != 0 ? error : closed;
}

int DownloadFileSystem::moveWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    // File systems without the flag: a hard link fails on a taken name just
    // as the flag does.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
    if (::unlinkat(folder, from.c_str(), 0) != 0) {
        const int unlinkError = errno;
        ::unlinkat(folder, to.c_str(), 0);
        return unlinkError;
    }
    return 0;
}

}  // namespace ostrelcomm
