// The main view's transfers against the stand-in server: a download of a
// file and a folder tree gives a local copy equal to the remote one, and no
// remote folder name leads outside the local folder; the upload of the local
// selection is stored, refused while another runs or under the shares node
// with an alert that says why, and names what it could not send. And the queue observers: a change of
// one job redraws its changed cells only, and copies no queue.

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "StandInTestSupport.h"
#include "app/Extensions/Localize.h"
#include "app/local/Directory.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/EngineBridge.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "devserver/Fault.h"
#include "jobs/CommJobs.h"
#include "jobs/JobStatus.h"
#include "jobs/JobType.h"
#include "support/NotificationRecorder.h"
#include "tree/TreeNotifications.h"
#include "xfer/MultipleLocalFileSend.h"
#include "xfer/XferNotifications.h"

using namespace apptest;
namespace fs = std::filesystem;
using ostrelcomm::CommJobsItem;
using ostrelcomm::JobStatus;
using ostrelcomm::JobType;
using quorvel::Appwise;
using quorvel::CommTasks;
using quorvel::MainViewController;

namespace {

constexpr auto kGuard = std::chrono::milliseconds(kStandInGuardMs);
using Strings = std::vector<std::string>;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Every entry below `folder`, relative to it, folders ending with "/"; with
// the content of each file.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        const std::string relative = entry.path().lexically_relative(folder).string();
        if (entry.is_directory(ignored))
            entries[relative + "/"] = "";
        else
            entries[relative] = readFile(entry.path());
    }
    return entries;
}

// Every path below `folder`, links not followed.
std::set<fs::path> find(const fs::path& folder) {
    std::set<fs::path> paths;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) paths.insert(entry.path());
    return paths;
}

// A folder made through the fast engine, as another client would; its
// identifier, empty when none was made.
std::string createFolder(Appwise& appwise, const std::string& name, const std::string& parent) {
    std::optional<std::string> made;
    bool ended = false;
    QObject receiver;
    const std::string tag = "sendReceiveTest:" + name + ":" + parent;
    QObject::connect(&appwise.bridge(CommTasks::fastTask), &quorvel::EngineBridge::newRemoteDirectoryCreated,
                     &receiver, [&](const quorvel::DirectoryCreatedEvent& event) {
                         if (event.source != tag || event.result == ostrelcomm::tree::kStarted) return;
                         ended = true;
                         if (event.result == ostrelcomm::tree::kCreated && event.data) made = *event.data;
                     });
    appwise.engine(CommTasks::fastTask)->directory_create(name, parent == "root" ? std::nullopt
                                                                                  : std::optional<std::string>(parent),
                                                          tag);
    (void)QTest::qWaitFor([&] { return ended; }, kStandInGuardMs);
    return made.value_or(std::string());
}

// A file uploaded through the slow engine under `name`; true once stored.
bool uploadFile(Appwise& appwise, const fs::path& local, const std::string& parent, const std::string& name) {
    const auto& slow = appwise.engine(CommTasks::slowTask);
    const auto jobID = slow->fileSend_add(local, parent, name);
    if (!jobID) return false;
    return QTest::qWaitFor(
        [&] {
            const auto job = slow->queue()->getJobData(*jobID);
            return job && ostrelcomm::isFinished(job->status);
        },
        kStandInGuardMs) &&
           slow->queue()->getJobData(*jobID)->status == JobStatus::completed;
}

// True once an upload's run has posted its last word.
bool runEnded(const testsupport::NotificationRecorder& runs) {
    const auto posted = runs.all();
    return !posted.empty() && posted.back().result != ostrelcomm::xfer::kSending;
}

int jobsOfType(const ostrelcomm::SrvComm& engine, JobType type) {
    int count = 0;
    for (const auto& [id, job] : engine.queue()->getJobsList())
        if (job.jobType == type) ++count;
    return count;
}

int requestsTo(const std::vector<devserver::RecordedRequest>& requests, const std::string& line) {
    int count = 0;
    for (const auto& text : lines(requests))
        if (text == line) ++count;
    return count;
}

// The view's local table showing `folder`, with the rows of these names
// selected.
void selectLocal(MainViewController& view, const fs::path& folder, const Strings& names) {
    view.setLocalFiles(quorvel::Directory(folder));
    view.reloadLocalFileList();
    auto* table = view.findChild<QTableView*>(QStringLiteral("localFiles"));
    table->clearSelection();
    const auto& items = *view.directoryItems();
    for (std::size_t row = 0; row < items.size(); ++row)
        for (const auto& name : names)
            if (items[row].url.filename() == name)
                table->selectionModel()->select(table->model()->index(static_cast<int>(row), 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

CommJobsItem job(JobType type, JobStatus status, std::size_t actStep, std::int64_t queuedAt) {
    CommJobsItem item(type, 10, nullptr, ostrelcomm::JobPriority::Normal, 0);
    item.status = status;
    item.actStep = actStep;
    item.timestamp = std::chrono::sys_seconds(std::chrono::seconds(queuedAt));
    return item;
}

int rowOf(const MainViewController& view, const std::string& jobID) {
    const auto& rows = view.jobsViewList();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].uuid == jobID) return static_cast<int>(row);
    return -1;
}

}  // namespace

class MainViewSendReceiveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { standIn(); }

    void init() {
        presenter = std::make_shared<RecordingAlertPresenter>();
        appwise = &Appwise::installShared(makeAppwise(uniqueSuite("send-receive"), presenter, Terms::accepted));
    }

    void cleanup() {
        standIn().releaseStalls();
        standIn().clearFaults();
    }

    // [file, folder with a subfolder, empty folder]: one download per file,
    // one tree query per folder, a local copy equal to the remote one, and
    // no local folder for the empty one. A selection reaching the root
    // downloads nothing.
    void aDownloadCopiesFilesAndFolderTrees() {
        StandInAccount account("download");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder sources;
        TemporaryFolder downloads;
        QVERIFY(sources.isValid() && downloads.isValid());
        const std::string dir = createFolder(*appwise, "Dir", "root");
        const std::string sub = createFolder(*appwise, "Sub", dir);
        QVERIFY(!dir.empty() && !sub.empty() && !createFolder(*appwise, "Empty", "root").empty());
        QVERIFY(uploadFile(*appwise, writeFile(sources.path() / "1", "top level\n"), "root", "top.txt"));
        QVERIFY(uploadFile(*appwise, writeFile(sources.path() / "2", "inside Dir\n"), dir, "inner.txt"));
        QVERIFY(uploadFile(*appwise, writeFile(sources.path() / "3", std::string(70'000, 'q')), sub, "deep.bin"));

        MainViewController view;
        view.commRelatedObservers();
        appwise->setLocalPath(downloads.path());
        const auto listing = folderListing(*appwise, "root");
        QVERIFY(listing);
        appwise->setRemoteDirectoryInfo(listing);
        const auto& slow = appwise->engine(CommTasks::slowTask);
        slow->queue()->jobCleanup();
        account.newRequests();

        appwise->selectedItems().setOwnElements(pick(listing->content, {"top.txt", "Dir", "Empty"}));
        view.receiveFileFromRemote();
        QTRY_VERIFY_WITH_TIMEOUT(jobsOfType(*slow, JobType::fileReceive) == 3 && engineIdle(*slow), kStandInGuardMs);
        QCoreApplication::processEvents();
        QCOMPARE(jobsOfType(*slow, JobType::fileReceive), 3);
        const auto requests = account.newRequests();
        QCOMPARE(requestsTo(requests, "GET /dir/tree/"), 2);
        QCOMPARE(requestsTo(requests, "GET /filerecv/prepare/"), 3);
        const std::map<std::string, std::string> expected = {
            {"top.txt", "top level\n"},
            {"Dir/", ""},
            {"Dir/inner.txt", "inside Dir\n"},
            {"Dir/Sub/", ""},
            {"Dir/Sub/deep.bin", std::string(70'000, 'q')},
        };
        QCOMPARE(treeOf(downloads.path()), expected);

        // A folder picked from a listing the pane no longer holds still
        // comes as a folder of its own name: the name is the picked item's.
        TemporaryFolder elsewhere;
        QVERIFY(elsewhere.isValid());
        appwise->setLocalPath(elsewhere.path());
        appwise->setRemoteDirectoryInfo(nullptr);
        appwise->selectedItems().setOwnElements(pick(listing->content, {"Dir"}));
        view.receiveFileFromRemote();
        QTRY_VERIFY_WITH_TIMEOUT(jobsOfType(*slow, JobType::fileReceive) == 5 && engineIdle(*slow), kStandInGuardMs);
        std::map<std::string, std::string> named = expected;
        named.erase("top.txt");
        QCOMPARE(treeOf(elsewhere.path()), named);

        // The root first: nothing at all is queued.
        auto root = pick(listing->content, {"top.txt"});
        QCOMPARE(root.size(), std::size_t{1});
        root.front().type = ostrelcomm::RemoteItemType::ROOT;
        root.push_back(pick(listing->content, {"top.txt"}).front());
        appwise->selectedItems().setOwnElements(root);
        const auto jobsBefore = slow->queue()->getJobsList().size();
        view.receiveFileFromRemote();
        QCOMPARE(slow->queue()->getJobsList().size(), jobsBefore);
    }

    // A folder's download lands in the local folder on show at the click,
    // under the folder's own name, however the window has moved on by the
    // time its tree comes back: another remote folder opened, another local
    // one. The same folder asked for again from another local folder lands
    // there too, also when the first ask fails once the second is queued.
    void aFolderDownloadLandsWhereItWasClicked_data() {
        QTest::addColumn<bool>("otherRemote");
        QTest::addColumn<bool>("otherLocal");
        QTest::addColumn<bool>("askedAgain");
        QTest::addColumn<bool>("firstFails");
        QTest::newRow("another remote folder opened") << true << false << false << false;
        QTest::newRow("another local folder opened") << false << true << false << false;
        QTest::newRow("asked again from another local folder") << false << true << true << false;
        QTest::newRow("the first ask fails, the second does not") << false << true << true << true;
    }
    void aFolderDownloadLandsWhereItWasClicked() {
        QFETCH(bool, otherRemote);
        QFETCH(bool, otherLocal);
        QFETCH(bool, askedAgain);
        QFETCH(bool, firstFails);
        StandInAccount account("download-where");
        QVERIFY(logIn(*appwise, account));
        const std::string dir = account.folder("Dir");
        const std::string other = account.folder("Other");
        QVERIFY(!dir.empty() && !other.empty());
        QVERIFY(!account.storeFile("inner.txt", "inside Dir\n", dir).empty());
        QVERIFY(!account.storeFile("unrelated.txt", "inside Other\n", other).empty());
        TemporaryFolder clicked;
        TemporaryFolder later;
        QVERIFY(clicked.isValid() && later.isValid());

        MainViewController view;
        view.commRelatedObservers();
        appwise->setLocalPath(clicked.path());
        const auto top = folderListing(*appwise, "root");
        QVERIFY(top);
        appwise->setRemoteDirectoryInfo(top);
        const auto& slow = appwise->engine(CommTasks::slowTask);
        slow->queue()->jobCleanup();
        auto held = devserver::Fault::stalled();
        if (firstFails) held = devserver::Fault::exception(500, "InternalServerError", "the tree fails");
        held.stall = true;
        standIn().setFault("GET", "/dir/tree/", once(held));

        appwise->selectedItems().setOwnElements(pick(top->content, {"Dir"}));
        view.receiveFileFromRemote();
        QVERIFY(standIn().waitForStalledRequests(1, kGuard));
        if (otherRemote) {
            const auto listing = folderListing(*appwise, other);
            QVERIFY(listing);
            appwise->remotePath().append("Other", other);
            appwise->setRemoteDirectoryInfo(listing);
            appwise->selectedItems().setOwnElements({});
        }
        if (otherLocal) appwise->setLocalPath(later.path());
        if (askedAgain) {
            appwise->selectedItems().setOwnElements(pick(top->content, {"Dir"}));
            view.receiveFileFromRemote();
        }
        standIn().releaseStalls();

        const int files = askedAgain && !firstFails ? 2 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(jobsOfType(*slow, JobType::fileReceive) == files && engineIdle(*slow),
                                 kStandInGuardMs);
        const std::map<std::string, std::string> dirTree = {{"Dir/", ""}, {"Dir/inner.txt", "inside Dir\n"}};
        const std::map<std::string, std::string> none;
        QCOMPARE(treeOf(clicked.path()), firstFails ? none : dirTree);
        QCOMPARE(treeOf(later.path()), askedAgain ? dirTree : none);
    }

    // Thousands of files asked for at once, picked one by one or as one
    // folder whose tree comes back: the call, or the tree's handling, queues
    // a slice of them and returns; the rest follow turn after turn, none
    // lost. The first download is held at its first request, so that the
    // others wait in the queue.
    void manyDownloadsAreQueuedASliceAtATime_data() {
        QTest::addColumn<bool>("asFolder");
        QTest::newRow("selected files") << false;
        QTest::newRow("folder tree") << true;
    }
    void manyDownloadsAreQueuedASliceAtATime() {
        QFETCH(bool, asFolder);
        constexpr int kFiles = 2000;
        StandInAccount account("slices");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder downloads;
        QVERIFY(downloads.isValid());
        const std::string folder = account.folder("Many");
        QVERIFY(!folder.empty());
        const auto chain = account.oracle();
        for (int file = 0; file < kFiles; ++file) {
            testsupport::ListingOracle::Item item;
            item.metadata = testsupport::metadataText("file-" + std::to_string(file) + ".txt");
            devserver::Item stored;
            stored.owner = account.owner();
            stored.kind = devserver::ItemKind::file;
            stored.parent = folder;
            stored.itemkey = chain.wrappedItemKey(item);
            stored.metadata = chain.sealedMetadata(item);
            QVERIFY(standIn().items().add(stored));
        }

        MainViewController view;
        view.commRelatedObservers();
        // A slice spent before its first download: one per turn, on any
        // machine.
        view.setDownloadsSlice(std::chrono::milliseconds{0});
        appwise->setLocalPath(downloads.path());
        const auto& slow = appwise->engine(CommTasks::slowTask);
        slow->queue()->jobCleanup();
        standIn().setFault("GET", "/filerecv/prepare/", once(devserver::Fault::stalled()));

        int queuedAtOnce = -1;
        if (asFolder) {
            const auto root = folderListing(*appwise, "root");
            QVERIFY(root);
            appwise->setRemoteDirectoryInfo(root);
            appwise->selectedItems().setOwnElements(pick(root->content, {"Many"}));
            // Connected after the view's own handler, so it runs right after it.
            QObject receiver;
            QObject::connect(&appwise->bridge(CommTasks::slowTask), &quorvel::EngineBridge::getDirectoryTreeTerminated,
                             &receiver, [&](const quorvel::DirectoryTreeEvent&) {
                                 queuedAtOnce = jobsOfType(*slow, JobType::fileReceive);
                             });
            view.receiveFileFromRemote();
            QTRY_VERIFY_WITH_TIMEOUT(queuedAtOnce >= 0, kStandInGuardMs);
        } else {
            const auto listing = folderListing(*appwise, folder);
            QVERIFY(listing);
            QCOMPARE(listing->content.size(), std::size_t{kFiles});
            appwise->selectedItems().setOwnElements(listing->content);
            view.receiveFileFromRemote();
            queuedAtOnce = jobsOfType(*slow, JobType::fileReceive);
        }
        QTRY_COMPARE_WITH_TIMEOUT(jobsOfType(*slow, JobType::fileReceive), kFiles, kStandInGuardMs);

        QVERIFY(standIn().waitForStalledRequests(1, kGuard));
        std::vector<std::string> downloadsQueued;
        for (const auto& [id, job] : slow->queue()->getJobsList())
            if (job.jobType == JobType::fileReceive) downloadsQueued.push_back(id);
        slow->abortJobs(downloadsQueued);
        standIn().releaseStalls();
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*slow), kStandInGuardMs);
        QCOMPARE(queuedAtOnce, 1);
    }

    // Folders named to climb out of the local folder, to name a path of
    // folders or an absolute one, or nothing at all: after the download every
    // new entry lies under the local folder, each file in a folder of its
    // own.
    void hostileFolderNamesStayInsideTheLocalFolder() {
        StandInAccount account("hostile");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder sources;
        TemporaryFolder parent;
        QVERIFY(sources.isValid() && parent.isValid());
        const fs::path local = parent.path() / "local" / "shown";
        fs::create_directories(local);
        const std::string top = createFolder(*appwise, "Hostile", "root");
        QVERIFY(!top.empty());
        const Strings hostile = {"..", "../../x", "a/b", "", "/etc"};
        const std::string fileName = "quorvel-hostile-" + account.user() + ".txt";
        std::string parentOfNext = top;
        for (const auto& name : hostile) {
            // Side by side in the top folder, and one more level each below
            // "..", so that climbs could add up.
            const std::string made = createFolder(*appwise, name, top);
            QVERIFY2(!made.empty(), name.c_str());
            QVERIFY(uploadFile(*appwise, writeFile(sources.path() / "f", "in " + name), made, fileName));
            const std::string nested = createFolder(*appwise, name, parentOfNext);
            QVERIFY(!nested.empty());
            QVERIFY(uploadFile(*appwise, writeFile(sources.path() / "g", "nested " + name), nested, fileName));
            parentOfNext = nested;
        }

        MainViewController view;
        view.commRelatedObservers();
        appwise->setLocalPath(local);
        const auto listing = folderListing(*appwise, "root");
        QVERIFY(listing);
        appwise->setRemoteDirectoryInfo(listing);
        const auto before = find(parent.path());
        const auto& slow = appwise->engine(CommTasks::slowTask);
        slow->queue()->jobCleanup();

        appwise->selectedItems().setOwnElements(pick(listing->content, {"Hostile"}));
        view.receiveFileFromRemote();
        QTRY_VERIFY_WITH_TIMEOUT(jobsOfType(*slow, JobType::fileReceive) == 10 && engineIdle(*slow), kStandInGuardMs);
        for (const auto& [id, job] : slow->queue()->getJobsList()) QVERIFY(job.status == JobStatus::completed);

        const auto after = find(parent.path());
        int files = 0;
        for (const auto& path : after) {
            if (before.count(path)) continue;
            const fs::path relative = path.lexically_relative(local);
            QVERIFY2(!relative.empty() && *relative.begin() != "..", path.c_str());
            if (fs::is_regular_file(path)) {
                ++files;
                QCOMPARE(path.filename().string(), fileName);
            }
        }
        QCOMPARE(files, 10);
        QVERIFY(!fs::exists(fs::path("/etc") / fileName));
        QVERIFY(fs::is_regular_file(local / "Hostile" / "a_b" / fileName));
        QVERIFY(fs::is_regular_file(local / "Hostile" / "_etc" / fileName));
    }

    // Folders with no usable name whose identifiers, as the listing gives
    // them, climb, name a path or an absolute place, each one chosen at the
    // top and holding another of its kind: every file lands under the local
    // folder as one regular file, nothing appears beside it, and a file
    // whose own identifier is a path is not fetched at all. The local folder
    // lies deep enough in a folder of the test's own that a climb stays in
    // it, and the absolute places are there too.
    void hostileIdentifiersStayInsideTheLocalFolder() {
        StandInAccount account("hostile-ids");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder sandbox;
        QVERIFY(sandbox.isValid());
        const fs::path local = sandbox.path() / "1" / "2" / "3" / "4" / "shown";
        fs::create_directories(local);
        const std::string absolute = (sandbox.path() / "absolute").string();
        const struct {
            std::string name;
            std::string uuid;
            std::string subName;
            std::string subUUID;
        } cases[] = {
            {"", "..", "", "../.."},
            {"", "../x", ".", "../../y"},
            {"..", "a/b", "", "c/../../.."},
            {".", absolute, "..", absolute + "/sub"},
        };
        std::vector<std::string> tops;
        std::multiset<std::string> sent;
        for (const auto& c : cases) {
            QVERIFY2(account.folder(c.name, "root", c.uuid) == c.uuid, c.uuid.c_str());
            QVERIFY2(account.folder(c.subName, c.uuid, c.subUUID) == c.subUUID, c.subUUID.c_str());
            tops.push_back(c.uuid);
            for (const auto& folder : {c.uuid, c.subUUID}) {
                QVERIFY(!account.storeFile("file.txt", "in " + folder, folder).empty());
                sent.insert("in " + folder);
            }
        }
        QVERIFY(!account.storeFile("", "", "..", "../z").empty());

        MainViewController view;
        view.commRelatedObservers();
        appwise->setLocalPath(local);
        const auto listing = folderListing(*appwise, "root");
        QVERIFY(listing);
        appwise->setRemoteDirectoryInfo(listing);
        std::vector<ostrelcomm::RemoteItemInfo> chosen;
        for (const auto& item : listing->content)
            if (std::find(tops.begin(), tops.end(), item.uuid) != tops.end()) chosen.push_back(item);
        QCOMPARE(chosen.size(), tops.size());
        const auto before = find(sandbox.path());
        const auto& slow = appwise->engine(CommTasks::slowTask);
        slow->queue()->jobCleanup();

        appwise->selectedItems().setOwnElements(chosen);
        view.receiveFileFromRemote();
        const int expected = static_cast<int>(sent.size());
        QTRY_VERIFY_WITH_TIMEOUT(jobsOfType(*slow, JobType::fileReceive) == expected && engineIdle(*slow),
                                 kStandInGuardMs);
        for (const auto& [id, job] : slow->queue()->getJobsList())
            if (job.jobType == JobType::fileReceive) QVERIFY(job.status == JobStatus::completed);

        std::multiset<std::string> landed;
        for (const auto& path : find(sandbox.path())) {
            if (before.count(path)) continue;
            const fs::path relative = path.lexically_relative(local);
            QVERIFY2(!relative.empty() && *relative.begin() != "..", path.c_str());
            const fs::file_status status = fs::symlink_status(path);
            QVERIFY2(fs::is_directory(status) || fs::is_regular_file(status), path.c_str());
            if (fs::is_regular_file(status)) landed.insert(readFile(path));
        }
        QCOMPARE(landed, sent);
    }

    // The local selection goes into the remote folder on show; a symbolic
    // link in it is named in one alert and the file beside it still goes.
    // An abort asked while no upload ran does not end this one.
    void theLocalSelectionIsUploadedAndALinkIsNamed() {
        StandInAccount account("upload");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        QVERIFY(local.isValid());
        writeFile(local.path() / "one.txt", "first\n");
        writeFile(local.path() / "two.txt", "second\n");
        fs::create_symlink("two.txt", local.path() / "link");

        MainViewController view;
        view.appRelatedObservers();
        appwise->setLocalPath(local.path());
        // The local folder's own refresh first, whoever observes it.
        QCoreApplication::processEvents();
        selectLocal(view, local.path(), {"one.txt", "link"});
        testsupport::NotificationRecorder runs(appwise->notifications(),
                                               {ostrelcomm::xfer::kMultipleLocalFileSendNotification});
        view.multipleLocalToRemote()->setAbortOperation(true);

        appwise->notifications()->post(quorvel::kActionSendFileToRemoteNotification);
        QVERIFY(appwise->fileXferInProgress());
        // The run starts once the window has taken the walk's end.
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(runs), kStandInGuardMs);
        QCOMPARE(runs.all().back().result, std::string(ostrelcomm::xfer::kCompleted));
        QCOMPARE(account.namesIn("root"), Strings{"one.txt"});
        QTRY_COMPARE(presenter->shown().size(), std::size_t{1});
        const QString named = presenter->shown().front().informativeText;
        QVERIFY2(named.contains(QStringLiteral("\nlink")), qPrintable(named));
        QVERIFY(!named.contains(QStringLiteral("one.txt")));

        // Only links: nothing to send, no run, one more alert.
        runs.clear();
        selectLocal(view, local.path(), {"link"});
        appwise->setFileXferInProgress(false);
        view.sendLocalItemsToRemote();
        QVERIFY(!appwise->fileXferInProgress());
        QTRY_COMPARE(presenter->shown().size(), std::size_t{2});
        QCoreApplication::processEvents();
        QVERIFY(runs.all().empty());
    }

    // A picked folder is walked off the window's thread: while its walk is
    // held, the pick has returned with the transfer shown as starting and
    // nothing listed yet, the window shows another local and remote folder,
    // and a second pick is refused. Once the walk goes on, the folder is sent
    // where it was picked for.
    void aPickedFolderIsWalkedOffTheWindowsThread() {
        StandInAccount account("pick");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        TemporaryFolder elsewhere;
        QVERIFY(local.isValid() && elsewhere.isValid());
        writeFile(local.path() / "F" / "a.txt", "a\n");
        writeFile(local.path() / "F" / "b.txt", "b\n");
        writeFile(elsewhere.path() / "other.txt", "other\n");
        const std::string target = createFolder(*appwise, "Target", "root");
        QVERIFY(!target.empty());

        MainViewController view;
        auto* strip = view.findChild<QWidget*>(QStringLiteral("sendingFileInfo"));
        appwise->setLocalPath(local.path());
        appwise->remotePath().append("Target", target);
        // The local folder's own refresh first, whoever observes it.
        QCoreApplication::processEvents();
        selectLocal(view, local.path(), {"F"});
        testsupport::NotificationRecorder runs(appwise->notifications(),
                                               {ostrelcomm::xfer::kMultipleLocalFileSendNotification});
        // Held by value: the hook may outlive a test that fails early.
        std::promise<void> release;
        const auto walk = std::make_shared<std::atomic<int>>(0);
        view.multipleLocalToRemote()->setLongWorkHook(
            [picked = local.path() / "F", walk, released = release.get_future().share()](const fs::path& path) {
                if (path != picked) return;
                ++*walk;
                (void)released.wait_for(kGuard);
            });

        view.sendLocalItemsToRemote();
        QVERIFY(appwise->fileXferInProgress());
        QCOMPARE(strip->maximumHeight(), 80);
        QVERIFY(view.multipleLocalToRemote()->sourceItems().empty());
        QTRY_COMPARE_WITH_TIMEOUT(walk->load(), 1, kStandInGuardMs);

        appwise->setLocalPath(elsewhere.path());
        appwise->remotePath().clean();
        selectLocal(view, elsewhere.path(), {"other.txt"});
        view.sendLocalItemsToRemote();
        QVERIFY(view.multipleLocalToRemote()->sourceItems().empty());
        release.set_value();
        // The run starts once the window has taken the walk's end.
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(runs), kStandInGuardMs);
        QCOMPARE(runs.all().back().result, std::string(ostrelcomm::xfer::kCompleted));
        QCOMPARE(account.namesIn("root"), Strings{"Target/"});
        QCOMPARE(account.namesIn(target), Strings{"F/"});
        QCOMPARE(account.namesIn(account.uuidIn(target, "F")), (Strings{"a.txt", "b.txt"}));
        QCOMPARE(walk->load(), 1);
        // The second pick's refusal, and nothing refused of the first.
        QCOMPARE(presenter->shown().size(), std::size_t{1});
        QCOMPARE(presenter->shown().front().informativeText,
                 QString::fromStdString(quorvel::localize("UploadRefusedTransferMsg")));
    }

    // A folder holding a file whose name is not UTF-8 and two good ones:
    // the two are stored, nothing is asked for the third, the run
    // completes, and the alert names it.
    void aNameThatIsNotUtf8IsLeftOutAndNamed() {
        StandInAccount account("latin1");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        QVERIFY(local.isValid());
        writeFile(local.path() / "F" / "caf\xE9", "latin-1 name\n");
        writeFile(local.path() / "F" / "good1", "one\n");
        writeFile(local.path() / "F" / "good2", "two\n");

        MainViewController view;
        appwise->setLocalPath(local.path());
        // The local folder's own refresh first, whoever observes it.
        QCoreApplication::processEvents();
        selectLocal(view, local.path(), {"F"});
        testsupport::NotificationRecorder runs(appwise->notifications(),
                                               {ostrelcomm::xfer::kMultipleLocalFileSendNotification});
        account.newRequests();
        view.sendLocalItemsToRemote();
        // The run starts once the window has taken the walk's end.
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(runs), kStandInGuardMs);
        QCOMPARE(runs.all().back().result, std::string(ostrelcomm::xfer::kCompleted));
        const std::string folder = account.uuidIn("root", "F");
        QVERIFY(!folder.empty());
        QCOMPARE(account.namesIn(folder), (Strings{"good1", "good2"}));
        const auto requests = account.newRequests();
        QCOMPARE(requestsTo(requests, "GET /filesend/prepare/"), 2);
        QCOMPARE(requestsTo(requests, "GET /filesend/finalize/"), 2);
        QTRY_COMPARE(presenter->shown().size(), std::size_t{1});
        const QString named = presenter->shown().front().informativeText;
        QVERIFY2(named.contains(QStringLiteral("F/caf\\xE9")), qPrintable(named));
    }

    // While an upload runs, and while the remote pane shows the shares node
    // or a peer, an upload queues nothing and leaves the running uploader's
    // list as it is.
    void anUploadIsRefusedWhileOneRunsOrUnderTheSharesNode() {
        StandInAccount account("refused");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        QVERIFY(local.isValid());
        writeFile(local.path() / "held.bin", std::string(100'000, 'h'));
        writeFile(local.path() / "other.txt", "other\n");

        MainViewController view;
        appwise->setLocalPath(local.path());
        // The local folder's own refresh first, whoever observes it.
        QCoreApplication::processEvents();
        selectLocal(view, local.path(), {"held.bin"});
        testsupport::NotificationRecorder runs(appwise->notifications(),
                                               {ostrelcomm::xfer::kMultipleLocalFileSendNotification});
        standIn().setFault("PUT", "/filesend/store/", once(devserver::Fault::stalled()));
        view.sendLocalItemsToRemote();
        QTRY_VERIFY_WITH_TIMEOUT(standIn().stalledRequests() >= 1, kStandInGuardMs);
        const auto& slow = appwise->engine(CommTasks::slowTask);
        const auto running = view.multipleLocalToRemote()->sourceItems();
        const auto jobsBefore = slow->queue()->getJobsList().size();

        selectLocal(view, local.path(), {"other.txt"});
        view.sendLocalItemsToRemote();
        QCOMPARE(slow->queue()->getJobsList().size(), jobsBefore);
        QCOMPARE(view.multipleLocalToRemote()->sourceItems().size(), running.size());
        QCOMPARE(view.multipleLocalToRemote()->sourceItems().front().url, running.front().url);
        standIn().releaseStalls();
        QVERIFY(runs.waitUntil([](const auto& posted) {
            return !posted.empty() && posted.back().result != ostrelcomm::xfer::kSending;
        }));
        QCOMPARE(runs.all().back().result, std::string(ostrelcomm::xfer::kCompleted));
        appwise->setFileXferInProgress(false);

        // The shares node, then a peer below it.
        appwise->remotePath().append(quorvel::localize("SHARES"), "SHARES");
        for (int level = 0; level < 2; ++level) {
            if (level == 1) appwise->remotePath().append("peer", account.owner());
            const auto listed = view.multipleLocalToRemote()->sourceItems();
            const auto queued = slow->queue()->getJobsList().size();
            view.sendLocalItemsToRemote();
            QCOMPARE(slow->queue()->getJobsList().size(), queued);
            QVERIFY(!appwise->fileXferInProgress());
            QCOMPARE(view.multipleLocalToRemote()->sourceItems().size(), listed.size());
        }
        QCOMPARE(account.namesIn("root"), Strings{"held.bin"});
    }

    // A refused upload says why, in one alert: a transfer runs, or the pane
    // shows what others share.
    void aRefusedUploadTellsTheUserWhy_data() {
        QTest::addColumn<int>("place");
        QTest::addColumn<QString>("why");
        QTest::newRow("a transfer runs") << 0 << QStringLiteral("UploadRefusedTransferMsg");
        QTest::newRow("the shares node") << 1 << QStringLiteral("UploadRefusedSharesMsg");
        QTest::newRow("a peer's items") << 2 << QStringLiteral("UploadRefusedSharesMsg");
    }
    void aRefusedUploadTellsTheUserWhy() {
        QFETCH(int, place);
        QFETCH(QString, why);
        StandInAccount account("refused-why");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        QVERIFY(local.isValid());
        writeFile(local.path() / "kept.txt", "kept\n");
        MainViewController view;
        appwise->setLocalPath(local.path());
        QCoreApplication::processEvents();
        selectLocal(view, local.path(), {"kept.txt"});
        if (place == 0) appwise->setFileXferInProgress(true);
        if (place >= 1) appwise->remotePath().append(quorvel::localize("SHARES"), quorvel::kSharesNodeUUID);
        if (place == 2) appwise->remotePath().append("peer", "peer-uuid");

        // An alert of a test before may still be on its way.
        QCoreApplication::processEvents();
        const std::size_t before = presenter->shown().size();

        view.sendLocalItemsToRemote();
        QTRY_COMPARE(presenter->shown().size(), before + 1);
        const auto told = presenter->shown().back();
        QCOMPARE(told.messageText, QString::fromStdString(quorvel::localize("UploadRefused")));
        QCOMPARE(told.informativeText, QString::fromStdString(quorvel::localize(why.toStdString())));
        QVERIFY(told.onMainThread);
        QVERIFY(appwise->engine(CommTasks::slowTask)->queue()->getJobsList().empty());
    }

    // The strip's button: with no upload it closes the strip; pressed twice
    // during one it says " (aborting)" once, and the upload ends aborted.
    void theStripButtonClosesOrAbortsOnce() {
        StandInAccount account("strip");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        QVERIFY(local.isValid());
        writeFile(local.path() / "held.bin", std::string(100'000, 'h'));

        MainViewController view;
        auto* strip = view.findChild<QWidget*>(QStringLiteral("sendingFileInfo"));
        auto* button = view.findChild<QPushButton*>(QStringLiteral("sendingFileActionButton"));
        auto* remaining = view.findChild<QLabel*>(QStringLiteral("sendingFileRemainingTime"));
        appwise->setLocalPath(local.path());
        // The local folder's own refresh first, whoever observes it.
        QCoreApplication::processEvents();
        selectLocal(view, local.path(), {"held.bin"});
        testsupport::NotificationRecorder runs(appwise->notifications(),
                                               {ostrelcomm::xfer::kMultipleLocalFileSendNotification});
        standIn().setFault("PUT", "/filesend/store/", once(devserver::Fault::stalled()));
        view.sendLocalItemsToRemote();
        QCOMPARE(strip->maximumHeight(), 80);
        QTRY_VERIFY_WITH_TIMEOUT(standIn().stalledRequests() >= 1, kStandInGuardMs);

        button->click();
        button->click();
        QCOMPARE(remaining->text(), QStringLiteral("...") + QString::fromStdString(quorvel::localize(" (aborting)")));
        QVERIFY(view.multipleLocalToRemote()->abortOperation());
        standIn().releaseStalls();
        QVERIFY(runs.waitUntil([](const auto& posted) {
            return !posted.empty() && posted.back().result != ostrelcomm::xfer::kSending;
        }));
        QCOMPARE(runs.all().back().result, std::string(ostrelcomm::xfer::kAborted));

        QTRY_VERIFY_WITH_TIMEOUT(view.multipleLocalToRemote()->isIdle(), kStandInGuardMs);
        appwise->setFileXferInProgress(false);
        button->click();
        QCOMPARE(strip->maximumHeight(), 0);
        QVERIFY(!strip->isVisible());
    }

    // After a run that failed, the strip's button reads "Close"; a new pick
    // shows it as "Cancel" at once. Pressed while the picked folder is
    // walked (held on one entry, as on a slow disk), it ends the walk there:
    // the upload ends aborted with nothing stored, the strip says so, the
    // transfer flag falls, and the next pick is taken. Neither run, ended
    // before any block went, leaves its bar looking busy.
    void aCancelDuringTheWalkEndsTheUpload() {
        StandInAccount account("walk-cancel");
        QVERIFY(logIn(*appwise, account));
        TemporaryFolder local;
        QVERIFY(local.isValid());
        writeFile(local.path() / "failed.txt", "failed\n");
        for (const char* name : {"f0", "f1", "f2", "f3", "f4"}) writeFile(local.path() / "F" / name, "f\n");
        writeFile(local.path() / "next.txt", "next\n");

        MainViewController view;
        auto* button = view.findChild<QPushButton*>(QStringLiteral("sendingFileActionButton"));
        auto* remaining = view.findChild<QLabel*>(QStringLiteral("sendingFileRemainingTime"));
        auto* bar = view.findChild<QProgressBar*>(QStringLiteral("sendingFileProgressBar"));
        const auto localized = [](const char* key) { return QString::fromStdString(quorvel::localize(key)); };
        appwise->setLocalPath(local.path());
        // The local folder's own refresh first, whoever observes it.
        QCoreApplication::processEvents();
        testsupport::NotificationRecorder runs(appwise->notifications(),
                                               {ostrelcomm::xfer::kMultipleLocalFileSendNotification});
        selectLocal(view, local.path(), {"failed.txt"});
        standIn().setFault("PUT", "/filesend/store/",
                           once(devserver::Fault::exception(500, "InternalServerError", "Disk full")));
        view.sendLocalItemsToRemote();
        QTRY_COMPARE_WITH_TIMEOUT(remaining->text(), localized("Error sending files"), kStandInGuardMs);
        QCOMPARE(button->text(), localized("Close"));
        // Ended before any block went: no bar left looking busy.
        QVERIFY(bar->maximum() > 0);

        // Held by value: the hook may outlive a test that fails early.
        struct Walk {
            std::mutex mutex;
            std::vector<fs::path> looked;
            std::atomic<bool> held{false};
        };
        const auto walk = std::make_shared<Walk>();
        std::promise<void> release;
        view.multipleLocalToRemote()->setWalkHook(
            [walk, slow = local.path() / "F" / "f1", released = release.get_future().share()](
                ostrelcomm::MultipleLocalFileSend::WalkStep step, const fs::path& entry) {
                if (step != ostrelcomm::MultipleLocalFileSend::WalkStep::attributes) return;
                {
                    std::lock_guard lock(walk->mutex);
                    walk->looked.push_back(entry);
                }
                if (entry != slow) return;
                walk->held = true;
                (void)released.wait_for(kGuard);
            });
        runs.clear();
        account.newRequests();
        selectLocal(view, local.path(), {"F"});
        view.sendLocalItemsToRemote();
        QCOMPARE(button->text(), localized("Cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(walk->held.load(), kStandInGuardMs);
        button->click();
        QVERIFY(remaining->text().endsWith(localized(" (aborting)")));
        release.set_value();

        QTRY_VERIFY_WITH_TIMEOUT(runEnded(runs), kStandInGuardMs);
        QCOMPARE(runs.all().back().result, std::string(ostrelcomm::xfer::kAborted));
        QTRY_COMPARE(remaining->text(), localized("Aborted by user"));
        QCOMPARE(button->text(), localized("Close"));
        QVERIFY(bar->maximum() > 0);
        QVERIFY(!appwise->fileXferInProgress());
        {
            std::lock_guard lock(walk->mutex);
            QCOMPARE(walk->looked, (std::vector<fs::path>{local.path() / "F" / "f0", local.path() / "F" / "f1"}));
        }
        const auto requests = account.newRequests();
        QCOMPARE(requestsTo(requests, "GET /dir/create_prepare/"), 0);
        QCOMPARE(requestsTo(requests, "GET /filesend/prepare/"), 0);
        QCOMPARE(account.namesIn("root"), Strings{});

        runs.clear();
        selectLocal(view, local.path(), {"next.txt"});
        view.sendLocalItemsToRemote();
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(runs), kStandInGuardMs);
        QCOMPARE(runs.all().back().result, std::string(ostrelcomm::xfer::kCompleted));
        QCOMPARE(account.namesIn("root"), Strings{"next.txt"});
        QVERIFY(presenter->shown().empty());
    }

    // A change of one job's step redraws that row's progress cell and no
    // other; a change of a job that lists no row redraws nothing; neither
    // resets the table.
    void aJobChangeRedrawsItsChangedCellsOnly() {
        MainViewController view;
        view.commRelatedObservers();
        view.jobsQueueCopied(CommTasks::slowTask, {{"A", job(JobType::fileSend, JobStatus::inProgress, 1, 100)},
                                                   {"B", job(JobType::fileReceive, JobStatus::inProgress, 1, 200)}});
        QTRY_COMPARE(view.jobsViewList().size(), std::size_t{2});
        auto* model = view.findChild<QTableView*>(QStringLiteral("jobsTable"))->model();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);

        quorvel::QueueChanges step;
        step.jobs["A"] = job(JobType::fileSend, JobStatus::inProgress, 2, 100);
        emit appwise->bridge(CommTasks::slowTask).queueChanged(step);
        QTRY_COMPARE(changed.count(), 1);
        const auto cell = changed.front();
        const auto topLeft = cell.at(0).value<QModelIndex>();
        QCOMPARE(topLeft, cell.at(1).value<QModelIndex>());
        QCOMPARE(topLeft.row(), rowOf(view, "A"));
        QCOMPARE(topLeft.column(), 2);

        changed.clear();
        quorvel::QueueChanges unknown;
        unknown.jobs["U"] = job(JobType::getFolderInfo, JobStatus::completed, 1, 300);
        emit appwise->bridge(CommTasks::fastTask).queueChanged(unknown);
        QTRY_VERIFY(view.ftJobsList().count("U"));
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(resets.count(), 0);
    }

    // The list follows the queue by its announcements, never by a copy of
    // the queue (taken under the engine's lock, as long as the queue): a
    // change or a new job brings its record; a clean-up drops the finished
    // jobs, as they were when it ran.
    void theListFollowsTheQueueWithoutCopyingIt() {
        MainViewController view;
        view.commRelatedObservers();
        const auto& slow = appwise->engine(CommTasks::slowTask);
        QVERIFY(slow->queue()->getJobsList().empty());
        // Known to the view only: a copy of the queue would drop them.
        view.jobChanged(CommTasks::slowTask, "RUNNING", job(JobType::fileSend, JobStatus::inProgress, 1, 100));
        view.jobChanged(CommTasks::slowTask, "DONE", job(JobType::fileSend, JobStatus::completed, 10, 110));
        // The queue holds each record it announces, as the window reads the
        // records there.
        ostrelcomm::CommJobs::Queue held;
        const auto post = [&](const char* name, ostrelcomm::UserInfo info) {
            if (const auto* jobID = ostrelcomm::userInfoValue<std::string>(info, "id")) {
                held.insert_or_assign(*jobID, std::any_cast<CommJobsItem>(info.at("data")));
                slow->queue()->setQueue(held);
            } else if (std::string(name) == ostrelcomm::kJobCleanupNotification) {
                std::erase_if(held, [](const auto& entry) { return ostrelcomm::isFinished(entry.second.status); });
                slow->queue()->setQueue(held);
            }
            slow->queue()->notifications()->post(name, std::move(info));
        };
        const auto listed = [&](const std::string& jobID) { return view.stJobsList().count(jobID) == 1; };

        {
            std::lock_guard lock(slow->mutex());
            post(ostrelcomm::kJobChangedNotification,
                 {{"id", std::string("CHANGED")}, {"data", job(JobType::fileSend, JobStatus::inProgress, 2, 200)}});
            post(ostrelcomm::kJobsQueueChangedNotification, {});
            post(ostrelcomm::kNewJobAvailableNotification,
                 {{"id", std::string("NEW")}, {"data", job(JobType::fileReceive, JobStatus::pending, 0, 300)}});
        }
        QTRY_VERIFY(listed("NEW"));
        QVERIFY(listed("CHANGED") && listed("RUNNING") && listed("DONE"));
        QCOMPARE(view.stJobsList().at("CHANGED").actStep, std::size_t{2});

        // One turn: a job ends, the clean-up runs, another job ends.
        {
            std::lock_guard lock(slow->mutex());
            post(ostrelcomm::kJobChangedNotification,
                 {{"id", std::string("CHANGED")}, {"data", job(JobType::fileSend, JobStatus::completed, 10, 200)}});
            post(ostrelcomm::kJobCleanupNotification, {});
            post(ostrelcomm::kJobChangedNotification,
                 {{"id", std::string("NEW")}, {"data", job(JobType::fileReceive, JobStatus::error, 1, 300)}});
        }
        QTRY_VERIFY(!listed("DONE"));
        QVERIFY(!listed("CHANGED"));
        QVERIFY(listed("RUNNING"));
        QVERIFY(listed("NEW"));
        QVERIFY(view.stJobsList().at("NEW").status == JobStatus::error);
    }

private:
    Appwise* appwise = nullptr;
    std::shared_ptr<RecordingAlertPresenter> presenter;
};

QTEST_MAIN(MainViewSendReceiveTest)
#include "MainViewSendReceive_test.moc"
