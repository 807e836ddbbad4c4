// The jobs list against the stand-in server, fed with the engines' queue
// copies as the queue observers take them: a download held on its block is
// aborted from the menu and leaves no temporary file; an upload refused once
// is resumed from the menu, stored whole, and the transfer flag it raised is
// cleared when it ends, also when a run of the uploader ended first; a
// failed upload is not resumed while a new pick is walked; a failed listing
// of the fast engine is listed, and resuming it changes nothing; the
// clean-up empties the list.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QStringList>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "StandInTestSupport.h"
#include "app/Extensions/Localize.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/local/Directory.h"
#include "app/utils/EngineBridge.h"
#include "app/window/MainViewController.h"
#include "devserver/Fault.h"
#include "jobs/CommJobs.h"
#include "jobs/JobStatus.h"
#include "jobs/JobType.h"
#include "support/NotificationRecorder.h"
#include "support/TemporaryFileWays.h"
#include "xfer/XferNotifications.h"

using namespace apptest;
using ostrelcomm::JobStatus;
using ostrelcomm::JobType;
using quorvel::Appwise;
using quorvel::CommTasks;
using quorvel::MainViewController;

namespace {

constexpr auto kGuard = std::chrono::milliseconds(kStandInGuardMs);
constexpr std::size_t kBlock = 4 * 1024 * 1024;

std::string randomContent(std::size_t size) {
    std::mt19937 generator(20261211);
    std::string content(size, '\0');
    for (auto& byte : content) byte = static_cast<char>(generator());
    return content;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Both queues handed to the jobs list as the queue observers hand them: a
// fresh copy of the engine's queue at each change.
void feed(Appwise& appwise, MainViewController& view) {
    for (const CommTasks task : {CommTasks::slowTask, CommTasks::fastTask}) {
        QObject::connect(&appwise.bridge(task), &quorvel::EngineBridge::queueChanged, &view,
                         [&appwise, &view, task](const quorvel::QueueChanges&) {
                             view.jobsQueueCopied(task,
                                                  MainViewController::jobsListCopy(*appwise.engine(task)->queue()));
                         });
    }
}

// The job's status in the merged list; none when it is not there.
std::optional<JobStatus> statusOf(const MainViewController& view, const std::string& jobID) {
    const auto found = view.jobsList().find(jobID);
    if (found == view.jobsList().end()) return std::nullopt;
    return found->second.status;
}

int rowOf(const MainViewController& view, const std::string& jobID) {
    const auto& rows = view.jobsViewList();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].uuid == jobID) return static_cast<int>(row);
    return -1;
}

// The menu of the job's row, selected in the jobs tab.
std::unique_ptr<QMenu> menuOf(MainViewController& view, const std::string& jobID) {
    child<QTabWidget>(view, "mainTabView")->setCurrentIndex(1);
    const int row = rowOf(view, jobID);
    if (row < 0) return nullptr;
    child<QTableView>(view, "jobsTable")->selectRow(row);
    return std::unique_ptr<QMenu>(view.jobsContextMenu(&view));
}

