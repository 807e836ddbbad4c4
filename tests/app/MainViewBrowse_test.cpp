// Browsing in the main view, on the offscreen platform: a logged-in user
// walks the stand-in's tree with double clicks and the path bar (the top,
// a folder, the users who share with the user, one of them's items); the
// observers of listings (only the folder the path names is shown), peers,
// deletions and share removals; the refresh for each place of the remote
// path; what a logout empties and a login leaves; the local path bar and the local double click; select all and the
// full log's button; the observers on the application's center going with
// the view.

#include <QItemSelectionModel>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "RemoteRecords.h"
#include "StandInTestSupport.h"
#include "app/Extensions/Localize.h"
#include "app/local/Directory.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/EngineBridge.h"
#include "app/utils/Pasteboard.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "app/window/PathBar.h"
#include "shares/ShareNotifications.h"
#include "support/ListingOracle.h"
#include "support/NotificationRecorder.h"
#include "tree/TreeNotifications.h"
#include "xfer/XferNotifications.h"

using namespace apptest;
using quorvel::Appwise;
using quorvel::CommTasks;
using quorvel::MainViewController;
using quorvel::PathBar;
using SelectedTable = MainViewController::SelectedTable;
using Strings = std::vector<std::string>;
using Path = std::vector<std::pair<std::string, std::string>>;

Q_DECLARE_METATYPE(Path)
using ListedFolder = std::optional<std::pair<std::string, std::string>>;
Q_DECLARE_METATYPE(ListedFolder)

