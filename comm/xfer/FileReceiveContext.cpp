/*
 * Builds a download's context and turns its job status into the notification the jobs list shows.
 * make() turns a throwing constructor, such as one whose placeholder keys cannot be drawn, into a
 * null result. getNotificationData() first tears down what an ended job holds: the block being
 * written, the temporary file and the folder. It then builds the payload, giving progress while in
 * progress and adding the signature check, the metadata and the hex digest of the clear bytes on
 * completion.
 */
#include "xfer/FileReceiveContext.h"

#include <exception>
#include <utility>

#include "encoding/Encoding.h"
#include "http/Http.h"
#include "xfer/XferNotifications.h"

namespace ostrelcomm {

FileReceiveContext::FileReceiveContext(const std::string& httpURL, std::string remoteUUID_,
                                       std::filesystem::path localURL_, std::optional<std::string> source_)
    : CommJobsContext(JobsSteps::fileReceive_prepare, Http::forJob(httpURL), JobsSteps::fileReceive_abort),
      localURL(std::move(localURL_)),
      remoteUUID(std::move(remoteUUID_)),
      fileKey(CipherAlgorithm::aes256, 32),
      umk(CipherAlgorithm::aes256, 32),
      source(std::move(source_)) {}

std::shared_ptr<FileReceiveContext> FileReceiveContext::make(const std::string& httpURL, std::string remoteUUID,
                                                             std::filesystem::path localURL,
                                                             std::optional<std::string> source) {
    try {
        return std::shared_ptr<FileReceiveContext>(
            new FileReceiveContext(httpURL, std::move(remoteUUID), std::move(localURL), std::move(source)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

JobNotificationData FileReceiveContext::getNotificationData(JobStatus status) {
    if (status == JobStatus::completed || status == JobStatus::error || status == JobStatus::aborted) {
        // Cancelling first keeps a block not yet written from going on to the file dropped next.
        writer.cancel();
        // A download is never resumed: what a failed or aborted one wrote
        // serves nothing, and must not fill the disk. Nor does an ended job,
        // kept in the list, hold its folder open.
        localTempURL.reset();
        localFolder.reset();
    }
    switch (status) {
        case JobStatus::inProgress:
        case JobStatus::completed: break;
        case JobStatus::error: return {xfer::kRemoteFileDownloadNotification, xfer::kError, httpError, {}};
        case JobStatus::aborted: return {xfer::kRemoteFileDownloadNotification, xfer::kAborted, httpError, {}};
        // Any other status names no notification and carries an empty payload.
        default: return {std::nullopt, "", std::nullopt, {}};
    }
    // The total is the number of expected chunks, or 1 before the prepare answer has listed them.
    // Four chunks give 4.
    xfer::RemoteFileDownloadPayload payload{
        {xfer::kSourceKey, source.value_or("")},
        {xfer::kDownloadLocalURLKey, destinationURL ? destinationURL->string() : std::string(xfer::kNoLocalURL)},
        {xfer::kUUIDKey, remoteUUID},
        {xfer::kDownloadBlockNumKey, blockNum},
        {xfer::kDownloadTotalBlocksKey,
         expectedChunks ? static_cast<std::int64_t>(expectedChunks->size()) : std::int64_t{1}},
    };
    // A download in progress reports only these five entries. The signature, metadata and hash are
    // known only at completion.
    if (status == JobStatus::inProgress)
        return {xfer::kRemoteFileDownloadNotification, xfer::kDownloading, httpError, std::move(payload)};

    // The value is 1 when the tree hash matched, 0 when it differed and -1 when it was never
    // compared.
    payload[xfer::kSignatureKey] = signatureValidity;
    if (metadata) payload[xfer::kMetadataKey] = *metadata;
    // Read from a copy: the digest stays usable if the data is asked again.
    payload[xfer::kComputedFileHashKey] = toHex(Digest(clearHash).final());
    return {xfer::kRemoteFileDownloadNotification, xfer::kReceived, httpError, std::move(payload)};
}

}  // namespace ostrelcomm
