// The main window's toolbar on the offscreen platform: the logged-out look
// after load (the Edit menu too), the items following the login, the
// selection, the remote folder, the clipboard and the upload state; each
// item doing its one thing; sheets opened window-modal once per trigger, an
// unregistered one not at all; the Edit menu's commands reaching the edits.

#include <QAction>
#include <QDialog>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "RemoteRecords.h"
#include "StandInTestSupport.h"
#include "app/AppDelegate.h"
#include "app/Extensions/Image.h"
#include "app/Extensions/Localize.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/Pasteboard.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "app/window/MainWindow.h"
#include "app/window/SceneFactory.h"
#include "support/ListingOracle.h"
#include "support/NotificationRecorder.h"
#include "tree/RemoteDirInfo.h"
#include "tree/RemoteItemType.h"

using namespace apptest;
using quorvel::Appwise;
using quorvel::MainWindow;
using quorvel::SceneFactory;
using quorvel::ToolbarItem;

namespace {

using enum ToolbarItem;

// The items enabled now, by name.
std::vector<std::string> enabledItems(const MainWindow& window) {
    // Walks kToolbarItems in its declared order, so the result can be compared directly with
    // names(), which uses that same order.
    std::vector<std::string> out;
    for (const ToolbarItem item : quorvel::kToolbarItems)
        if (window.toolbarItem(item)->isEnabled()) out.emplace_back(quorvel::name(item));
    return out;
}

// Orders the given items as kToolbarItems orders them, not as they are listed, so a test may list
// items in any order and still compare equal with enabledItems.
std::vector<std::string> names(std::initializer_list<ToolbarItem> items) {
    std::vector<std::string> out;
    for (const ToolbarItem item : quorvel::kToolbarItems)
        for (const ToolbarItem listed : items)
            if (item == listed) out.emplace_back(quorvel::name(item));
    return out;
}

// The Edit menu items enabled now: "cut copy paste delete selectAll" order.
std::string editMenu(const quorvel::AppDelegate& delegate) {
    // Each of the five actions adds one character, '+' when enabled and '-' when not. For example,
    // cut, copy, delete and select all enabled with paste disabled gives "++-++".
    std::string out;
    for (QAction* item : {delegate.miCut(), delegate.miCopy(), delegate.miPaste(), delegate.miDelete(),
                          delegate.miSelectAll()})
        out += item->isEnabled() ? '+' : '-';
    return out;
}

// The Login item shows the named image.
bool showsImage(const MainWindow& window, const char* name) {
    // The expected picture is the named image tinted with the window's button text colour. The
    // shown icon is rendered at that same size so that the two can be compared pixel by pixel.
    const QImage expected = quorvel::tintedImage(quorvel::namedImage(QString::fromLatin1(name)),
                                                 window.palette().color(QPalette::ButtonText));
    const QImage shown = window.tbLoginLogout()->icon().pixmap(expected.size()).toImage();
    // Both images are converted to ARGB32 so that a difference in pixel format alone cannot make
    // equal pictures compare unequal.
    return shown.convertToFormat(QImage::Format_ARGB32) == expected.convertToFormat(QImage::Format_ARGB32);
}

// Converts the localized text to QString, so it compares directly with QAction texts.
QString localized(const char* key) { return QString::fromStdString(quorvel::localize(key)); }

int countOf(const testsupport::NotificationRecorder& recorder, const char* name) {
    int n = 0;
    // Each recorded posting whose name matches adds one, because the bool comparison converts to 0
    // or 1.
    for (const auto& posted : recorder.all()) n += posted.name == name;
    return n;
}

// The user's own file "f" listed in the remote table, and selected there.
void selectListedFile(const MainWindow& window, Appwise& appwise) {
    // Builds a listing body from the oracle with one item whose uuid is "f". It is installed as
    // the remote directory info, decoded with the oracle's password key.
    testsupport::ListingOracle::Item item;
    item.uuid = "f";
    item.metadata = testsupport::metadataText("f");
    testsupport::ListingOracle oracle;
    const std::string body = oracle.body(std::nullopt, {item}).dump();
    appwise.setRemoteDirectoryInfo(ostrelcomm::RemoteDirInfo::create(ostrelcomm::toBytes(body), oracle.passwordKey));
    // Reloading makes the table content below reflect the installed listing before the row is
    // searched.
    window.viewController()->reloadRemoteFileList();
    const auto& rows = window.viewController()->remoteItemsTableContent().content;
    // The row is located by uuid rather than assumed, since the table's order is the view
    // controller's.
    const auto found = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.uuid == "f"; });
    // Selecting the row in the "remoteFiles" view is what fills the selected items; callers then
    // expect exactly one own element.
    window.viewController()->findChild<QTableView*>(QStringLiteral("remoteFiles"))
        ->selectRow(static_cast<int>(found - rows.begin()));
}

