// Browsing: the path bars, the double clicks of both tables, and the
// observers that list the remote folder on show and follow the application's
// own events (login state, clipboard, refresh, select all, the local folder).

#include <QFile>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Extensions/Image.h"
#include "app/Extensions/SystemColor.h"
#include "app/Extensions/Localize.h"
#include "app/local/Directory.h"
#include "app/local/DirectoryLister.h"
#include "app/local/DirectoryMonitor.h"
#include "app/local/FolderToShow.h"
#include "app/utils/AlertPresenter.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/EngineBridge.h"
#include "app/utils/Pasteboard.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/RunOnMain.h"
#include "app/utils/SelectedItems.h"
#include "app/window/LocalFilesTableModel.h"
#include "app/window/MainViewController.h"
#include "app/window/PathBar.h"
#include "http/HTTPError.h"
#include "jobs/CommJobsItem.h"
#include "jobs/JobStatus.h"
#include "jobs/SrvComm.h"
#include "jobs/VirtualPath.h"
#include "platform/SystemLog.h"
#include "shares/ShareNotifications.h"
#include "tree/RemoteDirInfo.h"
#include "tree/RemoteItemType.h"
#include "tree/TreeNotifications.h"

namespace quorvel {

namespace {

using ostrelcomm::VirtualPath;
namespace tree = ostrelcomm::tree;
namespace shares = ostrelcomm::shares;

constexpr char kRootNodeImage[] = "RootNodeIcon";
// The server's word for an item it does not hold (any more).
constexpr char kItemNotFoundException[] = "ItemNotFoundException";

// The program's own folder image, whatever the desktop's theme, in the
// colour of the text: the path bars look as the remote rows do on every
// machine, on light and dark palettes.
QImage folderImage() {
    return tintedImage(namedImage(QStringLiteral("GenericFolderIcon")), systemColor(SystemColor::label));
}

// Whether the remote pane shows the users who share with the user or one of
// them's items. A path whose first identifier cannot be read is not.
bool underSharesNode(const VirtualPath& path) {
    try {
        return path.getUUIDFromIndex(0) == kSharesNodeUUID;
    } catch (const VirtualPath::PathError&) {
        return false;
    }
}

// Whether a listing is one of the folder the remote path names. A listing
// names its folder by its own entry; the top of the tree may come without
// one, or as the root item, which has an identifier of its own.
bool listsFolderOnShow(const ostrelcomm::RemoteDirInfo& listing, const VirtualPath& path) {
    const bool atTop = path.pathComponents().empty();
    if (!listing.informations) return atTop;
    if (atTop) return listing.informations->type == ostrelcomm::RemoteItemType::ROOT;
    return listing.informations->uuid == path.actPathUUID();
}

// Whether a listing failed because its folder is no longer there (deleted
// or moved by another client since it was listed).
bool folderIsGone(const std::optional<ostrelcomm::HTTPError>& error) {
    return error && error->error == ostrelcomm::HTTPErrors::badStatusCode && error->exception == kItemNotFoundException;
}

// The identifiers of a path, top level first.
std::vector<std::string> uuidsOf(const VirtualPath& path) {
    std::vector<std::string> uuids;
    const auto levels = static_cast<long long>(path.pathComponents().size());
    for (long long level = 0; level < levels; ++level) uuids.push_back(path.getUUIDFromIndex(level));
    return uuids;
}

// Whether `inner` names `outer` or a folder below it.
bool within(const VirtualPath& inner, const VirtualPath& outer) {
    const auto in = uuidsOf(inner);
    const auto out = uuidsOf(outer);
    return in.size() >= out.size() && std::equal(out.begin(), out.end(), in.begin());
}

// `path` made `to`, keeping the levels the two share: one change announced
// for a way back up.
void movePath(VirtualPath& path, const VirtualPath& to) {
    const auto from = uuidsOf(path);
    const auto fromNames = path.pathComponents();
    const auto wanted = uuidsOf(to);
    const auto names = to.pathComponents();
    std::size_t kept = 0;
    while (kept < from.size() && kept < wanted.size() && from[kept] == wanted[kept] && fromNames[kept] == names[kept])
        ++kept;
    if (kept < from.size()) path.truncatePath(static_cast<long long>(kept));
    for (std::size_t level = kept; level < wanted.size(); ++level) path.append(names[level], wanted[level]);
}

// Whether the engine's job `jobID` ended without an answer. The copy, with
// its context, goes before the engine's lock: the engine's thread stays the
// context's last owner.
bool jobFailed(const ostrelcomm::SrvComm& engine, const std::string& jobID) {
    std::lock_guard lock(engine.mutex());
    const auto job = engine.queue()->getJobData(jobID);
    return job && (job->status == ostrelcomm::JobStatus::error || job->status == ostrelcomm::JobStatus::aborted);
}

// The top of the remote tree, named as its path bar names it.
std::string topName() {
    const auto parts = VirtualPath().getURL().pathComponents();
    return parts.empty() ? std::string() : parts.back();
}

// The alert of a folder the pane could not open: why, as the server said
// it, or that the folder is no longer there.
void tellFolderNotOpened(const VirtualPath& folder, bool gone, const std::optional<ostrelcomm::HTTPError>& error) {
    const auto names = folder.pathComponents();
    const std::string name = names.empty() ? topName() : names.back();
    const std::string why = gone ? localize("FolderGoneMsg") : error ? error->errDescr : localize("FolderNotOpenedMsg");
    Appwise::shared().alertPresenter().present(
        QString::fromStdString(localize("FolderNotOpened")).arg(QString::fromStdString(name)),
        QString::fromStdString(why));
}

// One item per level of a local folder, "/" first.
std::vector<PathBar::Item> localPathItems(const std::filesystem::path& folder) {
    std::vector<PathBar::Item> items;
    const QImage image = folderImage();
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part.empty()) continue;
        const QString title = part == part.root_directory() ? QStringLiteral("/") : QFile::decodeName(part.c_str());
        items.push_back({title, image, prefix.native()});
    }
    return items;
}

}  // namespace

