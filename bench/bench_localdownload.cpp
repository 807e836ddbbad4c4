// The window's thread while 2,000 small files are downloaded into the local
// folder on show: the real main view (offscreen) and both engines against the
// in-process stand-in server. The files are uploaded into a remote folder
// first; then every file of that folder is selected and downloaded as the
// toolbar's download does it, into the local folder the view shows, until
// every download and its write-back has ended and the local table lists all
// 2,000 files.
//
// Measured on the window's thread, from the download's start to that end:
// - its longest stall: the longest gap between two ticks of a 1 ms timer,
//   less the 1 ms (the longest the window could not answer the user); also
//   less the time the thread waited for a processor in that gap, which on a
//   loaded machine is the scheduler's, not the program's;
// - its busy time: the sum of the times it spent handling events, every
//   event handled from the event loop (the benchmark's own timers left out),
//   and its processor time.
// Target: longest stall at most 50 ms.
//
// A whole-process run: bench_localdownload [files] (2,000 by default).

#include <QApplication>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BenchSupport.h"
#include "StandIn.h"
#include "WindowThread.h"
#include "app/utils/AlertPresenter.h"
#include "app/utils/Appwise.h"
#include "app/utils/EngineBridge.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "auth/SRPAuthMode.h"
#include "crypto/SecretBytes.h"
#include "jobs/CommJobs.h"
#include "jobs/JobStatus.h"
#include "jobs/JobType.h"
#include "jobs/SrvComm.h"
#include "platform/NotificationCenter.h"
#include "tree/RemoteDirInfo.h"
#include "tree/TreeNotifications.h"
#include "xfer/XferNotifications.h"

using namespace ostrelcomm;
using quorvel::Appwise;
using quorvel::CommTasks;
using quorvel::MainViewController;
namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::ms;

namespace {

constexpr const char* kUser = "bench-download";
constexpr const char* kPassword = "bench-password";
constexpr const char* kSource = "bench";
constexpr int kDefaultFiles = 2000;
constexpr auto kGuard = std::chrono::minutes(15);

bool waitFor(QTimer& checker, const std::function<bool()>& done) {
    return benchsupport::waitFor(checker, done, kGuard);
}

std::string fileName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "note-%04d.txt", n);
    return name;
}

// The engine is idle: nothing waits or runs in its queue.
bool idle(const SrvComm& engine) {
    for (const auto& [id, job] : engine.queue()->getJobsList())
        if (!isFinished(job.status)) return false;
    return true;
}

