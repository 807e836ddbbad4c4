// A download in a process of its own, stopped partway for its parent to
// kill: what a client killed during a download leaves in the folder.
//
//   quorvel-test-download-child PARENT USER PASSWORD ITEM FOLDER named|unnamed BLOCK
//
// Logs in to the server of QUORVEL_SERVER_URL (trusting QUORVEL_CA_FILE),
// downloads ITEM into FOLDER and, once BLOCK blocks are stored and the next
// one is on its way, prints "stopped" and holds the engine's thread until it
// is killed, at the latest when its parent (the process PARENT) ends.
// "named" makes the temporary file the way of a file system without files
// that have no name. Anything else it prints is why it did not get there.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <any>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "auth/AuthNotifications.h"
#include "auth/SRPAuthMode.h"
#include "crypto/SecretBytes.h"
#include "jobs/SrvComm.h"
#include "support/NotificationRecorder.h"
#include "xfer/DownloadTemporaryFile.h"
#include "xfer/XferNotifications.h"

using namespace ostrelcomm;

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s PARENT USER PASSWORD ITEM FOLDER named|unnamed BLOCK\n", argv[0]);
        return 2;
    }
    // A test that dies does not leave its child held for ever.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != argv[1]) return 2;
    const std::string user = argv[2];
    const std::string password = argv[3];
    const std::string item = argv[4];
    const std::filesystem::path folder = argv[5];
    DownloadTemporaryFile::replaceUnnamedAllowed(std::string_view(argv[6]) != "named");
    const std::uint64_t stopAt = std::stoull(argv[7]);

    auto engine = std::make_shared<SrvComm>();
    testsupport::NotificationRecorder recorder(engine->notifications(),
                                               {auth::kSRPAuthenticatedNotification,
                                                xfer::kRemoteFileDownloadNotification});
    engine->auth_add(user, SecretBytes::fromText(password), SRPAuthMode::new_);
    const auto login = recorder.waitIdle() ? recorder.last(auth::kSRPAuthenticatedNotification) : std::nullopt;
    if (!login || login->result != auth::kAuthenticated) {
        std::printf("not logged in: %s\n", login ? login->result.c_str() : "no answer");
        return 3;
    }

    // On the engine's thread, which goes no further.
    engine->notifications()->addObserver(xfer::kRemoteFileDownloadNotification, [stopAt](const Notification& n) {
        const auto* data = userInfoValue<xfer::RemoteFileDownloadPayload>(n.userInfo, "CustomData");
        if (!data || !data->count(xfer::kDownloadBlockNumKey)) return;
        if (std::any_cast<std::uint64_t>(data->at(xfer::kDownloadBlockNumKey)) != stopAt) return;
        std::puts("stopped");
        std::fflush(stdout);
        for (;;) ::pause();
    });
    if (!engine->fileReceive_add(item, folder, "child", std::nullopt)) {
        std::puts("not queued");
        return 4;
    }
    recorder.waitIdle();
    const auto end = recorder.last(xfer::kRemoteFileDownloadNotification);
    std::printf("ended: %s\n", end ? end->result.c_str() : "no end");
    std::fflush(stdout);
    // Not through the engine's end, which may wait for its held thread.
    ::_exit(5);
}
