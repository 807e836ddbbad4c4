/*
 * Builds an upload job's context and answers the block-range and notification questions the job
 * asks of it. The constructor hands the base the job's first and abort steps and a new session,
 * then sets its resume step. prepareResume() puts a new session in for a resumed run.
 * getNotificationData() turns the current progress into a payload and, at the job's end, drops the
 * blocks prepared ahead and the open file.
 */
#include "xfer/FileSendContext.h"

#include <algorithm>
#include <utility>

#include "http/Http.h"
#include "xfer/XferNotifications.h"

namespace ostrelcomm {

FileSendContext::FileSendContext(const std::string& httpURL, std::filesystem::path localURL_,
                                 std::optional<std::string> remoteParentUUID_, std::int64_t fileSize_,
                                 RemoteItemMetadata metadata_, std::optional<RemoteItemThumbnail> thumbnail_,
                                 bool isPackage_, std::int32_t blockSize_, std::optional<std::string> source_)
    : CommJobsContext(JobsSteps::fileSend_prepare, Http::forJob(httpURL), JobsSteps::fileSend_abort),
      localURL(std::move(localURL_)),
      remoteParentUUID(std::move(remoteParentUUID_)),
      fileSize(fileSize_),
      blockSize(blockSize_),
      isPackage(isPackage_),
      metadata(std::move(metadata_)),
      thumbnail(std::move(thumbnail_)),
      source(std::move(source_)) {
    resumeStatus = JobsSteps::fileSend_resume;
}

// E.g. blockNum 2 with blockSize 4'194'304 begins at 8'388'608.
std::uint64_t FileSendContext::blockBegin() const { return blockNum * static_cast<std::uint64_t>(blockSize); }

std::uint64_t FileSendContext::blockEnd() const {
    // A negative size counts as 0, so the end never passes an empty file.
    const std::uint64_t size = fileSize > 0 ? static_cast<std::uint64_t>(fileSize) : 0;
    // E.g. fileSize 10, blockSize 4, blockNum 2: min(12, 10) = 10, so the last byte is 9.
    const std::uint64_t end = std::min((blockNum + 1) * static_cast<std::uint64_t>(blockSize), size);
    // Guards the unsigned subtraction: an empty file gives 0, not a wrap to the largest value.
    return end == 0 ? 0 : end - 1;
}

void FileSendContext::prepareResume(const std::string& httpURL) {
    httpSession = Http::forJob(httpURL);
    // The resumed job may find its block on a worker again, whatever the
    // failed run had tried.
    preparedAgain.reset();
}

JobNotificationData FileSendContext::getNotificationData(JobStatus status) {
    const char* result = nullptr;
    switch (status) {
        case JobStatus::inProgress: result = xfer::kSending; break;
        case JobStatus::completed: result = xfer::kSent; break;
        case JobStatus::error: result = xfer::kError; break;
        case JobStatus::aborted: result = xfer::kAborted; break;
        default: break;
    }
    xfer::LocalFileUploadPayload payload{
        {xfer::kSourceKey, source.value_or("")},
        {xfer::kJobIDKey, jobID.value_or("")},
        {xfer::kLocalURLKey, localURL},
        {xfer::kRemoteParentUUIDKey, remoteParentUUID.value_or(xfer::kNoRemoteParent)},
        {xfer::kUUIDKey, itemUUID.value_or("")},
        {xfer::kBlockSizeKey, sentBlockSize},
        {xfer::kBlockNumKey, blockNum},
        {xfer::kTotalBlocksKey, totalBlocks},
        {xfer::kIsResumedKey, isResumed},
    };
    // Cleared only after the payload copied it, so just the first notification after a resume
    // reports it.
    isResumed = false;
    if (status == JobStatus::completed || status == JobStatus::error || status == JobStatus::aborted) {
        prefetch.cancel();
        localFile.reset();
    }
    // Statuses other than the four above post nothing.
    if (result == nullptr) return {std::nullopt, "", std::nullopt, {}};
    return {xfer::kLocalFileUploadNotification, result, httpError, std::move(payload)};
}

}  // namespace ostrelcomm