// The local table showing `folder`, the rows of `names` selected.
void selectLocal(MainViewController& view, const std::filesystem::path& folder, const std::vector<std::string>& names) {
    view.setLocalFiles(quorvel::Directory(folder));
    view.reloadLocalFileList();
    auto* table = child<QTableView>(view, "localFiles");
    table->clearSelection();
    const auto& items = *view.directoryItems();
    for (std::size_t row = 0; row < items.size(); ++row)
        if (std::find(names.begin(), names.end(), items[row].url.filename()) != names.end())
            table->selectionModel()->select(table->model()->index(static_cast<int>(row), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Names as one text, so that a difference shows them.
QString joined(const std::vector<std::string>& names) {
    QStringList out;
    for (const auto& name : names) out << QString::fromStdString(name);
    return out.join(QLatin1Char(' '));
}

QString titleOf(const QMenu& menu) { return menu.actions().size() == 1 ? menu.actions().front()->text() : QString(); }
QString localized(const char* key) { return QString::fromStdString(quorvel::localize(key)); }

int postsOf(const testsupport::NotificationRecorder& recorder) { return static_cast<int>(recorder.all().size()); }

// The ways a job can end before the window hears that it was queued: its
// steps send nothing, or its end comes within its own announcement.
enum class JobEnd {
    logout,
    logoutAfterUpload,
    listingWithoutSession,
    uploadWithoutSession,
    failedUploadResumed,
    failedUploadResumedAfterLogout,
    queuedDownloadAborted,
};

// Jobs that wait or run: the ones that keep the busy bar going.
bool isActive(JobStatus status) {
    return status == JobStatus::inProgress || status == JobStatus::pending || status == JobStatus::aborting ||
           status == JobStatus::deferred || status == JobStatus::reqAbort;
}

bool passesFilter(MainViewController::JobsListItems filter, JobStatus status) {
    using Items = MainViewController::JobsListItems;
    switch (filter) {
        case Items::all: return true;
        case Items::completed: return status == JobStatus::completed;
        case Items::failed: return status == JobStatus::error;
        case Items::aborted:
            return status == JobStatus::aborted || status == JobStatus::aborting || status == JobStatus::reqAbort;
    }
    return false;
}

QString jobLine(const std::string& jobID, const ostrelcomm::CommJobsItem& job) {
    return QStringLiteral("%1 %2 %3 step %4")
        .arg(QString::fromStdString(jobID), QString::fromLatin1(ostrelcomm::name(job.jobType).data()),
             QString::fromLatin1(ostrelcomm::name(job.status).data()))
        .arg(job.actStep);
}

QString summary(QStringList rows, int activeFast, int activeSlow, bool busy, bool dot) {
    rows.sort();
    return rows.join(QLatin1Char('\n')) + QStringLiteral("\nactive: fast %1, slow %2\nbusy bar %3, status dot %4")
                                             .arg(activeFast)
                                             .arg(activeSlow)
                                             .arg(busy ? "on" : "off", dot ? "on" : "off");
}

// What the window shows of the jobs: its rows, its counters, the busy bar
// and the status dot.
QString shownJobs(const MainViewController& view) {
    QStringList rows;
    for (const auto& row : view.jobsViewList()) rows << jobLine(row.uuid, row.jobdata);
    const bool busy = !child<QProgressBar>(view, "progressSpinner")->isHidden();
    const bool dot = !child<QLabel>(view, "commStatusIndicator")->isHidden();
    return summary(rows, view.activeFastJobs(), view.activeSlowJobs(), busy, dot);
}

// What it should show of the queues' records now, every job listed.
QString queuedJobs(Appwise& appwise, MainViewController::JobsListItems filter) {
    QStringList rows;
    int activeFast = 0;
    int activeSlow = 0;
    for (const CommTasks task : {CommTasks::slowTask, CommTasks::fastTask}) {
        for (const auto& [jobID, job] : appwise.engine(task)->queue()->getJobsList()) {
            if (passesFilter(filter, job.status)) rows << jobLine(jobID, job);
            if (!isActive(job.status)) continue;
            if (task == CommTasks::fastTask) ++activeFast;
            if (job.jobType == JobType::fileSend || job.jobType == JobType::fileReceive) ++activeSlow;
        }
    }
    // The dot shows whenever the bar does not.
    const bool busy = activeFast + activeSlow > 0;
    return summary(rows, activeFast, activeSlow, busy, !busy);
}

}  // namespace

Q_DECLARE_METATYPE(JobEnd)

class MainViewJobsStandInTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { standIn(); }

    void init() {
        presenter = std::make_shared<RecordingAlertPresenter>();
        appwise = &Appwise::installShared(makeAppwise(uniqueSuite("jobs-stand-in"), presenter, Terms::accepted));
    }

    void cleanup() {
        standIn().releaseStalls();
        standIn().clearFaults();
    }

    // Held on its first block, the download runs; "Abort job" ends it
    // aborted once the block comes, and its temporary file goes with it
    // (made the named way, as on a file system without files that have no
    // name, so that it can be seen to go).
    void aHeldDownloadIsAbortedFromTheMenu() {
        testsupport::NamedTemporaryFiles named;
        StandInAccount account("jobs-abort");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        TemporaryFolder downloads;
        QVERIFY(local.isValid() && downloads.isValid());
        const auto& slow = appwise->engine(CommTasks::slowTask);
        QVERIFY(slow->fileSend_add(writeFile(local.path() / "held.bin", randomContent(2 * kBlock + 10)), std::nullopt));
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*slow), kStandInGuardMs);
        const std::string item = account.uuidIn("root", "held.bin");
        QVERIFY(!item.empty());

        MainViewController view;
        feed(*appwise, view);
        standIn().setFault("GET", "/filerecv/getblock/", once(devserver::Fault::stalled()));
        const auto jobID = slow->fileReceive_add(item, downloads.path(), "held.bin");
        QVERIFY(jobID);
        QVERIFY(standIn().waitForStalledRequests(1, kGuard));
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, *jobID) == JobStatus::inProgress, kStandInGuardMs);
        QVERIFY(rowOf(view, *jobID) >= 0);
        // The download's own temporary file, named after the item.
        bool temporary = false;
        for (const auto& entry : std::filesystem::directory_iterator(downloads.path())) {
            const std::string name = entry.path().filename().string();
            temporary = temporary || (name.starts_with(item + ".") && name.ends_with(".OstrelDownload"));
        }
        QVERIFY(temporary);

        auto menu = menuOf(view, *jobID);
        QVERIFY(menu);
        QCOMPARE(titleOf(*menu), localized("Abort job"));
        menu->actions().front()->trigger();
        standIn().releaseStalls();

        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, *jobID) == JobStatus::aborted, kStandInGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*slow), kStandInGuardMs);
        QVERIFY(std::filesystem::is_empty(downloads.path()));
        QVERIFY(rowOf(view, *jobID) >= 0);
        // An aborted job raises no alarm.
        QVERIFY(view.jobsAlarmStatuses().empty());

        view.cleanupJobs();
        QTRY_VERIFY_WITH_TIMEOUT(view.jobsList().empty(), kStandInGuardMs);
        QVERIFY(view.jobsViewList().empty());
    }

    // A block refused once fails the upload; "Resume job" sends it again,
    // the stored file downloads equal, and the transfer flag that the
    // resume raised falls when the upload ends.
    void aRefusedUploadIsResumedFromTheMenu() {
        StandInAccount account("jobs-resume");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        TemporaryFolder downloads;
        QVERIFY(local.isValid() && downloads.isValid());
        const std::string content = randomContent(kBlock + 300);
        const auto path = writeFile(local.path() / "resumed.bin", content);

        MainViewController view;
        feed(*appwise, view);
        testsupport::NotificationRecorder transfers(appwise->notifications(),
                                                    {quorvel::kFileXferInProgressNotification});
        standIn().setFault("PUT", "/filesend/store/",
                           once(devserver::Fault::exception(500, "InternalServerError", "Disk full")));
        const auto& slow = appwise->engine(CommTasks::slowTask);
        const auto jobID = slow->fileSend_add(path, std::nullopt);
        QVERIFY(jobID);
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, *jobID) == JobStatus::error, kStandInGuardMs);
        const int row = rowOf(view, *jobID);
        QVERIFY(row >= 0);
        QVERIFY(!view.jobsViewList()[static_cast<std::size_t>(row)].jobdata.jobInfo.value_or("").empty());
        QTRY_COMPARE(child<QLabel>(view, "jobsNumber")->text(), QString("1"));
        QVERIFY(!appwise->fileXferInProgress());

        auto menu = menuOf(view, *jobID);
        QVERIFY(menu);
        QCOMPARE(titleOf(*menu), localized("Resume job"));
        menu->actions().front()->trigger();
        QVERIFY(appwise->fileXferInProgress());
        QCOMPARE(postsOf(transfers), 1);
        QVERIFY(!child<QWidget>(view, "sendingFileInfo")->isHidden());
        QCOMPARE(child<QLabel>(view, "sendingFilesProgress")->text(), localized("Sending data..."));

        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, *jobID) == JobStatus::completed, kStandInGuardMs);
        QVERIFY(!appwise->fileXferInProgress());
        QCOMPARE(postsOf(transfers), 2);
        QVERIFY(child<QWidget>(view, "sendingFileInfo")->isHidden());
        // The alarm stays until the clean-up, silenced.
        QCOMPARE(view.failedJobs(), 0);

        const std::string item = account.uuidIn("root", "resumed.bin");
        QVERIFY(!item.empty());
        QVERIFY(slow->fileReceive_add(item, downloads.path(), "resumed.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(downloads.path() / "resumed.bin"), kStandInGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*slow), kStandInGuardMs);
        QVERIFY(readFile(downloads.path() / "resumed.bin") == content);
    }

    // A failed upload is resumed while a run of the uploader holds its
    // block, and waits behind it: the run ends first, and the transfer flag
    // stays up until the resumed upload has ended too.
    void theTransferFlagFallsWithTheLastUpload() {
        StandInAccount account("jobs-two-uploads");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        QVERIFY(local.isValid());
        const auto failed = writeFile(local.path() / "failed.bin", randomContent(300));
        writeFile(local.path() / "run.bin", randomContent(200));
        MainViewController view;
        feed(*appwise, view);
        standIn().setFault("PUT", "/filesend/store/",
                           once(devserver::Fault::exception(500, "InternalServerError", "Disk full")));
        const auto& slow = appwise->engine(CommTasks::slowTask);
        const auto jobID = slow->fileSend_add(failed, std::nullopt);
        QVERIFY(jobID);
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, *jobID) == JobStatus::error, kStandInGuardMs);

        appwise->setLocalPath(local.path());
        selectLocal(view, local.path(), {"run.bin"});
        standIn().setFault("PUT", "/filesend/store/", once(devserver::Fault::stalled()));
        view.sendLocalItemsToRemote();
        QVERIFY(appwise->fileXferInProgress());
        // The run starts once the window has taken the walk's end.
        QTRY_VERIFY_WITH_TIMEOUT(standIn().stalledRequests() >= 1, kStandInGuardMs);
        auto menu = menuOf(view, *jobID);
        QVERIFY(menu);
        QCOMPARE(titleOf(*menu), localized("Resume job"));
        menu->actions().front()->trigger();
        standIn().setFault("PUT", "/filesend/store/", once(devserver::Fault::stalled()));
        standIn().releaseStalls();

        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(view, "sendingFileRemainingTime")->text(),
                                  localized("All files sent"), kStandInGuardMs);
        QVERIFY(standIn().waitForStalledRequests(1, kGuard));
        QVERIFY(appwise->fileXferInProgress());
        standIn().releaseStalls();
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, *jobID) == JobStatus::completed, kStandInGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(!appwise->fileXferInProgress(), kStandInGuardMs);
        QCOMPARE(account.namesIn("root"), (std::vector<std::string>{"failed.bin", "run.bin"}));
    }

    // A run fails on its first file; a new pick for another folder is walked
    // (held before its last item, the first two listed). Resuming the
    // failed upload meanwhile is refused as any upload is while another
    // goes on: nothing of the old destination is deleted, the old file
    // stays unsent, and the new run counts its own items only.
    void aResumeWhileAPickIsWalkedIsRefused() {
        StandInAccount account("jobs-resume-walk");
        QVERIFY(logIn(*appwise, account));
        const std::string kept = account.storeFile("z", "kept\n");
        const std::string fresh = account.folder("New");
        QVERIFY(!kept.empty() && !fresh.empty());
        TemporaryFolder local;
        QVERIFY(local.isValid());
        for (const char* name : {"a", "m", "z", "zz"}) writeFile(local.path() / name, std::string(10, name[0]));
        quorvel::AppSetup setup = appwise->setup();
        setup.sendingConflictBehaviour = ostrelcomm::ConflictingBehaviours::alwaysReplace;
        appwise->setSetup(setup);
        MainViewController view;
        feed(*appwise, view);
        const auto& slow = appwise->engine(CommTasks::slowTask);
        appwise->setLocalPath(local.path());
        QCoreApplication::processEvents();

        selectLocal(view, local.path(), {"a", "z"});
        standIn().setFault("PUT", "/filesend/store/",
                           once(devserver::Fault::exception(500, "InternalServerError", "Disk full")));
        view.sendLocalItemsToRemote();
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(view, "sendingFileRemainingTime")->text(),
                                  localized("Error sending files"), kStandInGuardMs);
        std::string failed;
        for (const auto& [id, job] : slow->queue()->getJobsList())
            if (job.jobType == JobType::fileSend && job.status == JobStatus::error) failed = id;
        QVERIFY(!failed.empty());
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, failed) == JobStatus::error, kStandInGuardMs);

        appwise->remotePath().append("New", fresh);
        selectLocal(view, local.path(), {"m", "z", "zz"});
        testsupport::NotificationRecorder runs(appwise->notifications(),
                                               {ostrelcomm::xfer::kMultipleLocalFileSendNotification});
        // Held by value: the hook may outlive a test that fails early.
        std::promise<void> release;
        const auto held = std::make_shared<std::atomic<bool>>(false);
        view.multipleLocalToRemote()->setLongWorkHook(
            [last = local.path() / "zz", held, released = release.get_future().share()](const std::filesystem::path& path) {
                if (path != last) return;
                *held = true;
                (void)released.wait_for(kGuard);
            });
        view.sendLocalItemsToRemote();
        QTRY_VERIFY_WITH_TIMEOUT(held->load(), kStandInGuardMs);
        QTRY_COMPARE_WITH_TIMEOUT(view.multipleLocalToRemote()->sourceItems().size(), std::size_t{2}, kStandInGuardMs);

        const std::size_t alertsBefore = presenter->shown().size();
        auto menu = menuOf(view, failed);
        QVERIFY(menu);
        QCOMPARE(titleOf(*menu), localized("Resume job"));
        menu->actions().front()->trigger();
        // Whatever the resume set going on the server has ended.
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*slow), kStandInGuardMs);
        QCOMPARE(joined(account.namesIn("root")), QStringLiteral("New/ z"));
        QCOMPARE(account.uuidIn("root", "z"), kept);
        QVERIFY(runs.all().empty());
        QCOMPARE(slow->queue()->getJobData(failed)->status, JobStatus::error);
        QTRY_COMPARE(presenter->shown().size(), alertsBefore + 1);
        QCOMPARE(presenter->shown().back().messageText, localized("UploadRefused"));
        QCOMPARE(presenter->shown().back().informativeText, localized("UploadRefusedTransferMsg"));
        QVERIFY(appwise->fileXferInProgress());

        release.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(!runs.all().empty() && runs.all().back().result == ostrelcomm::xfer::kCompleted,
                                 kStandInGuardMs);
        for (const auto& report : runs.all()) {
            if (report.result == ostrelcomm::xfer::kCompleted) continue;
            QCOMPARE(report.result, std::string(ostrelcomm::xfer::kSending));
            QCOMPARE(std::any_cast<std::int64_t>(report.userInfo.at(ostrelcomm::xfer::kTotalKey)), std::int64_t{3});
            QCOMPARE(std::any_cast<std::int64_t>(report.userInfo.at(ostrelcomm::xfer::kBytesToSendKey)),
                     std::int64_t{30});
        }
        QCOMPARE(joined(account.namesIn(fresh)), QStringLiteral("m z zz"));
        QCOMPARE(joined(account.namesIn("root")), QStringLiteral("New/ z"));
        QCOMPARE(account.uuidIn("root", "z"), kept);
        QTRY_VERIFY_WITH_TIMEOUT(!appwise->fileXferInProgress(), kStandInGuardMs);
    }

    // The fast engine's failed listing is listed; the slow engine does not
    // know it, so "Resume job" changes nothing, and no transfer is flagged.
    void aFailedListingCannotBeResumedFromTheList() {
        StandInAccount account("jobs-listing");
        QVERIFY(logIn(*appwise, account));
        MainViewController view;
        feed(*appwise, view);
        testsupport::NotificationRecorder transfers(appwise->notifications(),
                                                    {quorvel::kFileXferInProgressNotification});
        standIn().setFault("GET", "/dir/list/",
                           once(devserver::Fault::exception(500, "InternalServerError", "Not now")));
        const auto& fast = appwise->engine(CommTasks::fastTask);
        const std::string jobID = fast->directory_getInfo("root", std::string(kTestSource));
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, jobID) == JobStatus::error, kStandInGuardMs);
        QVERIFY(rowOf(view, jobID) >= 0);
        QCOMPARE(view.jobsList().at(jobID).jobType, JobType::getFolderInfo);

        auto menu = menuOf(view, jobID);
        QVERIFY(menu);
        QCOMPARE(titleOf(*menu), localized("Resume job"));
        LogCapture log;
        menu->actions().front()->trigger();
        QVERIFY(log.contains("Unable to resume: This jobID doesn't exist"));
        QCOMPARE(fast->queue()->getJobData(jobID)->status, JobStatus::error);
        QVERIFY(appwise->engine(CommTasks::slowTask)->queue()->getJobsList().empty());
        QVERIFY(!appwise->fileXferInProgress());
        QCOMPARE(postsOf(transfers), 0);
        QVERIFY(child<QWidget>(view, "sendingFileInfo")->isHidden());
        QCOMPARE(statusOf(view, jobID), JobStatus::error);
    }

    // Whichever way a job ends, even before the window has heard that it
    // was queued, the window ends up showing what the queues hold: every job
    // in its last state, the counters, and the busy bar gone with the last
    // active job, the status dot back.
    void eachJobShowsAsTheQueueHoldsIt_data() {
        QTest::addColumn<JobEnd>("end");
        QTest::newRow("logout") << JobEnd::logout;
        QTest::newRow("logout after an upload") << JobEnd::logoutAfterUpload;
        QTest::newRow("listing without a session") << JobEnd::listingWithoutSession;
        QTest::newRow("upload without a session") << JobEnd::uploadWithoutSession;
        QTest::newRow("failed upload resumed") << JobEnd::failedUploadResumed;
        QTest::newRow("failed upload resumed after logout") << JobEnd::failedUploadResumedAfterLogout;
        QTest::newRow("queued download aborted") << JobEnd::queuedDownloadAborted;
    }
    void eachJobShowsAsTheQueueHoldsIt() {
        QFETCH(JobEnd, end);
        quorvel::AppSetup setup = appwise->setup();
        setup.showFullLog = true;
        appwise->setSetup(setup);
        StandInAccount account("jobs-end");
        TemporaryFolder local;
        TemporaryFolder downloads;
        QVERIFY(local.isValid() && downloads.isValid());
        const auto file = writeFile(local.path() / "sent.bin", randomContent(300));
        const auto& fast = appwise->engine(CommTasks::fastTask);
        const auto& slow = appwise->engine(CommTasks::slowTask);
        MainViewController view;
        view.setViewType(MainViewController::JobsViewType::detailed);

        // As the window's Logout does it.
        const auto logOut = [&] {
            appwise->setLoggedOut(true);
            fast->auth_logout();
            slow->auth_logout();
        };
        const auto failedUpload = [&]() -> std::string {
            standIn().setFault("PUT", "/filesend/store/",
                               once(devserver::Fault::exception(500, "InternalServerError", "Disk full")));
            const auto jobID = slow->fileSend_add(file, std::nullopt);
            if (!jobID) return {};
            const bool failed = QTest::qWaitFor([&] { return statusOf(view, *jobID) == JobStatus::error; },
                                                kStandInGuardMs);
            return failed ? *jobID : std::string();
        };
        const auto resume = [&](const std::string& jobID) {
            auto menu = menuOf(view, jobID);
            QVERIFY(menu);
            QCOMPARE(titleOf(*menu), localized("Resume job"));
            menu->actions().front()->trigger();
        };

        switch (end) {
            case JobEnd::logout:
                QVERIFY(logIn(*appwise, account));
                logOut();
                break;
            case JobEnd::logoutAfterUpload:
                QVERIFY(logIn(*appwise, account));
                QVERIFY(slow->fileSend_add(file, std::nullopt));
                QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*slow), kStandInGuardMs);
                logOut();
                break;
            case JobEnd::listingWithoutSession:
                fast->directory_getInfo("root", std::string(kTestSource));
                break;
            case JobEnd::uploadWithoutSession:
                QVERIFY(slow->fileSend_add(file, std::nullopt));
                break;
            case JobEnd::failedUploadResumed: {
                QVERIFY(logIn(*appwise, account));
                const std::string jobID = failedUpload();
                QVERIFY(!jobID.empty());
                resume(jobID);
                QTRY_VERIFY_WITH_TIMEOUT(slow->queue()->getJobData(jobID)->status == JobStatus::completed,
                                         kStandInGuardMs);
                break;
            }
            case JobEnd::failedUploadResumedAfterLogout: {
                QVERIFY(logIn(*appwise, account));
                const std::string jobID = failedUpload();
                QVERIFY(!jobID.empty());
                logOut();
                QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*fast) && engineIdle(*slow), kStandInGuardMs);
                resume(jobID);
                break;
            }
            case JobEnd::queuedDownloadAborted: {
                QVERIFY(logIn(*appwise, account));
                QVERIFY(slow->fileSend_add(file, std::nullopt));
                QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*slow), kStandInGuardMs);
                const std::string item = account.uuidIn("root", "sent.bin");
                QVERIFY(!item.empty());
                standIn().setFault("GET", "/filerecv/getblock/", once(devserver::Fault::stalled()));
                QVERIFY(slow->fileReceive_add(item, downloads.path(), "running.bin"));
                QVERIFY(standIn().waitForStalledRequests(1, kGuard));
                const auto queued = slow->fileReceive_add(item, downloads.path(), "queued.bin");
                QVERIFY(queued);
                QTRY_VERIFY_WITH_TIMEOUT(statusOf(view, *queued) == JobStatus::pending, kStandInGuardMs);
                auto menu = menuOf(view, *queued);
                QVERIFY(menu);
                QCOMPARE(titleOf(*menu), localized("Abort job"));
                menu->actions().front()->trigger();
                QCOMPARE(slow->queue()->getJobData(*queued)->status, JobStatus::aborted);
                standIn().releaseStalls();
                break;
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*fast) && engineIdle(*slow), kStandInGuardMs);
        // Every announcement of the ended jobs has reached the window once a
        // call queued now has run.
        bool announced = false;
        QMetaObject::invokeMethod(&view, [&announced] { announced = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(announced);
        QTRY_COMPARE_WITH_TIMEOUT(shownJobs(view), queuedJobs(*appwise, view.jobsToList()), kStandInGuardMs);
    }

private:
    Appwise* appwise = nullptr;
    std::shared_ptr<RecordingAlertPresenter> presenter;
};

QTEST_MAIN(MainViewJobsStandInTest)
#include "MainViewJobsStandIn_test.moc"
