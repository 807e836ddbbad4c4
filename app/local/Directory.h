#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/local/Metadata.h"

namespace quorvel {

// Which folder a listing or a watch is of, wherever it is on its volume: a
// path may come to name another folder, and a folder go by another path.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// A snapshot of one local folder: its own entries, not those of its
// subfolders, without the hidden ones (names starting with "."). Never
// changed once built. Its icons are GUI objects, made on the main thread
// (icons()); the disk is read by read(), and the entries given their icons
// from a set already made, on any thread, so that a listing can be read and
// finished on a worker.
//
// A symbolic link is listed as what it points to (a link to a folder is a
// folder one can enter), under the link's own path; a link whose target
// cannot be read is a file of size 0. FIFOs, sockets and devices are listed
// like files and never opened: the listing reads names and attributes only.
struct Directory {
    // The sort keys, also the sort keys of the local table's columns.
    enum class FileOrder { name, date, size };

    // Exactly "name", "date" or "size"; none otherwise.
    static std::optional<FileOrder> fileOrderFromRaw(std::string_view raw);
    static std::string_view rawValue(FileOrder order);

    // A MIME type's theme icon names, by the type's name.
    using TypeIconNames = QHash<QString, std::pair<QString, QString>>;

    // A folder as read from the disk: its entries without their icons, and
    // beside each the MIME type its name gives (empty for a folder), with
    // each type's theme icon names (its own, then its generic one).
    struct Read {
        std::filesystem::path url;
        std::vector<Metadata> files;
        std::vector<QString> types;
        TypeIconNames iconNames;
        // Why the folder could not be opened (an errno); 0 when it was.
        int openError = 0;
        // The folder opened; none when none was.
        std::optional<FolderIdentity> identity;
    };

    // Reads `folderURL`, on any thread. Never fails: a folder that cannot be
    // read logs "Cannot read URL <path>" and keeps the entries read before;
    // an entry whose attributes cannot be read logs "Error reading file
    // attributes: <path>" and is left out.
    static Read read(std::filesystem::path folderURL);

    // The icons of the listings: the folders' one and each file type's, by
    // the type's name. A set is never changed once taken; it may be read,
    // and its icons copied, on any thread. Every icon a set holds stays alive
    // on the main thread for the program's life, so a copy let go on another
    // thread is never the icon's last.
    struct IconSet {
        QIcon folder;
        QHash<QString, QIcon> byType;
        // The types of `read`'s entries that have no icon here.
        TypeIconNames lacking(const Read& read) const;
    };
    // The icons made so far, with those of `types` made if they are not yet.
    // Main thread.
    static std::shared_ptr<const IconSet> icons(const TypeIconNames& types = {});

    // The listing of what was read, each entry given its icon from `icons`,
    // which covers it (an entry it lacks gets none). Any thread.
    Directory(Read read, const IconSet& icons);
    // The listing of what was read, each entry given its icon. Main thread.
    explicit Directory(Read read);
    // Reads and lists `folderURL` at once. Main thread.
    explicit Directory(std::filesystem::path folderURL);

    // A copy of `files` sorted stably by `order`, so entries with equal keys
    // keep the listing's order in both directions; folders and files sort
    // together. Names compare by the library's name order (nameOrderKey):
    // case-sensitive, canonically equivalent names equal.
    std::vector<Metadata> contentsOrderedBy(FileOrder order, bool ascending) const;

    // In the order the file system gave them.
    std::vector<Metadata> files;
    // The listed folder.
    std::filesystem::path url;
    // Why the folder could not be opened (an errno); 0 when it was.
    int openError = 0;
    // The folder listed; none when it could not be opened.
    std::optional<FolderIdentity> identity;

    // The same entries under `folder`, where the folder listed now is
    // (renamed or moved): each entry's path made as a listing there makes it.
    void moveTo(const std::filesystem::path& folder);

    // Whether nothing was listed because no folder is at `url` (any more):
    // its empty listing is no folder's.
    bool vanished() const;
};

// Each of `entries` given the path it has in `folder`, its name kept: as a
// listing of `folder` gives it.
void moveEntries(std::vector<Metadata>& entries, const std::filesystem::path& folder);

// `folder` as one name of it: without "." and "..", nor a trailing
// separator ("a/./b/" is "a/b").
std::filesystem::path folderPath(const std::filesystem::path& folder);

// Whether two paths name one folder: "a/./b/" and "a/b" do.
bool sameFolder(const std::filesystem::path& one, const std::filesystem::path& other);

}  // namespace quorvel
