#include "app/local/FolderToShow.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <string>
#include <system_error>

#include "app/local/Directory.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

fs::path localPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

}  // namespace

bool inTrash(const fs::path& folder) {
    // As the system names folders (no link on the way), as `folder` comes.
    std::error_code error;
    const fs::path ownTrash = fs::weakly_canonical(
        localPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "Trash", error);
    const std::string uid = std::to_string(::getuid());
    for (fs::path at = folderPath(folder); at.has_relative_path(); at = at.parent_path()) {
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
    for (fs::path at = folderPath(left); at.has_relative_path(); at = at.parent_path())
        if (fs::is_directory(at, error)) return at;
    const fs::path home = localPath(QDir::homePath());
    return fs::is_directory(home, error) ? home : fs::path("/");
}

}  // namespace quorvel
