#include "app/utils/EngineBridge.h"

#include <QMetaObject>

#include <any>

#include "auth/AuthNotifications.h"
#include "jobs/CommJobs.h"
#include "jobs/JobStatus.h"

namespace quorvel {

namespace {

using ostrelcomm::UserInfo;
using ostrelcomm::userInfoValue;

using Dictionary = std::map<std::string, std::any>;

CustomDataShape shapeOf(const UserInfo& info) {
    const auto found = info.find("CustomData");
    if (found == info.end() || !found->second.has_value() || ostrelcomm::isNullObject(found->second))
        return CustomDataShape::absent;
    return found->second.type() == typeid(Dictionary) ? CustomDataShape::dictionary : CustomDataShape::other;
}

template <class Payload>
JobEvent<Payload> readFrame(const UserInfo& info) {
    JobEvent<Payload> event;
    if (const auto* result = userInfoValue<std::string>(info, "Result")) event.result = *result;
    if (const auto* error = userInfoValue<ostrelcomm::HTTPError>(info, "httpError")) event.httpError = *error;
    event.customData = shapeOf(info);
    return event;
}

template <class Value>
std::optional<Value> entryOf(const Dictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (const auto* value = std::any_cast<Value>(&found->second)) return *value;
    return std::nullopt;
}

// "CustomData" is the payload itself.
template <class Payload>
JobEvent<Payload> readDirect(const UserInfo& info) {
    JobEvent<Payload> event = readFrame<Payload>(info);
    if (const auto* data = userInfoValue<Payload>(info, "CustomData")) event.data = *data;
    return event;
}

// A job queued with a requester's tag gives {"source", key: the payload}; one
// queued without gives the bare payload.
template <class Payload, const char* key>
JobEvent<Payload> readTagged(const UserInfo& info) {
    JobEvent<Payload> event = readFrame<Payload>(info);
    if (const auto* tagged = userInfoValue<Dictionary>(info, "CustomData")) {
        event.source = entryOf<std::string>(*tagged, ostrelcomm::tree::kSourceKey);
        event.data = entryOf<Payload>(*tagged, key);
    } else if (const auto* data = userInfoValue<Payload>(info, "CustomData")) {
        event.data = *data;
    }
    return event;
}

JobEvent<DirectoryTreeData> readDirectoryTree(const UserInfo& info) {
    JobEvent<DirectoryTreeData> event = readFrame<DirectoryTreeData>(info);
    const auto* payload = userInfoValue<ostrelcomm::tree::DirectoryTreePayload>(info, "CustomData");
    if (!payload) return event;
    event.source = entryOf<std::string>(*payload, ostrelcomm::tree::kSourceKey);
    event.data = DirectoryTreeData{entryOf<std::string>(*payload, ostrelcomm::tree::kTopUUIDKey),
                                   entryOf<ostrelcomm::tree::DirectoryTree>(*payload, ostrelcomm::tree::kTreeKey)};
    return event;
}

// "CustomData" is {"notificationData": the payload}.
template <class Payload>
JobEvent<Payload> readInNotificationData(const UserInfo& info) {
    JobEvent<Payload> event = readFrame<Payload>(info);
    const auto* wrapper = userInfoValue<ostrelcomm::user::NotificationDataPayload>(info, "CustomData");
    if (!wrapper) return event;
    auto entry = wrapper->find(ostrelcomm::user::kNotificationDataKey);
    if (entry == wrapper->end()) return event;
    if (const auto* data = std::any_cast<Payload>(&entry->second)) event.data = *data;
    return event;
}

JobEvent<NoPayload> readWithoutPayload(const UserInfo& info) { return readFrame<NoPayload>(info); }

// The job an announcement names, with its record as the queue holds it now
// rather than the record the announcement carries, which may be older: the
// engine observes the queue before the bridge does and runs a job from
// inside its announcement, so a logout, say, has ended before the bridge
// hears that it was queued. The poster holds the engine's lock, so the
// bridge reads each job's states in the order they came, and the last it
// reads is the job's state now, whatever order the announcements reach it
// in. Without its context, whose state belongs to the engine's thread and
// whose last owner must not be the main thread; none for a job the queue no
// longer knows. An announcement that should carry a record ("data") and
// does not is not the queue's: it changes nothing.
std::optional<JobNews> readJobNews(const UserInfo& info, const ostrelcomm::CommJobs& queue, bool carriesRecord) {
    const auto* jobID = userInfoValue<std::string>(info, "id");
    if (!jobID || (carriesRecord && !info.count("data"))) return std::nullopt;
    std::optional<ostrelcomm::CommJobsItem> job = queue.getJobData(*jobID);
    if (job) job->context.reset();
    return JobNews{*jobID, std::move(job)};
}

void gatherJob(QueueChanges& changes, JobNews news) {
    changes.jobs.insert_or_assign(std::move(news.jobID), std::move(news.job));
}

// Only a new job and a clean-up change which jobs the queue holds. The queue
// also announces "JobsQueueChanged" at every store of a job, each step of a
// transfer included, which says nothing of what changed: it is not followed.
void gatherNewJob(QueueChanges& changes, JobNews news) {
    changes.listChanged = true;
    gatherJob(changes, std::move(news));
}

// Posted once the clean-up has dropped its jobs: the finished jobs whose
// records were gathered so far went with it. What is gathered next comes
// after it.
void gatherCleanup(QueueChanges& changes) {
    changes.listChanged = true;
    changes.cleanedUp = true;
    for (const auto& [jobID, job] : changes.jobs)
        if (job && ostrelcomm::isFinished(job->status)) changes.cleanedJobs.insert(jobID);
}

}  // namespace

EngineBridge::EngineBridge(std::shared_ptr<ostrelcomm::SrvComm> engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), link_(std::make_shared<Link>()) {
    link_->bridge = this;
    namespace auth = ostrelcomm::auth;
    namespace user = ostrelcomm::user;
    relay<LoginEvent>(auth::kSRPAuthenticatedNotification, &readWithoutPayload, &EngineBridge::srpAuthenticated);
    relay<LogoutEvent>(auth::kUserLogoutNotification, &readWithoutPayload, &EngineBridge::userLogout);
    relay<UserCreationEvent>(user::kUserCreationTerminatedNotification, &readDirect<user::UserCreationPayload>,
                             &EngineBridge::userCreationTerminated);
    relay<UserProfileEvent>(user::kUserProfileDataAvailableNotification,
                            &readInNotificationData<user::UserProfilePayload>,
                            &EngineBridge::userProfileDataAvailable);
    relay<PeerShareDataEvent>(user::kPeerShareDataNotification, &readDirect<user::PeerShareDataPayload>,
                              &EngineBridge::peerShareData);
    relay<UserSessionsEvent>(user::kGetUserSessionsDataNotification, &readDirect<user::UserSessionsPayload>,
                             &EngineBridge::getUserSessionsData);
    relay<UserModificationEvent>(user::kUserModificationNotification, &readDirect<user::UserModificationPayload>,
                                 &EngineBridge::userModification);
    relay<UserProfileDeletedEvent>(user::kUserProfileDeletedNotification, &readInNotificationData<std::string>,
                                   &EngineBridge::userProfileDeleted);

    namespace tree = ostrelcomm::tree;
    relay<DirectoryContentEvent>(tree::kQueryRemoteDirectoryContentNotification,
                                 &readTagged<tree::DirInfoPayload, tree::kDirInfoKey>,
                                 &EngineBridge::queryRemoteDirectoryContent);
    relay<DirectoryCreatedEvent>(tree::kNewRemoteDirectoryCreatedNotification,
                                 &readTagged<tree::ItemUuidPayload, tree::kUuidKey>,
                                 &EngineBridge::newRemoteDirectoryCreated);
    relay<DirectoryModifiedEvent>(tree::kDirectoryPropertiesModifiedNotification,
                                  &readTagged<tree::ItemUuidPayload, tree::kUuidKey>,
                                  &EngineBridge::directoryPropertiesModified);
    relay<DirectoryDeletedEvent>(tree::kDirectoryDeletedNotification,
                                 &readTagged<tree::ItemUuidPayload, tree::kUuidKey>, &EngineBridge::directoryDeleted);
    relay<DirectoryTreeEvent>(tree::kGetDirectoryTreeTerminatedNotification, &readDirectoryTree,
                              &EngineBridge::getDirectoryTreeTerminated);
    relay<FileInfoEvent>(tree::kGetFileInfoNotification, &readTagged<tree::FileInfoMetadata, tree::kFileInfoKey>,
                         &EngineBridge::getFileInfo);
    relay<FileModificationEvent>(tree::kFilePropertiesModificationNotification, &readDirect<tree::ItemUuidPayload>,
                                 &EngineBridge::filePropertiesModification);
    relay<FileCopyEvent>(tree::kFileCopyNotification, &readDirect<tree::ItemUuidPayload>, &EngineBridge::fileCopy);
    relay<FileDeletedEvent>(tree::kDeleteFileNotification, &readDirect<tree::ItemUuidPayload>,
                            &EngineBridge::deleteFile);

    namespace xfer = ostrelcomm::xfer;
    relay<RemoteFileDownloadEvent>(xfer::kRemoteFileDownloadNotification,
                                   &readDirect<xfer::RemoteFileDownloadPayload>, &EngineBridge::remoteFileDownload);

    namespace shares = ostrelcomm::shares;
    relay<TrustsListEvent>(shares::kTrustsListNotification, &readDirect<shares::TrustsListPayload>,
                           &EngineBridge::trustsList);
    relay<TrustCreationEvent>(shares::kTrustCreationTerminatedNotification,
                              &readDirect<shares::TrustCreationPayload>, &EngineBridge::trustCreationTerminated);
    relay<TrustRemoveEvent>(shares::kTrustRemoveNotification, &readDirect<shares::TrustRemovePayload>,
                            &EngineBridge::trustRemove);
    relay<ShareItemEvent>(shares::kShareItemTerminatedNotification, &readDirect<shares::ShareItemPayload>,
                          &EngineBridge::shareItemTerminated);
    relay<QueryForSharesEvent>(shares::kQueryForSharesNotification, &readDirect<shares::QueryForSharesPayload>,
                               &EngineBridge::queryForShares);
    relay<RemoveShareEvent>(shares::kRemoveShareTerminatedNotification, &readDirect<shares::RemoveSharePayload>,
                            &EngineBridge::removeShareTerminated);
    relay<SharingPeersEvent>(shares::kQueryForSharingPeersNotification, &readDirect<shares::SharingPeersPayload>,
                             &EngineBridge::queryForSharingPeers);
    relay<SharedItemsEvent>(shares::kQuerySharedItemsNotification, &readDirect<shares::SharedItemsPayload>,
                            &EngineBridge::querySharedItems);

    const auto center = engine_->notifications();
    observers_.emplace_back(center, center->addObserver(ostrelcomm::kJobQueueEmptyNotification,
                                                        [link = link_](const ostrelcomm::Notification&) {
                                                            std::lock_guard lock(link->mutex);
                                                            if (!link->bridge) return;
                                                            QMetaObject::invokeMethod(
                                                                link->bridge, &EngineBridge::jobQueueEmpty,
                                                                Qt::QueuedConnection);
                                                        }));

    relayQueue(ostrelcomm::kNewJobAvailableNotification, &gatherNewJob, true);
    relayQueue(ostrelcomm::kJobChangedNotification, &gatherJob, true);
    relayQueue(ostrelcomm::kJobResumedNotification, &gatherJob, false);
    relayQueue(ostrelcomm::kJobCleanupNotification, nullptr, false);
}

EngineBridge::~EngineBridge() {
    {
        std::lock_guard lock(link_->mutex);
        link_->bridge = nullptr;
    }
    // Signals queued before are dropped with the object (QObject removes its
    // posted events).
    for (const auto& [center, token] : observers_) center->removeObserver(token);
}

template <class Event>
void EngineBridge::relay(const char* name, Event (*read)(const ostrelcomm::UserInfo&),
                         void (EngineBridge::*signal)(const Event&)) {
    const auto center = engine_->notifications();
    observers_.emplace_back(center, center->addObserver(name, [link = link_, read, signal](
                                                                   const ostrelcomm::Notification& notification) {
        Event event = read(notification.userInfo);
        std::lock_guard lock(link->mutex);
        EngineBridge* bridge = link->bridge;
        if (!bridge) return;
        QMetaObject::invokeMethod(
            bridge, [bridge, signal, event = std::move(event)] { (bridge->*signal)(event); }, Qt::QueuedConnection);
    }));
}

void EngineBridge::relayQueue(const char* name, JobGatherer gather, bool carriesRecord) {
    const auto queue = engine_->queue();
    const auto center = queue->notifications();
    // The queue is held weakly: it holds the center that holds this observer.
    const std::weak_ptr<ostrelcomm::CommJobs> weakQueue = queue;
    observers_.emplace_back(
        center, center->addObserver(name, [link = link_, gather, carriesRecord,
                                                weakQueue](const ostrelcomm::Notification& notification) {
            const auto queue = weakQueue.lock();
            if (!queue) return;
            // A gatherer is given the job as the queue holds it; the clean-up
            // (no gatherer) names none.
            std::optional<JobNews> news;
            if (gather) {
                news = readJobNews(notification.userInfo, *queue, carriesRecord);
                if (!news) return;
            }
            std::lock_guard lock(link->mutex);
            EngineBridge* bridge = link->bridge;
            if (!bridge) return;
            if (news)
                gather(link->pending, std::move(*news));
            else
                gatherCleanup(link->pending);
            if (link->flushQueued) return;
            link->flushQueued = true;
            QMetaObject::invokeMethod(bridge, &EngineBridge::flushQueueChanges, Qt::QueuedConnection);
        }));
}

void EngineBridge::flushQueueChanges() {
    QueueChanges changes;
    {
        std::lock_guard lock(link_->mutex);
        changes = std::exchange(link_->pending, QueueChanges{});
        link_->flushQueued = false;
    }
    emit queueChanged(changes);
}

}  // namespace quorvel
