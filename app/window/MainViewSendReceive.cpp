// The main view's transfers: the upload of the local selection, the
// download of the remote one (files at once, folders through their tree),
// the upload strip's button, and the observers that keep the jobs list in
// step with both engines' queues.

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/Extensions/Localize.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/EngineBridge.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/RunOnMain.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "encoding/Encoding.h"
#include "platform/SystemLog.h"
#include "tree/TreeNotifications.h"
#include "xfer/SafeLocalFileName.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using ostrelcomm::RemoteDirectoryBranch;

// The tag of a folder download's tree query.
constexpr char kReceiveFileFromRemoteSource[] = "receiveFileFromRemote";
constexpr char kTreeUndecodable[] = "getDirectoryTreeTerminated observer: Unable to decode notification data";
constexpr char kTreeNotAsked[] = "getDirectoryTreeTerminated observer: no folder download asked for this tree";

QString text(const char* key) { return QString::fromStdString(localize(key)); }

// A local name as the user can read it: its UTF-8 as it is, any byte that is
// not part of it as "\xHH", so that a name in another encoding is still told
// apart from its neighbours.
std::string readableName(const std::string& name) {
    if (ostrelcomm::isValidUtf8(name)) return name;
    std::string shown;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length <= name.size() && ostrelcomm::isValidUtf8(std::string_view(name).substr(i, length))) {
            shown.append(name, i, length);
            i += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
        shown += escaped;
        ++i;
    }
    return shown;
}

// An item the upload refused, named from the local folder on show when it
// lies in it.
std::string refusedItemName(const fs::path& item, const fs::path& localFolder) {
    const fs::path relative = item.lexically_relative(localFolder);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    return readableName((inside ? relative : item).string());
}

}  // namespace

// --- observers -----------------------------------------------------------------------------

// The jobs queued before the view was there are copied once; from then on
// the list follows each turn's changes, never copying the queue again.
void MainViewController::observeJobQueues() {
    if (!firstRegistration(registered_.jobQueues)) return;
    Appwise& appwise = Appwise::shared();
    for (const CommTasks task : {CommTasks::slowTask, CommTasks::fastTask}) {
        EngineBridge* bridge = &appwise.bridge(task);
        jobsQueueCopied(task, jobsListCopy(*bridge->engine()->queue()));
        connect(bridge, &EngineBridge::queueChanged, this,
                [this, task](const QueueChanges& changes) { jobsQueueChanged(task, changes); });
    }
}

void MainViewController::observeFolderTree() {
    if (!firstRegistration(registered_.folderTree)) return;
    connect(&Appwise::shared().bridge(CommTasks::slowTask), &EngineBridge::getDirectoryTreeTerminated, this,
            [this](const DirectoryTreeEvent& event) {
                if (event.result != ostrelcomm::tree::kAvailable) return;
                if (event.customData != CustomDataShape::dictionary) {
                    ostrelcomm::systemLog(kTreeUndecodable);
                    return;
                }
                if (event.source != kReceiveFileFromRemoteSource) return;
                if (!event.data || !event.data->topUUID || !event.data->tree) return;
                // The tree waited behind every transfer queued before it:
                // where it goes was settled when it was asked for.
                const auto destination = takeFolderDownload(*event.data->topUUID);
                if (!destination) {
                    ostrelcomm::systemLog(kTreeNotAsked);
                    return;
                }
                // All the tree's files wait their turn together: queued
                // branch by branch, each would take its own slice at once.
                for (const auto& branch : *event.data->tree)
                    if (branch) receiveDirFromRemote(*branch, *destination);
                queueDownloads();
            });
    connect(&Appwise::shared().bridge(CommTasks::slowTask), &EngineBridge::queueChanged, this,
            [this](const QueueChanges& changes) { followFolderDownloads(changes); });
}

// The queue tells a job's end before the job's own notification is relayed,
// so the job whose tree has come is known as completed by then.
std::optional<fs::path> MainViewController::takeFolderDownload(const std::string& topUUID) {
    auto asked = folderDownloads_.end();
    for (auto it = folderDownloads_.begin(); it != folderDownloads_.end(); ++it) {
        if (it->topUUID != topUUID) continue;
        if (it->status == ostrelcomm::JobStatus::completed) {
            asked = it;
            break;
        }
        const bool failed = it->status == ostrelcomm::JobStatus::error || it->status == ostrelcomm::JobStatus::aborted;
        if (!failed && asked == folderDownloads_.end()) asked = it;
    }
    if (asked == folderDownloads_.end()) return std::nullopt;
    fs::path destination = std::move(asked->destination);
    folderDownloads_.erase(asked);
    return destination;
}

