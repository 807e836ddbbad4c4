// What the main window offers against what its tables show, on the
// offscreen platform, logged in to the stand-in server: whatever changes a
// table's rows (a folder opened, a sort, a relist, another program's changes
// to the local folder, a listing, a logout, the jobs cleaned up or
// filtered), Appwise's selection is the selected rows on show, the toolbar
// and the Edit menu offer what those rows allow, and the table said to hold
// the user's selection holds one.

#include <QAction>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "StandInTestSupport.h"
#include "app/AppDelegate.h"
#include "app/Extensions/Localize.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Pasteboard.h"
#include "app/utils/Appwise.h"
#include "app/utils/EngineBridge.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "app/window/MainWindow.h"
#include "app/window/PathBar.h"
#include "app/window/RemoteItemsTableContent.h"
#include "app/window/ToolbarRules.h"
#include "support/NotificationRecorder.h"
#include "tree/TreeNotifications.h"

using namespace apptest;
using quorvel::Appwise;
using quorvel::MainViewController;
using quorvel::MainWindow;
using quorvel::PathBar;
using quorvel::ToolbarItem;
using SelectedTable = MainViewController::SelectedTable;
using Strings = std::vector<std::string>;

// Registering Strings as a metatype lets the data table hold string vectors in its columns and
// lets QFETCH read them back; addColumn<Strings> needs it.
Q_DECLARE_METATYPE(Strings)