// A trigger of a sheet: an application notification, or a toolbar item.
struct SceneTrigger {
    // A data row sets one of the two: a non-null notification is posted, otherwise the toolbar
    // item is triggered.
    const char* notification = nullptr;
    std::optional<ToolbarItem> item;
};

}  // namespace

// Lets SceneTrigger serve as a QTest data column type read back with QFETCH.
Q_DECLARE_METATYPE(SceneTrigger)

class MainWindowToolbarTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the whole test case, before any test function.
    void initTestCase() { standIn(); }

    // Runs before each test function, so each one starts with a new recording presenter and a
    // newly installed shared Appwise built on it.
    void init() {
        presenter = std::make_shared<RecordingAlertPresenter>();
        appwise = &Appwise::installShared(makeAppwise(uniqueSuite("toolbar"), presenter));
    }

    // A first window with a launched delegate gets a selection, and its Edit menu is forced on. A
    // second window is then made, and the checks show that loading it ignores that state.
    void theWindowLoadsLoggedOut() {
        MainWindow first;
        quorvel::AppDelegate delegate(&first);
        delegate.applicationDidFinishLaunching();
        // A selection changes nothing of the look at load.
        appwise->selectedItems().setOwnElements({ownItem("f", ostrelcomm::RemoteItemType::FILE)});
        for (QAction* item : {delegate.miCut(), delegate.miCopy(), delegate.miPaste(), delegate.miDelete(),
                              delegate.miSelectAll()})
            item->setEnabled(true);

        MainWindow window;

        // Logged out, only Login/Logout and the new local folder item are enabled.
        QCOMPARE(enabledItems(window), names({tbLoginLogout, tbNewLocalDir}));
        QCOMPARE(window.tbLoginLogout()->text(), localized("Login"));
        // Logged out, the item reads "Login" but shows the "btn-logout" image; logged in, the
        // pairing is reversed below.
        QVERIFY(showsImage(window, "btn-logout"));
        QVERIFY(!showsImage(window, "btn-login"));
        // Although all five were enabled above, loading the second window leaves every Edit menu
        // item disabled.
        QCOMPARE(editMenu(delegate), std::string("-----"));
        // Each item's object name equals its name, so it can be found by that name.
        for (const ToolbarItem item : quorvel::kToolbarItems)
            QCOMPARE(window.toolbarItem(item)->objectName().toStdString(), std::string(quorvel::name(item)));
    }

    // Logged in, the items follow the selection, the remote folder, the
    // clipboard and the upload state; logged out again, only Login.
    void theItemsFollowTheStateOfTheWindow() {
        // The account's folder and file are made before login; the returned strings are their
        // uuids, matched against row uuids below.
        StandInAccount account("toolbar-follow");
        const std::string folder = account.folder("d");
        const std::string file = account.file("f");
        MainWindow window;
        quorvel::AppDelegate delegate(&window);
        delegate.applicationDidFinishLaunching();
        QVERIFY(logIn(*appwise, account));

        // The login reaches the window asynchronously, so the text is polled up to
        // kStandInGuardMs.
        QTRY_COMPARE_WITH_TIMEOUT(window.tbLoginLogout()->text(), localized("Logout"), kStandInGuardMs);
        QVERIFY(showsImage(window, "btn-login"));
        // Right after login, with nothing selected, these five items are enabled.
        QCOMPARE(enabledItems(window),
                 names({tbRefresh, tbNewRemoteDirectory, tbAccountInformations, tbLoginLogout, tbNewLocalDir}));

        // The user's folder and file on show, selected in the remote table.
        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        // The table is looked up by object name because the test reaches the view through its
        // children.
        auto* remote = window.viewController()->findChild<QTableView*>(QStringLiteral("remoteFiles"));
        // A reference, so rowOf keeps seeing the table content as the refresh fills it.
        const auto& rows = window.viewController()->remoteItemsTableContent().content;
        const auto rowOf = [&](const std::string& uuid) {
            const auto found =
                std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.uuid == uuid; });
            // Returns -1 while the uuid is not yet listed, which the wait below relies on.
            return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(folder) >= 0 && rowOf(file) >= 0, kStandInGuardMs);
        // Selects every column of each named row and replaces any previous selection with it.
        const auto select = [&](std::initializer_list<std::string> uuids) {
            QItemSelection selection;
            for (const auto& uuid : uuids)
                selection.select(remote->model()->index(rowOf(uuid), 0),
                                 remote->model()->index(rowOf(uuid), remote->model()->columnCount() - 1));
            remote->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        };
        auto& selected = appwise->selectedItems();
        // A folder alone gives one own element yet leaves Share disabled.
        select({folder});
        QCOMPARE(selected.ownElements().size(), std::size_t{1});
        QVERIFY(!window.toolbarItem(tbShare)->isEnabled());
        // Folder and file together enable the items below; Upload and Paste stay off, with no
        // local file selected and nothing copied yet.
        select({folder, file});
        QCOMPARE(enabledItems(window),
                 names({tbShare, tbRefresh, tbNewRemoteDirectory, tbDownload, tbRemoteItemInfo, tbRenameItem,
                        tbCopyItem, tbCutItem, tbDeleteItem, tbAccountInformations, tbLoginLogout, tbNewLocalDir}));
        // Select All too: the remote table holds the selection.
        QCOMPARE(editMenu(delegate), std::string("++-++"));

        // Copying fills the clipboard, which enables Paste both in the toolbar and in the Edit
        // menu.
        window.toolbarItem(tbCopyItem)->trigger();
        QVERIFY(window.toolbarItem(tbPasteItem)->isEnabled());
        QCOMPARE(editMenu(delegate), std::string("+++++"));

        // Inside the shares node: no new folder and no paste.
        appwise->remotePath().append("Shared with me", quorvel::kSharesNodeUUID);
        // The window picks up the path change with no notification posted here; clean() brings
        // both items back.
        QVERIFY(!window.toolbarItem(tbNewRemoteDirectory)->isEnabled());
        QVERIFY(!window.toolbarItem(tbPasteItem)->isEnabled());
        appwise->remotePath().clean();
        QVERIFY(window.toolbarItem(tbNewRemoteDirectory)->isEnabled());
        QVERIFY(window.toolbarItem(tbPasteItem)->isEnabled());

        // An upload running: no download, upload or paste, also after a
        // clipboard change.
        selected.setLocalFiles({quorvel::Metadata{}});
        // One local file, even with empty metadata, enables Upload.
        QVERIFY(window.toolbarItem(tbUpload)->isEnabled());
        // The flag is set and its notification posted; the copy that follows checks that a
        // clipboard change does not re-enable Paste while a transfer runs.
        appwise->setFileXferInProgress(true);
        appwise->notifications()->post(quorvel::kFileXferInProgressNotification);
        window.toolbarItem(tbCopyItem)->trigger();
        for (const ToolbarItem item : {tbDownload, tbUpload, tbPasteItem})
            QVERIFY2(!window.toolbarItem(item)->isEnabled(), quorvel::name(item).data());
        // Clearing the flag and posting again brings Paste back.
        appwise->setFileXferInProgress(false);
        appwise->notifications()->post(quorvel::kFileXferInProgressNotification);
        QVERIFY(window.toolbarItem(tbPasteItem)->isEnabled());

        // Forced on just before logging out, so the "-----" check shows that logout disables it.
        delegate.miSelectAll()->setEnabled(true);
        // While logged in, triggering this item logs out.
        window.tbLoginLogout()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(window.tbLoginLogout()->text(), localized("Login"), kStandInGuardMs);
        QCOMPARE(enabledItems(window), names({tbLoginLogout, tbNewLocalDir}));
        QVERIFY(showsImage(window, "btn-logout"));
        QCOMPARE(editMenu(delegate), std::string("-----"));
    }

    // Each row pairs a toolbar item with the one notification it must post.
    void itemsAskTheMainViewByNotification_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("notification");
        QTest::newRow("refresh") << int(tbRefresh) << QString(quorvel::kActionRefreshNotification);
        QTest::newRow("upload") << int(tbUpload) << QString(quorvel::kActionSendFileToRemoteNotification);
        QTest::newRow("download") << int(tbDownload) << QString(quorvel::kActionReceiveFileFromRemoteNotification);
    }
    void itemsAskTheMainViewByNotification() {
        QFETCH(int, item);
        QFETCH(QString, notification);
        // A bare window, with no delegate or login, is enough for these items.
        MainWindow window;
        const std::vector<std::string> all = {quorvel::kActionRefreshNotification,
                                              quorvel::kActionSendFileToRemoteNotification,
                                              quorvel::kActionReceiveFileFromRemoteNotification};
        // Recording all three notifications catches a wrong or extra posting, not only the
        // expected one.
        testsupport::NotificationRecorder recorder(appwise->notifications(), all);
        QAction* action = window.toolbarItem(static_cast<ToolbarItem>(item));
        // Forced on because a logged-out window has these items disabled, and a disabled QAction
        // ignores trigger().
        action->setEnabled(true);
        action->trigger();
        // Exactly one posting, with the expected name and an empty userInfo.
        QCOMPARE(recorder.names(), std::vector<std::string>{notification.toStdString()});
        QVERIFY(recorder.all().front().userInfo.empty());
    }

    // Four scenes are reached by application notifications and six by toolbar items; the second
    // column is the scene name registered with SceneFactory.
    void scenesOpenWindowModalOncePerTrigger_data() {
        QTest::addColumn<SceneTrigger>("trigger");
        QTest::addColumn<QString>("scene");
        QTest::newRow("about") << SceneTrigger{quorvel::kActionShowAboutNotification, {}} << "aboutApp";
        QTest::newRow("terms") << SceneTrigger{quorvel::kShowTOSSheetNotification, {}} << "gcAcceptance";
        QTest::newRow("preferences") << SceneTrigger{quorvel::kActionShowPreferencesNotification, {}}
                                     << "preferences";
        QTest::newRow("new account") << SceneTrigger{quorvel::kActionCreateNewUserNotification, {}}
                                     << "createNewUser";
        QTest::newRow("share") << SceneTrigger{nullptr, tbShare} << "shareItem";
        QTest::newRow("new remote folder") << SceneTrigger{nullptr, tbNewRemoteDirectory} << "newRemoteDirectory";
        QTest::newRow("information") << SceneTrigger{nullptr, tbRemoteItemInfo} << "itemInfo";
        QTest::newRow("rename") << SceneTrigger{nullptr, tbRenameItem} << "renameItem";
        QTest::newRow("account") << SceneTrigger{nullptr, tbAccountInformations} << "userProfile";
        QTest::newRow("new local folder") << SceneTrigger{nullptr, tbNewLocalDir} << "createLocalDirectory";
    }
    void scenesOpenWindowModalOncePerTrigger() {
        QFETCH(SceneTrigger, trigger);
        QFETCH(QString, scene);
        // Terms never accepted are asked for as the window appears.
        appwise->setGcAccepted(true);
        MainWindow window;
        window.show();
        // Posts the notification when one is set; otherwise it forces the item on and triggers it.
        const auto fire = [&] {
            if (trigger.notification) return appwise->notifications()->post(trigger.notification);
            QAction* action = window.toolbarItem(*trigger.item);
            action->setEnabled(true);
            action->trigger();
        };
        std::vector<QWidget*> parents;
        // Replaces the scene's maker with one that records each parent and returns a plain dialog
        // on it.
        SceneFactory::shared().registerScene(scene.toStdString(), [&](QWidget* parent) {
            parents.push_back(parent);
            return new QDialog(parent);
        });

        // Fired twice: each trigger calls the maker again and opens its own dialog rather than
        // reusing the first.
        fire();
        fire();

        QCOMPARE(parents, (std::vector<QWidget*>{&window, &window}));
        const auto dialogs = window.findChildren<QDialog*>();
        QCOMPARE(dialogs.size(), 2);
        // Each dialog is shown, modal to the window only, and parented on it.
        for (const QDialog* dialog : dialogs) {
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            QCOMPARE(dialog->parentWidget(), &window);
        }
        // The test waits until closed dialogs are gone from the window's children, since their
        // removal may be deferred.
        for (QDialog* dialog : dialogs) dialog->close();
        QTRY_COMPARE(window.findChildren<QDialog*>().size(), 0);

        // Without a maker for the scene: nothing opens, nothing is said.
        SceneFactory::shared().unregisterScene(scene.toStdString());
        // After unregistering, a trigger opens nothing, shows no alert and never calls the old
        // maker, so parents stays at two.
        fire();
        QCOMPARE(window.findChildren<QDialog*>().size(), 0);
        QCOMPARE(presenter->shown().size(), std::size_t{0});
        QCOMPARE(parents.size(), std::size_t{2});
    }

    // The Edit menu's commands reach the window's edits.
    void theEditMenuReachesTheEdits() {
        MainWindow window;
        quorvel::AppDelegate delegate(&window);
        delegate.applicationDidFinishLaunching();
        // Only clipboard changes are recorded, to count the cut and the copy.
        testsupport::NotificationRecorder recorder(appwise->notifications(), {quorvel::kPasteboardChangedNotification});
        selectListedFile(window, *appwise);
        QCOMPARE(appwise->selectedItems().ownElements().size(), std::size_t{1});
        auto& board = appwise->pasteboard();

        // Nothing held: a paste does nothing and says nothing.
        delegate.miPaste()->setEnabled(true);
        delegate.miPaste()->trigger();
        QCOMPARE(countOf(recorder, quorvel::kPasteboardChangedNotification), 0);
        QVERIFY(!window.copyChainRunning());

        // Cut sets the remoteCut operation and holds the selected "f".
        delegate.miCut()->setEnabled(true);
        delegate.miCut()->trigger();
        QCOMPARE(board.operationType(), quorvel::Pasteboard::OperationType::remoteCut);
        QVERIFY(board.uuidInPasteboard("f"));

        // Copy replaces the operation with remoteOwnCopy; each command posted one change, hence
        // two.
        delegate.miCopy()->setEnabled(true);
        delegate.miCopy()->trigger();
        QCOMPARE(board.operationType(), quorvel::Pasteboard::OperationType::remoteOwnCopy);
        QCOMPARE(countOf(recorder, quorvel::kPasteboardChangedNotification), 2);

        // The presenter's next answer is queued as 0 so that the delete confirmation returns
        // without a user.
        presenter->answerNext({0});
        delegate.miDelete()->setEnabled(true);
        delegate.miDelete()->trigger();
        // Delete asks once, with the confirmation text, on this window.
        QCOMPARE(presenter->shown().size(), std::size_t{1});
        QCOMPARE(presenter->shown()[0].messageText, localized("DeleteItemConfirm"));
        QCOMPARE(presenter->shown()[0].window, &window);
    }

private:
    // Shared with the installed Appwise, so alerts it raises can be read back here.
    std::shared_ptr<RecordingAlertPresenter> presenter;
    // Points at the shared instance installed in init(), replaced before each test function.
    Appwise* appwise = nullptr;
};

// Supplies main(), creating the application object before running every slot in order.
QTEST_MAIN(MainWindowToolbarTest)
#include "MainWindowToolbar_test.moc"
