#include "app/local/Directory.h"

#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/SystemLog.h"
#include "tree/NameOrder.h"

namespace quorvel {

namespace {

using ostrelcomm::systemLog;

// The MIME types of the names of the last folder listed, by name. A name's
// type comes from the name alone, and the main view lists the same folder
// again at every change of it (while an archive unpacks into it, every tenth
// of a second), so each name's type is asked of the database once. Only the
// last folder's names are kept, which bounds what this holds.
struct KnownTypes {
    std::filesystem::path folder;
    QHash<QString, QString> byName;
};

std::mutex knownTypesMutex;
KnownTypes& lastKnownTypes() {
    // Never destroyed: a read on a worker may use it while the program exits.
    static auto* known = new KnownTypes;
    return *known;
}

// What the last listing of `folder` learnt; nothing for another folder.
QHash<QString, QString> takeKnownTypes(const std::filesystem::path& folder) {
    std::lock_guard lock(knownTypesMutex);
    KnownTypes& known = lastKnownTypes();
    QHash<QString, QString> types;
    if (known.folder == folder) types = std::move(known.byName);
    known = KnownTypes{};
    return types;
}

void keepKnownTypes(const std::filesystem::path& folder, QHash<QString, QString> types) {
    std::lock_guard lock(knownTypesMutex);
    lastKnownTypes() = KnownTypes{folder, std::move(types)};
}

// Qt's type database, which a read asks, goes at the program's exit, while a
// read may still run on a worker (the local pane's listing when the window
// closes). A read holds this gate while it works and lets the exit in
// between two entries; once the program exits, a read that comes back to
// the gate stays there until the process is gone. Never destroyed: reads
// use it while the program exits.
struct ExitGate {
    std::shared_mutex mutex;
    std::condition_variable_any never;
    bool exiting = false;
};

ExitGate& exitGate() {
    static auto* gate = new ExitGate;
    return *gate;
}

class ExitGatePass {
public:
    ExitGatePass() { enter(); }

    // The exit may come in now, and if it does, the holder goes no further.
    void letExitIn() {
        lock_.unlock();
        enter();
    }

private:
    void enter() {
        ExitGate& gate = exitGate();
        lock_ = std::shared_lock(gate.mutex);
        while (gate.exiting) gate.never.wait(lock_);
    }

    std::shared_lock<std::shared_mutex> lock_;
};

// Exit handlers and the destructors of statics run in the reverse order of
// their making: the gate closes before whatever was made when this is first
// called goes. Qt's type database reads its data at its first question,
// which is asked here first.
void closeGateAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QMimeDatabase database;
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("a.txt"), QMimeDatabase::MatchExtension);
        (void)database.mimeTypeForName(type.name()).iconName();
        std::atexit([] {
            ExitGate& gate = exitGate();
            const std::unique_lock lock(gate.mutex);
            gate.exiting = true;
        });
    });
}

// The MIME types of one listing's names, and the theme icon names of each
// type. A type comes from the name alone, so no entry is opened (a FIFO would
// block, a large file would be read for nothing); the database takes several
// microseconds a name, more than reading the entry's attributes, so each
// name's type is asked once for as long as its folder is listed again and
// again (KnownTypes). The database may be asked from any thread; asked here,
// off the main thread, the main thread never waits on its lock.
class TypeNames {
public:
    explicit TypeNames(const std::filesystem::path& folder) : folder_(folder), known_(takeKnownTypes(folder)) {
        learnt_.reserve(known_.size());
        closeGateAtExit();
    }
    ~TypeNames() { keepKnownTypes(folder_, std::move(learnt_)); }
    TypeNames(const TypeNames&) = delete;
    TypeNames& operator=(const TypeNames&) = delete;

    // How many names the folder had when it was listed last.
    std::size_t expected() const { return static_cast<std::size_t>(known_.size()); }

    QString of(const QString& name) {
        QString type = known_.value(name);
        if (type.isNull()) type = database_.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
        learnt_.insert(name, type);
        if (!iconNames_.contains(type)) {
            const QMimeType mimeType = database_.mimeTypeForName(type);
            iconNames_.insert(type, {mimeType.iconName(), mimeType.genericIconName()});
        }
        return type;
    }

    Directory::TypeIconNames takeIconNames() { return std::move(iconNames_); }

private:
    std::filesystem::path folder_;
    QHash<QString, QString> known_;
    QHash<QString, QString> learnt_;
    Directory::TypeIconNames iconNames_;
    QMimeDatabase database_;
};