namespace {

namespace fs = std::filesystem;
using enum ToolbarItem;

// What happens to the rows once some are selected.
enum class Change {
    // Each value goes through the data table as an int and is cast back in the test. A new value
    // therefore needs a row in the data function and a case in both switches of the test, or it is
    // set up or changed with nothing.
    localFolderOpened,
    localPathBarParent,
    localNewFolder,
    localSort,
    localRefresh,
    localFolderRenamed,
    localFolderRemoved,
    localSelectedFileRemoved,
    localOnlySelectedFileRemoved,
    remoteFolderOpened,
    remotePathBar,
    remoteSharesNode,
    remoteSort,
    remoteCopy,
    remoteRefresh,
    remoteItemDeletedElsewhere,
    remoteLogout,
    jobsCleanedUp,
    jobsFiltered,
    jobsCleanedUpWhileLocalHoldsTheSelection,
};

// Looks the table up by object name. Every helper below uses the result without a null check, so
// the names passed must be those the view gives its tables.
QTableView* table(const MainViewController& view, const char* name) {
    return view.findChild<QTableView*>(QString::fromLatin1(name));
}

// Qt's selectedRows() gives one column-0 index per fully selected row. The sort makes the result
// independent of click order: Control-clicking b.txt then a.txt still gives {0, 1}.
std::vector<int> selectedRows(const QTableView* table) {
    std::vector<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Takes a copy and sorts it, so lists compare equal whatever order the rows are in. Sorting is by
// byte value, so "Sub" comes before "a.txt", as the expected lists in the test are written.
Strings sorted(Strings names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Formats names for failure messages: {"a", "b"} becomes "[a, b]", and an empty list becomes "[]".
QString joined(const Strings& names) {
    QStringList out;
    for (const auto& name : names) out << QString::fromStdString(name);
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The position of the first entry with this name in the listing, which the test treats as the
// table's row number. Gives -1 when there is no listing yet or no such entry.
int localRow(const MainViewController& view, const std::string& name) {
    if (!view.directoryItems()) return -1;
    const auto& rows = *view.directoryItems();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.name == name; });
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

// Same lookup in the remote table's content. There is no null case here because the content is
// held directly, so an empty table just gives -1.
int remoteRow(const MainViewController& view, const std::string& name) {
    const auto& rows = view.remoteItemsTableContent().content;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.name == name; });
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

// Every name in the local listing, sorted; empty when nothing is listed.
Strings localNames(const MainViewController& view) {
    Strings out;
    if (view.directoryItems())
        for (const auto& row : *view.directoryItems()) out.push_back(row.name);
    return sorted(out);
}

Strings remoteNames(const MainViewController& view) {
    Strings out;
    for (const auto& row : view.remoteItemsTableContent().content) out.push_back(row.name);
    return sorted(out);
}

// The names of the selected rows, as the user sees them.
Strings selectedLocalNames(const MainViewController& view) {
    // Turns each selected row number into the listing entry at that position. This relies on the
    // table's rows being the listing in order, and on a listing existing whenever a row is
    // selected.
    Strings out;
    for (const int row : selectedRows(table(view, "localFiles")))
        out.push_back((*view.directoryItems())[static_cast<std::size_t>(row)].name);
    return sorted(out);
}
Strings selectedRemoteNames(const MainViewController& view) {
    Strings out;
    for (const int row : selectedRows(table(view, "remoteFiles")))
        out.push_back(view.remoteItemsTableContent().content[static_cast<std::size_t>(row)].name);
    return sorted(out);
}

// A click on a row, with the modifiers that add it to the selection or not.
void clickRow(QTableView* table, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Clicks the centre of the row's first cell on the viewport, which is where the view takes
    // mouse events. With Control, the test expects the row to be added to the rows already
    // selected rather than replace them.
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, rect.center());
}

void doubleClickRow(QTableView* table, int row) {
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    // A double click is a click first: the row is selected, as the user sees.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Where what the window records or offers is not what its tables show; empty
// when the two agree. The toolbar's rules are read off the selected rows:
// local rows for Upload; the own items (not the shares node's row) or one
// peer's items for the remote items; an own file for Share.
QStringList disagreements(const MainWindow& window, const quorvel::AppDelegate& delegate) {
    const MainViewController& view = *window.viewController();
    Appwise& appwise = Appwise::shared();
    const quorvel::SelectedItems& record = appwise.selectedItems();
    QStringList out;
    const auto expect = [&](bool holds, const QString& what) {
        if (!holds) out << what;
    };

    // Local rows are compared by full path, not by name. After a rename, entries with unchanged
    // names must still be recorded at their new paths.
    Strings shownLocal;
    for (const int row : selectedRows(table(view, "localFiles")))
        shownLocal.push_back((*view.directoryItems())[static_cast<std::size_t>(row)].url.native());
    Strings heldLocal;
    for (const auto& entry : record.localFiles()) heldLocal.push_back(entry.url.native());
    shownLocal = sorted(shownLocal);
    heldLocal = sorted(heldLocal);
    expect(shownLocal == heldLocal,
           QStringLiteral("local: recorded %1, selected on show %2").arg(joined(heldLocal), joined(shownLocal)));

    // The remote path counts as inside shares when its first node is the shares node, and as at a
    // peer when it has exactly two components. At [shares, peer] the selected rows count as
    // shares; at [shares] alone they are peers and count as neither own items nor shares.
    const bool insideShares = appwise.remotePath().compareNode(quorvel::kSharesNodeUUID, 0);
    const bool atPeer = insideShares && appwise.remotePath().pathComponents().size() == 2;
    Strings shownOwn, shownShares;
    bool fileShown = false;
    for (const int row : selectedRows(table(view, "remoteFiles"))) {
        const auto& item = view.remoteItemsTableContent().content[static_cast<std::size_t>(row)];
        // The shares node's own row is neither an own item nor a share, so it never enters either
        // list.
        if (item.uuid == quorvel::kSharesNodeUUID) continue;
        if (!insideShares) {
            shownOwn.push_back(item.uuid);
            // Only an own file can make Share possible, so a file inside shares does not set
            // fileShown.
            fileShown = fileShown || item.type == quorvel::TableRemoteItemType::FILE;
        } else if (atPeer) {
            shownShares.push_back(item.uuid);
        }
    }
    Strings heldOwn, heldShares;
    for (const auto& item : record.ownElements()) heldOwn.push_back(item.uuid);
    // Shares are matched through their itemuuid field against the row's uuid.
    for (const auto& item : record.shares()) heldShares.push_back(item.itemuuid);
    expect(sorted(shownOwn) == sorted(heldOwn),
           QStringLiteral("own: recorded %1, selected on show %2").arg(joined(heldOwn), joined(shownOwn)));
    expect(sorted(shownShares) == sorted(heldShares),
           QStringLiteral("shares: recorded %1, selected on show %2").arg(joined(heldShares), joined(shownShares)));

    // The rules' own decision from what the tables show, logged in as the
    // window shows it (its look follows the login a turn of the event loop
    // later).
    quorvel::ToolbarRules::Facts facts;
    // Login is read off the button's text rather than the session. A check made just after login
    // or logout thus uses the same state the toolbar was drawn from.
    facts.isAuthenticated = window.tbLoginLogout()->text() == QString::fromStdString(quorvel::localize("Logout"));
    facts.enableFileXfer = !appwise.fileXferInProgress();
    facts.insideShares = insideShares;
    facts.fileSelected = fileShown;
    facts.own = shownOwn.size();
    facts.shares = shownShares.size();
    facts.local = shownLocal.size();
    // The clipboard count comes from the pasteboard, so a Copy of two items changes what the rules
    // allow for Paste.
    facts.clip = appwise.pasteboard().count();
    facts.copyChainRunning = window.copyChainRunning();
    // Each toolbar item the rules decide on is checked against the window's button. A mismatch is
    // reported as the state the button wrongly has: if the rules say enabled but the button is
    // off, the message reads "<item> disabled".
    const quorvel::ToolbarRules::State decided = quorvel::ToolbarRules::decide(facts);
    for (const auto& [item, enabled] : decided.enabled)
        expect(window.toolbarItem(item)->isEnabled() == enabled,
               QStringLiteral("%1 %2").arg(QString::fromLatin1(quorvel::name(item).data()),
                                           enabled ? QStringLiteral("disabled") : QStringLiteral("enabled")));
    // The four Edit menu actions, each paired with the key the rules use for it. at() throws if
    // the rules leave a key out, so the rules must decide every one of them.
    const std::vector<std::pair<QAction*, const char*>> menu = {{delegate.miCut(), quorvel::kCutEnableKey},
                                                                {delegate.miCopy(), quorvel::kCopyEnableKey},
                                                                {delegate.miPaste(), quorvel::kPasteEnableKey},
                                                                {delegate.miDelete(), quorvel::kDeleteEnableKey}};
    for (const auto& [action, key] : menu)
        expect(action->isEnabled() == decided.editMenu.at(key),
               QStringLiteral("Edit menu %1").arg(QString::fromLatin1(key)));

    // The table the view names as holding the selection must have at least one selected row. When
    // it names none, nothing is checked.
    const char* holder = nullptr;
    switch (view.selectedTable()) {
        case SelectedTable::localItems: holder = "localFiles"; break;
        case SelectedTable::remoteItems: holder = "remoteFiles"; break;
        case SelectedTable::jobs: holder = "jobsTable"; break;
        case SelectedTable::none: break;
    }
    if (holder)
        expect(!selectedRows(table(view, holder)).empty(),
               QStringLiteral("no row of %1 holds the selection").arg(QString::fromLatin1(holder)));
    return out;
}

// Creates or truncates the file with one byte. The temporary stream closes at the end of the
// statement, so the file is complete before any listing reads it.
void writeFile(const fs::path& path) { std::ofstream(path) << "x"; }

}  // namespace

class MainWindowSelectionTest : public QObject {
    Q_OBJECT

private slots:
    // Calls standIn() once before the first test row; cleanup() then reuses the same server
    // between rows.
    void initTestCase() { standIn(); }