// --- path bars -----------------------------------------------------------------------

void MainViewController::setLocalPath(const PathBar::Item* clicked) {
    if (!clicked || !clicked->url) return;
    Appwise::shared().setLocalPath(std::filesystem::path(*clicked->url));
}

void MainViewController::setRemotePath(const PathBar::Item* clicked) {
    if (!clicked) {
        ostrelcomm::systemLog("No clicked path...");
        return;
    }
    if (!clicked->url) {
        ostrelcomm::systemLog("No URL...");
        return;
    }
    Appwise& appwise = Appwise::shared();
    try {
        const auto url = VirtualPath::URL::make(*clicked->url);
        if (!url) throw VirtualPath::PathError(VirtualPath::pathException::unableToBuildURL);
        appwise.remotePath().truncatePath(*url);
    } catch (const VirtualPath::PathError&) {
        ostrelcomm::systemLog("Unable to correctly truncate path!");
        return;
    }
    appwise.notifications()->post(kActionRefreshNotification);
}

void MainViewController::updateRemotePathView(bool visible) {
    // Drawn from a copy that announces nothing: drawing the path is no
    // change of it.
    const VirtualPath path(Appwise::shared().remotePath().serialize());
    std::vector<PathBar::Item> items;
    try {
        const QImage folder = folderImage();
        const auto names = path.pathComponents();
        for (std::size_t level = 0; level <= names.size(); ++level) {
            VirtualPath prefix(path.serialize());
            prefix.truncatePath(static_cast<long long>(level));
            const VirtualPath::URL url = prefix.getURL();
            QString title;
            QImage image;
            if (level == 0) {
                title = QString::fromStdString(topName());
                // The bar may be disabled while a listing is on its way: the
                // image takes the colour of the enabled text all the same.
                const QColor tint = remotePathView_->palette().color(QPalette::Active, QPalette::WindowText);
                image = tintedImage(namedImage(QString::fromLatin1(kRootNodeImage)), tint);
            } else {
                title = QString::fromStdString(names[level - 1]);
                image = folder;
            }
            items.push_back({title, image, url.string()});
        }
    } catch (const VirtualPath::PathError&) {
        ostrelcomm::systemLog("Unable to set remote path");
        return;
    }
    remotePathView_->setItems(std::move(items));
    if (visible) {
        remotePathView_->setEnabled(true);
        remotePathView_->show();
    } else {
        remotePathView_->hide();
    }
}