// A completed job's ask stays until its tree, which is on its way, takes it,
// even once a clean-up has dropped the job.
void MainViewController::followFolderDownloads(const QueueChanges& changes) {
    std::erase_if(folderDownloads_, [&](FolderDownload& asked) {
        const auto changed = changes.jobs.find(asked.jobID);
        const bool listed = changed != changes.jobs.end();
        if (listed && changed->second) asked.status = changed->second->status;
        const bool left = changes.cleanedJobs.count(asked.jobID) || (listed && !changed->second) ||
                          (!listed && changes.cleanedUp && ostrelcomm::isFinished(asked.status));
        return left && asked.status != ostrelcomm::JobStatus::completed;
    });
}

void MainViewController::observeTransferActions() {
    if (!firstRegistration(registered_.transferActions)) return;
    const QPointer<MainViewController> self(this);
    const auto act = [self](void (MainViewController::*action)()) {
        return [self, action](const ostrelcomm::Notification&) {
            // The toolbar and the menus post on the main thread; anyone
            // else's request waits for it.
            if (onMainThread()) {
                if (self) (self.data()->*action)();
                return;
            }
            runOnMain([self, action] {
                if (self) (self.data()->*action)();
            });
        };
    };
    observeAppCenter(kActionReceiveFileFromRemoteNotification, act(&MainViewController::receiveFileFromRemote));
    observeAppCenter(kActionSendFileToRemoteNotification, act(&MainViewController::sendLocalItemsToRemote));
}

// --- upload ------------------------------------------------------------------------------------

void MainViewController::sendLocalItemsToRemote() {
    Appwise& appwise = Appwise::shared();
    // As the toolbar offers no upload then: a second run would clear the
    // running one's list (or the list a walk still fills), and the shares
    // node and a peer are no folders of the user's to upload into.
    if (appwise.fileXferInProgress() || !multipleLocalToRemote_->isIdle() || pickedUpload_) {
        ostrelcomm::systemLog("Upload refused: another transfer is in progress");
        Appwise::runAlert("UploadRefused", "UploadRefusedTransferMsg", "");
        return;
    }
    if (appwise.remotePath().compareNode(kSharesNodeUUID, 0)) {
        ostrelcomm::systemLog("Upload refused: the remote pane shows shared items");
        Appwise::runAlert("UploadRefused", "UploadRefusedSharesMsg", "");
        return;
    }

    // Forgets the last run, and an abort asked while no run went on (a
    // resumed transfer's): a press of the strip's button from now on ends
    // this upload, its walk included.
    multipleLocalToRemote_->clearSource();
    std::vector<fs::path> chosen;
    if (directoryItems_) {
        std::vector<int> rows;
        for (const QModelIndex& index : localFilesTable_->selectionModel()->selectedRows()) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        for (const int row : rows) {
            if (row < 0 || static_cast<std::size_t>(row) >= directoryItems_->size()) continue;
            const Metadata& item = (*directoryItems_)[static_cast<std::size_t>(row)];
            if (!item.isApp) chosen.push_back(item.url);
        }
    }

    // The folders are walked on the uploader's worker, however large: the
    // window goes on meanwhile, and may show other folders by the time the
    // walk is over. The run goes where the user picked it, counted from
    // there.
    pickedUpload_ = PickedUpload{appwise.localPath(), ostrelcomm::VirtualPath(appwise.remotePath().serialize()),
                                 appwise.setup().sendingConflictBehaviour};
    const std::vector<bool> passed = multipleLocalToRemote_->appendToSourceInBackground(
        std::move(chosen), [self = QPointer<MainViewController>(this)](std::vector<std::optional<std::size_t>>) {
            runOnMain([self] {
                if (self) self->uploadPicked();
            });
        });
    if (std::find(passed.begin(), passed.end(), true) == passed.end()) return;

    pickedUpload_->accepted = true;
    appwise.setFileXferInProgress(true);
    appwise.notifications()->post(kFileXferInProgressNotification);
    showTransferStarting();
}

void MainViewController::uploadPicked() {
    if (!pickedUpload_) return;
    const PickedUpload picked = std::move(*pickedUpload_);
    pickedUpload_.reset();
    const std::vector<fs::path> refused = multipleLocalToRemote_->refusedItems();
    if (!refused.empty()) {
        std::string names = localize("UploadRefusedItemsMsg");
        for (const auto& item : refused) names += "\n" + refusedItemName(item, picked.localFolder);
        Appwise::runAlert("UploadRefusedItems", names, "");
    }
    if (!picked.accepted) return;
    multipleLocalToRemote_->startTransfer(picked.localFolder, picked.destination, picked.conflictingBehaviour);
}

