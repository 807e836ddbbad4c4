/*
 * Shows what the server knows of the first selected remote item and, for one of the user's own
 * files, whom it is shared with. Construction builds the widgets, connects five engine-bridge
 * signals, puts a waiting mark in each field and only then sends the requests. Each answer slot
 * first checks observing(), so nothing is taken in once the observers are cut. The shares table is
 * rebuilt when either the shares or the trusted users arrive, whichever comes last. A faulty file
 * or folder answer shows an alert and closes the sheet, and every way of closing passes through
 * done(), which cuts the observers.
 */
#include "app/sheets/ItemInfoViewController.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "app/Extensions/Formatters.h"
#include "app/Extensions/Image.h"
#include "app/Extensions/SystemColor.h"
#include "app/sheets/InformationAnswer.h"
#include "app/sheets/SheetParts.h"
#include "app/utils/Appwise.h"
#include "app/utils/RunOnMain.h"
#include "app/utils/SelectedItems.h"
#include "platform/SystemLog.h"
#include "shares/ShareNotifications.h"
#include "tree/RemoteDirInfo.h"
#include "tree/RemoteItemType.h"

namespace quorvel {

namespace {

using ostrelcomm::RemoteItemType;

constexpr char kAlertTitle[] = "Comm libraries error";
constexpr char kAlertIcon[] = "NSInfo";
// Ends every fault text, on a line of its own.
constexpr char kAborted[] = "\nOperation will be aborted.";
constexpr char kNothingSelected[] = "No items to query infos";
// Stays in a field until an answer fills it; a folder answer without its own entry leaves it in
// the name, dates and size.
constexpr char kWaiting[] = "...";
constexpr char kFolderKind[] = "Folder";
constexpr char kNoPeerName[] = "No peer name";
constexpr int kThumbnailSide = 64;
constexpr int kRowIconSide = 20;

// Texts of the malformed answers, by notification.
struct AnswerTexts {
    // Prefixes each fault text.
    const char* name;
    // Quoted only in the badPayload text, e.g. "getFileInfo returned a bad value as 'fileInfo'"
    // followed by kAborted.
    const char* payloadKey;
};
constexpr AnswerTexts kFileInfoTexts{"getFileInfo", "fileInfo"};
constexpr AnswerTexts kListingTexts{"queryRemoteDirectoryContent", "dirInfo"};

// The alert's text for a malformed or failed answer; none for one that is
// not a fault.
std::optional<std::string> faultText(const AnswerTexts& texts, InformationAnswer answer,
                                     const std::optional<std::string>& word) {
    const std::string name(texts.name);
    switch (answer) {
        case InformationAnswer::badResultType:
            return name + " returned a bad type as 'Result'" + kAborted;
        case InformationAnswer::badResult:
            // `word` is the answer's own status; when there is none, the quotes of the text are
            // followed by nothing.
            return name + " returned a bad status as 'Result': " + word.value_or("") + kAborted;
        case InformationAnswer::badCustomData:
            return name + " returned a bad value as 'CustomData'" + kAborted;
        case InformationAnswer::badPayload:
            return name + " returned a bad value as '" + texts.payloadKey + "'" + kAborted;
        // Not faults: the caller then neither alerts nor closes.
        case InformationAnswer::started:
        case InformationAnswer::otherRequester:
        case InformationAnswer::received:
            break;
    }
    return std::nullopt;
}

using sheet::fastEngine;
using sheet::iconPixmap;
using sheet::text;

// Names and types come from remote metadata: never read as markup.
QLabel* plainLabel(QWidget* parent, const char* name) { return sheet::selectablePlainLabel(parent, name); }

QString fullDate(std::chrono::sys_seconds when) {
    return Formatters::date(when, Formatters::DateStyle::full, Formatters::DateStyle::long_);
}

}  // namespace

// The widgets must exist before viewDidLoad writes the waiting marks and sends the requests.
ItemInfoViewController::ItemInfoViewController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("itemInfo"));
    buildView();
    viewDidLoad();
}

// The observers are also cut when the dialog is destroyed without going through done().
ItemInfoViewController::~ItemInfoViewController() { stopObserving(); }