bool MainViewController::watchesLocalFolder(const std::filesystem::path& folder) const {
    return directoryMonitor_ && directoryMonitor_->watchedFolder() && directoryMonitor_->url() &&
           sameFolder(*directoryMonitor_->url(), folder);
}

bool MainViewController::ofWatchedFolder(const Directory& listing) const {
    return !watchesLocalFolder(listing.url) || listing.identity == directoryMonitor_->watchedFolder();
}

void MainViewController::localFolderLeft(const std::filesystem::path& left,
                                         const std::optional<std::filesystem::path>& now) {
    // A report that comes after the user left the folder is of no folder on
    // show.
    if (!sameFolder(left, Appwise::shared().localPath())) return;
    // Where the watcher watches it now, even when it has moved on again
    // since: the watcher's next report follows it there.
    if (now && !inTrash(*now)) return followLocalFolder(*now);
    Appwise::shared().setLocalPath(folderToShowAfter(left));
}

// The entries of a folder renamed or moved are what they were: the rows, the
// selection and the table's place stay, under the folder's new path, and the
// folder is listed again on the worker for what changed meanwhile. Rows of
// another folder (one opened and moved at once) are replaced by a listing.
// The paths are changed in place where nothing else holds them: a copy of a
// large folder's rows, made on this thread, costs it several times more.
void MainViewController::followLocalFolder(const std::filesystem::path& now) {
    if (localFiles_ && !sameFolder(localFiles_->url, now) &&
        localFiles_->identity == directoryMonitor_->watchedFolder()) {
        localLister_->cancel();
        localFiles_->moveTo(now);
        DirectoryLister::RowChanges same;
        same.kept = directoryItems_ ? static_cast<int>(directoryItems_->size()) : 0;
        if (std::vector<Metadata>* rows = DirectoryLister::unshared(directoryItems_)) {
            localFilesModel_->update([&] { moveEntries(*rows, now); }, same);
        } else if (directoryItems_) {
            std::vector<Metadata> moved = *directoryItems_;
            moveEntries(moved, now);
            DirectoryLister::Rows rows = DirectoryLister::makeRows(std::move(moved));
            localFilesModel_->update([&] { directoryItems_.swap(rows); }, same);
            localLister_->release(std::move(rows));
        }
        // The selection is of the rows on show, under their new paths.
        recordShownSelection(localFilesTable_);
        localPathView_->setItems(localPathItems(now));
    }
    Appwise::shared().setLocalPath(now);
}

bool MainViewController::leaveVanishedLocalFolder(const std::filesystem::path& folder) {
    // The watcher knows best where the folder on show went: what it holds
    // for it is read first, and its report, which follows the folder
    // wherever it is then, is waited for.
    if (watchesLocalFolder(folder)) {
        directoryMonitor_->catchUp();
        if (const auto& left = directoryMonitor_->untold(); left && sameFolder(*left, folder)) return true;
    }
    const std::filesystem::path instead = folderToShowAfter(folder);
    if (sameFolder(instead, folder)) return false;
    Appwise::shared().setLocalPath(instead);
    return true;
}

// --- double clicks ---------------------------------------------------------------------

