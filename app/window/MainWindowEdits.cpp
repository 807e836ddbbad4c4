// The main window's remote edits: cut, copy and paste through the internal
// clipboard, and the deletion of own items and shares after a confirmation.

#include <QPointer>
#include <QString>

#include <utility>

#include "app/Extensions/Localize.h"
#include "app/utils/AlertPresenter.h"
#include "app/utils/Appwise.h"
#include "app/utils/Pasteboard.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/SelectedItems.h"
#include "app/window/MainViewController.h"
#include "app/window/MainWindow.h"
#include "jobs/JobStatus.h"
#include "platform/SystemLog.h"
#include "tree/RemoteItemThumbnail.h"
#include "tree/RemoteItemType.h"

namespace quorvel {

namespace {

using ostrelcomm::RemoteItemType;
using ostrelcomm::systemLog;
using Operation = Pasteboard::OperationType;

// Turns the localizer's std::string for a key into a QString for Qt widgets.
QString localized(const char* key) { return QString::fromStdString(localize(key)); }

// The confirmation of a destructive edit: "Cancel" first, so that it is the
// default, then the button that acts.
AlertQuestion confirmation(const char* message, const char* informative, const char* act) {
    return AlertQuestion{localized(message), localized(informative), AlertIcon::caution,
                         {localized("Cancel"), localized(act)}};
}

// Index of the acting button in the confirmation's list: 0 is "Cancel" and 1 is the button named
// by act. Any other answer changes nothing.
constexpr int kActButton = 1;

}  // namespace

// --- clipboard -------------------------------------------------------------------------

void MainWindow::goCutRemoteItems() {
    Appwise& appwise = Appwise::shared();
    Pasteboard& board = appwise.pasteboard();
    const auto& own = appwise.selectedItems().ownElements();
    // Only own items take part in a cut, and shares in the selection are left out. With no own
    // item selected, just the operation type is set.
    if (own.empty()) return board.setOperationType(Operation::remoteCut);
    board.holdOwnElements(own, Operation::remoteCut);
}

void MainWindow::goCopyRemoteItems() {
    Appwise& appwise = Appwise::shared();
    Pasteboard& board = appwise.pasteboard();
    // Both taken as they are at the press: the clipboard's first change
    // redraws the remote table, which reads its selection again.
    const SelectedItems& selected = appwise.selectedItems();
    auto own = selected.ownElements();
    auto shares = selected.shares();
    // Each non-empty list is held under its own operation type, moved out of the local copies
    // taken above.
    if (!own.empty()) board.holdOwnElements(std::move(own), Operation::remoteOwnCopy);
    if (!shares.empty()) board.holdShares(std::move(shares), Operation::remoteShareCopy);
}

void MainWindow::goPasteRemoteItems() {
    // Its copies go on from their own list into their own folder; a second
    // paste now would start a second chain beside it.
    if (copyChain_) return;
    Appwise& appwise = Appwise::shared();
    Pasteboard& board = appwise.pasteboard();
    // Taken once: entering another folder while the copies run changes
    // nothing of where they go.
    const std::string destination = appwise.remotePath().actPathUUID();
    // A paste with nothing held returns before the board is cleared. A cut moves all items at
    // once, while a copy starts a chain that copies one item at a time.
    switch (board.operationType()) {
        case Operation::none:
            return;
        case Operation::remoteCut:
            remoteCutItems(destination);
            break;
        case Operation::remoteOwnCopy:
        case Operation::remoteShareCopy:
            // The chain keeps the board's iterators and the destination, and starts with no file
            // job and no folder step pending; remoteCopyItems then starts the first item.
            copyChain_ = CopyChain{board.operationType(), destination, board.ownElementsIterator(),
                                   board.sharesIterator(), std::nullopt, false};
            remoteCopyItems();
            break;
    }
    // Cleared after dispatch, so the held items are not pasted again by a later paste.
    board.clear();
}

void MainWindow::remoteCutItems(const std::string& destination) {
    Appwise& appwise = Appwise::shared();
    Pasteboard& board = appwise.pasteboard();
    const auto& fast = appwise.engine(CommTasks::fastTask);
    // Drains the own-element iterator: each file or directory is moved with a modify request that
    // names the destination, and the root is logged and skipped without stopping the loop.
    while (auto item = board.ownElementsIterator().next()) {
        switch (item->type) {
            case RemoteItemType::ROOT:
                systemLog("Cut of root dir is impossible!");
                break;
            case RemoteItemType::FILE:
                fast->file_modify(item->uuid, destination, std::nullopt, std::nullopt);
                break;
            case RemoteItemType::DIRECTORY:
                fast->directory_modify(item->uuid, destination, std::nullopt, std::nullopt);
                break;
        }
    }
    board.clear();
}

// --- the copy chain --------------------------------------------------------------------

void MainWindow::remoteCopyItems() {
    // Runs when a paste starts and after each finished step; with no chain, it does nothing.
    if (!copyChain_) return;
    CopyChain& chain = *copyChain_;
    Appwise& appwise = Appwise::shared();

    std::optional<std::string> uuid;
    RemoteItemType type = RemoteItemType::FILE;
    std::string name;
    // The chain draws from one list only, chosen by its kind; own items and shares hold their uuid
    // and type in fields with different names.
    if (chain.kind == Operation::remoteOwnCopy) {
        if (auto item = chain.own.next()) {
            uuid = item->uuid;
            type = item->type;
            name = item->metadata.name;
        }
    } else if (auto item = chain.shares.next()) {
        uuid = item->itemuuid;
        type = item->itemtype;
        name = item->metadata.name;
    }

    // The list is exhausted: the destination folder's info is requested under this window's source
    // tag, and then the chain ends.
    if (!uuid) {
        appwise.engine(CommTasks::fastTask)->directory_getInfo(chain.destination, std::string(kMainWindowSource));
        return endCopyChain();
    }
    switch (type) {
        // Unlike a cut, which skips the root, a root item ends the whole copy chain and leaves the
        // remaining items uncopied.
        case RemoteItemType::ROOT:
            systemLog("Copy of root dir is impossible!");
            return endCopyChain();
        case RemoteItemType::FILE:
            // The job id is kept so that slowQueueChanged can resume the chain once this job
            // finishes.
            chain.fileCopyJob = appwise.engine(CommTasks::slowTask)->file_copy(*uuid, chain.destination);
            return;
        case RemoteItemType::DIRECTORY:
            // The folder is copied through the view controller's copy job; folderCopyCompleted
            // resumes the chain.
            chain.folderCopy = true;
            viewController_->copyDirJob()->copy(name, *uuid, chain.destination);
            return;
    }
}

// Resetting the chain lets a later paste start a new one.
void MainWindow::endCopyChain() {
    copyChain_.reset();
    followState();
}

void MainWindow::slowQueueChanged(const QueueChanges& changes) {
    // Only changes that concern the chain's current file job matter; other jobs, and chains
    // waiting on a folder step, are ignored.
    if (!copyChain_ || !copyChain_->fileCopyJob) return;
    const auto found = changes.jobs.find(*copyChain_->fileCopyJob);
    if (found == changes.jobs.end()) return;
    // A job the queue no longer knows says nothing more: the chain would
    // wait for ever.
    if (!found->second) return endCopyChain();
    const ostrelcomm::JobStatus status = found->second->status;
    // A job that is still running is waited for. A finished job that did not complete ends the
    // chain, so the items after it are not copied.
    if (!ostrelcomm::isFinished(status)) return;
    if (status != ostrelcomm::JobStatus::completed) return endCopyChain();
    // The job is cleared before the next step, which may set a new one.
    copyChain_->fileCopyJob.reset();
    remoteCopyItems();
}

void MainWindow::folderCopyCompleted() {
    // Ignores completions that arrive when the chain is not waiting on a folder step.
    if (!copyChain_ || !copyChain_->folderCopy) return;
    copyChain_->folderCopy = false;
    remoteCopyItems();
}

// --- deletion --------------------------------------------------------------------------

void MainWindow::deleteItem() {
    const SelectedItems& selected = Appwise::shared().selectedItems();
    // With only shares selected, the removal question is asked directly; with nothing selected,
    // nothing happens.
    if (selected.ownElements().empty()) {
        if (!selected.shares().empty()) goRemoveShare();
        return;
    }
    // The second question only once the first is answered.
    const QPointer<MainWindow> self(this);
    goDeleteRemoteItems([self] {
        // Shares are read again at the time of the answer.
        if (self && !Appwise::shared().selectedItems().shares().empty()) self->goRemoveShare();
    });
}

void MainWindow::goDeleteRemoteItems(std::function<void()> then) {
    Appwise::shared().alertPresenter().ask(
        confirmation("DeleteItemConfirm", "DeleteItemConfirmMsg", "Delete"), this,
        [then = std::move(then)](int button) {
            // Any other answer skips the deletion, but then still runs afterwards, so cancelling
            // the deletion still offers to remove the shares.
            if (button == kActButton) {
                Appwise& appwise = Appwise::shared();
                const auto& fast = appwise.engine(CommTasks::fastTask);
                // The selection as it is now, when the user has answered.
                for (const auto& item : appwise.selectedItems().ownElements()) {
                    switch (item.type) {
                        case RemoteItemType::ROOT:
                            systemLog("Invalid item type - Cannot delete root dir!");
                            break;
                        case RemoteItemType::FILE:
                            fast->file_delete(item.uuid);
                            break;
                        case RemoteItemType::DIRECTORY:
                            fast->directory_delete(item.uuid, true, std::nullopt);
                            break;
                    }
                }
            }
            // then runs on every answer, whether or not anything was deleted.
            if (then) then();
        });
}

void MainWindow::goRemoveShare() {
    Appwise::shared().alertPresenter().ask(confirmation("DeleteShareConfirm", "DeleteShareConfirmMsg", "Remove"),
                                           this, [](int button) {
                                               // The shares removed are those selected when the
                                               // user answers, not those selected when the question
                                               // was asked.
                                               if (button != kActButton) return;
                                               Appwise& appwise = Appwise::shared();
                                               const auto& fast = appwise.engine(CommTasks::fastTask);
                                               for (const auto& item : appwise.selectedItems().shares())
                                                   fast->shares_removeShare(item.shareid);
                                           });
}

}  // namespace quorvel
