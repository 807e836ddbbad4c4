// The information sheet against the stand-in server, as user A who trusts B
// (by the trust job) and not C: an own file shared with both, its metadata
// and its shares, the shares removed from the context menu down to none, and
// a share removed with the main view alive beside the sheet; an
// own folder, another requester's listing meanwhile, a listing without the
// folder's own entry; a file shared with the
// user, as B; failed information jobs of the sheet or of another requester;
// thumbnails that claim a huge picture and real ones; nothing selected, and
// the root.

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestSupport.h"
#include "ImageTestSupport.h"
#include "RemoteRecords.h"
#include "StandInTestSupport.h"
#include "app/Extensions/Formatters.h"
#include "app/Extensions/Localize.h"
#include "app/Extensions/SystemColor.h"
#include "app/sheets/ItemInfoViewController.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "app/window/SceneFactory.h"
#include "devserver/Fault.h"
#include "support/MediaFixtures.h"
#include "tree/RemoteItemThumbnail.h"
#include "tree/RemoteItemType.h"

using namespace apptest;
using quorvel::Appwise;
using quorvel::CommTasks;
using quorvel::ItemInfoViewController;
using Lines = std::vector<std::string>;

namespace {

constexpr char kFileInfo[] = "GET /file/info/";
constexpr char kListShares[] = "GET /shares/listshares/";
constexpr char kListTrusts[] = "GET /trustedpeers/list/";
constexpr char kList[] = "GET /dir/list/";
constexpr char kRemove[] = "DELETE /shares/remove/";

using std::chrono::sys_days;

// Builds a UTC instant by adding a time of day to the midnight of a calendar day. For example,
// hours 5, minutes 6 and seconds 7 give that midnight plus 18000 + 360 + 7 = 18367 seconds.
std::chrono::sys_seconds at(std::chrono::year_month_day day, int hours, int minutes, int seconds) {
    return sys_days(day) + std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
}

// The expected text of the date labels. It uses the same formatter and the full and long_ styles,
// so the comparison follows the current locale instead of a fixed string.
QString fullDate(std::chrono::sys_seconds when) {
    return quorvel::Formatters::date(when, quorvel::Formatters::DateStyle::full, quorvel::Formatters::DateStyle::long_);
}

// A localized key as a QString, for comparing against menu texts and the "Unknown" type label.
QString localized(const char* key) { return QString::fromStdString(quorvel::localize(key)); }

}  // namespace

// Registers the byte type as a metatype so the thumbnail test's data table can carry PNG bytes
// through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(ostrelcomm::Bytes)

class ItemInfoViewControllerTest : public QObject {
    Q_OBJECT

private slots:
    // Calls standIn() once before any test; later tests read its items and set or clear its faults
    // through the same call.
    void initTestCase() { standIn(); }

    // Each test gets a new presenter, an Appwise under its own suite name and three new accounts,
    // so alerts, requests and grants recorded by one test are not seen by the next.
    void init() {
        presenter = std::make_shared<RecordingAlertPresenter>();
        appwise = &Appwise::installShared(makeAppwise(uniqueSuite("info"), presenter));
        a = std::make_unique<StandInAccount>("info-a");
        b = std::make_unique<StandInAccount>("info-b");
        c = std::make_unique<StandInAccount>("info-c");
    }

    // Deleting through the QPointer does nothing when no window was made or it is already gone.
    // Clearing faults stops a fault the test did not use up from failing the next test's request.
    void cleanup() {
        delete window;
        standIn().clearFaults();
    }

