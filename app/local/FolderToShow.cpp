#include "app/local/FolderToShow.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <string>
#include <system_error>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

fs::path localPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// `path` without "." and "..", and without a trailing separator.
fs::path normal(const fs::path& path) {
    fs::path normalized = path.lexically_normal();
    if (normalized.has_relative_path() && !normalized.has_filename()) normalized = normalized.parent_path();
    return normalized;
}

}  // namespace

bool inTrash(const fs::path& folder) {
    const fs::path ownTrash =
        normal(localPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "Trash");
    const std::string uid = std::to_string(::getuid());
    for (fs::path at = normal(folder); at.has_relative_path(); at = at.parent_path()) {
        if (at.filename() != "files") continue;
        const fs::path trash = at.parent_path();
        if (trash == ownTrash || trash.filename() == ".Trash-" + uid ||
            (trash.filename() == uid && trash.parent_path().filename() == ".Trash"))
            return true;
    }
    return false;
}

fs::path folderToShowAfter(const fs::path& left, const std::optional<fs::path>& now) {
    std::error_code error;
    if (now && !inTrash(*now) && fs::is_directory(*now, error)) return *now;
    for (fs::path at = normal(left); at.has_relative_path(); at = at.parent_path())
        if (fs::is_directory(at, error)) return at;
    return localPath(QDir::homePath());
}

}  // namespace quorvel
