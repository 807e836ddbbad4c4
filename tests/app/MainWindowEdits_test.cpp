// The main window's remote edits against the stand-in server, with the
// selection taken from real listings: a paste of copied files, one copy after
// the other, then one listing; a paste after a cut, all moves at once; a
// pasted folder copied whole before the next item, Paste refused meanwhile
// and the destination kept; a paste that ends once the user has entered
// another folder, the pane left on that folder; a failed copy ending the
// paste; deletions and share removals after their confirmations; a copy of
// own and shared items.

#include <QAction>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "RemoteRecords.h"
#include "StandInTestSupport.h"
#include "app/Extensions/Localize.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/Pasteboard.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "app/window/MainWindow.h"
#include "app/window/PathBar.h"
#include "devserver/Fault.h"
#include "jobs/CommJobs.h"
#include "jobs/JobType.h"
#include "support/NotificationRecorder.h"
#include "tree/RemoteItemType.h"

using namespace apptest;
using quorvel::Appwise;
using quorvel::CommTasks;
using quorvel::MainWindow;
using quorvel::ToolbarItem;
using Operation = quorvel::Pasteboard::OperationType;
using Lines = std::vector<std::string>;

namespace {

// The guard time as a chrono duration, the form waitForStalledRequests takes; the QTRY macros
// below take the plain millisecond count kStandInGuardMs instead.
constexpr auto kGuard = std::chrono::milliseconds(kStandInGuardMs);
// Each request line is a method and a path joined by one space, the form itemsNamed builds and
// lines(requests) is compared with; the match is exact, trailing slash included.
constexpr char kCopyPrepare[] = "GET /file/copy_prepare/";
constexpr char kCopyExecute[] = "PUT /file/copy_execute/";
constexpr char kList[] = "GET /dir/list/";

// The request lines expected of count file copies, each a prepare followed by its execute:
// copies(3) gives six lines alternating prepare and execute, and copies(0) gives none.
Lines copies(std::size_t count) {
    Lines out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kCopyPrepare);
        out.push_back(kCopyExecute);
    }
    return out;
}

// An own item of type ROOT, put into selections so that cut and delete can be seen to skip it and
// log instead.
ostrelcomm::RemoteItemInfo rootItem() { return ownItem("root", ostrelcomm::RemoteItemType::ROOT); }

// The jobs of these types an engine holds, whatever their state.
std::size_t jobsOf(const ostrelcomm::SrvComm& engine, std::set<ostrelcomm::JobType> types) {
    std::size_t n = 0;
    // set::count yields 0 or 1, so n grows by one per job whose type is in the set; with
    // {fileDelete, directoryDelete}, one job of each gives 2.
    for (const auto& [id, job] : engine.queue()->getJobsList()) n += types.count(job.jobType);
    return n;
}

// The deletions among the requests, in order: the listing that follows them
// is the browser's.
std::vector<devserver::RecordedRequest> deletionsIn(const std::vector<devserver::RecordedRequest>& requests) {
    // Filtering is by method alone, so share removals, which also use DELETE, are kept too; the
    // relative order of the requests is preserved.
    std::vector<devserver::RecordedRequest> out;
    for (const auto& request : requests)
        if (request.method == "DELETE") out.push_back(request);
    return out;
}

// The item identifier each request names, in order.
Lines itemsNamed(const std::vector<devserver::RecordedRequest>& requests, const std::string& line) {
    Lines out;
    for (const auto& request : requests)
        if (request.method + " " + request.path == line) out.push_back(header(request, "item-uuid"));
    return out;
}

// Converts a localized string to QString so it can be compared with the texts of the recorded
// alerts.
QString localized(const char* key) { return QString::fromStdString(quorvel::localize(key)); }

// The names of the remote pane's rows, sorted.
Lines rowNames(const quorvel::MainViewController& view) {
    Lines out;
    for (const auto& row : view.remoteItemsTableContent().content) out.push_back(row.name);
    // Sorting makes the comparison independent of the order the table shows its rows in.
    std::sort(out.begin(), out.end());
    return out;
}