    // Everything A stored of the file, and its shares: B, trusted, green; C
    // orange. "Delete share" on C removes that share alone, asks the shares
    // again and leaves B; removing B's too hides the table.
    void anOwnFileWithItsMetadataAndItsShares() {
        const std::string f = fileOfA();
        QVERIFY(a->grant(f, *b) && a->grant(f, *c));
        QVERIFY(logIn(*appwise, *a));
        QVERIFY(trust(*appwise, *b));
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"f"}));
        // Drops the requests made by logging in, trusting and listing, so the comparison below
        // sees only those of the sheet.
        a->newRequests();

        const QPointer<ItemInfoViewController> sheet = open();
        // Waits on the name label, then reads the other labels without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(text(sheet, "itemName"), QStringLiteral("f"), kStandInGuardMs);
        QCOMPARE(text(sheet, "creationDate"), fullDate(at(std::chrono::year(2021) / 3 / 4, 5, 6, 7)));
        QCOMPARE(text(sheet, "modifcationDate"), fullDate(at(std::chrono::year(2022) / 1 / 2, 3, 4, 5)));
        // 1234567 bytes shown as "1.2 MB" means decimal units here: 1234567 / 1000000 ≈ 1.23,
        // which rounds to one decimal as 1.2.
        QCOMPARE(text(sheet, "itemSize"), QStringLiteral("1.2 MB (1234567 bytes)"));
        QCOMPARE(text(sheet, "itemMIME"), QStringLiteral("text/markdown"));
        QCOMPARE(imageName(sheet), QStringLiteral("GenericDocumentIcon"));
        QVERIFY(!thumbnail(sheet).isNull());
        QVERIFY(sheet->findChild<QProgressBar*>("queryInProgress")->isHidden());

        QTableWidget* table = sharesTable(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(!table->isHidden(), kStandInGuardMs);
        // B's row comes before C's.
        QCOMPARE(rowNames(table), (QStringList{name(*b), name(*c)}));
        // The trusted peers come after the shares: B turns green then.
        QTRY_COMPARE_WITH_TIMEOUT(sheet->trusts().size(), std::size_t{1}, kStandInGuardMs);
        // The sheet asked once each for the file's information, its shares and the trusted peers,
        // in that order.
        QCOMPARE(lines(a->newRequests()), (Lines{kFileInfo, kListShares, kListTrusts}));
        // Row 0 is B, whom A trusts, and must be green; row 1 is C and must be orange.
        expectRow(table, 0, true);
        expectRow(table, 1, false);

        // No menu without a chosen share.
        sheet->rightMouseDown(sheet->mapToGlobal(QPoint(10, 10)));
        // A right click with no row chosen must create no menu named "shareMenu".
        QVERIFY(!sheet->findChild<QMenu*>("shareMenu"));

        const std::string shareOfC = shareIdFor(f, *c);
        QVERIFY(!shareOfC.empty());
        deleteShareOnRow(sheet, 1);
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(table), (QStringList{name(*b)}), kStandInGuardMs);
        // Waits for the fast engine to empty its queue, then runs pending events so queued signals
        // reach the sheet before its requests are read.
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        QCoreApplication::processEvents();
        const auto requests = a->newRequests();
        QCOMPARE(lines(requests), (Lines{kRemove, kListShares, kListTrusts}));
        // The DELETE names C's share in its "share-uuid" header, which shows that the removal took
        // the chosen row's share.
        QCOMPARE(header(requests[0], "share-uuid"), shareOfC);
        QVERIFY(appwise->refreshRemoteContent());
        QVERIFY(presenter->shown().empty());
        // The server keeps exactly one grant on the file, which is B's.
        QCOMPARE(standIn().items().grantsOf(a->owner(), f).size(), std::size_t{1});
        expectRow(table, 0, true);

        // Removing the last share hides the table instead of leaving it empty, and the sheet stays
        // open.
        deleteShareOnRow(sheet, 0);
        QTRY_VERIFY_WITH_TIMEOUT(table->isHidden(), kStandInGuardMs);
        QVERIFY(standIn().items().grantsOf(a->owner(), f).empty());
        QVERIFY(sheet->isVisible());
    }

    // In the window as it runs: the main view lists the top, the file is
    // chosen in its table and the sheet opened on the view. The view's own
    // refresh after a removed share empties the selection before the sheet
    // hears of the removal: the sheet lists the shares of its file again all
    // the same, and the pane is listed anew.
    void deletingAShareRelistsTheFileWhileTheMainViewRefreshes() {
        const std::string f = fileOfA();
        QVERIFY(a->grant(f, *b) && a->grant(f, *c));
        QVERIFY(logIn(*appwise, *a));
        QVERIFY(trust(*appwise, *b));
        quorvel::MainViewController view;
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        appwise->notifications()->post(quorvel::kActionRefreshNotification);
        // `rows` refers to the view's live content, so rowOfFile reads it again on each QTRY poll.
        // It returns -1 until the file is listed.
        const auto& rows = view.remoteItemsTableContent().content;
        const auto rowOfFile = [&] {
            const auto found =
                std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.uuid == f; });
            return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowOfFile() >= 0, kStandInGuardMs);
        // Choosing the row in the view's table must put the file, and only it, into the shared
        // selection, as the next two checks confirm.
        view.findChild<QTableView*>("remoteFiles")->selectRow(rowOfFile());
        QCOMPARE(appwise->selectedItems().ownElements().size(), std::size_t{1});
        QCOMPARE(appwise->selectedItems().ownElements().front().uuid, f);

        // Opened on the view itself rather than on a separate window, so the view's refresh runs
        // beside the sheet.
        const QPointer<ItemInfoViewController> sheet = open(&view);
        QTableWidget* table = sharesTable(sheet);
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(table), (QStringList{name(*b), name(*c)}), kStandInGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        QCoreApplication::processEvents();
        // Drops the requests made so far, so the list read after the removal starts with it.
        a->newRequests();

        deleteShareOnRow(sheet, 1);
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(table), (QStringList{name(*b)}), kStandInGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        QCoreApplication::processEvents();
        // Only the first request's place is fixed. The view's refresh and the sheet's new queries
        // may interleave, so the loop checks that each of the listing, shares and trusts requests
        // is present, not their order.
        const Lines requests = lines(a->newRequests());
        QCOMPARE(requests.front(), std::string(kRemove));
        for (const char* asked : {kList, kListShares, kListTrusts})
            QVERIFY2(std::find(requests.begin(), requests.end(), asked) != requests.end(), asked);
        expectRow(table, 0, true);
        QVERIFY(sheet->isVisible());
        QVERIFY(presenter->shown().empty());
    }

    // A folder: "Folder", the folder icon, its size, and no share query. A
    // listing of the main window meanwhile changes nothing.
    void anOwnFolderAndAnotherRequestersListing() {
        // "F" is the folder chosen below; "G" is used later as another requester's listing target.
        a->folder("F");
        const std::string other = a->folder("G");
        QVERIFY(logIn(*appwise, *a));
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"F"}));
        a->newRequests();

        const QPointer<ItemInfoViewController> sheet = open();
        QTRY_COMPARE_WITH_TIMEOUT(text(sheet, "itemName"), QStringLiteral("F"), kStandInGuardMs);
        QCOMPARE(text(sheet, "itemMIME"), QStringLiteral("Folder"));
        QCOMPARE(imageName(sheet), QStringLiteral("GenericFolderIcon"));
        // Only the byte count is pinned; the formatted zero before it is left to the formatter.
        QVERIFY(text(sheet, "itemSize").endsWith(QStringLiteral(" (0 bytes)")));
        QCOMPARE(text(sheet, "creationDate"), fullDate(at(std::chrono::year(2021) / 3 / 4, 5, 6, 7)));
        QVERIFY(sheet->findChild<QProgressBar*>("queryInProgress")->isHidden());
        QVERIFY(sharesTable(sheet)->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        // A folder costs one listing request and no shares or trusts queries.
        QCOMPARE(lines(a->newRequests()), Lines{kList});

        bool answered = false;
        QObject receiver;
        connect(&appwise->bridge(CommTasks::fastTask), &quorvel::EngineBridge::queryRemoteDirectoryContent, &receiver,
                [&](const quorvel::DirectoryContentEvent& event) {
                    // Set on each listing signal: true only when the reply was received and tagged
                    // "mainWindow".
                    answered = event.result == ostrelcomm::tree::kReceived && event.source == "mainWindow";
                });
        // Lists the other folder under the "mainWindow" tag. After it arrives, the sheet must
        // still show "F", so a reply for another requester must not change its fields.
        appwise->engine(CommTasks::fastTask)->directory_getInfo(other, std::string("mainWindow"));
        QTRY_VERIFY_WITH_TIMEOUT(answered, kStandInGuardMs);
        QCOMPARE(text(sheet, "itemName"), QStringLiteral("F"));
        QVERIFY(sheet->isVisible());
        QVERIFY(presenter->shown().empty());
    }

    // A listing without the folder's own entry: the fields keep waiting,
    // the spinner stops.
    void aListingWithoutTheFolderItself() {
        a->folder("F");
        QVERIFY(logIn(*appwise, *a));
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"F"}));
        // A fault that replaces the next listing's body with the oracle's body built from
        // std::nullopt and an empty list. Because `times` is 1, it hits only the sheet's own
        // listing.
        devserver::Fault withoutEntry;
        withoutEntry.rawBody = a->oracle().body(std::nullopt, {}).dump();
        withoutEntry.contentType = "application/json";
        withoutEntry.times = 1;
        standIn().setFault("GET", "/dir/list/", withoutEntry);

        const QPointer<ItemInfoViewController> sheet = open();
        // The spinner stops while every field except the type keeps its "..." placeholder, and no
        // alert is shown.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->findChild<QProgressBar*>("queryInProgress")->isHidden(), kStandInGuardMs);
        QCOMPARE(text(sheet, "itemMIME"), QStringLiteral("Folder"));
        for (const char* field : {"itemName", "creationDate", "modifcationDate", "itemSize"})
            QCOMPARE(text(sheet, field), QStringLiteral("..."));
        QVERIFY(sheet->isVisible());
        QVERIFY(presenter->shown().empty());
    }

    // As B, a file A shares: its metadata; neither shares nor trusts asked.
    void aFileSharedWithTheUser() {
        const std::string f = fileOfA();
        QVERIFY(a->grant(f, *b));
        QVERIFY(logIn(*appwise, *b));
        // B owns nothing here, so the selection is taken from the items shared with B; exactly one
        // is expected.
        appwise->selectedItems().setShares(sharedItems(*appwise));
        QCOMPARE(appwise->selectedItems().shares().size(), std::size_t{1});
        b->newRequests();

        const QPointer<ItemInfoViewController> sheet = open();
        QTRY_COMPARE_WITH_TIMEOUT(text(sheet, "itemName"), QStringLiteral("f"), kStandInGuardMs);
        QCOMPARE(text(sheet, "itemSize"), QStringLiteral("1.2 MB (1234567 bytes)"));
        QCOMPARE(text(sheet, "itemMIME"), QStringLiteral("text/markdown"));
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(*appwise->engine(CommTasks::fastTask)), kStandInGuardMs);
        const auto requests = b->newRequests();
        // The only request is the file's information, keyed by the "item-uuid" header equal to f.
        // No shares or trusts query is made for an item B does not own.
        QCOMPARE(lines(requests), Lines{kFileInfo});
        QCOMPARE(header(requests[0], "item-uuid"), f);
        QVERIFY(sharesTable(sheet)->isHidden());
    }

    // A failed information job ends with the alert and the sheet closing,
    // whoever asked: failures carry no requester's tag.
    void aFailedInformationJobClosesTheSheet_data() {
        // Each row names the path to fail once, whether the failing listing comes from the main
        // window, and the alert's expected informative text.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("mainWindowListing");
        QTest::addColumn<QString>("message");
        QTest::newRow("the sheet's own") << "/file/info/" << false
                                         << "getFileInfo returned a bad status as 'Result': Error\n"
                                            "Operation will be aborted.";
        QTest::newRow("the main window's listing") << "/dir/list/" << true
                                                   << "queryRemoteDirectoryContent returned a bad status as "
                                                      "'Result': Error\nOperation will be aborted.";
    }
    void aFailedInformationJobClosesTheSheet() {
        QFETCH(QString, path);
        QFETCH(bool, mainWindowListing);
        QFETCH(QString, message);
        fileOfA();
        QVERIFY(logIn(*appwise, *a));
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"f"}));
        // Makes the next GET on the row's path fail once.
        standIn().setFault("GET", path.toStdString(), failingOnce());

        const QPointer<ItemInfoViewController> sheet = open();
        // In the listing row, the sheet's own query must first succeed (its name shows). A listing
        // tagged "mainWindow" then hits the fault, and the sheet must still close.
        if (mainWindowListing) {
            QTRY_COMPARE_WITH_TIMEOUT(text(sheet, "itemName"), QStringLiteral("f"), kStandInGuardMs);
            appwise->engine(CommTasks::fastTask)->directory_getInfo("root", std::string("mainWindow"));
        }
        // Either the sheet has deleted itself, which leaves the QPointer null, or it is hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet || !sheet->isVisible(), kStandInGuardMs);
        // Exactly one alert, with a fixed title and the row's informative text.
        QCOMPARE(presenter->shown().size(), std::size_t{1});
        QCOMPARE(presenter->shown()[0].messageText, QStringLiteral("Comm libraries error"));
        QCOMPARE(presenter->shown()[0].informativeText, message);
    }

    // A thumbnail claiming 100000 x 100000 pixels shows the generic icon; a
    // real one shows itself. Without a size or a type, the formatted zero
    // and "Unknown".
    void theThumbnailOfAFile_data() {
        QTest::addColumn<ostrelcomm::Bytes>("png");
        QTest::addColumn<bool>("shown");
        // A PNG whose header claims a huge size must fall back to the generic icon; a real 64 x 64
        // picture must be shown as it is.
        QTest::newRow("claiming 100000 x 100000") << testsupport::pngClaimingSize(100000, 100000) << false;
        QTest::newRow("a real 64 x 64") << encodedImage(twoColours(64, 64), "PNG") << true;
    }
    void theThumbnailOfAFile() {
        QFETCH(ostrelcomm::Bytes, png);
        QFETCH(bool, shown);
        const std::string f = a->file("plain");
        QVERIFY(logIn(*appwise, *a));
        auto& fast = *appwise->engine(CommTasks::fastTask);
        fast.file_modify(f, std::nullopt, std::nullopt, ostrelcomm::RemoteItemThumbnail("image/png", png));
        QTRY_VERIFY_WITH_TIMEOUT(engineIdle(fast), kStandInGuardMs);
        QVERIFY(standIn().items().find(a->owner(), f)->thumbnail.has_value());
        appwise->selectedItems().setOwnElements(pick(listFolder(*appwise, "root"), {"plain"}));

        const QPointer<ItemInfoViewController> sheet = open();
        QTRY_COMPARE_WITH_TIMEOUT(text(sheet, "itemName"), QStringLiteral("plain"), kStandInGuardMs);
        QCOMPARE(text(sheet, "itemMIME"), localized("Unknown"));
        QCOMPARE(text(sheet, "itemSize"), QStringLiteral("Zero KB (0 bytes)"));
        // A pixmap is present in both cases: either the icon or the decoded thumbnail.
        const QImage image = thumbnail(sheet).toImage();
        QVERIFY(!image.isNull());
        if (!shown) {
            QCOMPARE(imageName(sheet), QStringLiteral("GenericDocumentIcon"));
            return;
        }
        // A shown thumbnail leaves the image-name property empty, which tells it apart from the
        // generic icon.
        QCOMPARE(imageName(sheet), QString());
        QCOMPARE(image.size(), QSize(64, 64));
        // Samples the middle row near the left and near the right edge: red on the left and blue
        // on the right, so the picture is the uploaded one at its own size.
        QCOMPARE(image.pixelColor(10, 32).rgb(), QColor(Qt::red).rgb());
        QCOMPARE(image.pixelColor(54, 32).rgb(), QColor(Qt::blue).rgb());
    }

    // Nothing selected: a log line and the sheet closes, asking nothing.
    void nothingSelectedClosesTheSheet() {
        QVERIFY(logIn(*appwise, *a));
        a->newRequests();
        // Records log lines while in scope, for the "No items to query infos" check.
        LogCapture log;
        const QPointer<ItemInfoViewController> sheet = open();
        QTRY_VERIFY(!sheet || !sheet->isVisible());
        QVERIFY(log.contains("No items to query infos"));
        // Checked without waiting, because nothing should ever have been queued.
        QVERIFY(engineIdle(*appwise->engine(CommTasks::fastTask)));
        QVERIFY(a->newRequests().empty());
        QVERIFY(presenter->shown().empty());
    }

    // The root: nothing to ask; the sheet waits with its fields unknown.
    void theRootIsNotQueried() {
        QVERIFY(logIn(*appwise, *a));
        a->newRequests();
        // The selection holds a made-up root item, for which the sheet must send nothing.
        appwise->selectedItems().setOwnElements({ownItem("root", ostrelcomm::RemoteItemType::ROOT)});
        const QPointer<ItemInfoViewController> sheet = open();
        // One pass of events lets any queued work start. The spinner still showing and no new
        // requests show that nothing was asked.
        QCoreApplication::processEvents();
        QVERIFY(sheet->isVisible());
        for (const char* field : {"itemName", "creationDate", "modifcationDate", "itemSize", "itemMIME"})
            QCOMPARE(text(sheet, field), QStringLiteral("..."));
        QVERIFY(!sheet->findChild<QProgressBar*>("queryInProgress")->isHidden());
        QVERIFY(engineIdle(*appwise->engine(CommTasks::fastTask)));
        QVERIFY(a->newRequests().empty());
    }