namespace {

namespace tree = ostrelcomm::tree;
namespace shares = ostrelcomm::shares;

// A listing as the server would send it, read by the library.
tree::DirInfoPayload listingOf(const Strings& names) {
    std::vector<testsupport::ListingOracle::Item> items;
    for (const auto& name : names) {
        testsupport::ListingOracle::Item item;
        item.uuid = "uuid-" + name;
        item.type = "FILE";
        item.metadata = testsupport::metadataText(name);
        items.push_back(item);
    }
    testsupport::ListingOracle oracle;
    const std::string body = oracle.body(std::nullopt, items).dump();
    return ostrelcomm::RemoteDirInfo::create(ostrelcomm::toBytes(body), oracle.passwordKey);
}

// A listing of one folder: its own entry (none for the top as the stand-in
// sends it) of that type and identifier, and one file.
tree::DirInfoPayload listingNaming(const std::optional<std::pair<std::string, std::string>>& folder) {
    std::optional<testsupport::ListingOracle::Item> own;
    if (folder) {
        own.emplace();
        own->type = folder->first;
        own->uuid = folder->second;
        own->metadata = testsupport::metadataText("self");
    }
    testsupport::ListingOracle::Item item;
    item.uuid = "uuid-listed";
    item.metadata = testsupport::metadataText("listed");
    testsupport::ListingOracle oracle;
    const std::string body = oracle.body(own, {item}).dump();
    return ostrelcomm::RemoteDirInfo::create(ostrelcomm::toBytes(body), oracle.passwordKey);
}

quorvel::DirectoryContentEvent listingEvent(const tree::DirInfoPayload& listing, std::optional<std::string> source) {
    quorvel::DirectoryContentEvent event;
    event.result = tree::kReceived;
    event.data = listing;
    event.source = std::move(source);
    event.customData = event.source ? quorvel::CustomDataShape::dictionary : quorvel::CustomDataShape::other;
    return event;
}

template <class Event>
Event wordEvent(const char* word) {
    Event event;
    event.result = word;
    return event;
}

Strings sorted(Strings names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The rows' names, sorted.
Strings namesOf(const MainViewController& view) {
    Strings out;
    for (const auto& row : view.remoteItemsTableContent().content) out.push_back(row.name);
    std::sort(out.begin(), out.end());
    return out;
}

int rowOf(const MainViewController& view, const std::string& uuid) {
    const auto& rows = view.remoteItemsTableContent().content;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.uuid == uuid; });
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

QTableView* table(const MainViewController& view, const char* name) {
    return view.findChild<QTableView*>(QString::fromLatin1(name));
}

// The view in a window of its own, as the user sees it.
bool onScreen(MainViewController& view) {
    view.resize(900, 600);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

void doubleClickRow(QTableView* table, int row) {
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    // A double click is a click first: the row is selected, as the user sees.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

Strings titlesOf(const PathBar& bar) {
    Strings out;
    for (const auto& item : bar.items()) out.push_back(item.title.toStdString());
    return out;
}

Path pathOf(const Appwise& appwise) {
    Path out;
    const auto names = appwise.remotePath().pathComponents();
    for (std::size_t i = 0; i < names.size(); ++i)
        out.emplace_back(names[i], appwise.remotePath().getUUIDFromIndex(static_cast<long long>(i)));
    return out;
}

void setPath(Appwise& appwise, const Path& path) {
    appwise.remotePath().clean();
    for (const auto& [name, uuid] : path) appwise.remotePath().append(name, uuid);
}

std::string sharesName() { return quorvel::localize("SHARES"); }

// "METHOD path header" of each request; the header named (without "x-sb-")
// when the request has it.
Strings requestLines(const std::vector<devserver::RecordedRequest>& requests, const std::string& headerName) {
    Strings out;
    for (const auto& request : requests) {
        std::string line = request.method + " " + request.path;
        const std::string value = header(request, headerName);
        if (!value.empty()) line += " " + value;
        out.push_back(line);
    }
    return out;
}

// The account's requests until the fast engine has run dry, as lines.
Strings requestsUntilIdle(Appwise& appwise, StandInAccount& account, const std::string& headerName) {
    (void)QTest::qWaitFor([&] { return engineIdle(*appwise.engine(CommTasks::fastTask)); }, kStandInGuardMs);
    // The answer's observers run from the event loop.
    QCoreApplication::processEvents();
    return requestLines(account.newRequests(), headerName);
}

void writeFile(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

// How a folder comes to be listed when it cannot be.
enum class Opening { afterDeletion, failingOnce, shownFolderDeleted, anotherScreens };

}  // namespace

class MainViewBrowseTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { standIn(); }

    void init() {
        presenter = std::make_shared<RecordingAlertPresenter>();
        appwise = &Appwise::installShared(makeAppwise(uniqueSuite("browse"), presenter, Terms::accepted));
        local = std::make_unique<TemporaryFolder>();
        QVERIFY(local->isValid());
        appwise->setLocalPath(local->path());
    }

    void cleanup() {
        local.reset();
        standIn().clearFaults();
    }

    // The top, a folder entered by a double click, the top again from the
    // path bar's first item, the users who share with the user, and one of
    // them's items: each place asks once and shows what came.
    void browsingTheStandInTree() {
        StandInAccount owner("browse-owner");
        StandInAccount peer("browse-peer");
        const std::string docs = owner.folder("Docs");
        const std::string inDocs = owner.file("inside.txt", docs);
        owner.file("top.txt");
        const std::string lent = peer.file("lent.txt");
        QVERIFY(!inDocs.empty() && peer.grant(lent, owner));
        QVERIFY(logIn(*appwise, owner));
        MainViewController view;
        QVERIFY(onScreen(view));
        QTableView* remote = table(view, "remoteFiles");
        PathBar* bar = view.remotePathView();
        // Hidden until a listing has come.
        QVERIFY(bar->isHidden());
        owner.newRequests();

        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        QCOMPARE(requestsUntilIdle(*appwise, owner, "item-uuid"), Strings{"GET /dir/list/ root"});
        QTRY_VERIFY(rowOf(view, docs) >= 0);
        QVERIFY(rowOf(view, quorvel::kSharesNodeUUID) >= 0);
        QVERIFY(!bar->isHidden() && bar->isEnabled());
        QCOMPARE(bar->items().size(), std::size_t{1});
        QVERIFY(!bar->items().front().image.isNull());

        doubleClickRow(remote, rowOf(view, docs));
        QCOMPARE(requestsUntilIdle(*appwise, owner, "item-uuid"), Strings{"GET /dir/list/ " + docs});
        QTRY_COMPARE(namesOf(view), Strings{"inside.txt"});
        QCOMPARE(pathOf(*appwise), (Path{{"Docs", docs}}));
        QCOMPARE(bar->items().size(), std::size_t{2});
        QCOMPARE(bar->items().back().title, QStringLiteral("Docs"));

        QTest::mouseClick(bar->button(0), Qt::LeftButton);
        QCOMPARE(requestsUntilIdle(*appwise, owner, "item-uuid"), Strings{"GET /dir/list/ root"});
        QTRY_VERIFY(rowOf(view, quorvel::kSharesNodeUUID) >= 0);
        QVERIFY(pathOf(*appwise).empty());
        QCOMPARE(bar->items().size(), std::size_t{1});

        doubleClickRow(remote, rowOf(view, quorvel::kSharesNodeUUID));
        QCOMPARE(requestsUntilIdle(*appwise, owner, "peer-uuid"), Strings{"GET /shares/getsharingpeers/"});
        QTRY_COMPARE(namesOf(view), Strings{peer.user()});
        QCOMPARE(view.remoteItemsTableContent().content.front().uuid, peer.owner());
        QCOMPARE(pathOf(*appwise), (Path{{sharesName(), quorvel::kSharesNodeUUID}}));

        doubleClickRow(remote, 0);
        QCOMPARE(requestsUntilIdle(*appwise, owner, "peer-uuid"),
                 Strings{"GET /shares/getshareditems/ " + peer.owner()});
        QTRY_COMPARE(namesOf(view), Strings{"lent.txt"});
        QCOMPARE(titlesOf(*bar).size(), std::size_t{3});
        QCOMPARE(titlesOf(*bar).back(), peer.user());
    }

    // A folder whose listing fails leaves the pane on a folder the table
    // shows, never the folder's name over another folder's rows: the path
    // and its bar go back (the bar enabled), and one alert says the folder
    // could not be opened, and why. A folder deleted by another client
    // after it was listed is listed no more: the folder on show is listed
    // again, or the one above it when the folder on show is the one gone. A
    // listing another screen asked for that fails moves nothing and says
    // nothing.
    void aFolderThatCannotBeOpenedLeavesThePaneOnAFolderShown_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("docsListed");
        QTest::addColumn<bool>("topListedAgain");
        QTest::addColumn<QString>("told");
        const QString gone = QString::fromStdString(quorvel::localize("FolderGoneMsg"));
        QTest::newRow("opened after another client deleted it")
            << int(Opening::afterDeletion) << false << true << gone;
        QTest::newRow("its listing fails once")
            << int(Opening::failingOnce) << true << false << QStringLiteral("the stand-in fails this request");
        QTest::newRow("the folder on show deleted, then listed again")
            << int(Opening::shownFolderDeleted) << false << true << gone;
        QTest::newRow("another screen's listing of it fails")
            << int(Opening::anotherScreens) << true << false << QString();
    }
    void aFolderThatCannotBeOpenedLeavesThePaneOnAFolderShown() {
        QFETCH(int, how);
        QFETCH(bool, docsListed);
        QFETCH(bool, topListedAgain);
        QFETCH(QString, told);
        const auto opening = static_cast<Opening>(how);
        StandInAccount owner("browse-gone");
        const std::string docs = owner.folder("Docs");
        QVERIFY(!owner.file("inside.txt", docs).empty() && !owner.file("top.txt").empty());
        QVERIFY(logIn(*appwise, owner));
        MainViewController view;
        QVERIFY(onScreen(view));
        QTableView* remote = table(view, "remoteFiles");
        PathBar* bar = view.remotePathView();
        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(view, docs) >= 0, kStandInGuardMs);
        if (opening == Opening::shownFolderDeleted) {
            doubleClickRow(remote, rowOf(view, docs));
            QTRY_COMPARE_WITH_TIMEOUT(namesOf(view), Strings{"inside.txt"}, kStandInGuardMs);
        }
        if (opening == Opening::failingOnce)
            standIn().setFault("GET", "/dir/list/", failingOnce());
        else
            QCOMPARE(standIn().items().remove(owner.owner(), docs, true), devserver::ItemStore::RemoveOutcome::removed);
        requestsUntilIdle(*appwise, owner, "item-uuid");
        const std::size_t alertsBefore = presenter->shown().size();
        // Connected after the view's own observer, so it runs right after it.
        bool failed = false;
        QObject receiver;
        QObject::connect(&appwise->bridge(CommTasks::fastTask), &quorvel::EngineBridge::queryRemoteDirectoryContent,
                         &receiver, [&](const quorvel::DirectoryContentEvent& event) {
                             if (event.result == tree::kError) failed = true;
                         });

        switch (opening) {
            case Opening::afterDeletion:
            case Opening::failingOnce: doubleClickRow(remote, rowOf(view, docs)); break;
            case Opening::shownFolderDeleted:
                appwise->notifications()->post(quorvel::kActionRefreshNotification);
                break;
            case Opening::anotherScreens:
                appwise->engine(CommTasks::fastTask)->directory_getInfo(docs, std::string(kTestSource));
                break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(failed, kStandInGuardMs);
        if (topListedAgain)
            QTRY_VERIFY_WITH_TIMEOUT(rowOf(view, quorvel::kSharesNodeUUID) >= 0 && rowOf(view, docs) < 0,
                                     kStandInGuardMs);
        Strings expected{"GET /dir/list/ " + docs};
        if (topListedAgain) expected.push_back("GET /dir/list/ root");
        QCOMPARE(requestsUntilIdle(*appwise, owner, "item-uuid"), expected);

        QVERIFY(pathOf(*appwise).empty());
        QVERIFY(!bar->isHidden() && bar->isEnabled());
        QCOMPARE(bar->items().size(), std::size_t{1});
        QVERIFY(rowOf(view, quorvel::kSharesNodeUUID) >= 0);
        QCOMPARE(rowOf(view, docs) >= 0, docsListed);
        const auto alerts = presenter->shown();
        if (told.isEmpty()) {
            QCOMPARE(alerts.size(), alertsBefore);
            return;
        }
        QCOMPARE(alerts.size(), alertsBefore + 1);
        QCOMPARE(alerts.back().messageText, QString::fromStdString(quorvel::localize("FolderNotOpened")).arg("Docs"));
        QCOMPARE(alerts.back().informativeText, told);
        QVERIFY(alerts.back().onMainThread);
    }

    // "actionRefresh" asks for what the path names, and the path at the top
    // is left clean.
    void refreshByPlace_data() {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("top") << Path{} << QStringLiteral("GET /dir/list/ root");
        QTest::newRow("folder") << Path{{"A", "folder-a"}} << QStringLiteral("GET /dir/list/ folder-a");
        QTest::newRow("shares") << Path{{sharesName(), quorvel::kSharesNodeUUID}}
                                << QStringLiteral("GET /shares/getsharingpeers/");
        QTest::newRow("peer") << Path{{sharesName(), quorvel::kSharesNodeUUID}, {"someone", "peer-p"}}
                              << QStringLiteral("GET /shares/getshareditems/ peer-p");
    }
    void refreshByPlace() {
        QFETCH(Path, path);
        QFETCH(QString, expected);
        StandInAccount account("browse-refresh");
        QVERIFY(logIn(*appwise, account));
        MainViewController view;
        // Registered once: a second call adds no second listing.
        view.appRelatedObservers();
        view.observeRefresh();
        setPath(*appwise, path);
        appwise->selectedItems().setOwnElements({ownItem("picked")});
        appwise->selectedItems().setShares({sharedItem("lent", "share")});
        account.newRequests();

        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        QVERIFY(!view.remotePathView()->isEnabled());
        QVERIFY(appwise->selectedItems().ownElements().empty() && appwise->selectedItems().shares().empty());
        QCOMPARE(requestsUntilIdle(*appwise, account, path.size() == 2 ? "peer-uuid" : "item-uuid"),
                 Strings{expected.toStdString()});
        QCOMPARE(pathOf(*appwise), path);
    }

    // Listings of the main view (tagged "mainWindow", or untagged) are shown;
    // one asked for by a sheet leaves the pane as it was.
    void listingsBySource_data() {
        QTest::addColumn<std::optional<std::string>>("source");
        QTest::addColumn<bool>("taken");
        QTest::newRow("main view") << std::optional<std::string>(quorvel::kMainWindowSource) << true;
        QTest::newRow("untagged") << std::optional<std::string>() << true;
        QTest::newRow("rename sheet") << std::optional<std::string>("itemRename") << false;
    }
    void listingsBySource() {
        QFETCH(std::optional<std::string>, source);
        QFETCH(bool, taken);
        MainViewController view;
        auto& fast = appwise->bridge(CommTasks::fastTask);
        emit fast.queryRemoteDirectoryContent(listingEvent(listingOf({"before"}), quorvel::kMainWindowSource));
        QCOMPARE(namesOf(view), sorted({"before", sharesName()}));
        appwise->selectedItems().setOwnElements({ownItem("picked")});
        const auto shown = appwise->remoteDirectoryInfo();

        const auto next = listingOf({"after"});
        emit fast.queryRemoteDirectoryContent(listingEvent(next, source));
        QCOMPARE(namesOf(view), taken ? sorted({"after", sharesName()}) : sorted({"before", sharesName()}));
        QCOMPARE(appwise->remoteDirectoryInfo(), taken ? next : shown);
        QCOMPARE(appwise->selectedItems().ownElements().empty(), taken);
    }

    // Only a listing of the folder the path names reaches the pane; the top
    // is named by no entry or by the root's own.
    void onlyTheFolderOnShowIsShown_data() {
        using Folder = ListedFolder;
        QTest::addColumn<Path>("path");
        QTest::addColumn<Folder>("listed");
        QTest::addColumn<bool>("shown");
        const Path inD{{"D", "folder-d"}};
        const Path shares{{sharesName(), quorvel::kSharesNodeUUID}};
        QTest::newRow("top, no entry") << Path{} << Folder() << true;
        QTest::newRow("top, the root's entry") << Path{} << Folder({"ROOT", "root-item"}) << true;
        QTest::newRow("top, a folder") << Path{} << Folder({"DIRECTORY", "folder-d"}) << false;
        QTest::newRow("in D, D") << inD << Folder({"DIRECTORY", "folder-d"}) << true;
        QTest::newRow("in D, another folder") << inD << Folder({"DIRECTORY", "folder-o"}) << false;
        QTest::newRow("in D, the top") << inD << Folder() << false;
        QTest::newRow("shares node, a folder") << shares << Folder({"DIRECTORY", "folder-d"}) << false;
    }
    void onlyTheFolderOnShowIsShown() {
        using Folder = ListedFolder;
        QFETCH(Path, path);
        QFETCH(Folder, listed);
        QFETCH(bool, shown);
        MainViewController view;
        setPath(*appwise, path);
        appwise->selectedItems().setOwnElements({ownItem("picked")});
        const auto listing = listingNaming(listed);
        QVERIFY(listing);

        emit appwise->bridge(CommTasks::fastTask)
            .queryRemoteDirectoryContent(listingEvent(listing, quorvel::kMainWindowSource));
        QCOMPARE(appwise->remoteDirectoryInfo() == listing, shown);
        QCOMPARE(rowOf(view, "uuid-listed") >= 0, shown);
        QCOMPARE(appwise->selectedItems().ownElements().empty(), shown);
        QCOMPARE(pathOf(*appwise), path);
    }

    // A listing without its folder is logged and changes nothing.
    void unreadableListingIsLogged() {
        MainViewController view;
        auto& fast = appwise->bridge(CommTasks::fastTask);
        LogCapture log;
        auto missing = wordEvent<quorvel::DirectoryContentEvent>(tree::kReceived);
        emit fast.queryRemoteDirectoryContent(missing);
        auto unreadable = missing;
        unreadable.customData = quorvel::CustomDataShape::dictionary;
        unreadable.source = quorvel::kMainWindowSource;
        emit fast.queryRemoteDirectoryContent(unreadable);
        QCOMPARE(log.lines(), (Strings{"newRemoteDirectoryContentAvailable observer: Unable to decode notification data",
                                       "newRemoteDirectoryContentAvailable observer: Unreadable remoteDirInfo"}));
        QVERIFY(!appwise->remoteDirectoryInfo());
        QVERIFY(view.remotePathView()->isHidden());
    }

    // Two deletions set the flag twice and list the folder once, when the
    // queue has run empty; a share removed lists it again through the
    // refresh; a creation lists it only when this view asked for it.
    void editsListTheFolderAgain() {
        StandInAccount account("browse-edits");
        const std::string one = account.file("one.txt");
        const std::string two = account.file("two.txt");
        QVERIFY(logIn(*appwise, account));
        MainViewController view;
        const auto& fast = appwise->engine(CommTasks::fastTask);
        auto& bridge = appwise->bridge(CommTasks::fastTask);
        setPath(*appwise, {{"A", "folder-a"}});
        account.newRequests();

        fast->file_delete(one);
        fast->file_delete(two);
        // The listing comes once both are gone, and only once.
        Strings seen;
        const auto listings = [&] {
            const Strings more = requestLines(account.newRequests(), "item-uuid");
            seen.insert(seen.end(), more.begin(), more.end());
            return std::count(seen.begin(), seen.end(), "GET /dir/list/ folder-a");
        };
        QTRY_VERIFY_WITH_TIMEOUT(listings() == 1, kStandInGuardMs);
        const Strings settled = requestsUntilIdle(*appwise, account, "item-uuid");
        seen.insert(seen.end(), settled.begin(), settled.end());
        QCOMPARE(seen.size(), std::size_t{3});
        QCOMPARE(seen.back(), std::string("GET /dir/list/ folder-a"));
        QVERIFY(!appwise->refreshRemoteContent());
        QCOMPARE(requestsUntilIdle(*appwise, account, "item-uuid"), Strings{});
        QCOMPARE(account.namesIn("root"), Strings{});

        testsupport::NotificationRecorder refreshes(appwise->notifications(), {quorvel::kActionRefreshNotification});
        emit bridge.removeShareTerminated(wordEvent<quorvel::RemoveShareEvent>(shares::kError));
        emit bridge.removeShareTerminated(wordEvent<quorvel::RemoveShareEvent>(shares::kRemoved));
        QCOMPARE(refreshes.all().size(), std::size_t{1});
        QCOMPARE(requestsUntilIdle(*appwise, account, "item-uuid"), Strings{"GET /dir/list/ folder-a"});

        auto created = wordEvent<quorvel::DirectoryCreatedEvent>(tree::kCreated);
        created.data = "new-folder";
        created.customData = quorvel::CustomDataShape::other;
        LogCapture log;
        emit bridge.newRemoteDirectoryCreated(created);
        created.customData = quorvel::CustomDataShape::dictionary;
        created.source = "newRemoteDirectorySheet";
        emit bridge.newRemoteDirectoryCreated(created);
        QCOMPARE(requestsUntilIdle(*appwise, account, "item-uuid"), Strings{});
        QCOMPARE(log.lines(), Strings{"newRemoteDirectoryCreated observer: Unable to decode notification data"});
        created.source = quorvel::kMainWindowSource;
        emit bridge.newRemoteDirectoryCreated(created);
        QCOMPARE(requestsUntilIdle(*appwise, account, "item-uuid"), Strings{"GET /dir/list/ folder-a"});
    }

    // Two peers of one name: the later identifier stays. A peer row whose
    // name has left the list meanwhile is entered by its own identifier.
    void peersByName() {
        MainViewController view;
        setPath(*appwise, {{sharesName(), quorvel::kSharesNodeUUID}});
        auto& bridge = appwise->bridge(CommTasks::fastTask);
        auto answer = wordEvent<quorvel::SharingPeersEvent>(shares::kReceived);
        answer.data = shares::SharingPeersPayload{{"bob", "bob-1"}, {"ann", "ann-1"}, {"bob", "bob-2"}};
        emit bridge.queryForSharingPeers(answer);
        QCOMPARE(view.sharingPeers(), (std::map<std::string, std::string>{{"ann", "ann-1"}, {"bob", "bob-2"}}));
        QCOMPARE(namesOf(view), (Strings{"ann", "bob"}));
        QVERIFY(rowOf(view, "bob-2") == 1);

        // "Started" keeps the list; a failure empties it.
        emit bridge.queryForSharingPeers(wordEvent<quorvel::SharingPeersEvent>(shares::kStarted));
        QCOMPARE(view.sharingPeers().size(), std::size_t{2});
        emit bridge.queryForSharingPeers(wordEvent<quorvel::SharingPeersEvent>(shares::kError));
        QVERIFY(view.sharingPeers().empty());
        QVERIFY(view.remoteItemsTableContent().content.empty());

        emit bridge.queryForSharingPeers(answer);
        view.setSharingPeers({{"ann", "ann-1"}});
        view.remoteTableViewDoubleClick(rowOf(view, "bob-2"));
        QCOMPARE(pathOf(*appwise), (Path{{sharesName(), quorvel::kSharesNodeUUID}, {"bob", "bob-2"}}));
    }

    // A logout empties the path, the rows, the selection, the clipboard and
    // the password; a login leaves the pane as it is.
    void logoutEmptiesLoginKeeps() {
        StandInAccount account("browse-logout");
        const std::string folder = account.folder("Kept");
        QVERIFY(logIn(*appwise, account));
        MainViewController view;
        setPath(*appwise, {{"Kept", folder}});
        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        QTRY_VERIFY(!view.remotePathView()->isHidden());
        view.setSharingPeers({{"bob", "bob-1"}});
        view.setSharedItems({sharedItem("lent", "share")});
        appwise->selectedItems().setShares({sharedItem("lent", "share")});
        appwise->selectedItems().setOwnElements({ownItem("picked")});
        appwise->pasteboard().holdShares({sharedItem("lent", "share")},
                                         quorvel::Pasteboard::OperationType::remoteShareCopy);
        const auto listing = appwise->remoteDirectoryInfo();
        QVERIFY(listing);
        QCOMPARE(requestsUntilIdle(*appwise, account, "item-uuid").back(), "GET /dir/list/ " + folder);

        {
            testsupport::NotificationRecorder logins(appwise->notifications(),
                                                     {quorvel::kAuthenticationStatusChangedNotification});
            QVERIFY(logIn(*appwise, account));
            QVERIFY(logins.waitUntil([](const auto& posted) { return !posted.empty(); }));
        }
        QCoreApplication::processEvents();
        const Strings sinceLogin = requestsUntilIdle(*appwise, account, "item-uuid");
        QVERIFY(std::none_of(sinceLogin.begin(), sinceLogin.end(),
                             [](const auto& line) { return line.rfind("GET /dir/list/", 0) == 0; }));
        QCOMPARE(pathOf(*appwise), (Path{{"Kept", folder}}));
        QCOMPARE(appwise->remoteDirectoryInfo(), listing);
        QCOMPARE(appwise->pasteboard().count(), std::size_t{1});
        QVERIFY(appwise->password());

        appwise->engine(CommTasks::fastTask)->auth_logout();
        QTRY_VERIFY(!appwise->password());
        QVERIFY(pathOf(*appwise).empty());
        QVERIFY(!appwise->remoteDirectoryInfo());
        QVERIFY(view.remoteItemsTableContent().content.empty());
        QVERIFY(view.sharingPeers().empty() && view.sharedItems().empty());
        QVERIFY(appwise->selectedItems().ownElements().empty() && appwise->selectedItems().shares().empty());
        QCOMPARE(appwise->pasteboard().count(), std::size_t{0});
        QVERIFY(appwise->pasteboard().sharesIterator().list().empty());
        QVERIFY(view.remotePathView()->isHidden());
    }

    // The remote path bar: the top with its own image, the folders after
    // it; names shown as they are; drawing it announces no path change; a
    // click on a level the path no longer has is logged and refreshes
    // nothing.
    void remotePathBar() {
        MainViewController view;
        appwise->remotePath().setNotifications(appwise->notifications(), quorvel::kRemotePathChangedNotification);
        setPath(*appwise, {{"<b>Tom & Jerry</b>", "f1"}, {"2024 photos", "f2"}});
        testsupport::NotificationRecorder recorder(
            appwise->notifications(), {quorvel::kRemotePathChangedNotification, quorvel::kActionRefreshNotification});
        view.updateRemotePathView(true);
        QVERIFY(recorder.all().empty());
        PathBar* bar = view.remotePathView();
        QCOMPARE(bar->items().size(), std::size_t{3});
        QCOMPARE(titlesOf(*bar)[1], std::string("<b>Tom & Jerry</b>"));
        QCOMPARE(bar->button(1)->text(), QStringLiteral("<b>Tom && Jerry</b>"));
        QVERIFY(bar->button(1)->toolTip().contains(QStringLiteral("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;")));
        QVERIFY(bar->items()[0].image != bar->items()[1].image);

        // The second level: the path is cut back to it, then listed.
        const PathBar::Item second = bar->items()[1];
        view.setRemotePath(&second);
        QCOMPARE(pathOf(*appwise), (Path{{"<b>Tom & Jerry</b>", "f1"}}));
        QCOMPARE(recorder.names(), (Strings{quorvel::kRemotePathChangedNotification, quorvel::kActionRefreshNotification}));
        recorder.clear();

        LogCapture log;
        const PathBar::Item deeper = bar->items()[2];
        view.setRemotePath(&deeper);
        view.setRemotePath(nullptr);
        PathBar::Item noURL{QStringLiteral("x"), {}, std::nullopt};
        view.setRemotePath(&noURL);
        QCOMPARE(log.lines(), (Strings{"Unable to correctly truncate path!", "No clicked path...", "No URL..."}));
        QVERIFY(recorder.all().empty());

        view.updateRemotePathView(false);
        QVERIFY(bar->isHidden());
    }

    // The local path bar follows the folder on show; a double click enters a
    // folder and the watcher follows; the bar's first item goes to "/".
    void localBrowsing() {
        const auto sub = local->path() / "Sub folder";
        std::filesystem::create_directory(sub);
        writeFile(local->path() / "file.txt");
        MainViewController view;
        QVERIFY(onScreen(view));
        PathBar* bar = view.localPathView();
        QCOMPARE(bar->items().back().title.toStdString(), local->path().filename().string());
        QCOMPARE(*bar->items().back().url, local->path().native());
        QCOMPARE(bar->items().front().title, QStringLiteral("/"));
        QCOMPARE(view.directoryMonitor().url(), std::optional<std::filesystem::path>(local->path()));

        const auto& rows = *view.directoryItems();
        const auto subRow = std::find_if(rows.begin(), rows.end(), [&](const auto& m) { return m.url == sub; });
        QVERIFY(subRow != rows.end());
        doubleClickRow(table(view, "localFiles"), static_cast<int>(subRow - rows.begin()));
        QCOMPARE(appwise->localPath(), sub);
        QCOMPARE(bar->items().back().title, QStringLiteral("Sub folder"));
        QCOMPARE(view.directoryMonitor().url(), std::optional<std::filesystem::path>(sub));
        QVERIFY(view.directoryItems() && view.directoryItems()->empty());

        QTest::mouseClick(bar->button(0), Qt::LeftButton);
        QCOMPARE(appwise->localPath(), std::filesystem::path("/"));
        QCOMPARE(view.directoryMonitor().url(), std::optional<std::filesystem::path>("/"));
    }

    // The folder on show leaves its path under the pane, as another program
    // (a file manager, a shell) moves or removes it. Renamed, or with a
    // folder above it, the pane follows it: the path, its bar, the watcher,
    // and the table, which shows a file added there. Removed or put in the
    // trash, the pane shows the nearest folder on its old path, without an
    // alert. A path with no folder at it, shown or listed again before the
    // watcher has told, is never shown as that folder.
    void theLocalPaneFollowsItsFolder_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed") << "rename";
        QTest::newRow("a folder further up renamed") << "rename above";
        QTest::newRow("moved into the trash") << "trash";
        QTest::newRow("removed") << "remove";
        QTest::newRow("removed, and listed again at once") << "remove and list";
        QTest::newRow("a path with no folder at it") << "missing";
        QTest::newRow("renamed in a folder that can be entered, not read") << "rename where unreadable";
    }
    void theLocalPaneFollowsItsFolder() {
        QFETCH(QString, change);
        namespace fs = std::filesystem;
        if (change == "rename where unreadable" && ::geteuid() == 0) QSKIP("root reads every folder");
        const fs::path base = fs::canonical(local->path());
        const fs::path shown = base / "a" / "b" / "shown";
        fs::create_directories(shown);
        writeFile(shown / "inside.txt");
        // Shown empty, and never watched, in place of the folder above.
        if (change == "rename where unreadable") QVERIFY(::chmod((base / "a" / "b").c_str(), 0311) == 0);
        const fs::path trash = base / "data" / "Trash" / "files";
        fs::create_directories(trash);
        // The trash of a data home of the test's own; a home folder on the
        // test's volume, where the folder on show is held.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QByteArray home = qgetenv("HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((base / "data").string()));
        qputenv("HOME", QByteArray::fromStdString(base.string()));
        const auto restore = qScopeGuard([&] {
            if (dataHome.isNull()) qunsetenv("XDG_DATA_HOME");
            else qputenv("XDG_DATA_HOME", dataHome);
            qputenv("HOME", home);
        });
        appwise->setLocalPath(shown);
        MainViewController view;
        QVERIFY(onScreen(view));
        QCOMPARE(view.directoryMonitor().url(), std::optional(shown));
        QCOMPARE(view.directoryMonitor().holdsFolder(), change != "rename where unreadable");
        const std::size_t alerts = presenter->shown().size();

        fs::path expected = base / "a" / "b";
        if (change == "rename") {
            expected = base / "a" / "b" / "renamed";
            fs::rename(shown, expected);
        } else if (change == "rename above") {
            fs::rename(base / "a", base / "z");
            expected = base / "z" / "b" / "shown";
        } else if (change == "trash") {
            fs::rename(shown, trash / "shown");
        } else if (change == "remove") {
            fs::remove_all(shown);
        } else if (change == "remove and list") {
            fs::remove_all(shown);
            view.relistLocalFolder();
        } else if (change == "rename where unreadable") {
            fs::rename(shown, base / "a" / "b" / "renamed");
            expected = base / "a";
        } else {
            appwise->setLocalPath(base / "missing");
            expected = base;
        }

        QTRY_COMPARE(appwise->localPath(), expected);
        QCOMPARE(view.localPathView()->items().back().title.toStdString(), expected.filename().string());
        QCOMPARE(*view.localPathView()->items().back().url, expected.native());
        QTRY_COMPARE(view.directoryMonitor().url(), std::optional(expected));
        writeFile(expected / "added.txt");
        const auto listed = [&](const fs::path& file) {
            const auto& rows = view.directoryItems();
            return rows && std::any_of(rows->begin(), rows->end(), [&](const auto& m) { return m.url == file; });
        };
        QTRY_VERIFY(listed(expected / "added.txt"));
        QCOMPARE(presenter->shown().size(), alerts);
    }

