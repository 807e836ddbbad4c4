#pragma once

#include <filesystem>

namespace quorvel {

// Whether `folder` lies in one of the desktop's trash folders: the user's own
// (its "files" under the data home's "Trash") or one at the top of another
// volume (".Trash-<uid>/files", ".Trash/<uid>/files").
bool inTrash(const std::filesystem::path& folder);

// What the local pane shows once the folder it showed, `left`, is gone from
// its path (removed, trashed, or gone where that cannot be told): the
// nearest folder on its old path that can be listed (the path itself when a
// new folder took it), the root aside, or else the home folder (the root
// when it cannot be listed). A folder that can be entered but not read is
// passed over: it would show empty, and could not be watched.
std::filesystem::path folderToShowAfter(const std::filesystem::path& left);

}  // namespace quorvel