// The icons of the listings, made on the main thread and kept from one
// listing to the next for as long as the icon theme stays: the same icon
// objects are drawn from the pixmaps they made before, instead of reading
// their pictures again at every listing. A set handed out is never changed:
// a type met for the first time makes a new set holding the icons before
// it; a new theme starts a set of its own and keeps the sets before it, so
// that no icon handed out to a worker's listing ever goes with its copy there.
class Icons {
public:
    static Icons& shared() {
        // Never destroyed: icons outlive no application object.
        static auto* icons = new Icons;
        icons->followTheme();
        return *icons;
    }

    std::shared_ptr<const Directory::IconSet> with(const Directory::TypeIconNames& types) {
        std::shared_ptr<Directory::IconSet> next;
        for (auto type = types.constBegin(); type != types.constEnd(); ++type) {
            if (current_->byType.contains(type.key())) continue;
            if (!next) next = std::make_shared<Directory::IconSet>(*current_);
            next->byType.insert(type.key(), file(type.value()));
        }
        if (next) current_ = std::move(next);
        return current_;
    }

private:
    void followTheme() {
        QStringList theme = QStringList{QIcon::themeName(), QIcon::fallbackThemeName()} + QIcon::themeSearchPaths();
        if (current_ && theme == theme_) return;
        theme_ = std::move(theme);
        if (current_) retired_.push_back(std::move(current_));
        auto fresh = std::make_shared<Directory::IconSet>();
        fresh->folder = provider_.icon(QAbstractFileIconProvider::Folder);
        current_ = std::move(fresh);
    }

    // `names`: the type's own theme icon name, then its generic one.
    QIcon file(const std::pair<QString, QString>& names) {
        QIcon icon = QIcon::fromTheme(names.first);
        if (icon.isNull()) icon = QIcon::fromTheme(names.second);
        if (icon.isNull()) icon = provider_.icon(QAbstractFileIconProvider::File);
        return icon;
    }

    QStringList theme_;
    QFileIconProvider provider_;
    std::shared_ptr<const Directory::IconSet> current_;
    std::vector<std::shared_ptr<const Directory::IconSet>> retired_;
};

// What each entry's path of `folder` starts with.
std::string folderPrefix(const std::filesystem::path& folder) {
    std::string prefix = folder.native();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return prefix;
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <class T>
bool ordered(const T& lhs, const T& rhs, bool ascending) {
    return ascending ? lhs < rhs : rhs < lhs;
}

}  // namespace

std::optional<Directory::FileOrder> Directory::fileOrderFromRaw(std::string_view raw) {
    if (raw == "name") return FileOrder::name;
    if (raw == "date") return FileOrder::date;
    if (raw == "size") return FileOrder::size;
    return std::nullopt;
}

std::string_view Directory::rawValue(FileOrder order) {
    switch (order) {
        case FileOrder::name: return "name";
        case FileOrder::date: return "date";
        case FileOrder::size: return "size";
    }
    return "name";
}

Directory::Read Directory::read(std::filesystem::path folderURL) {
    ExitGatePass pass;
    Read listing{std::move(folderURL), {}, {}};
    const std::filesystem::path& url = listing.url;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(url.c_str()), &::closedir);
    if (!folder) {
        listing.openError = errno;
        systemLog("Cannot read URL " + url.string());
        return listing;
    }
    const int folderDescriptor = ::dirfd(folder.get());
    if (struct stat opened {}; ::fstat(folderDescriptor, &opened) == 0)
        listing.identity = FolderIdentity{opened.st_dev, opened.st_ino};
    TypeNames types(url);
    listing.files.reserve(types.expected());
    listing.types.reserve(types.expected());
    // One string and one parse per entry's path, not two of each.
    std::string entryPath = folderPrefix(url);
    const std::size_t folderLength = entryPath.size();
    for (;;) {
        pass.letExitIn();
        errno = 0;
        const dirent* found = ::readdir(folder.get());
        if (found == nullptr) {
            if (errno != 0) systemLog("Cannot read URL " + url.string());
            break;
        }
        const std::string_view name = found->d_name;
        // Also "." and "..".
        if (name.front() == '.') continue;

        Metadata entry;
        entryPath.resize(folderLength);
        entryPath += name;
        entry.url = entryPath;
        struct stat attributes {};
        if (::fstatat(folderDescriptor, found->d_name, &attributes, 0) == 0) {
            entry.date = std::chrono::sys_seconds{std::chrono::seconds{attributes.st_mtim.tv_sec}};
            entry.isFolder = S_ISDIR(attributes.st_mode);
            entry.size = entry.isFolder ? 0 : static_cast<std::int64_t>(attributes.st_size);
        } else if (::fstatat(folderDescriptor, found->d_name, &attributes, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(attributes.st_mode)) {
            // A link to nothing, to itself, or behind a folder we may not
            // enter: nothing is known of what it points to.
            entry.date = kDistantPast;
        } else {
            systemLog("Error reading file attributes: " + entry.url.string());
            continue;
        }
        // Each byte that is not UTF-8 becomes U+FFFD.
        const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        entry.name = isAscii(name) ? std::string(name) : text.toStdString();
        listing.types.push_back(entry.isFolder ? QString() : types.of(text));
        listing.files.push_back(std::move(entry));
    }
    listing.iconNames = types.takeIconNames();
    return listing;
}