void ItemInfoViewController::buildView() {
    setWindowTitle(text("ItemInfoSheetTitle"));

    thumbnail_ = sheet::itemImageLabel(this, "thumbnail", kThumbnailSide);
    itemName_ = sheet::itemNameLabel(plainLabel(this, "itemName"));
    creationDate_ = plainLabel(this, "creationDate");
    modifcationDate_ = plainLabel(this, "modifcationDate");
    itemSize_ = plainLabel(this, "itemSize");
    itemMIME_ = plainLabel(this, "itemMIME");
    queryInProgress_ = new QProgressBar(this);
    queryInProgress_->setObjectName(QStringLiteral("queryInProgress"));
    queryInProgress_->setRange(0, 0);  // busy: it animates while shown
    queryInProgress_->setTextVisible(false);
    queryInProgress_->setMaximumWidth(120);
    queryInProgress_->setHidden(true);

    sharesCaption_ = new QLabel(text("info.sharedWith"), this);
    // One column, the peer's name; its rows are made by reloadShares.
    tblShares_ = new QTableWidget(0, 1, this);
    tblShares_->setObjectName(QStringLiteral("tblShares"));
    tblShares_->horizontalHeader()->setVisible(false);
    tblShares_->horizontalHeader()->setStretchLastSection(true);
    tblShares_->verticalHeader()->setVisible(false);
    tblShares_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblShares_->setSelectionMode(QAbstractItemView::SingleSelection);
    tblShares_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblShares_->setShowGrid(false);
    tblShares_->setIconSize(QSize(kRowIconSide, kRowIconSide));
    tblShares_->setMinimumHeight(120);
    // Shown once the item's shares are known to be some.
    tblShares_->setHidden(true);
    sharesCaption_->setHidden(true);

    closeButton_ = new QPushButton(text("Close"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    // Enter in the dialog presses it.
    closeButton_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(text("info.name"), itemName_);
    form->addRow(text("info.created"), creationDate_);
    form->addRow(text("info.modified"), modifcationDate_);
    form->addRow(text("info.size"), itemSize_);
    form->addRow(text("info.kind"), itemMIME_);
    auto* header = new QHBoxLayout;
    header->addWidget(thumbnail_, 0, Qt::AlignTop);
    header->addLayout(form, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(queryInProgress_);
    buttons->addStretch();
    buttons->addWidget(closeButton_);
    auto* sheet = new QVBoxLayout(this);
    sheet->addLayout(header);
    sheet->addWidget(sharesCaption_);
    sheet->addWidget(tblShares_, 1);
    sheet->addLayout(buttons);
    setMinimumWidth(460);

    // Goes through done(), like reject(), so the observers are cut on every close.
    connect(closeButton_, &QPushButton::clicked, this, &ItemInfoViewController::doClose);
}

void ItemInfoViewController::viewDidLoad() {
    observeAnswers();
    for (QLabel* field : {itemName_, creationDate_, modifcationDate_, itemSize_, itemMIME_})
        field->setText(QString::fromLatin1(kWaiting));
    // Hidden by showFileInfo or showFolderInfo once an answer is shown.
    queryInProgress_->setHidden(false);
    sendQueries();
}

void ItemInfoViewController::observeAnswers() {
    // All five before any request: an answer cannot come before its listener.
    EngineBridge& bridge = Appwise::shared().bridge(CommTasks::fastTask);
    // The handles are kept: observing() tests the first, and stopObserving() breaks all of them.
    fileInfoObserver_ = connect(&bridge, &EngineBridge::getFileInfo, this, &ItemInfoViewController::fileInfoReceived);
    directoryInfoObserver_ = connect(&bridge, &EngineBridge::queryRemoteDirectoryContent, this,
                                     &ItemInfoViewController::directoryInfoReceived);
    sharesAvailablesObserver_ =
        connect(&bridge, &EngineBridge::queryForShares, this, &ItemInfoViewController::sharesReceived);
    trustedUsersObserver_ = connect(&bridge, &EngineBridge::trustsList, this, &ItemInfoViewController::trustsReceived);
    shareRemovedObserver_ =
        connect(&bridge, &EngineBridge::removeShareTerminated, this, &ItemInfoViewController::shareRemoved);
}

void ItemInfoViewController::sendQueries() {
    const SelectedItems& selection = Appwise::shared().selectedItems();
    auto& engine = fastEngine();
    const std::string source(kSource);
    // The user's own items come before items shared with them, and only the first of each list is
    // asked about.
    if (!selection.ownElements().empty()) {
        const auto& item = selection.ownElements().front();
        switch (item.type) {
            case RemoteItemType::FILE:
                // Set only here, so that shareRemoved asks again only for an own file's shares.
                sharedFileUUID_ = item.uuid;
                engine.file_getFileInfo(item.uuid, source);
                engine.shares_queryForShares(item.uuid);
                // The shares and the trusted users come in separate answers; the table is rebuilt
                // after each.
                engine.shares_getTrustedUsers();
                break;
            case RemoteItemType::DIRECTORY:
                // A folder's shares are not asked for.
                engine.directory_getInfo(item.uuid, source);
                break;
            // Nothing is asked for the root: the fields keep their waiting mark.
            case RemoteItemType::ROOT:
                break;
        }
        return;
    }
    if (!selection.shares().empty()) {
        // Another user's item: its shares are the owner's business.
        engine.file_getFileInfo(selection.shares().front().itemuuid, source);
        return;
    }
    // Nothing selected: the sheet closes at once after logging.
    ostrelcomm::systemLog(kNothingSelected);
    closeSheet();
}

void ItemInfoViewController::fileInfoReceived(const FileInfoEvent& event) {
    // An answer already on its way when the observers were cut is dropped.
    if (!observing()) return;
    const InformationAnswer answer = readInformationAnswer(event, kSource);
    // A received answer is shown; a fault alerts and closes; any other answer is passed over.
    if (answer == InformationAnswer::received) return showFileInfo(*event.data);
    if (const auto fault = faultText(kFileInfoTexts, answer, event.result)) abort(*fault);
}

void ItemInfoViewController::directoryInfoReceived(const DirectoryContentEvent& event) {
    if (!observing()) return;
    const InformationAnswer answer = readInformationAnswer(event, kSource);
    if (answer == InformationAnswer::received) return showFolderInfo(**event.data);
    if (const auto fault = faultText(kListingTexts, answer, event.result)) abort(*fault);
}

void ItemInfoViewController::showFileInfo(const ostrelcomm::RemoteItemMetadata& metadata) {
    QImage image;
    if (metadata.thumbnail) image = remoteThumbnailImage(*metadata.thumbnail);
    QString imageName;
    // No thumbnail, or one that did not make an image: the generic document image.
    if (image.isNull()) {
        imageName = QString::fromLatin1(kDocumentImage);
        image = namedImage(imageName);
    }
    thumbnail_->setPixmap(iconPixmap(image, kThumbnailSide));
    // Empty when the item's own thumbnail is shown.
    thumbnail_->setProperty(kImageNameProperty, imageName);
    itemName_->setText(QString::fromStdString(metadata.name));
    creationDate_->setText(fullDate(metadata.creationDate));
    modifcationDate_->setText(fullDate(metadata.modificationDate));
    // A size the answer lacks shows as zero bytes.
    itemSize_->setText(Formatters::byteCount(metadata.fileSize.value_or(0), true));
    itemMIME_->setText(metadata.mime ? QString::fromStdString(*metadata.mime) : text("Unknown"));
    stopSpinner();
}

void ItemInfoViewController::showFolderInfo(const ostrelcomm::RemoteDirInfo& dirInfo) {
    // The kind and icon are set even when the folder's own entry is missing.
    itemMIME_->setText(QString::fromLatin1(kFolderKind));
    thumbnail_->setPixmap(iconPixmap(namedImage(QString::fromLatin1(kFolderImage)), kThumbnailSide));
    thumbnail_->setProperty(kImageNameProperty, QString::fromLatin1(kFolderImage));
    // Without the folder's own entry the other fields keep waiting.
    if (const auto& folder = dirInfo.informations) {
        itemName_->setText(QString::fromStdString(folder->metadata.name));
        creationDate_->setText(fullDate(folder->metadata.creationDate));
        modifcationDate_->setText(fullDate(folder->metadata.modificationDate));
        itemSize_->setText(Formatters::byteCount(folder->orig_size, true));
    }
    stopSpinner();
}

void ItemInfoViewController::sharesReceived(const QueryForSharesEvent& event) {
    if (!observing()) return;
    // Any other answer keeps the list shown so far.
    if (event.result != ostrelcomm::shares::kReceived || !event.data) return;
    actualShares_ = *event.data;
    // The caption and the table are shown or hidden together.
    const bool none = actualShares_.empty();
    tblShares_->setHidden(none);
    sharesCaption_->setHidden(none);
    reloadShares();
}

void ItemInfoViewController::trustsReceived(const TrustsListEvent& event) {
    if (!observing()) return;
    // Only an available list replaces the trusts; the rows are recoloured with it.
    if (event.result != ostrelcomm::shares::kAvailable || !event.data) return;
    trusts_ = *event.data;
    reloadShares();
}

void ItemInfoViewController::reloadShares() {
    const int rows = static_cast<int>(actualShares_.size());
    // Every row is remade from actualShares_, so a share removed since drops out and the trust
    // colours follow the latest trusts_.
    tblShares_->setRowCount(rows);
    for (int row = 0; row < rows; ++row) tblShares_->setItem(row, 0, viewFor(row));
}

QTableWidgetItem* ItemInfoViewController::viewFor(int row) const {
    const auto& share = actualShares_.at(static_cast<std::size_t>(row));
    // Trusted only when some trust code has the share's peer name: until the trusts arrive, or for
    // a share without a peer name, the row is orange.
    const bool trusted =
        share.peerUsername && std::any_of(trusts_.begin(), trusts_.end(), [&](const ostrelcomm::TrustCode& code) {
            return code.peerUsername() == *share.peerUsername;
        });
    const QColor colour = systemColor(trusted ? SystemColor::green : SystemColor::orange);
    const QString imageName = QString::fromLatin1(trusted ? kTrustedImage : kUntrustedImage);
    const QImage image = namedImage(imageName);
    auto* item = new QTableWidgetItem(share.peerUsername ? QString::fromStdString(*share.peerUsername)
                                                         : QString::fromLatin1(kNoPeerName));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setForeground(colour);
    // The image's name is kept on the row beside its tinted pixmap.
    item->setData(kImageNameRole, imageName);
    // The icon is tinted the same colour as the name.
    item->setData(Qt::DecorationRole, iconPixmap(tintedImage(image, colour), kRowIconSide));
    return item;
}

void ItemInfoViewController::contextMenuEvent(QContextMenuEvent* event) { rightMouseDown(event->globalPos()); }

void ItemInfoViewController::rightMouseDown(const QPoint& globalPosition) {
    // A menu only while answers are taken in and a row is selected.
    if (!observing() || tblShares_->selectionModel()->selectedRows().isEmpty()) return;
    // Only one share menu open at a time.
    if (shareMenu_) shareMenu_->close();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("shareMenu"));
    // Deleted when closed, whether or not its action was chosen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(text("Delete share"), this, &ItemInfoViewController::deleteShare);
    shareMenu_ = menu;
    menu->popup(globalPosition);
}

void ItemInfoViewController::deleteShare() {
    const auto rows = tblShares_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const auto row = static_cast<std::size_t>(rows.front().row());
    // The selection is checked against the list, which a newer answer may have shortened.
    if (row >= actualShares_.size()) return;
    // Asks nothing: the share alone goes, the item stays.
    if (const auto& shareUUID = actualShares_[row].shareUUID) fastEngine().shares_removeShare(*shareUUID);
}

void ItemInfoViewController::shareRemoved(const RemoveShareEvent& event) {
    if (!observing()) return;
    // Only for an own file: its UUID is what the shares are asked for again.
    if (event.result != ostrelcomm::shares::kRemoved || !sharedFileUUID_) return;
    // The remote listing is marked to be refreshed, as it may show the item's share state.
    Appwise::shared().setRefreshRemoteContent(true);
    auto& engine = fastEngine();
    // Both lists again, so the table shows the share gone with current trust colours.
    engine.shares_queryForShares(*sharedFileUUID_);
    engine.shares_getTrustedUsers();
}

void ItemInfoViewController::stopSpinner() { queryInProgress_->setHidden(true); }

void ItemInfoViewController::abort(const std::string& message) {
    // The alert comes before the observers are cut and the sheet closes.
    Appwise::runAlert(kAlertTitle, message, kAlertIcon);
    // Nothing more is taken in while the close waits its turn.
    stopObserving();
    closeSheet();
}

void ItemInfoViewController::closeSheet() {
    // The dialog may be gone by the time this runs: the guarded pointer is then null and nothing
    // is closed.
    runOnMain([self = QPointer<ItemInfoViewController>(this)] {
        if (self) self->done(0);
    });
}

void ItemInfoViewController::doClose() { done(0); }

// Escape and the window's close take the same path as the Close button.
void ItemInfoViewController::reject() { doClose(); }

void ItemInfoViewController::done(int result) {
    // Cut first, so no answer reaches the dialog while it closes; an open share menu goes with it.
    stopObserving();
    if (shareMenu_) shareMenu_->close();
    QDialog::done(result);
}

// All five connections are made and cut together, so the first one stands for all.
bool ItemInfoViewController::observing() const { return static_cast<bool>(fileInfoObserver_); }

void ItemInfoViewController::stopObserving() {
    for (QMetaObject::Connection* observer : {&fileInfoObserver_, &directoryInfoObserver_, &sharesAvailablesObserver_,
                                              &trustedUsersObserver_, &shareRemovedObserver_}) {
        // Each handle is emptied, so observing() turns false and a second call does nothing.
        if (*observer) disconnect(*observer);
        *observer = {};
    }
}

}  // namespace quorvel