    // Another program changes the folder on show of 2,000 entries several
    // times over, as one shell command while the window goes on, or with the
    // watcher reading each step before the next: renamed twice, renamed there and back, renamed
    // and removed (its watch then cannot start at the new name). The pane
    // ends where the folder is, with its rows, or, when it is gone, on the
    // folder above; it watches that folder, and a file made there shows. On
    // the home folder's volume, where the folder is held, and on another,
    // where it is followed through its names in the same folder.
    void theLocalPaneFollowsAnySequenceOfChanges_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("readBetween");
        QTest::addColumn<QString>("endsIn");
        QTest::addColumn<bool>("held");
        for (const bool held : {true, false}) {
            for (const bool readBetween : {false, true}) {
                const auto row = [&](const char* what, const QStringList& steps, const char* endsIn) {
                    QTest::addRow("%s%s, %s", what, readBetween ? ", read between the steps" : "",
                                  held ? "held" : "on another volume")
                        << steps << readBetween << endsIn << held;
                };
                row("renamed twice", {"mv a b", "mv b c"}, "c");
                row("renamed there and back", {"mv a b", "mv b c", "mv c a"}, "a");
                row("renamed and removed", {"mv a a.old", "rm -rf a.old"}, "");
            }
            const auto once = [&](const char* what, const char* command, const char* endsIn) {
                QTest::addRow("%s, %s", what, held ? "held" : "on another volume")
                    << QStringList{command} << false << endsIn << held;
            };
            // The pane's own watch comes and goes while the folder moves.
            once("renamed back and forth a hundred times, then once more",
                 "for n in $(seq 100); do mv a b; mv b a; done; mv a c", "c");
        }
    }
    void theLocalPaneFollowsAnySequenceOfChanges() {
        QFETCH(QStringList, steps);
        QFETCH(bool, readBetween);
        QFETCH(QString, endsIn);
        QFETCH(bool, held);
        namespace fs = std::filesystem;
        const TestVolume volume(held);
        if (volume.base().empty()) QSKIP("no /dev/shm here");
        const fs::path above = volume.base() / "p";
        fs::create_directories(above / "a");
        for (int n = 0; n < 2000; ++n) writeFile(above / "a" / ("file-" + std::to_string(n) + ".txt"));
        appwise->setLocalPath(above / "a");
        MainViewController view;
        QVERIFY(onScreen(view));
        QCOMPARE(view.directoryItems()->size(), std::size_t{2000});
        QCOMPARE(view.directoryMonitor().holdsFolder(), held);
        const std::size_t alerts = presenter->shown().size();

        // Run by a shell while the window goes on: the watcher reads what it
        // can, and the window lists what it is told, as the steps come.
        const auto run = [&](const QString& command) {
            QProcess shell;
            shell.setWorkingDirectory(QString::fromStdString(above.string()));
            shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
            return QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, kStandInGuardMs) &&
                   shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
        };
        if (!readBetween) QVERIFY(run(steps.join(QStringLiteral(" && "))));
        for (const QString& step : readBetween ? steps : QStringList()) {
            const std::uint64_t read = view.directoryMonitor().eventsRead();
            QVERIFY(run(step));
            QTRY_VERIFY(view.directoryMonitor().eventsRead() > read);
        }

        const fs::path expected = endsIn.isEmpty() ? above : above / endsIn.toStdString();
        QTRY_VERIFY(!view.directoryMonitor().untold());
        const auto rowsAre = [&](const fs::path& folder) {
            const auto& rows = view.directoryItems();
            std::vector<fs::path> shown;
            if (rows)
                for (const auto& row : *rows) shown.push_back(row.url);
            std::vector<fs::path> listed;
            for (const auto& entry : quorvel::Directory(folder).files) listed.push_back(entry.url);
            std::sort(shown.begin(), shown.end());
            std::sort(listed.begin(), listed.end());
            return shown == listed;
        };
        QTRY_COMPARE(appwise->localPath(), expected);
        QTRY_VERIFY(rowsAre(expected));
        QCOMPARE(*view.localPathView()->items().back().url, expected.native());
        QCOMPARE(view.directoryMonitor().url(), std::optional(expected));
        QVERIFY(view.directoryMonitor().monitoredDirectoryFileDescriptor() >= 0);
        writeFile(expected / "made afterwards.txt");
        QTRY_VERIFY(rowsAre(expected));
        QCOMPARE(appwise->localPath(), expected);
        QCOMPARE(presenter->shown().size(), alerts);
    }

    // The folder on show renamed by another program while the user has rows
    // selected: the table is not reset, the selection and the current row
    // stay on their entries, and the entries' paths, in the rows and in what
    // the toolbar's actions read (Appwise's selection), are those of the new
    // name, before and after the folder is listed again there.
    void aRenamedFolderKeepsItsRowsAndSelection_data() {
        QTest::addColumn<bool>("heldElsewhere");
        QTest::newRow("the rows held by the table alone") << false;
        // As a listing on the worker holds them while it compares with them:
        // they are never changed then.
        QTest::newRow("the rows held elsewhere too") << true;
    }
    void aRenamedFolderKeepsItsRowsAndSelection() {
        QFETCH(bool, heldElsewhere);
        namespace fs = std::filesystem;
        const TestVolume volume(true);
        const fs::path folder = volume.base() / "shown", renamed = volume.base() / "renamed";
        fs::create_directory(folder);
        for (int n = 0; n < 50; ++n) writeFile(folder / ("file-" + std::to_string(100 + n) + ".txt"));
        appwise->setLocalPath(folder);
        MainViewController view;
        QVERIFY(onScreen(view));
        QTableView* localTable = table(view, "localFiles");
        QItemSelectionModel* selection = localTable->selectionModel();
        const QAbstractItemModel* model = localTable->model();
        selection->setCurrentIndex(model->index(10, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->select(QItemSelection(model->index(10, 0), model->index(12, model->columnCount() - 1)),
                          QItemSelectionModel::Select);
        const auto namesOfSelection = [&] {
            Strings names;
            for (const QModelIndex& index : selection->selectedRows())
                names.push_back((*view.directoryItems())[static_cast<std::size_t>(index.row())].url.filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const Strings selected = namesOfSelection();
        QCOMPARE(selected.size(), std::size_t{3});
        QCOMPARE(appwise->selectedItems().localFiles().size(), std::size_t{3});
        const std::string current = (*view.directoryItems())[10].url.filename().string();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        quorvel::DirectoryLister::Rows elsewhere;
        if (heldElsewhere) elsewhere = view.directoryItems();

        fs::rename(folder, renamed);

        const auto allUnder = [&](const std::vector<quorvel::Metadata>& entries) {
            return std::all_of(entries.begin(), entries.end(),
                               [&](const auto& entry) { return entry.url.parent_path() == renamed; });
        };
        QTRY_COMPARE(appwise->localPath(), renamed);
        if (elsewhere) {
            QVERIFY(elsewhere != view.directoryItems());
            QVERIFY(std::all_of(elsewhere->begin(), elsewhere->end(),
                                [&](const auto& entry) { return entry.url.parent_path() == folder; }));
        }
        for (const bool relisted : {false, true}) {
            // The listing taken again there says the same.
            if (relisted) writeFile(renamed / "file-999.txt");
            if (relisted) QTRY_COMPARE(view.directoryItems()->size(), std::size_t{51});
            QCOMPARE(view.directoryItems()->size(), std::size_t(relisted ? 51u : 50u));
            QVERIFY(allUnder(*view.directoryItems()));
            QVERIFY(allUnder(view.localFiles()->files));
            QVERIFY(allUnder(appwise->selectedItems().localFiles()));
            QCOMPARE(appwise->selectedItems().localFiles().size(), std::size_t{3});
            QCOMPARE(namesOfSelection(), selected);
            QCOMPARE((*view.directoryItems())[static_cast<std::size_t>(localTable->currentIndex().row())]
                         .url.filename()
                         .string(),
                     current);
            QCOMPARE(resets.count(), 0);
        }
    }

    // A file of the folder on show written again in place, or touched: its
    // row follows, as for a file created there.
    void aFileChangedInPlaceShowsItsNewSizeAndDate() {
        const auto file = local->path() / "growing.log";
        writeFile(file);
        const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, file.c_str(), longAgo, 0) == 0);
        MainViewController view;
        const auto row = [&]() -> std::optional<quorvel::Metadata> {
            if (!view.directoryItems()) return std::nullopt;
            for (const auto& item : *view.directoryItems())
                if (item.url == file) return item;
            return std::nullopt;
        };
        QVERIFY(row() && row()->size == 1);

        std::ofstream(file, std::ios::app) << std::string(999, 'y');
        QTRY_COMPARE(row()->size, std::int64_t{1000});

        const timespec later[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, file.c_str(), later, 0) == 0);
        QTRY_VERIFY(row()->date == std::chrono::sys_seconds(std::chrono::seconds(1'500'000'000)));
    }

    // The folder on show changes under the user's selection, and is listed
    // again: the table is told how its rows moved, went or came, not reset,
    // so the selected entries stay selected, the current row stays on its
    // entry, the scroll position stays, and the anchor of a shift-click stays
    // on the entry first clicked (a later shift-click selects from there).
    // The rows end as a fresh listing of the folder orders them.
    void aRelistKeepsTheTablesPlaceWithoutAReset_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("byDate");
        QTest::newRow("a file below written again") << "rewrite below" << false;
        QTest::newRow("files created above") << "create above" << false;
        QTest::newRow("a file above removed") << "remove above" << false;
        QTest::newRow("a selected file removed") << "remove selected" << false;
        QTest::newRow("a file moved to the top by its new date") << "rewrite below" << true;
        QTest::newRow("files removed and created all over") << "scatter" << false;
    }
    void aRelistKeepsTheTablesPlaceWithoutAReset() {
        QFETCH(QString, change);
        QFETCH(bool, byDate);
        const auto fileNamed = [&](int n) {
            char name[32];
            std::snprintf(name, sizeof name, "file-%03d.txt", n);
            return local->path() / name;
        };
        // Each file a second older than the next, so that a sort by date is
        // the sort by name.
        for (int n = 0; n < 200; ++n) {
            writeFile(fileNamed(n));
            const timespec date[2] = {{1'000'000'000 + n, 0}, {1'000'000'000 + n, 0}};
            QVERIFY(::utimensat(AT_FDCWD, fileNamed(n).c_str(), date, 0) == 0);
        }
        MainViewController view;
        QVERIFY(onScreen(view));
        QTableView* localTable = table(view, "localFiles");
        if (byDate) view.sortDescriptorsDidChange(localTable, {"date", false});
        const auto rowOfEntry = [&](const std::filesystem::path& path) {
            const auto& rows = *view.directoryItems();
            const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& m) { return m.url == path; });
            return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
        };
        // False for a row out of sight, which is not clicked.
        const auto clickEntry = [&](const std::filesystem::path& path, Qt::KeyboardModifiers modifiers) {
            const QRect rect = localTable->visualRect(localTable->model()->index(rowOfEntry(path), 0));
            if (!localTable->viewport()->rect().contains(rect.center())) return false;
            QTest::mouseClick(localTable->viewport(), Qt::LeftButton, modifiers, rect.center());
            return true;
        };
        const auto selectedEntries = [&] {
            std::vector<std::filesystem::path> paths;
            for (const QModelIndex& index : localTable->selectionModel()->selectedRows())
                paths.push_back((*view.directoryItems())[static_cast<std::size_t>(index.row())].url);
            std::sort(paths.begin(), paths.end());
            return paths;
        };
        // What the rows show, in order.
        const auto rowFacts = [](const std::vector<quorvel::Metadata>& rows) {
            Strings facts;
            for (const auto& row : rows)
                facts.push_back(row.name + " " + std::to_string(row.size) + " " +
                                std::to_string(row.date.time_since_epoch().count()));
            return facts;
        };
        // A few rows selected from the anchor by a shift-click, well down the
        // table.
        const int top = std::min(rowOfEntry(fileNamed(100)), rowOfEntry(fileNamed(104))) - 5;
        localTable->scrollTo(localTable->model()->index(top, 0), QAbstractItemView::PositionAtTop);
        QVERIFY(clickEntry(fileNamed(100), Qt::NoModifier));
        QVERIFY(clickEntry(fileNamed(104), Qt::ShiftModifier));
        std::vector<std::filesystem::path> selected;
        for (int n = 100; n <= 104; ++n) selected.push_back(fileNamed(n));
        QCOMPARE(selectedEntries(), selected);
        const int scrolled = localTable->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        QSignalSpy resets(localTable->model(), &QAbstractItemModel::modelReset);

        if (change == "rewrite below") std::ofstream(fileNamed(150), std::ios::app) << "more";
        if (change == "create above")
            for (const char* name : {"a new one.txt", "another new one.txt"}) writeFile(local->path() / name);
        if (change == "remove above") std::filesystem::remove(fileNamed(10));
        if (change == "remove selected") {
            std::filesystem::remove(fileNamed(102));
            selected.erase(selected.begin() + 2);
        }
        if (change == "scatter") {
            for (int n = 0; n < 100; n += 2) std::filesystem::remove(fileNamed(n));
            for (int n = 0; n < 30; ++n) writeFile(local->path() / ("file-" + std::to_string(100 + n * 3) + "b.txt"));
        }
        const auto listed = [&] {
            const quorvel::Directory fresh(local->path());
            return rowFacts(fresh.contentsOrderedBy(view.localSortKey(), view.localSortAscending()));
        };
        QTRY_COMPARE(rowFacts(*view.directoryItems()), listed());

        const QModelIndex current = localTable->currentIndex();
        QVERIFY(current.isValid());
        QCOMPARE((*view.directoryItems())[static_cast<std::size_t>(current.row())].url, fileNamed(104));
        QCOMPARE(selectedEntries(), selected);
        QCOMPARE(localTable->verticalScrollBar()->value(), scrolled);
        QCOMPARE(resets.count(), 0);
        if (change == "rewrite below" && byDate) QCOMPARE(rowOfEntry(fileNamed(150)), 0);
        // The anchor is still the entry first clicked.
        localTable->scrollTo(localTable->model()->index(rowOfEntry(fileNamed(106)), 0));
        QVERIFY(clickEntry(fileNamed(106), Qt::ShiftModifier));
        const int from = std::min(rowOfEntry(fileNamed(100)), rowOfEntry(fileNamed(106)));
        const int to = std::max(rowOfEntry(fileNamed(100)), rowOfEntry(fileNamed(106)));
        std::vector<std::filesystem::path> range;
        for (int row = from; row <= to; ++row) range.push_back((*view.directoryItems())[static_cast<std::size_t>(row)].url);
        std::sort(range.begin(), range.end());
        const auto extended = selectedEntries();
        // The shift key let go: the application keeps the modifiers of the
        // last input event, which the next test's selections would follow.
        QVERIFY(clickEntry(fileNamed(106), Qt::NoModifier));
        QCOMPARE(extended, range);
    }

    // A double click on a local file uploads the whole local selection into
    // the remote folder on show, not only the file clicked.
    void aLocalFileDoubleClickedUploadsTheSelection() {
        StandInAccount account("browse-upload");
        QVERIFY(logIn(*appwise, account));
        for (const char* name : {"first.txt", "second.txt", "left.txt"}) writeFile(local->path() / name);
        MainViewController view;
        QVERIFY(onScreen(view));
        QTableView* localTable = table(view, "localFiles");
        const auto rowNamed = [&](const std::string& name) {
            const auto& rows = *view.directoryItems();
            const auto found = std::find_if(rows.begin(), rows.end(),
                                            [&](const auto& m) { return m.url.filename() == name; });
            return static_cast<int>(found - rows.begin());
        };
        localTable->selectRow(rowNamed("first.txt"));
        const QRect second = localTable->visualRect(localTable->model()->index(rowNamed("second.txt"), 0));
        QTest::mouseClick(localTable->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
        QTest::mouseDClick(localTable->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
        QVERIFY(appwise->fileXferInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(!appwise->fileXferInProgress(), kStandInGuardMs);
        QCOMPARE(account.namesIn("root"), (Strings{"first.txt", "second.txt"}));
        QCOMPARE(appwise->localPath(), local->path());
    }

    // "selectAll" selects every row of the table that holds the selection,
    // and nothing without one.
    void selectAll_data() {
        QTest::addColumn<QString>("tableName");
        QTest::newRow("local") << QStringLiteral("localFiles");
        QTest::newRow("remote") << QStringLiteral("remoteFiles");
        QTest::newRow("none") << QString();
    }
    void selectAll() {
        QFETCH(QString, tableName);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(local->path() / name);
        MainViewController view;
        QVERIFY(onScreen(view));
        emit appwise->bridge(CommTasks::fastTask)
            .queryRemoteDirectoryContent(listingEvent(listingOf({"x", "y"}), quorvel::kMainWindowSource));
        QTableView* localTable = table(view, "localFiles");
        QTableView* remoteTable = table(view, "remoteFiles");
        if (!tableName.isEmpty()) {
            QTableView* chosen = tableName == "localFiles" ? localTable : remoteTable;
            chosen->selectRow(1);
        }
        appwise->notifications()->post(quorvel::kSelectAllNotification);
        const auto selected = [](QTableView* t) { return t->selectionModel()->selectedRows().size(); };
        if (tableName == "localFiles") {
            QCOMPARE(selected(localTable), 3);
            QCOMPARE(appwise->selectedItems().localFiles().size(), std::size_t{3});
            QCOMPARE(selected(remoteTable), 0);
        } else if (tableName == "remoteFiles") {
            QCOMPARE(selected(remoteTable), 3);
            QCOMPARE(appwise->selectedItems().ownElements().size(), std::size_t{2});
            QCOMPARE(selected(localTable), 0);
        } else {
            QCOMPARE(selected(localTable) + selected(remoteTable), 0);
        }
    }

    // The jobs view's button shows only with the full log.
    void viewTypeButtonFollowsTheFullLog() {
        MainViewController view;
        auto* button = view.findChild<QPushButton*>(QStringLiteral("viewTypeBtn"));
        for (const bool full : {true, false, true}) {
            auto setup = appwise->setup();
            setup.showFullLog = full;
            appwise->setSetup(setup);
            appwise->notifications()->post(quorvel::kShowFullLogChangedNotification);
            QCOMPARE(!button->isHidden(), full);
        }
    }

    // The terms are asked for each time the view appears until accepted.
    void termsAskedOnAppearance() {
        testsupport::NotificationRecorder recorder(appwise->notifications(), {quorvel::kShowTOSSheetNotification});
        {
            MainViewController view;
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QVERIFY(recorder.all().empty());
        }
        appwise->setGcAccepted(false);
        MainViewController view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(recorder.all().size(), std::size_t{1});
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("sendingFileInfo"))->isHidden());
    }

    // The application's center outlives every view: each observer a view
    // put there is gone with the view, whichever way it was registered.
    void theViewsObserversGoWithIt() {
        const auto& center = appwise->notifications();
        const char* const names[] = {
            quorvel::kShowFullLogChangedNotification,        quorvel::kRefreshLocalFilesListNotification,
            quorvel::kAuthenticationStatusChangedNotification, quorvel::kActionRefreshNotification,
            quorvel::kActionReceiveFileFromRemoteNotification, quorvel::kActionSendFileToRemoteNotification,
            quorvel::kPasteboardChangedNotification,         quorvel::kSelectAllNotification,
            ostrelcomm::xfer::kMultipleLocalFileSendNotification,
        };
        std::vector<std::size_t> before;
        for (const char* name : names) before.push_back(center->observerCount(name));
        {
            MainViewController view;
            for (std::size_t i = 0; i < std::size(names); ++i)
                QVERIFY2(center->observerCount(names[i]) > before[i], names[i]);
        }
        for (std::size_t i = 0; i < std::size(names); ++i) QCOMPARE(center->observerCount(names[i]), before[i]);
    }

private:
    Appwise* appwise = nullptr;
    std::shared_ptr<RecordingAlertPresenter> presenter;
    std::unique_ptr<TemporaryFolder> local;
};

QTEST_MAIN(MainViewBrowseTest)
#include "MainViewBrowse_test.moc"
