#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "thumbnail/ThumbnailProtocol.h"

namespace ostrelcomm {

// The one thumbnail helper (quorvel-thumbnailer) of this process: started by
// the first request, again after it has died, and left to end by itself when
// this process does (its socket then closes). Its children are its own to
// reap; this process reaps only the helper.
class ThumbnailHelperProcess {
  public:
    static ThumbnailHelperProcess& shared();

    // Where the library that starts the helper lies: its folder, with every
    // link resolved (empty when unknown), and whether that folder is the one
    // of the build tree that made it.
    struct Place {
        std::filesystem::path libraryFolder;
        bool buildTree = false;
    };

    // The helper to start, or why none can be.
    struct Choice {
        std::filesystem::path program;  // empty when none can be started
        std::string whyNot;             // the reason, when none can
    };

    // The program, chosen at the first call: the one named by the
    // environment variable QUORVEL_THUMBNAILER when it is set, else the one
    // installed with the library (in the libexec folder of its prefix), or,
    // for a library that runs from the build tree that made it, the one that
    // tree built.
    static const Choice& program();

    // The choice program() makes, from the variable's value (null or empty
    // when unset) and where the library lies. Only an absolute path is taken
    // from the variable: a relative one would be found from whatever folder
    // the program happens to work in. The program chosen need not be there:
    // starting it then fails with its path.
    static Choice choose(const char* named, const Place& place);

    // Hands one request with its three descriptors to the helper, starting
    // it first when it is not running. False, with the reason, when no
    // helper takes it.
    bool send(const ThumbnailRequest& request, int file, int output, int ending, std::string& whyNot);

    // The running helper's process, if any (for tests).
    std::optional<pid_t> helper() const;

  private:
    ThumbnailHelperProcess() = default;

    bool start(std::string& whyNot);
    void stop();
    bool deliver(const ThumbnailRequest& request, int file, int output, int ending) const;

    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    int control_ = -1;
};

}  // namespace ostrelcomm