void MainViewController::localTableViewDoubleClick(int row) {
    if (row < 0 || !directoryItems_ || static_cast<std::size_t>(row) >= directoryItems_->size()) return;
    const Metadata item = (*directoryItems_)[static_cast<std::size_t>(row)];
    if (item.isFolder && !item.isApp) {
        Appwise::shared().setLocalPath(item.url);
        return;
    }
    sendLocalItemsToRemote();
}

void MainViewController::remoteTableViewDoubleClick(int row) {
    const auto& content = remoteItemsTableContent_.content;
    if (row < 0 || static_cast<std::size_t>(row) >= content.size()) return;
    const auto item = content[static_cast<std::size_t>(row)];
    Appwise& appwise = Appwise::shared();
    switch (item.type) {
        case TableRemoteItemType::ROOT: return;
        case TableRemoteItemType::FILE: receiveFileFromRemote(); return;
        case TableRemoteItemType::DIRECTORY: appwise.remotePath().append(item.name, item.uuid); break;
        case TableRemoteItemType::PEER: {
            // The list may have been refreshed since the row was drawn: the
            // row holds the peer's identifier too.
            const auto peer = sharingPeers_.find(item.name);
            appwise.remotePath().append(item.name, peer != sharingPeers_.end() ? peer->second : item.uuid);
            break;
        }
        case TableRemoteItemType::SHARESDIR:
            appwise.remotePath().append(localize("SHARES"), kSharesNodeUUID);
            break;
    }
    appwise.notifications()->post(kActionRefreshNotification);
    updateRemotePathView(true);
}

// --- engine observers ------------------------------------------------------------------

void MainViewController::refreshCurrentFolder() { listRemoteFolder(false); }

void MainViewController::listRemoteFolder(bool fallback) {
    const Appwise& appwise = Appwise::shared();
    const VirtualPath& path = appwise.remotePath();
    const auto& fast = appwise.engine(CommTasks::fastTask);
    const std::string job = fast->directory_getInfo(path.actPathUUID(), kMainWindowSource);
    paneListing_ = PaneListing{job, path.serialize(), fallback};
}

void MainViewController::showRemotePane() {
    shownRemotePath_ = Appwise::shared().remotePath().serialize();
    updateRemotePathView(true);
    reloadRemoteFileList();
}

// A failure names neither its folder nor who asked for it: the pane's own is
// known by its job, which the queue has marked as failed by the time its
// failure is relayed.
void MainViewController::remoteListingFailed(bool aborted, const std::optional<ostrelcomm::HTTPError>& httpError) {
    Appwise& appwise = Appwise::shared();
    if (!paneListing_ || !jobFailed(*appwise.engine(CommTasks::fastTask), paneListing_->jobID)) return;
    const PaneListing failed = *std::exchange(paneListing_, std::nullopt);
    const VirtualPath asked(failed.path);
    const bool gone = !aborted && folderIsGone(httpError);
    if (!aborted && !failed.fallback) tellFolderNotOpened(asked, gone, httpError);
    // A table that shows nothing yet leaves the path as it is.
    if (!shownRemotePath_) {
        if (!remotePathView_->isHidden()) remotePathView_->setEnabled(true);
        return;
    }

    // Back to the place the table shows; when that lies in the folder gone,
    // to the folder above the one gone.
    VirtualPath back(*shownRemotePath_);
    if (gone && within(back, asked)) {
        back = asked;
        back.truncatePath(std::nullopt);
    }
    movePath(appwise.remotePath(), back);
    const std::string backPath = back.serialize();
    const bool showing = backPath == *shownRemotePath_;
    if (showing)
        showRemotePane();
    else
        updateRemotePathView(true);

    // The table may still list the folder gone, or show what was in it.
    // Never the folder that failed again: it would fail the same way.
    if (!gone || backPath == failed.path || underSharesNode(back)) return;
    if (!showing) {
        remotePathView_->setEnabled(false);
        clearRemoteSelection();
    }
    listRemoteFolder(true);
}

