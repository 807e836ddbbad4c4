#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrelcomm {

// The file a download writes its blocks to, in its destination folder. It is
// made new for this one download (never a file found there, nor one another
// download made, even of the same item into the same folder: its name has a
// part of its own), written only through the descriptor that made it, and
// moved into place as that very file, whatever its name leads to by then.
// Until it is moved it goes with its owner: a download is never resumed, so
// what a failed or stopped one wrote serves nothing and must not fill the
// disk.
class DownloadTemporaryFile {
public:
    // Creates "<stem>.<unique><extension>" in `folder`, readable by its owner
    // only; a name in use is never followed, emptied or removed, another
    // unique part is drawn instead. None, with errno set, when no file can
    // be made.
    static std::optional<DownloadTemporaryFile> create(const std::filesystem::path& folder, std::string_view stem,
                                                       std::string_view extension);

    ~DownloadTemporaryFile();
    DownloadTemporaryFile(DownloadTemporaryFile&& other) noexcept;
    DownloadTemporaryFile& operator=(DownloadTemporaryFile&& other) noexcept;
    DownloadTemporaryFile(const DownloadTemporaryFile&) = delete;
    DownloadTemporaryFile& operator=(const DownloadTemporaryFile&) = delete;

    // Empty once moved or discarded.
    const std::filesystem::path& path() const { return path_; }

    // A descriptor of the file of its own, for one block's write; its writer
    // closes it, and a failed close fails the write (some file systems tell
    // of a failed write only then). -1, with errno set, when none can be had.
    int descriptorForWriting() const;

    // Gives this file the name `wanted`, or the first free numbered variant
    // of it (getProgressiveURL) when that is taken, trying the next one when
    // another process takes a name between the choice and the move; nothing
    // is ever replaced. The path written, or the description of the failure.
    // Once moved, the file is no longer this object's.
    std::variant<std::filesystem::path, std::string> moveToFreeName(const std::filesystem::path& wanted);

    // Removes the file's name, when it still names this file, and lets the
    // file go: a block still being written through a descriptor of its own
    // lands in a file without a name, freed with that descriptor.
    void discard();

private:
    DownloadTemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    // Whether path_ still leads to the file made.
    bool named() const;
    // Lets the descriptor go, and the name with it.
    void release();

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace ostrelcomm
