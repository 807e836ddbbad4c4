#include "app/local/FolderToShow.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>

#include "app/local/Directory.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

fs::path localPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// Whether `folder` is a folder whose entries can be read: one that can be
// entered but not read would show empty, and could not be watched.
bool listable(const fs::path& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> opened(::opendir(folder.c_str()), &::closedir);
    return opened != nullptr;
}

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

fs::path folderToShowAfter(const fs::path& left) {
    for (fs::path at = folderPath(left); at.has_relative_path(); at = at.parent_path())
        if (listable(at)) return at;
    const fs::path home = localPath(QDir::homePath());
    return listable(home) ? home : fs::path("/");
}

}  // namespace quorvel