void MainViewController::clearRemoteSelection() {
    SelectedItems& selected = Appwise::shared().selectedItems();
    selected.setOwnElements({});
    selected.setShares({});
    // Nor are the rows on show selected, until a listing replaces them.
    showingSelection_ = true;
    remoteFilesTable_->clearSelection();
    showingSelection_ = false;
    recordShownSelection(remoteFilesTable_);
}

void MainViewController::observeFolderResults() {
    if (!firstRegistration(registered_.folderResults)) return;
    EngineBridge& fast = Appwise::shared().bridge(CommTasks::fastTask);

    // Listings asked for by a sheet (rename, information) are theirs.
    connect(&fast, &EngineBridge::queryRemoteDirectoryContent, this, [this](const DirectoryContentEvent& event) {
        if (event.source && *event.source != kMainWindowSource) return;
        if (event.result == tree::kError || event.result == tree::kAborted)
            return remoteListingFailed(event.result == tree::kAborted, event.httpError);
        if (event.result != tree::kReceived) return;
        if (!event.data || !*event.data) {
            ostrelcomm::systemLog(event.customData == CustomDataShape::absent
                                      ? "newRemoteDirectoryContentAvailable observer: Unable to decode notification data"
                                      : "newRemoteDirectoryContentAvailable observer: Unreadable remoteDirInfo");
            return;
        }
        // A listing asked for before the user went elsewhere (a paste's
        // destination, a folder left at once) is no longer the pane's.
        if (!listsFolderOnShow(**event.data, Appwise::shared().remotePath())) return;
        clearRemoteSelection();
        Appwise::shared().setRemoteDirectoryInfo(*event.data);
        showRemotePane();
    });

    connect(&fast, &EngineBridge::queryForSharingPeers, this, [this](const SharingPeersEvent& event) {
        if (!event.result || *event.result == shares::kStarted) return;
        sharingPeers_.clear();
        if (*event.result == shares::kError || *event.result == tree::kAborted) {
            reloadRemoteFileList();
            return;
        }
        if (!event.data) return;
        // Two peers of one name: the later one stays.
        for (const auto& peer : *event.data) sharingPeers_.insert_or_assign(peer.peerUsername, peer.peerUUID);
        showRemotePane();
    });

    connect(&fast, &EngineBridge::querySharedItems, this, [this](const SharedItemsEvent& event) {
        if (!event.result || *event.result == shares::kStarted) return;
        sharedItems_.clear();
        if (*event.result == shares::kError || *event.result == tree::kAborted) {
            reloadRemoteFileList();
            return;
        }
        if (!event.data) return;
        sharedItems_ = *event.data;
        showRemotePane();
    });

    // Only the folders this view created: a sheet's creation is the sheet's.
    connect(&fast, &EngineBridge::newRemoteDirectoryCreated, this, [this](const DirectoryCreatedEvent& event) {
        if (event.result != tree::kCreated) return;
        if (event.customData != CustomDataShape::dictionary) {
            ostrelcomm::systemLog("newRemoteDirectoryCreated observer: Unable to decode notification data");
            return;
        }
        if (event.source != kMainWindowSource) return;
        refreshCurrentFolder();
    });

    connect(&fast, &EngineBridge::filePropertiesModification, this, [this](const FileModificationEvent& event) {
        if (event.result == tree::kModified || event.result == tree::kCopied) refreshCurrentFolder();
    });

    // Deletions come in runs: the folder is listed once, when a queue has
    // run empty.
    connect(&fast, &EngineBridge::deleteFile, this, [](const FileDeletedEvent& event) {
        if (event.result == tree::kDeleted) Appwise::shared().setRefreshRemoteContent(true);
    });

    connect(&fast, &EngineBridge::removeShareTerminated, this, [](const RemoveShareEvent& event) {
        if (event.result == shares::kRemoved) Appwise::shared().notifications()->post(kActionRefreshNotification);
    });

    connect(&fast, &EngineBridge::directoryDeleted, this, [](const DirectoryDeletedEvent& event) {
        if (event.result == tree::kDeleted) Appwise::shared().setRefreshRemoteContent(true);
    });

    connect(&fast, &EngineBridge::directoryPropertiesModified, this, [this](const DirectoryModifiedEvent& event) {
        if (event.result == tree::kModified) refreshCurrentFolder();
    });
}