Directory::TypeIconNames Directory::IconSet::lacking(const Read& read) const {
    // The read's icon names are those of its files' types, each once.
    TypeIconNames types;
    for (auto it = read.iconNames.constBegin(); it != read.iconNames.constEnd(); ++it)
        if (!byType.contains(it.key())) types.insert(it.key(), it.value());
    return types;
}

std::shared_ptr<const Directory::IconSet> Directory::icons(const TypeIconNames& types) {
    return Icons::shared().with(types);
}

Directory::Directory(Read read, const IconSet& icons)
    : files(std::move(read.files)), url(std::move(read.url)), openError(read.openError), identity(read.identity) {
    for (std::size_t at = 0; at < files.size(); ++at) {
        Metadata& entry = files[at];
        if (entry.isFolder) {
            entry.icon = icons.folder;
            continue;
        }
        if (at < read.types.size())
            if (const auto found = icons.byType.constFind(read.types[at]); found != icons.byType.constEnd())
                entry.icon = *found;
    }
}

Directory::Directory(Read read) {
    std::shared_ptr<const IconSet> made = icons();
    if (TypeIconNames lacking = made->lacking(read); !lacking.isEmpty()) made = icons(lacking);
    *this = Directory(std::move(read), *made);
}

Directory::Directory(std::filesystem::path folderURL) : Directory(read(std::move(folderURL))) {}

void Directory::moveTo(const std::filesystem::path& folder) {
    moveEntries(files, folder);
    url = folder;
}

bool Directory::vanished() const { return openError == ENOENT || openError == ENOTDIR; }

std::vector<Metadata> Directory::contentsOrderedBy(FileOrder order, bool ascending) const {
    std::vector<std::size_t> positions(files.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    const auto sortBy = [&](auto&& less) { std::stable_sort(positions.begin(), positions.end(), less); };
    switch (order) {
        case FileOrder::name: {
            // One key per entry, not one per comparison.
            std::vector<std::string> keys;
            keys.reserve(files.size());
            for (const auto& entry : files) keys.push_back(ostrelcomm::nameOrderKey(entry.name));
            sortBy([&](std::size_t a, std::size_t b) { return ordered(keys[a], keys[b], ascending); });
            break;
        }
        case FileOrder::date:
            sortBy([&](std::size_t a, std::size_t b) { return ordered(files[a].date, files[b].date, ascending); });
            break;
        case FileOrder::size:
            sortBy([&](std::size_t a, std::size_t b) { return ordered(files[a].size, files[b].size, ascending); });
            break;
    }
    std::vector<Metadata> sorted;
    sorted.reserve(files.size());
    for (std::size_t position : positions) sorted.push_back(files[position]);
    return sorted;
}

void moveEntries(std::vector<Metadata>& entries, const std::filesystem::path& folder) {
    // One prefix for all, and each name read off its path where it stands:
    // a large folder's entries are moved on the main thread.
    const std::string prefix = folderPrefix(folder);
    for (Metadata& entry : entries) {
        const std::string_view old = entry.url.native();
        const std::string_view name = old.substr(old.rfind('/') + 1);
        std::string path;
        path.reserve(prefix.size() + name.size());
        path.append(prefix).append(name);
        entry.url = std::filesystem::path(std::move(path));
    }
}

std::filesystem::path folderPath(const std::filesystem::path& folder) {
    std::filesystem::path path = folder.lexically_normal();
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    return path;
}

bool sameFolder(const std::filesystem::path& one, const std::filesystem::path& other) {
    return folderPath(one) == folderPath(other);
}

}  // namespace quorvel