// Index of the first row with that name, or -1 when no row has it; the index is passed to
// remoteTableViewDoubleClick.
int rowNamed(const quorvel::MainViewController& view, const std::string& name) {
    const auto& rows = view.remoteItemsTableContent().content;
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].name == name) return static_cast<int>(row);
    return -1;
}

int countOf(const testsupport::NotificationRecorder& recorder, const char* name) {
    int n = 0;
    // The bool comparison adds one for each posting with that name.
    for (const auto& posted : recorder.all()) n += posted.name == name;
    return n;
}

}  // namespace

// Each slot runs with a new Appwise and alert presenter made by init; cleanup releases stalled
// requests and clears injected faults so that a test that stops early leaves the server neither
// hanging nor failing for the next one.
class MainWindowEditsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { standIn(); }

    void init() {
        // A new presenter for each test keeps shown() empty at the start, which the exact alert
        // counts below depend on.
        presenter = std::make_shared<RecordingAlertPresenter>();
        // installShared makes the new Appwise the shared one; the field keeps its address for the
        // test.
        appwise = &Appwise::installShared(makeAppwise(uniqueSuite("edits"), presenter));
    }

    void cleanup() {
        // A test that fails between stalling a request and releasing it would otherwise leave that
        // request hanging.
        standIn().releaseStalls();
        // Needed above all for faults not wrapped in once(), such as the refused copy in
        // aFailedCopyEndsThePaste, which would keep failing every later copy.
        standIn().clearFaults();
    }

    // Each copy starts once the one before has completed: while the first
    // hangs on the server, the slow engine holds no second copy.
    void pastedFilesAreCopiedOneAfterAnother() {
        StandInAccount account("edits-copy-files");
        const std::string destination = account.folder("D");
        const std::vector<std::string> files = {account.file("a"), account.file("b"), account.file("c")};
        QVERIFY(logIn(*appwise, account));
        MainWindow window;
        // The selection is taken from a real listing of root, so the items carry the server's
        // identifiers.
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"a", "b", "c"}));
        window.toolbarItem(ToolbarItem::tbCopyItem)->trigger();
        // Appending D makes it the current folder, which the paste uses as its destination.
        appwise->remotePath().append("D", destination);
        // Draining the recorded requests here means the later newRequests returns only what the
        // paste asked for.
        account.newRequests();
        // once() stalls only the first copy execute; the two later copies run normally.
        standIn().setFault("PUT", "/file/copy_execute/", once(devserver::Fault::stalled()));

        QAction* paste = window.toolbarItem(ToolbarItem::tbPasteItem);
        QVERIFY(paste->isEnabled());
        paste->trigger();

        QVERIFY(standIn().waitForStalledRequests(1, kGuard));
        const auto& slow = *appwise->engine(CommTasks::slowTask);
        // While the first copy hangs, exactly one copy job is in the slow engine: the next copy is
        // queued only after this one completes.
        QCOMPARE(jobsOf(slow, {ostrelcomm::JobType::fileCopy}), std::size_t{1});
        QVERIFY(window.copyChainRunning());
        // The clipboard is already empty and its operation reset while the chain still runs, so
        // the paste takes the items off the clipboard as it starts.
        QCOMPARE(appwise->pasteboard().count(), std::size_t{0});
        QCOMPARE(appwise->pasteboard().operationType(), Operation::none);
        standIn().releaseStalls();

        QTRY_VERIFY_WITH_TIMEOUT(!window.copyChainRunning(), kStandInGuardMs);
        // The listing that ends the paste goes through the fast engine, so waiting for it to
        // become idle ensures that listing has been recorded.
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        const auto requests = account.newRequests();
        Lines expected = copies(3);
        expected.push_back(kList);
        QCOMPARE(lines(requests), expected);
        // The prepares name the files in the order they were selected.
        QCOMPARE(itemsNamed(requests, kCopyPrepare), files);
        QCOMPARE(itemsNamed(requests, kList), Lines{destination});
        QCOMPARE(account.namesIn(destination), (Lines{"a", "b", "c"}));
        // Copying leaves the originals in root; namesIn marks folders with a trailing slash.
        QCOMPARE(account.namesIn("root"), (Lines{"D/", "a", "b", "c"}));
    }

    // The moves are queued at once, a root item skipped; the clipboard is
    // empty right after.
    void aPasteAfterACutMovesEveryItemAtOnce() {
        StandInAccount account("edits-cut");
        const std::string destination = account.folder("D");
        const std::string a = account.file("a");
        const std::string folder = account.folder("F");
        const std::string b = account.file("b");
        QVERIFY(logIn(*appwise, account));
        MainWindow window;
        auto selection = pick(listFolder(*appwise, "root"), {"a", "F", "b"});
        // Root is put second, between a and F, so the items after it must still be moved once it
        // has been skipped.
        selection.insert(selection.begin() + 1, rootItem());
        appwise->selectedItems().setOwnElements(selection);
        // Records every clipboard change from here on, for the count below.
        testsupport::NotificationRecorder changes(appwise->notifications(), {quorvel::kPasteboardChangedNotification});
        LogCapture log;

        window.toolbarItem(ToolbarItem::tbCutItem)->trigger();
        auto& board = appwise->pasteboard();
        for (const auto& uuid : {a, folder, b}) QVERIFY(board.uuidInPasteboard(uuid));
        appwise->remotePath().append("D", destination);
        window.toolbarItem(ToolbarItem::tbPasteItem)->trigger();

        const auto& fast = *appwise->engine(CommTasks::fastTask);
        // These counts are taken right after the trigger, without waiting, so all moves are queued
        // at once: two file moves for a and b and one folder move for F.
        QCOMPARE(jobsOf(fast, {ostrelcomm::JobType::fileModify}), std::size_t{2});
        QCOMPARE(jobsOf(fast, {ostrelcomm::JobType::directoryModify}), std::size_t{1});
        QCOMPARE(board.count(), std::size_t{0});
        QCOMPARE(board.operationType(), Operation::none);
        for (const auto& uuid : {a, folder, b}) QVERIFY(!board.uuidInPasteboard(uuid));
        const auto logged = log.lines();
        QCOMPARE(std::count(logged.begin(), logged.end(), "Cut of root dir is impossible!"), 1);
        // Cut and paste together post exactly three clipboard changes.
        QCOMPARE(countOf(changes, quorvel::kPasteboardChangedNotification), 3);
        // Moves do not use the copy chain.
        QVERIFY(!window.copyChainRunning());

        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(fast), kStandInGuardMs);
        for (const auto& uuid : {a, folder, b})
            QCOMPARE(standIn().items().find(account.owner(), uuid)->parent, destination);
        QCOMPARE(account.namesIn(destination), (Lines{"F/", "a", "b"}));
    }

    // A folder is copied whole before the file behind it; meanwhile Paste is
    // refused and entering another folder changes nothing of where the
    // copies go.
    void aPastedFolderIsCopiedWholeBeforeTheNextItem() {
        StandInAccount account("edits-copy-folder");
        const std::string destination = account.folder("D");
        // A second folder, entered during the paste, that must receive nothing.
        const std::string other = account.folder("Other");
        const std::string source = account.folder("S");
        // Three files: a paste that went on at the first copy the copier
        // reports would queue g's copy between the copier's second and third.
        account.file("f1", source);
        account.file("f2", source);
        account.file("f3", source);
        const std::string g = account.file("g");
        QVERIFY(logIn(*appwise, account));
        MainWindow window;
        const auto listed = listFolder(*appwise, "root");
        appwise->selectedItems().setOwnElements(pick(listed, {"S", "g"}));
        window.toolbarItem(ToolbarItem::tbCopyItem)->trigger();
        appwise->remotePath().append("D", destination);
        account.newRequests();
        // Stalls the first fetch of the pasted folder's tree, holding the paste inside the
        // folder's copy.
        standIn().setFault("GET", "/dir/tree/", once(devserver::Fault::stalled()));

        window.toolbarItem(ToolbarItem::tbPasteItem)->trigger();
        QVERIFY(standIn().waitForStalledRequests(1, kGuard));

        QAction* paste = window.toolbarItem(ToolbarItem::tbPasteItem);
        // Copying g while the paste runs puts g alone on the clipboard.
        appwise->selectedItems().setOwnElements(pick(listed, {"g"}));
        window.toolbarItem(ToolbarItem::tbCopyItem)->trigger();
        QCOMPARE(appwise->pasteboard().count(), std::size_t{1});
        // The action is disabled while the copy chain runs.
        QVERIFY(!paste->isEnabled());
        const auto jobsBefore = appwise->engine(CommTasks::slowTask)->queue()->getJobsList().size();
        // Posting the paste notification directly goes past the disabled action; the unchanged job
        // count shows that the running paste refuses it.
        appwise->notifications()->post(quorvel::kPasteRemoteItemsNotification);
        QCOMPARE(appwise->engine(CommTasks::slowTask)->queue()->getJobsList().size(), jobsBefore);
        QCOMPARE(appwise->pasteboard().operationType(), Operation::remoteOwnCopy);
        // The current path is switched to Other before the stall is released, which must not
        // change where the remaining copies go.
        appwise->remotePath().clean();
        appwise->remotePath().append("Other", other);
        standIn().releaseStalls();

        QTRY_VERIFY_WITH_TIMEOUT(!window.copyChainRunning(), kStandInGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        const auto requests = account.newRequests();
        // The tree fetch, then the creation of S in D, then four copies (f1, f2, f3 and g), then
        // one listing.
        Lines expected = {"GET /dir/tree/", "GET /dir/create_prepare/", "PUT /dir/create_execute/"};
        for (const auto& line : copies(4)) expected.push_back(line);
        expected.push_back(kList);
        QCOMPARE(lines(requests), expected);
        // g's copy is prepared last, after all three of the folder's files.
        QCOMPARE(itemsNamed(requests, kCopyPrepare).back(), g);
        QCOMPARE(itemsNamed(requests, kList), Lines{destination});
        QCOMPARE(account.namesIn(destination), (Lines{"S/", "g"}));
        QCOMPARE(account.namesIn(account.uuidIn(destination, "S")), (Lines{"f1", "f2", "f3"}));
        QCOMPARE(account.namesIn(other), Lines{});
        // The paste is over: the clipboard's copy of g may be pasted now.
        QVERIFY(paste->isEnabled());
    }

    // A copy the server refuses ends the paste: nothing more is asked and
    // nothing listed; Paste is offered again for the next copy.
    void aFailedCopyEndsThePaste() {
        StandInAccount account("edits-copy-fails");
        const std::string destination = account.folder("D");
        account.file("a");
        account.file("b");
        account.file("c");
        QVERIFY(logIn(*appwise, account));
        MainWindow window;
        const auto listed = listFolder(*appwise, "root");
        appwise->selectedItems().setOwnElements(pick(listed, {"a", "b", "c"}));
        window.toolbarItem(ToolbarItem::tbCopyItem)->trigger();
        appwise->remotePath().append("D", destination);
        account.newRequests();
        // Without once() every copy execute fails; cleanup clears this fault afterwards.
        standIn().setFault("PUT", "/file/copy_execute/",
                           devserver::Fault::exception(500, "InjectedFault", "no copy today"));

        window.toolbarItem(ToolbarItem::tbPasteItem)->trigger();

        QTRY_VERIFY_WITH_TIMEOUT(!window.copyChainRunning(), kStandInGuardMs);
        // The slow engine holds no pending copy once the chain has ended, so it is checked once
        // rather than awaited.
        QVERIFY(engineIdle(*appwise->engine(CommTasks::slowTask)));
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        // Only the first prepare and execute are sent, with no listing after them.
        QCOMPARE(lines(account.newRequests()), copies(1));
        QCOMPARE(account.namesIn(destination), Lines{});
        // No table shows the items selected above: the remote table's
        // reload at the clipboard's change let them go. Selected again.
        appwise->selectedItems().setOwnElements(pick(listed, {"a"}));
        window.toolbarItem(ToolbarItem::tbCopyItem)->trigger();
        // Paste is enabled again because the chain has ended.
        QVERIFY(window.toolbarItem(ToolbarItem::tbPasteItem)->isEnabled());
    }

    // The user enters a folder of the destination while the copy runs: the
    // listing of the destination that ends the paste comes after the one of
    // the folder entered, and the pane stays on the folder its path names.
    void aPasteEndingAfterTheUserMovedOnLeavesThePaneWithThePath() {
        StandInAccount account("edits-paste-move-on");
        const std::string destination = account.folder("D");
        const std::string entered = account.folder("O", destination);
        account.file("inside", entered);
        account.file("a");
        QVERIFY(logIn(*appwise, account));
        MainWindow window;
        quorvel::MainViewController& view = *window.viewController();
        // The folders of the listings the main view was given, in order.
        Lines listed;
        QObject receiver;
        QObject::connect(&appwise->bridge(CommTasks::fastTask), &quorvel::EngineBridge::queryRemoteDirectoryContent,
                         &receiver, [&](const quorvel::DirectoryContentEvent& event) {
                             // Listings for other sources or without content are ignored.
                             if (event.source != quorvel::kMainWindowSource || !event.data || !*event.data) return;
                             const auto& informations = (*event.data)->informations;
                             // A listing without folder information is recorded as "top".
                             listed.push_back(informations ? informations->uuid : std::string("top"));
                         });
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"a"}));
        window.toolbarItem(ToolbarItem::tbCopyItem)->trigger();
        appwise->remotePath().append("D", destination);
        // A refresh loads D's content into the pane, the first of the three recorded listings.
        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(view), Lines{"O"}, kStandInGuardMs);
        // Stalls the copy so the user can move on before the paste ends.
        standIn().setFault("PUT", "/file/copy_execute/", once(devserver::Fault::stalled()));

        window.toolbarItem(ToolbarItem::tbPasteItem)->trigger();
        QVERIFY(standIn().waitForStalledRequests(1, kGuard));
        // Entering O while the copy is held.
        view.remoteTableViewDoubleClick(rowNamed(view, "O"));
        // The pane shows O's content before the stall is released.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(view), Lines{"inside"}, kStandInGuardMs);
        standIn().releaseStalls();

        QTRY_VERIFY_WITH_TIMEOUT(!window.copyChainRunning(), kStandInGuardMs);
        // D from the refresh, O from entering it, then D again at the end of the paste.
        QTRY_COMPARE_WITH_TIMEOUT(listed, (Lines{destination, entered, destination}), kStandInGuardMs);
        QCOMPARE(account.namesIn(destination), (Lines{"O/", "a"}));
        // Although the last listing was of D, the path, the path bar, the rows and the directory
        // information all stay on O.
        QCOMPARE(appwise->remotePath().actPathUUID(), entered);
        QCOMPARE(view.remotePathView()->items().back().title, QStringLiteral("O"));
        QCOMPARE(rowNames(view), Lines{"inside"});
        QVERIFY(appwise->remoteDirectoryInfo() && appwise->remoteDirectoryInfo()->informations);
        QCOMPARE(appwise->remoteDirectoryInfo()->informations->uuid, entered);
    }

    void deleteAsksFirst() {
        StandInAccount account("edits-delete");
        const std::string folder = account.folder("F");
        const std::string inner = account.file("inner", folder);
        const std::string file = account.file("x");
        QVERIFY(logIn(*appwise, account));
        MainWindow window;
        auto selection = pick(listFolder(*appwise, "root"), {"F", "x"});
        // Root is placed first so the deletions after it must still happen.
        selection.insert(selection.begin(), rootItem());
        appwise->selectedItems().setOwnElements(selection);
        // Drained so that the checks below see only requests caused by the deletion.
        account.newRequests();
        LogCapture log;
        QAction* del = window.toolbarItem(ToolbarItem::tbDeleteItem);

        // Answer 0 is the first button, Cancel.
        presenter->answerNext({0});
        del->trigger();
        QCOMPARE(presenter->shown().size(), std::size_t{1});
        const auto asked = presenter->shown()[0];
        QVERIFY(asked.question);
        QCOMPARE(asked.messageText, localized("DeleteItemConfirm"));
        QCOMPARE(asked.informativeText, localized("DeleteItemConfirmMsg"));
        QCOMPARE(asked.icon, quorvel::AlertIcon::caution);
        QCOMPARE(asked.buttons, (std::vector<QString>{localized("Cancel"), localized("Delete")}));
        // The alert is attached to the main window.
        QCOMPARE(asked.window, &window);
        // Delivers posted events so any work queued by posting would show up in the checks below;
        // after Cancel there is none.
        QCoreApplication::sendPostedEvents();
        const auto& fast = *appwise->engine(CommTasks::fastTask);
        const std::set deletions = {ostrelcomm::JobType::fileDelete, ostrelcomm::JobType::directoryDelete};
        QCOMPARE(jobsOf(fast, deletions), std::size_t{0});
        QVERIFY(account.newRequests().empty());

        // Answer 1 is Delete.
        presenter->answerNext({1});
        del->trigger();
        // Two deletions are queued, root skipped: one for F and one for x.
        QTRY_VERIFY_WITH_TIMEOUT(jobsOf(fast, deletions) == 2 && engineIdle(fast), kStandInGuardMs);
        const auto requests = deletionsIn(account.newRequests());
        // The folder is deleted first and the file second, following the selection order F, x.
        QCOMPARE(lines(requests), (Lines{"DELETE /dir/", "DELETE /file/"}));
        QCOMPARE(header(requests[0], "item-uuid"), folder);
        // The folder is deleted with recursive set to "true", which also removes inner.
        QCOMPARE(header(requests[0], "recursive"), std::string("true"));
        QCOMPARE(header(requests[1], "item-uuid"), file);
        const auto logged = log.lines();
        QCOMPARE(std::count(logged.begin(), logged.end(), "Invalid item type - Cannot delete root dir!"), 1);
        for (const auto& uuid : {folder, inner, file}) QVERIFY(!standIn().items().find(account.owner(), uuid));
    }

    // Own and shared items selected: Copy keeps the shared ones, announced
    // twice, and a paste copies them into the user's folder.
    void copyingOwnAndSharedItemsKeepsTheShared() {
        StandInAccount owner("edits-share-owner");
        StandInAccount reader("edits-share-reader");
        const std::string f1 = owner.file("F1");
        const std::string f2 = owner.file("F2");
        // Both owner's files are shared with the reader.
        QVERIFY(owner.grant(f1, reader) && owner.grant(f2, reader));
        const std::string destination = reader.folder("D");
        reader.file("x");
        QVERIFY(logIn(*appwise, reader));
        MainWindow window;
        // The reader sees the two shares.
        const auto shared = sharedItems(*appwise);
        QCOMPARE(shared.size(), std::size_t{2});
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"x"}));
        appwise->selectedItems().setShares(shared);
        testsupport::NotificationRecorder changes(appwise->notifications(), {quorvel::kPasteboardChangedNotification});

        window.toolbarItem(ToolbarItem::tbCopyItem)->trigger();

        // Copy posts exactly two clipboard changes.
        QCOMPARE(countOf(changes, quorvel::kPasteboardChangedNotification), 2);
        auto& board = appwise->pasteboard();
        QCOMPARE(board.operationType(), Operation::remoteShareCopy);
        // The own item x is dropped from the clipboard and only the two shares remain, under a
        // share copy operation.
        QCOMPARE(board.ownElements().size(), std::size_t{0});
        QCOMPARE(board.shares().size(), std::size_t{2});
        QVERIFY(board.uuidInPasteboard(f1) && board.uuidInPasteboard(f2));
        QVERIFY(!board.uuidInPasteboard(reader.uuidIn("root", "x")));

        appwise->remotePath().append("D", destination);
        window.toolbarItem(ToolbarItem::tbPasteItem)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!window.copyChainRunning(), kStandInGuardMs);
        // The pasted shares arrive in D under their own names.
        QCOMPARE(reader.namesIn(destination), (Lines{"F1", "F2"}));
    }

    // Own items and shares selected: the deletion is asked first, and the
    // removal only once that is answered; each share is removed by its id.
    void theTwoConfirmationsComeOneAfterTheOther() {
        StandInAccount owner("edits-unshare-owner");
        StandInAccount reader("edits-unshare-reader");
        const std::string f1 = owner.file("F1");
        const std::string f2 = owner.file("F2");
        QVERIFY(owner.grant(f1, reader) && owner.grant(f2, reader));
        reader.file("x");
        QVERIFY(logIn(*appwise, reader));
        MainWindow window;
        const auto shared = sharedItems(*appwise);
        QCOMPARE(shared.size(), std::size_t{2});
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"x"}));
        appwise->selectedItems().setShares(shared);
        // Drained so that only requests caused by the two confirmations remain.
        reader.newRequests();

        window.toolbarItem(ToolbarItem::tbDeleteItem)->trigger();
        QCOMPARE(presenter->shown().size(), std::size_t{1});
        QCOMPARE(presenter->shown()[0].messageText, localized("DeleteItemConfirm"));
        // Answering 0, Cancel, to the deletion still leads to the share question, and x is kept.
        QVERIFY(presenter->answerPending(0));

        // The second alert appears only once the first has been answered.
        QCOMPARE(presenter->shown().size(), std::size_t{2});
        const auto asked = presenter->shown()[1];
        QCOMPARE(asked.messageText, localized("DeleteShareConfirm"));
        QCOMPARE(asked.informativeText, localized("DeleteShareConfirmMsg"));
        QCOMPARE(asked.icon, quorvel::AlertIcon::caution);
        QCOMPARE(asked.buttons, (std::vector<QString>{localized("Cancel"), localized("Remove")}));
        QCOMPARE(asked.window, &window);
        // Answer 1 is Remove.
        QVERIFY(presenter->answerPending(1));

        const auto& fast = *appwise->engine(CommTasks::fastTask);
        QTRY_VERIFY_WITH_TIMEOUT(jobsOf(fast, {ostrelcomm::JobType::removeShare}) == 2 && engineIdle(fast),
                                 kStandInGuardMs);
        const auto requests = deletionsIn(reader.newRequests());
        // Each share removal is sent as its own DELETE.
        QCOMPARE(lines(requests), (Lines{"DELETE /shares/remove/", "DELETE /shares/remove/"}));
        // Each removal names its share by its share id, in the order of the shares listed.
        QCOMPARE(header(requests[0], "share-uuid"), shared[0].shareid);
        QCOMPARE(header(requests[1], "share-uuid"), shared[1].shareid);
        QVERIFY(!standIn().items().sharedWith(reader.owner(), f1));
        QVERIFY(!standIn().items().sharedWith(reader.owner(), f2));
        // The reader's own file survives because its deletion was cancelled.
        QVERIFY(standIn().items().find(reader.owner(), reader.uuidIn("root", "x")));
    }

    void aCancelledShareRemovalSendsNothing() {
        StandInAccount owner("edits-keep-owner");
        StandInAccount reader("edits-keep-reader");
        const std::string f1 = owner.file("F1");
        QVERIFY(owner.grant(f1, reader));
        QVERIFY(logIn(*appwise, reader));
        MainWindow window;
        // With only shares selected, no deletion is asked; the share question is the first and
        // only alert.
        appwise->selectedItems().setShares(sharedItems(*appwise));
        reader.newRequests();
        // Answer 0 is Cancel.
        presenter->answerNext({0});

        window.toolbarItem(ToolbarItem::tbDeleteItem)->trigger();
        // Posted events are delivered before the checks, so any work they would queue is counted.
        QCoreApplication::sendPostedEvents();

        QCOMPARE(presenter->shown().size(), std::size_t{1});
        QCOMPARE(presenter->shown()[0].messageText, localized("DeleteShareConfirm"));
        QCOMPARE(jobsOf(*appwise->engine(CommTasks::fastTask), {ostrelcomm::JobType::removeShare}), std::size_t{0});
        QVERIFY(reader.newRequests().empty());
        // The share is still in place on the server.
        QVERIFY(standIn().items().sharedWith(reader.owner(), f1));
    }

private:
    // Records each alert shown and answers it with the queued replies.
    std::shared_ptr<RecordingAlertPresenter> presenter;
    // Points at the shared Appwise installed by init; null until init runs.
    Appwise* appwise = nullptr;
};

// Creates the application and runs each private slot, calling init before and cleanup after every
// test.
QTEST_MAIN(MainWindowEditsTest)
#include "MainWindowEdits_test.moc"