    // Each row gets a fresh Appwise with its own suite, accepted terms and a presenter that
    // records alerts. installShared makes it what Appwise::shared() returns, which disagreements()
    // reads, so it must be in place before the window is built.
    void init() {
        presenter = std::make_shared<RecordingAlertPresenter>();
        appwise = &Appwise::installShared(makeAppwise(uniqueSuite("selection"), presenter, Terms::accepted));
    }

    // Clears any faults set on the server so that none carry into the next row.
    void cleanup() { standIn().clearFaults(); }

    // Some rows selected, then the rows change: the selected rows that are
    // still on show stay selected (and only they), and everything that reads
    // the selection agrees with the table, right after the change and once
    // it has settled (a listing come, a relist done).
    void whatTheWindowOffersIsWhatTheTablesShow_data() {
        // The change is stored as an int and cast back to Change in the test.
        QTest::addColumn<int>("change");
        QTest::addColumn<Strings>("localAfter");
        QTest::addColumn<Strings>("remoteAfter");
        // The SelectedTable expected to hold the selection once the change has settled, stored as
        // an int.
        QTest::addColumn<int>("holderAfter");
        // Whether "changedFileSelection" is posted: only when the selection
        // changes.
        QTest::addColumn<bool>("announced");
        // Converts both enums to int to match the columns; the name becomes the row's tag in test
        // output.
        const auto row = [](const char* name, Change change, Strings local, Strings remote, SelectedTable holder,
                            bool announced) {
            QTest::newRow(name) << int(change) << local << remote << int(holder) << announced;
        };
        using enum Change;
        using enum SelectedTable;
        row("local: a folder opened by a double click", localFolderOpened, {}, {}, none, true);
        row("local: the path bar's parent", localPathBarParent, {}, {}, none, true);
        // Making a folder adds a row but leaves both selected files selected, so no change of
        // selection is announced.
        row("local: New Local Folder", localNewFolder, {"a.txt", "b.txt"}, {}, localItems, false);
        row("local: a sort", localSort, {"a.txt", "c.txt"}, {}, localItems, false);
        // The new d.txt joins the listing while a.txt stays selected, and this is not announced.
        row("local: a refresh, another file made", localRefresh, {"a.txt"}, {}, localItems, false);
        // The same entries, at their new paths.
        row("local: the folder renamed and followed", localFolderRenamed, {"a.txt"}, {}, localItems, true);
        // Sub is removed while it is shown, so its parent is listed and nothing stays selected.
        row("local: the folder removed, its parent shown", localFolderRemoved, {}, {}, none, true);
        row("local: a selected file removed, another selected stays", localSelectedFileRemoved, {"b.txt"}, {},
            localItems, true);
        row("local: the one selected file removed", localOnlySelectedFileRemoved, {}, {}, none, true);
        row("remote: a folder opened by a double click", remoteFolderOpened, {}, {}, none, true);
        row("remote: the path bar's top", remotePathBar, {}, {}, none, true);
        row("remote: the shares node opened", remoteSharesNode, {}, {}, none, true);
        row("remote: a sort", remoteSort, {}, {"one.txt", "two.txt"}, remoteItems, false);
        row("remote: Copy, whose clipboard change reloads the table", remoteCopy, {}, {"one.txt", "two.txt"},
            remoteItems, false);
        row("remote: a refresh", remoteRefresh, {}, {}, none, true);
        row("remote: a selected item deleted by another client, then listed", remoteItemDeletedElsewhere, {}, {},
            none, true);
        row("remote: a logout", remoteLogout, {}, {}, none, true);
        // Emptying the jobs list clears its selection without any changedFileSelection post.
        row("jobs: the list cleaned up", jobsCleanedUp, {}, {}, none, false);
        row("jobs: another filter", jobsFiltered, {}, {}, none, false);
        // The jobs row stays selected while the local table holds the selection; cleaning up must
        // leave the local selection and its holder as they were.
        row("jobs: cleaned up while the local table holds the selection", jobsCleanedUpWhileLocalHoldsTheSelection,
            {"a.txt"}, {}, localItems, false);
    }
    void whatTheWindowOffersIsWhatTheTablesShow() {
        QFETCH(int, change);
        QFETCH(Strings, localAfter);
        QFETCH(Strings, remoteAfter);
        QFETCH(int, holderAfter);
        QFETCH(bool, announced);
        const auto how = static_cast<Change>(change);

        // On the home folder's volume, where the folder on show is followed
        // wherever it is moved.
        const TestVolume volume(true);
        // The shown folder holds Sub, a.txt, b.txt and c.txt, and Sub holds inner.txt, which the
        // cases below open and remove.
        const fs::path shown = volume.base() / "shown";
        fs::create_directories(shown / "Sub");
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(shown / name);
        writeFile(shown / "Sub" / "inner.txt");
        // Set before the window is built, so the first local listing is this folder.
        appwise->setLocalPath(shown);

        // The owner has Docs with inside.txt, plus one.txt and two.txt. The peer lends lent.txt to
        // the owner, so the shares node lists the peer.
        StandInAccount owner("selection-owner");
        StandInAccount peer("selection-peer");
        const std::string docs = owner.folder("Docs");
        const std::string one = owner.storeFile("one.txt", "the first file\n");
        // Each store call must return a non-empty id, or the rows the cases click would not exist.
        QVERIFY(!owner.file("inside.txt", docs).empty() && !one.empty() &&
                !owner.storeFile("two.txt", "the second file\n").empty());
        const std::string lent = peer.file("lent.txt");
        QVERIFY(peer.grant(lent, owner));

        MainWindow window;
        quorvel::AppDelegate delegate(&window);
        // The delegate owns the Edit menu actions that disagreements() checks, so it finishes
        // launching before the window is shown.
        delegate.applicationDidFinishLaunching();
        // Gives the tables room so that every row clicked has an on-screen rectangle.
        window.resize(1200, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MainViewController& view = *window.viewController();
        QTableView* local = table(view, "localFiles");
        QTableView* remote = table(view, "remoteFiles");
        QTableView* jobs = table(view, "jobsTable");
        auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("mainTabView"));
        QVERIFY(tabs);
        // The toolbar follows login a turn of the event loop later, so the test waits for the
        // button to read Logout before going on.
        QVERIFY(logIn(*appwise, owner));
        QTRY_COMPARE_WITH_TIMEOUT(window.tbLoginLogout()->text(), QString::fromStdString(quorvel::localize("Logout")),
                                  kStandInGuardMs);
        // Asks for the remote listing and waits until one.txt is a row.
        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        QTRY_VERIFY_WITH_TIMEOUT(remoteRow(view, "one.txt") >= 0, kStandInGuardMs);
        // Checks the local listing before anything is selected.
        QCOMPARE(localNames(view), (Strings{"Sub", "a.txt", "b.txt", "c.txt"}));

        // The pane's listings come: counted after the view has taken each.
        int listings = 0;
        QObject counter;
        // Counts only received listings. The QObject passed as context ends the connection when it
        // goes out of scope with the test.
        QObject::connect(&appwise->bridge(quorvel::CommTasks::fastTask),
                         &quorvel::EngineBridge::queryRemoteDirectoryContent, &counter,
                         [&](const quorvel::DirectoryContentEvent& event) {
                             if (event.result == ostrelcomm::tree::kReceived) ++listings;
                         });
        // Logs what disagrees, tagged with the stage, and passes only when nothing does.
        const auto agree = [&](const char* when) {
            const QStringList found = disagreements(window, delegate);
            if (!found.isEmpty())
                qWarning("%s: %s", when, qPrintable(found.join(QStringLiteral("; "))));
            return found.isEmpty();
        };
        // Opens Sub with a double click and waits until inner.txt is its only row.
        const auto enterLocalSub = [&] {
            doubleClickRow(local, localRow(view, "Sub"));
            return QTest::qWaitFor([&] { return localNames(view) == Strings{"inner.txt"}; }, kStandInGuardMs);
        };
        // A download of one.txt done, and what it led to (the file listed in
        // the local table, its hash written back): the jobs list has its row,
        // which is then the only row selected, in the jobs tab.
        const auto selectFinishedDownload = [&] {
            clickRow(remote, remoteRow(view, "one.txt"));
            window.toolbarItem(tbDownload)->trigger();
            const auto idle = [&](quorvel::CommTasks task) { return engineIdle(*appwise->engine(task)); };
            // Waits until the file appears in the local table, the jobs list has a row, and both
            // engines are idle, so nothing changes the rows after the job is selected.
            if (!QTest::qWaitFor(
                    [&] {
                        return localRow(view, "one.txt") >= 0 && !view.jobsViewList().empty() &&
                               idle(quorvel::CommTasks::slowTask) && idle(quorvel::CommTasks::fastTask);
                    },
                    kStandInGuardMs))
                return false;
            // Lets updates already queued by the download land before the selection is made.
            QCoreApplication::processEvents();
            // Clears the remote selection so that the jobs row is the only selection left.
            remote->clearSelection();
            // Index 1 is taken to be the jobs tab; the job row must be visible there to be
            // selected.
            tabs->setCurrentIndex(1);
            jobs->selectRow(0);
            // Succeeds only if the view then names the jobs table as holding the selection.
            return view.selectedTable() == SelectedTable::jobs;
        };

        using enum Change;
        // The rows selected before the change.
        switch (how) {
            case localFolderOpened:
            case localOnlySelectedFileRemoved:
            case localRefresh:
            case localFolderRenamed:
                // One selected file; the change then opens Sub, removes the file, refreshes or
                // renames the folder.
                clickRow(local, localRow(view, "a.txt"));
                break;
            case localPathBarParent:
            case localFolderRemoved:
                // Inside Sub, inner.txt is selected; the change then leaves Sub or removes it.
                QVERIFY(enterLocalSub());
                clickRow(local, localRow(view, "inner.txt"));
                break;
            case localNewFolder:
            case localSelectedFileRemoved:
                clickRow(local, localRow(view, "a.txt"));
                // Two files are selected with Control, so both must survive or vanish together.
                clickRow(local, localRow(view, "b.txt"), Qt::ControlModifier);
                break;
            case localSort:
                clickRow(local, localRow(view, "a.txt"));
                clickRow(local, localRow(view, "c.txt"), Qt::ControlModifier);
                break;
            case remoteFolderOpened:
            case remoteSharesNode:
            case remoteLogout:
                clickRow(remote, remoteRow(view, "one.txt"));
                break;
            case remotePathBar:
                doubleClickRow(remote, remoteRow(view, "Docs"));
                QTRY_COMPARE_WITH_TIMEOUT(remoteNames(view), Strings{"inside.txt"}, kStandInGuardMs);
                clickRow(remote, remoteRow(view, "inside.txt"));
                break;
            case remoteSort:
            case remoteCopy:
            case remoteRefresh:
            case remoteItemDeletedElsewhere:
                clickRow(remote, remoteRow(view, "one.txt"));
                clickRow(remote, remoteRow(view, "two.txt"), Qt::ControlModifier);
                break;
            case jobsCleanedUp:
            case jobsFiltered:
                QVERIFY(selectFinishedDownload());
                break;
            // The job row stays selected in its tab while a.txt in the local table takes over as
            // holder.
            case jobsCleanedUpWhileLocalHoldsTheSelection:
                QVERIFY(selectFinishedDownload());
                tabs->setCurrentIndex(0);
                clickRow(local, localRow(view, "a.txt"));
                QVERIFY(view.selectedTable() == SelectedTable::localItems);
                break;
        }
        // Everything must agree before the change, so a later disagreement comes from the change
        // itself.
        QVERIFY(agree("selected"));
        // Recording starts only now, so posts made while selecting do not count toward announced.
        testsupport::NotificationRecorder announcements(appwise->notifications(),
                                                        {quorvel::kChangedFileSelectionNotification});
        // Snapshot of the listing count: listedAgain holds only for a listing received after the
        // change.
        const int listed = listings;
        const auto listedAgain = [&] { return listings > listed; };

        // The change, and the state it settles in.
        std::function<bool()> settled = [] { return true; };
        switch (how) {
            case localFolderOpened:
                doubleClickRow(local, localRow(view, "Sub"));
                settled = [&] { return localNames(view) == Strings{"inner.txt"}; };
                break;
            case localPathBarParent: {
                PathBar* bar = view.localPathView();
                // The button two from the end is the parent of the last path item. Inside Sub the
                // items end [..., shown, Sub], so this button opens shown.
                QTest::mouseClick(bar->button(static_cast<int>(bar->items().size()) - 2), Qt::LeftButton);
                settled = [&] { return localRow(view, "Sub") >= 0; };
                break;
            }
            case localNewFolder: {
                window.toolbarItem(tbNewLocalDir)->trigger();
                auto* sheet = window.findChild<QDialog*>(QStringLiteral("createLocalDirectory"));
                QVERIFY(sheet);
                sheet->findChild<QLineEdit*>(QStringLiteral("newFolderName"))->setText(QStringLiteral("Made"));
                QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("confirmPushButton")), Qt::LeftButton);
                settled = [&] { return localRow(view, "Made") >= 0; };
                break;
            }
            case localSort:
                // Calls the sort callback directly with the name key and false. The selection must
                // follow the entries to wherever the sort puts their rows.
                view.sortDescriptorsDidChange(local, {"name", false});
                break;
            case localRefresh:
                // The file is written before the refresh is posted, so the relist finds it.
                writeFile(shown / "d.txt");
                appwise->notifications()->post(quorvel::kRefreshLocalFilesListNotification);
                settled = [&] { return localRow(view, "d.txt") >= 0; };
                break;
            case localFolderRenamed:
                // The shown folder is renamed on disk. The settled state needs Appwise's path to
                // follow it and every listed entry to sit under the new path.
                fs::rename(shown, volume.base() / "renamed");
                settled = [&] {
                    const fs::path renamed = volume.base() / "renamed";
                    const auto& rows = view.directoryItems();
                    return appwise->localPath() == renamed && rows &&
                           std::all_of(rows->begin(), rows->end(),
                                       [&](const auto& row) { return row.url.parent_path() == renamed; });
                };
                break;
            case localFolderRemoved:
                // Removes the folder on show; the parent must be shown again with its files.
                fs::remove_all(shown / "Sub");
                settled = [&] { return appwise->localPath() == shown && localRow(view, "a.txt") >= 0; };
                break;
            case localSelectedFileRemoved:
            case localOnlySelectedFileRemoved:
                // For localSelectedFileRemoved b.txt stays selected; for
                // localOnlySelectedFileRemoved nothing is left selected.
                fs::remove(shown / "a.txt");
                settled = [&] { return localRow(view, "a.txt") < 0 && localRow(view, "b.txt") >= 0; };
                break;
            case remoteFolderOpened:
                doubleClickRow(remote, remoteRow(view, "Docs"));
                // The rows alone are not enough: a listing received after the change must have
                // arrived too.
                settled = [&] { return remoteNames(view) == Strings{"inside.txt"} && listedAgain(); };
                break;
            case remotePathBar:
                // Button 0 is the top of the remote path, which lists Docs again.
                QTest::mouseClick(view.remotePathView()->button(0), Qt::LeftButton);
                settled = [&] { return remoteRow(view, "Docs") >= 0 && listedAgain(); };
                break;
            case remoteSharesNode:
                // The shares node's row carries the localized SHARES name; once it is opened, the
                // peer is its only row.
                doubleClickRow(remote, remoteRow(view, quorvel::localize("SHARES")));
                settled = [&] { return remoteNames(view) == Strings{peer.user()}; };
                break;
            case remoteSort:
                view.sortDescriptorsDidChange(remote, {"name", false});
                break;
            case remoteCopy:
                window.toolbarItem(tbCopyItem)->trigger();
                // Both selected items must be on the clipboard; the data row notes that this
                // clipboard change reloads the table.
                QVERIFY(appwise->pasteboard().count() == 2);
                break;
            case remoteRefresh:
                window.toolbarItem(tbRefresh)->trigger();
                settled = [&] { return remoteRow(view, "one.txt") >= 0 && listedAgain(); };
                break;
            case remoteItemDeletedElsewhere:
                // The file is deleted on the server as its owner, outside the client, and a
                // refresh then lists the folder without it.
                QCOMPARE(standIn().items().remove(owner.owner(), one, true),
                         devserver::ItemStore::RemoveOutcome::removed);
                appwise->notifications()->post(quorvel::kActionRefreshNotification);
                settled = [&] {
                    return remoteRow(view, "one.txt") < 0 && remoteRow(view, "two.txt") >= 0 && listedAgain();
                };
                break;
            case remoteLogout:
                window.tbLoginLogout()->trigger();
                // Settled once the button reads Login again and the remote table is empty.
                settled = [&] {
                    return window.tbLoginLogout()->text() == QString::fromStdString(quorvel::localize("Login")) &&
                           view.remoteItemsTableContent().content.empty();
                };
                break;
            case jobsCleanedUp:
                QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("cleanupJobs")), Qt::LeftButton);
                settled = [&] { return view.jobsViewList().empty(); };
                break;
            case jobsFiltered:
                // The finished download is not listed under failed, so this filter empties the
                // jobs list.
                view.jobsToDisplay(int(MainViewController::JobsListItems::failed));
                settled = [&] { return view.jobsViewList().empty(); };
                break;
            case jobsCleanedUpWhileLocalHoldsTheSelection:
                // Called directly rather than through the button, while the local table holds the
                // selection.
                view.cleanupJobs();
                settled = [&] { return view.jobsViewList().empty(); };
                break;
        }
        // The window must agree at once, before any listing or relist has come.
        QVERIFY(agree("right after the change"));
        QVERIFY(QTest::qWaitFor(settled, kStandInGuardMs));
        // Lets updates queued by the last listing run before the final check.
        QCoreApplication::processEvents();
        QVERIFY(agree("settled"));

        // Only whether anything was posted matters, not how many posts there were.
        QCOMPARE(!announcements.all().empty(), announced);
        QCOMPARE(selectedLocalNames(view), localAfter);
        QCOMPARE(selectedRemoteNames(view), remoteAfter);
        // Every change ends with no job row selected.
        QVERIFY(selectedRows(jobs).empty());
        QCOMPARE(int(view.selectedTable()), holderAfter);
    }

private:
    // Kept for the whole row so the Appwise made in init() can record alerts through it.
    std::shared_ptr<RecordingAlertPresenter> presenter;
    // Points at the Appwise installed as shared for the current row, and is replaced in each
    // init().
    Appwise* appwise = nullptr;
};

QTEST_MAIN(MainWindowSelectionTest)
#include "MainWindowSelection_test.moc"
