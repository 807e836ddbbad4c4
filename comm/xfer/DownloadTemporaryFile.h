#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrelcomm {

// A download's destination folder, held open from when the download
// prepares: what is made, named, looked for and removed for the download is
// so in this very folder, wherever it is by then.
class DownloadFolder {
public:
    // `path` opened (a link to a folder is followed once, now). None, with
    // errno set, when it cannot be.
    static std::shared_ptr<const DownloadFolder> open(const std::filesystem::path& path);

    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    int descriptor() const { return fd_; }
    // A path of `name` in the folder that leads to the file open as `fd` (a
    // link at its end does not): by the path the folder was opened by, else
    // by where the system says the folder is now. None when neither can be
    // checked to: the folder moved and /proc is not mounted, or the name
    // changed meanwhile.
    std::optional<std::filesystem::path> pathTo(const std::string& name, int fd) const;

private:
    DownloadFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

// The file a download writes its blocks to, in its destination folder, made
// new for this one download and written only through the descriptor that
// made it. It is made, named and removed in the held folder: renamed or
// moved meanwhile, the folder gets the file; removed, or replaced by a link
// to another folder, the download fails and nothing is written elsewhere.
//
// Where the file system allows it the file has no name until it is whole
// (O_TMPFILE): a download that dies, however it dies, leaves nothing in the
// folder. Elsewhere (some network and FUSE file systems) it is
// "<stem>.<unique><extension>", locked (flock) for as long as its download
// lives, and a download that starts removes the files of the same item in
// the folder that no live download holds.
//
// Until it is moved into place the file goes with its owner: a download is
// never resumed, so what a failed or stopped one wrote serves nothing and
// must not fill the disk.
class DownloadTemporaryFile {
public:
    // Makes the file in `folder` (none: one that could not be opened), with
    // the mode any new file gets: 0666 less the umask. A named file never takes a name in use: it is not followed,
    // emptied or removed, another unique part is drawn instead. None, with
    // errno set, when no file can be made.
    static std::optional<DownloadTemporaryFile> create(std::shared_ptr<const DownloadFolder> folder,
                                                       std::string_view stem, std::string_view extension);

    ~DownloadTemporaryFile();
    DownloadTemporaryFile(DownloadTemporaryFile&& other) noexcept;
    DownloadTemporaryFile& operator=(DownloadTemporaryFile&& other) noexcept;
    DownloadTemporaryFile(const DownloadTemporaryFile&) = delete;
    DownloadTemporaryFile& operator=(const DownloadTemporaryFile&) = delete;

    // The file's name in its folder; none while it has none, and once it is
    // moved or discarded.
    const std::optional<std::string>& name() const { return name_; }

    // A descriptor of the file of its own, for one block's write; its writer
    // closes it, and a failed close fails the write (some file systems tell
    // of a failed write only then). -1, with errno set, when none can be had.
    int descriptorForWriting() const;

    // The path of a file moved into place, checked to lead to it (in the
    // folder where it is now); none when no path could be checked, so that
    // nothing takes another file for it.
    using Written = std::optional<std::filesystem::path>;

    // Gives the file the name `wanted` in its folder, or the first free
    // numbered variant of it (progressiveName) when that is taken, trying
    // the next one when another process takes a name between the choice and
    // the move; nothing is ever replaced. Where it was written, or the
    // description of the failure. Once moved, the file is no longer this
    // object's.
    std::variant<Written, std::string> moveToFreeName(const std::string& wanted);

    // Lets the file go: a named one loses its name, when that still names
    // this file. A block still being written through a descriptor of its own
    // lands in a file without a name, freed with that descriptor.
    void discard();

    // Whether files are made without a name where the file system allows
    // it (the default); false makes every file the named, locked way. Returns
    // the setting it replaces. For tests.
    static bool replaceUnnamedAllowed(bool allowed);
    // The folder where the system shows this process's open files as links
    // ("/proc/self/fd"), which names and finds files by their descriptors;
    // a missing one stands for a system without /proc. Returns the one it
    // replaces. For tests.
    static std::string replaceDescriptorFolder(std::string folder);

private:
    DownloadTemporaryFile(std::shared_ptr<const DownloadFolder> folder, int fd, std::optional<std::string> name)
        : folder_(std::move(folder)), fd_(fd), name_(std::move(name)) {}

    // Whether name_ still leads to the file made.
    bool named() const;
    // Lets the file's descriptor and the folder go, the lock and the name
    // with them.
    void release();

    std::shared_ptr<const DownloadFolder> folder_;
    int fd_ = -1;
    std::optional<std::string> name_;
};

}  // namespace ostrelcomm