void MainViewController::observeEmptyQueues() {
    if (!firstRegistration(registered_.emptyQueues)) return;
    Appwise& appwise = Appwise::shared();
    const auto deferredRefresh = [this] {
        Appwise& shared = Appwise::shared();
        if (!shared.refreshRemoteContent()) return;
        shared.setRefreshRemoteContent(false);
        refreshCurrentFolder();
    };
    connect(&appwise.bridge(CommTasks::slowTask), &EngineBridge::jobQueueEmpty, this, deferredRefresh);
    connect(&appwise.bridge(CommTasks::fastTask), &EngineBridge::jobQueueEmpty, this, deferredRefresh);
}

// --- application observers -------------------------------------------------------------

void MainViewController::observeApplication(const char* name, std::function<void(MainViewController&)> handler) {
    const QPointer<MainViewController> self(this);
    observeAppCenter(name, [self, handler](const ostrelcomm::Notification&) {
        if (onMainThread()) {
            if (self) handler(*self);
            return;
        }
        runOnMain([self, handler] {
            if (self) handler(*self);
        });
    });
}

void MainViewController::observeAppCenter(const char* name, ostrelcomm::NotificationCenter::Observer observer) {
    if (!appCenter_) appCenter_ = Appwise::shared().notifications();
    appTokens_.push_back(appCenter_->addObserver(name, std::move(observer)));
}

void MainViewController::observeShowFullLog() {
    if (!firstRegistration(registered_.showFullLog)) return;
    observeApplication(
        kShowFullLogChangedNotification,
        [](MainViewController& view) { view.viewTypeBtn_->setVisible(Appwise::shared().setup().showFullLog); });
}

// The folder on show is listed again off this thread, as often as it changes
// (files landing in it one after another, the watcher's events), and its path
// bar, which names the same folder, stays as it is. Another folder is listed
// at once: the table never shows one folder under another's path, and a
// listing of the folder left that comes back later is dropped.
void MainViewController::observeLocalFolderRefresh() {
    if (!firstRegistration(registered_.localFolderRefresh)) return;
    observeApplication(kRefreshLocalFilesListNotification, [](MainViewController& view) { view.showLocalFolder(); });
}

void MainViewController::showLocalFolder() {
    const std::filesystem::path folder = Appwise::shared().localPath();
    // Watched before it is listed, so that no change falls between the two.
    // No folder there: the nearest one that can be listed instead.
    if (directoryMonitor_ && !watchesLocalFolder(folder)) {
        const int error = directoryMonitor_->startMonitoring(folder);
        if ((error == ENOENT || error == ENOTDIR) && leaveVanishedLocalFolder(folder)) return;
    }
    // Its report lists it wherever it went.
    const auto left = directoryMonitor_ ? directoryMonitor_->untold() : std::nullopt;
    if (left && sameFolder(*left, folder)) return;
    if (localFiles_ && sameFolder(localFiles_->url, folder) && ofWatchedFolder(*localFiles_))
        return relistLocalFolder();
    Directory listed(folder);
    if ((listed.vanished() || !ofWatchedFolder(listed)) && leaveVanishedLocalFolder(folder)) return;
    localPathView_->setItems(localPathItems(folder));
    localLister_->cancel();
    localFiles_.emplace(std::move(listed));
    reloadLocalFileList();
}

void MainViewController::relistLocalFolder() { localLister_->list(Appwise::shared().localPath()); }