void MainViewController::sendingFileActionButton() {
    if (multipleLocalToRemote_->isIdle() && !Appwise::shared().fileXferInProgress()) {
        setSendingFileInfoHeight(0);
        return;
    }
    if (multipleLocalToRemote_->abortOperation()) return;
    multipleLocalToRemote_->setAbortOperation(true);
    sendingFileRemainingTime_->setText(sendingFileRemainingTime_->text() + text(" (aborting)"));
}

// --- download ----------------------------------------------------------------------------------

void MainViewController::receiveFileFromRemote() {
    Appwise& appwise = Appwise::shared();
    const auto& slow = appwise.engine(CommTasks::slowTask);
    const fs::path destination = appwise.localPath();
    // Copies: queuing a job may announce changes that reach the selection.
    if (appwise.remotePath().compareNode(kSharesNodeUUID, 0)) {
        const std::vector<ostrelcomm::SharedItem> shares = appwise.selectedItems().shares();
        for (const auto& item : shares) addDownload(item.itemuuid, destination, item.metadata.name, true);
        return queueDownloads();
    }
    const std::vector<ostrelcomm::RemoteItemInfo> own = appwise.selectedItems().ownElements();
    for (const auto& item : own) {
        switch (item.type) {
            case ostrelcomm::RemoteItemType::FILE:
                addDownload(item.uuid, destination, item.metadata.name, false);
                break;
            case ostrelcomm::RemoteItemType::DIRECTORY: {
                // A folder's name, and the identifier that stands in for an
                // empty one, come from whoever stored it: one entry of the
                // local folder, always.
                const std::string job =
                    slow->directory_getTree(item.uuid, false, "ALL", kReceiveFileFromRemoteSource);
                if (!job.empty())
                    folderDownloads_.push_back(
                        {job, item.uuid, destination / ostrelcomm::safeLocalFileName(item.metadata.name, item.uuid)});
                break;
            }
            case ostrelcomm::RemoteItemType::ROOT:
                return queueDownloads();
        }
    }
    queueDownloads();
}

void MainViewController::addDownload(const std::string& uuid, const fs::path& destination, const std::string& name,
                                     bool underShares) {
    pendingDownloads_.push_back({uuid, destination, name, underShares});
}

// Each queuing takes the slow engine's lock, which the downloads already
// running take at each of their steps: thousands of files asked for at once
// are queued a slice at a time, one turn of the event loop after another,
// so that the window never waits on all of them together. A few files are
// queued at once, before the call returns.
void MainViewController::queueDownloads() {
    const auto& slow = Appwise::shared().engine(CommTasks::slowTask);
    QElapsedTimer slice;
    slice.start();
    // One at least per turn, however short the slice, so the queue always
    // moves on.
    while (!pendingDownloads_.empty()) {
        PendingDownload next = std::move(pendingDownloads_.front());
        pendingDownloads_.pop_front();
        if (const auto job = slow->fileReceive_add(next.uuid, next.destination, next.name))
            recordDownloadRequest(*job, next.uuid, next.underShares);
        if (slice.elapsed() >= downloadsSlice_.count()) break;
    }
    if (pendingDownloads_.empty() || downloadsQueued_) return;
    downloadsQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            downloadsQueued_ = false;
            queueDownloads();
        },
        Qt::QueuedConnection);
}

// Walked with a list of its own rather than by recursion: a tree from the
// server may be of any depth. Branches go in the tree's order, each folder's
// items before its next sibling.
void MainViewController::receiveDirFromRemote(const RemoteDirectoryBranch& item, const fs::path& destURL) {
    std::vector<std::pair<const RemoteDirectoryBranch*, fs::path>> pending;
    pending.emplace_back(&item, destURL);
    while (!pending.empty()) {
        auto [branch, destination] = std::move(pending.back());
        pending.pop_back();
        switch (branch->type) {
            case RemoteDirectoryBranch::LeafType::file:
                // The download makes the file's own name safe, and the
                // folders on the way; it takes no identifier but a UUID text,
                // which names its temporary file.
                addDownload(branch->uuid, destination, branch->metadata.name, false);
                break;
            case RemoteDirectoryBranch::LeafType::directory: {
                // A folder's name, and the identifier that stands in for an
                // empty one, come from whoever shares it ("..", "a/b",
                // "/etc"): one entry of the folder above, always.
                const fs::path below = destination / ostrelcomm::safeLocalFileName(branch->metadata.name, branch->uuid);
                for (auto child = branch->branches.rbegin(); child != branch->branches.rend(); ++child)
                    if (*child) pending.emplace_back(child->get(), below);
                break;
            }
            case RemoteDirectoryBranch::LeafType::unknown:
                break;
        }
    }
}

}  // namespace quorvel
