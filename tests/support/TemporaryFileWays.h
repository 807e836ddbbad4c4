#pragma once

// The two ways a download's temporary file is made: without a name where the
// file system has such files, named (and locked) elsewhere. Tests choose the
// named way through the library's switch, and ask whether a folder allows the
// other.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "xfer/DownloadTemporaryFile.h"

namespace testsupport {

// Whether the file system of `folder` has files without a name.
inline bool unnamedFilesIn(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Temporary files made the named way (or, given false, the default way)
// while it lives.
struct NamedTemporaryFiles {
    explicit NamedTemporaryFiles(bool named = true)
        : previous(ostrelcomm::DownloadTemporaryFile::replaceUnnamedAllowed(!named)) {}
    ~NamedTemporaryFiles() { ostrelcomm::DownloadTemporaryFile::replaceUnnamedAllowed(previous); }
    NamedTemporaryFiles(const NamedTemporaryFiles&) = delete;
    NamedTemporaryFiles& operator=(const NamedTemporaryFiles&) = delete;
    bool previous;
};

}  // namespace testsupport