std::size_t finishedJobs(const SrvComm& engine, JobType type, JobStatus status) {
    std::size_t count = 0;
    for (const auto& [id, job] : engine.queue()->getJobsList())
        if (job.jobType == type && job.status == status) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFiles;

    benchsupport::StandIn standIn("quorvel-bench-download", kUser, kPassword);
    const fs::path& work = standIn.work();
    fs::create_directories(work / "source");
    fs::create_directories(work / "downloads");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    int status = 0;
    {
        benchsupport::ConfigFolder config("bench-localdownload");
        benchsupport::TimedApplication application(argc, argv);
        Appwise& appwise = Appwise::installShared(std::make_unique<Appwise>(
            "com.quorvel.bench.localdownload", std::make_shared<quorvel::MessageBoxAlertPresenter>()));
        const auto& fast = appwise.engine(CommTasks::fastTask);
        QTimer checker;
        const auto& slow = appwise.engine(CommTasks::slowTask);

        // Logged in as the login sheet does it.
        appwise.setUsername(kUser);
        appwise.setPassword(SecretBytes::fromText(kPassword));
        fast->auth_add(kUser, SecretBytes::fromText(kPassword), SRPAuthMode::new_);
        if (!waitFor(checker, [&] { return appwise.authenticated() && slow->sessionID().has_value(); })) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }

        // The remote folder and its files.
        std::optional<std::string> folder;
        QObject receiver;
        QObject::connect(&appwise.bridge(CommTasks::fastTask), &quorvel::EngineBridge::newRemoteDirectoryCreated,
                         &receiver, [&](const quorvel::DirectoryCreatedEvent& event) {
                             if (event.result == tree::kCreated && event.data) folder = *event.data;
                         });
        fast->directory_create("bench-files", std::nullopt, std::string(kSource));
        if (!waitFor(checker, [&] { return folder.has_value(); })) {
            std::fprintf(stderr, "no remote folder\n");
            return 1;
        }
        for (int n = 0; n < files; ++n) {
            const fs::path local = work / "source" / fileName(n);
            std::ofstream(local, std::ios::binary) << "Line " << n << " of a small note, written for the benchmark.\n";
            slow->fileSend_add(local, *folder, fileName(n));
        }
        const auto seedStart = Clock::now();
        if (!waitFor(checker, [&] { return idle(*slow); }) ||
            finishedJobs(*slow, JobType::fileSend, JobStatus::completed) != static_cast<std::size_t>(files)) {
            std::fprintf(stderr, "upload failed\n");
            return 1;
        }
        std::printf("seed: %d files uploaded in %.1f s\n", files, ms(Clock::now() - seedStart) / 1e3);
        slow->queue()->jobCleanup();
        fast->queue()->jobCleanup();

        tree::DirInfoPayload listing;
        QObject::connect(&appwise.bridge(CommTasks::fastTask), &quorvel::EngineBridge::queryRemoteDirectoryContent,
                         &receiver, [&](const quorvel::DirectoryContentEvent& event) {
                             if (event.source == kSource && event.data && *event.data) listing = *event.data;
                         });
        fast->directory_getInfo(*folder, std::string(kSource));
        if (!waitFor(checker, [&] { return listing != nullptr; }) || listing->content.size() != static_cast<std::size_t>(files)) {
            std::fprintf(stderr, "listing failed\n");
            return 1;
        }

        // The window on the remote folder and the empty local one.
        appwise.setLocalPath(work / "downloads");
        MainViewController view;
        view.resize(1200, 800);
        view.show();
        appwise.remotePath().append("bench-files", *folder);
        appwise.setRemoteDirectoryInfo(listing);
        (void)waitFor(checker, [&] { return view.directoryItems() != nullptr; });
        QCoreApplication::processEvents();
        appwise.selectedItems().setOwnElements(listing->content);

        benchsupport::StallWatch watchdog;

        // Followed through the slow engine's bridge, as the window follows
        // it: a look at the queue itself would copy it under the engine's
        // lock on this very thread.
        std::size_t received = 0;
        std::size_t writtenBack = 0;
        std::size_t failed = 0;
        QObject::connect(&appwise.bridge(CommTasks::slowTask), &quorvel::EngineBridge::remoteFileDownload, &receiver,
                         [&](const quorvel::RemoteFileDownloadEvent& event) {
                             if (event.result == xfer::kReceived) ++received;
                             if (event.result == xfer::kError || event.result == xfer::kAborted) ++failed;
                         });
        QObject::connect(&appwise.bridge(CommTasks::slowTask), &quorvel::EngineBridge::filePropertiesModification,
                         &receiver, [&](const quorvel::FileModificationEvent& event) {
                             if (event.result == tree::kModified) ++writtenBack;
                             if (event.result == tree::kError || event.result == tree::kAborted) ++failed;
                         });
        const auto listed = [&] {
            const auto& rows = view.directoryItems();
            return rows && rows->size() == static_cast<std::size_t>(files);
        };
        const auto all = static_cast<std::size_t>(files);
        const double cpuStart = benchsupport::threadCpuMs();
        const auto start = Clock::now();
        watchdog.start();
        application.measure(true, {watchdog.timer(), &checker});
        Clock::duration click{};
        QMetaObject::invokeMethod(
            &view,
            [&view, &click] {
                const auto clicked = Clock::now();
                view.receiveFileFromRemote();
                click = Clock::now() - clicked;
            },
            Qt::QueuedConnection);
        const bool ended =
            waitFor(checker, [&] { return failed > 0 || (received == all && writtenBack == all && listed()); }) && failed == 0;
        const auto total = Clock::now() - start;
        application.measure(false, {});
        watchdog.stop();
        const double cpu = benchsupport::threadCpuMs() - cpuStart;

        if (!ended) {
            std::fprintf(stderr, "download did not end: %zu of %d received, %zu written back, %zu failed, %zu listed\n",
                         received, files, writtenBack, failed,
                         view.directoryItems() ? view.directoryItems()->size() : std::size_t{0});
            status = 1;
        }
        const double stall = watchdog.longestStall();
        const double ownStall = watchdog.longestOwnStall();
        std::printf("%d files downloaded into the folder on show: %.1f s\n", files, ms(total) / 1e3);
        std::printf("  window thread: longest stall %.1f ms (target <= 50), %.1f ms less its waits for a processor; "
                    "longest event %.1f ms; the click queuing the downloads %.1f ms\n",
                    stall, ownStall, ms(application.longestEvent()), ms(click));
        std::printf("  window thread: busy %.0f ms in %llu events (%.0f%% of the run), processor time %.0f ms\n",
                    ms(application.busy()), static_cast<unsigned long long>(application.events()),
                    100.0 * ms(application.busy()) / ms(total), cpu);
        for (const auto& event : application.slowEvents()) std::printf("    %s\n", event.c_str());
        if (stall > 50) status = 1;
        appwise.selectedItems().setOwnElements({});
    }
    return status;
}
