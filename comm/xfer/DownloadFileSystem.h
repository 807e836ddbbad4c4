#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace ostrelcomm {

// What a download does to the local disk, on Linux calls whose failures are
// all seen: the destination folder, the free space before the first block,
// the blocks' writes and a move that never replaces anything (the temporary
// file itself is DownloadTemporaryFile's).
class DownloadFileSystem {
public:
    // The room left for an unprivileged user on the volume of a folder. Either
    // an error description, or a value (absent: the system gave none).
    struct Capacity {
        std::optional<std::int64_t> available;
        std::optional<std::string> error;
    };
    // Of the folder open as the descriptor (O_PATH will do): the folder held,
    // wherever its path leads by now.
    using CapacityReader = std::function<Capacity(int folder)>;

    // fstatvfs: f_bavail × f_frsize (absent when that does not fit).
    static Capacity statvfsCapacity(int folder);
    // What the download reads: statvfsCapacity unless a test has put
    // another reader in its place.
    static Capacity volumeAvailableCapacity(int folder);
    // Puts `reader` in place (an empty one restores statvfsCapacity) and
    // returns the one it replaces. For tests.
    static CapacityReader replaceCapacityReader(CapacityReader reader);

    // The folder with every missing parent; an existing folder is fine.
    // Absent on success, else the error's description.
    static std::optional<std::string> createFolder(const std::filesystem::path& folder);

    // Writes all of `bytes` at `offset` through `fd` and closes it, whatever
    // happens: 0, or the errno of the first failure (a short write, or a
    // failed close, which is how some file systems report a failed write).
    static int writeAtAndClose(int fd, ByteView bytes, std::uint64_t offset);

    // Renames `from` to `to`, both names in the folder open as `folder`,
    // unless something exists at `to`: 0, or the errno (EEXIST when `to` was
    // taken). Atomic where the file system supports it; elsewhere a hard link
    // then the removal of `from`, which refuses a taken name just as well.
    static int moveWithoutReplacing(int folder, const std::string& from, const std::string& to);
};

}  // namespace ostrelcomm