// What the view lets go of goes back into the listing, which the lister lets
// go of on its worker.
void MainViewController::showLocalListing(DirectoryLister::Listing& listing) {
    if (!listing.directory || !sameFolder(listing.directory->url, Appwise::shared().localPath())) return;
    // Read from a path that no longer led to the folder on show.
    if ((listing.directory->vanished() || !ofWatchedFolder(*listing.directory)) &&
        leaveVanishedLocalFolder(listing.directory->url))
        return;
    localFiles_.swap(listing.directory);
    // Sorted otherwise meanwhile: sorted again here, as a click on a column
    // sorts.
    if (listing.basis.order != localSortKey_ || listing.basis.ascending != localSortAscending_)
        return reloadLocalFileList();
    if (!listing.changes || listing.basis.rows != directoryItems_) return showLocalRows(listing.rows);
    // The rows follow their entries: putting the selection back is no change
    // of it by the user.
    showingSelection_ = true;
    localFilesModel_->update([&] { directoryItems_.swap(listing.rows); }, *listing.changes);
    showingSelection_ = false;
    // Selected entries that are gone took their rows with them.
    recordShownSelection(localFilesTable_);
}

void MainViewController::observeAuthentication() {
    if (!firstRegistration(registered_.authentication)) return;
    const QPointer<MainViewController> self(this);
    // Posted on an engine's thread with its lock held: the state is read
    // there, the rest waits for the main thread. A login changes nothing
    // here: whoever logged in asks for the listing.
    observeAppCenter(kAuthenticationStatusChangedNotification, [self](const ostrelcomm::Notification&) {
        if (Appwise::shared().authenticated()) return;
        runOnMain([self] {
            if (!self) return;
            MainViewController& view = *self;
            Appwise& appwise = Appwise::shared();
            appwise.remotePath().clean();
            appwise.setRemoteDirectoryInfo(nullptr);
            view.sharedItems_.clear();
            view.sharingPeers_.clear();
            // What was selected or held of the remote tree goes with the
            // session: shared items carry their opened keys, and so does
            // the password.
            view.clearRemoteSelection();
            Pasteboard& pasteboard = appwise.pasteboard();
            pasteboard.clear();
            pasteboard.ownElementsIterator() = {};
            pasteboard.sharesIterator() = {};
            appwise.setPassword(std::nullopt);
            // Downloads asked for and not yet queued would only fail.
            view.pendingDownloads_.clear();
            view.paneListing_.reset();
            view.shownRemotePath_.reset();
            view.updateRemotePathView(false);
            view.reloadRemoteFileList();
        });
    });
}

void MainViewController::observeRefresh() {
    if (!firstRegistration(registered_.refresh)) return;
    // Also posted on an engine's thread: the listing is asked for from the
    // main thread, where jobs are queued.
    observeApplication(
        kActionRefreshNotification,
        [](MainViewController& view) {
            view.remotePathView_->setEnabled(false);
            view.clearRemoteSelection();
            Appwise& appwise = Appwise::shared();
            VirtualPath& path = appwise.remotePath();
            const auto& fast = appwise.engine(CommTasks::fastTask);
            if (underSharesNode(path)) {
                // No folder listing of the pane's is awaited any more.
                view.paneListing_.reset();
                if (path.getPathElements().size() == 2)
                    fast->shares_queryForSharingPeer();
                else
                    fast->shares_queryForSharedItems(path.actPathUUID());
                return;
            }
            if (path.actPathUUID() == "root") path.clean();
            view.listRemoteFolder(false);
        });
}

void MainViewController::observePasteboard() {
    if (!firstRegistration(registered_.pasteboard)) return;
    observeApplication(kPasteboardChangedNotification,
                       [](MainViewController& view) { view.reloadRemoteFileList(); });
}

void MainViewController::observeSelectAll() {
    if (!firstRegistration(registered_.selectAll)) return;
    observeApplication(
        kSelectAllNotification,
        [](MainViewController& view) {
            if (view.selectedTable_ == SelectedTable::localItems)
                view.localFilesTable_->selectAll();
            else if (view.selectedTable_ == SelectedTable::remoteItems)
                view.remoteFilesTable_->selectAll();
        });
}

}  // namespace quorvel