private:
    // A's file "f" as A's client stored it: 1234567 bytes of Markdown.
    std::string fileOfA() {
        return a->seedMetadata(nlohmann::json{{"name", "f"},
                                              {"creationDate", "2021-03-04T05:06:07Z"},
                                              {"modificationDate", "2022-01-02T03:04:05Z"},
                                              {"fileSize", 1234567},
                                              {"mime", "text/markdown"}}
                                   .dump(),
                               devserver::ItemKind::file);
    }

    // Held from the start: a sheet may close, and go, while it is shown.
    // On a window of its own, or on `on`.
    QPointer<ItemInfoViewController> open(QWidget* on = nullptr) {
        // Without `on`, a new 800 x 600 window is made and kept in `window` so that cleanup
        // deletes it.
        if (!on) {
            window = new QWidget;
            window->resize(800, 600);
            window->show();
            on = window;
        }
        // qobject_cast gives null if the factory returns nothing or another type. The QPointer
        // also turns null if the sheet deletes itself later.
        QPointer<ItemInfoViewController> sheet = qobject_cast<ItemInfoViewController*>(
            quorvel::SceneFactory::shared().open(quorvel::kItemInfoScene, on));
        // The wait's result is ignored because a sheet may close at once, for example when nothing
        // is selected.
        if (sheet) (void)waitUntilShownOrGone(sheet);
        return sheet;
    }

    static QString text(QWidget* sheet, const char* name) {
        QLabel* found = sheet ? sheet->findChild<QLabel*>(name) : nullptr;
        // A missing sheet or label yields "<no name>" instead of crashing, so QCOMPARE reports
        // which label was absent.
        return found ? found->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }
    static QString imageName(QWidget* sheet) {
        // The thumbnail label's image-name property holds an icon's name, or is empty when a real
        // picture is shown.
        return sheet->findChild<QLabel*>("thumbnail")->property(ItemInfoViewController::kImageNameProperty).toString();
    }
    static QPixmap thumbnail(QWidget* sheet) { return sheet->findChild<QLabel*>("thumbnail")->pixmap(); }
    static QTableWidget* sharesTable(QWidget* sheet) { return sheet->findChild<QTableWidget*>("tblShares"); }
    static QString name(const StandInAccount& account) { return QString::fromStdString(account.user()); }

    static QStringList rowNames(QTableWidget* table) {
        QStringList names;
        for (int row = 0; row < table->rowCount(); ++row)
            names << (table->item(row, 0) ? table->item(row, 0)->text() : QString());
        return names;
    }

    // Checks a share row's text colour, its tint and its icon name for the row's trusted state.
    static void expectRow(QTableWidget* table, int row, bool trusted) {
        const QTableWidgetItem* item = table->item(row, 0);
        QVERIFY(item);
        const QColor colour =
            quorvel::systemColor(trusted ? quorvel::SystemColor::green : quorvel::SystemColor::orange);
        QCOMPARE(item->foreground().color(), colour);
        QVERIFY(tintedIn(item, colour));
        QCOMPARE(item->data(ItemInfoViewController::kImageNameRole).toString(),
                 trusted ? QStringLiteral("trustedUser-icon") : QStringLiteral("untrustedUser-icon"));
    }

    // Chooses the row, opens the context menu over it and takes its one item.
    static void deleteShareOnRow(ItemInfoViewController* sheet, int row) {
        QTableWidget* table = sharesTable(sheet);
        table->selectRow(row);
        // The click point is the centre of the row's first cell, mapped to global coordinates as
        // rightMouseDown expects.
        sheet->rightMouseDown(table->viewport()->mapToGlobal(table->visualItemRect(table->item(row, 0)).center()));
        auto* menu = sheet->findChild<QMenu*>("shareMenu");
        QVERIFY(menu);
        // The menu must hold exactly one item, "Delete share".
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().front()->text(), localized("Delete share"));
        menu->actions().front()->trigger();
        menu->close();
    }

    std::string shareIdFor(const std::string& item, const StandInAccount& reader) const {
        for (const auto& grant : standIn().items().grantsOf(a->owner(), item))
            if (grant.reader == reader.owner()) return grant.shareUUID;
        return {};
    }

    std::shared_ptr<RecordingAlertPresenter> presenter;
    Appwise* appwise = nullptr;
    std::unique_ptr<StandInAccount> a, b, c;
    QPointer<QWidget> window;
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(ItemInfoViewControllerTest)
#include "ItemInfoViewController_test.moc"
