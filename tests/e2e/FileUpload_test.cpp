// The upload of one file by a real engine, logged in by SRP, to the
// in-process stand-in over TLS: what the stand-in stores (blocks decrypted by
// the openssl command line under the file key, unwrapped on OpenSSL from the
// password through the master key), what the job posts, and how it ends on a
// rejected block, an abort, a resume, an expired session and a local file
// that is no file or changes under it (in size, in place, or saved over).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/AuthNotifications.h"
#include "auth/SRPAuthMode.h"
#include "devserver/AccountEndpoints.h"
#include "devserver/Base64.h"
#include "devserver/DevServer.h"
#include "devserver/TransferEndpoints.h"
#include "encoding/Encoding.h"
#include "jobs/CommJobs.h"
#include "jobs/JobPriority.h"
#include "jobs/JobType.h"
#include "jobs/SrvComm.h"
#include "support/CryptoOracle.h"
#include "support/EngineRequests.h"
#include "support/ListingOracle.h"
#include "support/NotificationRecorder.h"
#include "support/SharedDevserver.h"
#include "xfer/FileSendBlockReader.h"
#include "xfer/FileSendContext.h"
#include "xfer/XferNotifications.h"

namespace ostrelcomm {
namespace {

namespace fs = std::filesystem;
using testsupport::lastError;
using testsupport::requestLines;
using Posted = testsupport::PostedNotification;
using Lines = std::vector<std::string>;

constexpr auto kGuard = std::chrono::seconds(30);
constexpr char kPassword[] = "upload test password";
// Plaintext size of one upload block, 4 MiB. Each block is stored padded, so a full block comes
// back as kBlock + 16 bytes and a 1-byte block as 16, as the size table in the first test expects.
constexpr std::size_t kBlock = 4'194'304;
// The tree hash an empty upload must carry, checked when the content is empty in the first test.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Request path of block stores, used both to match recorded requests and to aim faults at block
// PUTs.
constexpr char kStore[] = "/filesend/store/";
// Request path of the prepare call that opens an upload, targeted by the early-abort test.
constexpr char kPrepare[] = "/filesend/prepare/";

devserver::DevServer& server() { return testsupport::sharedDevserver().server(); }

// One-shot SHA-256 through OpenSSL: length is filled by EVP_Digest, and only that many bytes are
// hex-encoded, for comparison with the metadata's "filehash-SHA256".
std::string sha256Hex(const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
    return toHex(Bytes(out, out + length));
}

// A folder of its own for each test's local files, removed with it.
class LocalFiles {
public:
    // Test programs run side by side: the process is part of the name.
    LocalFiles()
        : root_(fs::temp_directory_path() /
                testsupport::uniqueName("upload-local-" + std::to_string(::getpid()))) {
        // The folder exists before any write, so write() can open files directly beneath it.
        fs::create_directories(root_);
    }
    // The error_code overload keeps a failed cleanup from throwing out of a destructor during test
    // teardown.
    ~LocalFiles() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Truncates any file of the same name, so a loop can reuse one name and each case sees only
    // its own content.
    fs::path write(const std::string& name, const Bytes& content) const {
        const fs::path path = root_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path;
    }
    // Builds the name only, without creating anything, for the fifo, folder and missing-path
    // cases.
    fs::path path(const std::string& name) const { return root_ / name; }

private:
    fs::path root_;
};

// Reads one field of an upload notification's payload. A missing payload, missing key or wrong
// stored type is a non-fatal failure that yields T{}, so one bad notification does not stop the
// loop over all of them. The any_cast needs the exact type, so callers must name uint64_t,
// int32_t, bool, string or path exactly as posted.
template <class T>
T entry(const Posted& posted, const char* key) {
    const auto* payload = posted.data<xfer::LocalFileUploadPayload>();
    if (!payload || !payload->count(key)) {
        ADD_FAILURE() << "no " << key;
        return T{};
    }
    const T* typed = std::any_cast<T>(&payload->at(key));
    if (!typed) {
        ADD_FAILURE() << key << " has another type";
        return T{};
    }
    return *typed;
}

// An account made on OpenSSL, and an engine logged in to it that records its
// uploads' and logins' notifications.
struct Uploader {
    std::string user = testsupport::uniqueName("upload");
    // Declared before recorder on purpose: members are built in order, and recorder reads
    // engine->notifications().
    std::shared_ptr<SrvComm> engine = std::make_shared<SrvComm>();
    // Records only upload and SRP-login notifications; all other engine notifications are ignored.
    testsupport::NotificationRecorder recorder{
        engine->notifications(), {xfer::kLocalFileUploadNotification, auth::kSRPAuthenticatedNotification}};

    Uploader() {
        devserver::addDemoUser(server().users(), user, kPassword);
        engine->auth_add(user, SecretBytes::fromText(kPassword), SRPAuthMode::new_);
        EXPECT_TRUE(recorder.waitIdle());
        auto end = recorder.last(auth::kSRPAuthenticatedNotification);
        EXPECT_TRUE(end && end->result == auth::kAuthenticated);
        recorder.clear();
        seen_ = testsupport::requestsOf(server(), user).size();
    }

    // Returns the queued job's ID, or nullopt when the file is refused before queueing. "tag" is
    // the source every notification must echo under kSourceKey.
    std::optional<std::string> upload(const fs::path& path, std::optional<std::string> parent = std::nullopt,
                                      std::optional<std::string> name = std::nullopt,
                                      std::optional<Bytes> thumbnail = std::nullopt,
                                      std::optional<std::string> thumbnailMime = std::nullopt) {
        return engine->fileSend_add(path, parent, name, thumbnail, thumbnailMime, "tag");
    }

    // Returns only the requests since the previous call and moves the mark past them. std::min
    // keeps the start in range if fewer requests exist than were seen, which yields an empty list.
    std::vector<devserver::RecordedRequest> newRequests() {
        auto all = testsupport::requestsOf(server(), user);
        std::vector<devserver::RecordedRequest> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                                    all.end());
        seen_ = all.size();
        return out;
    }

    // "Result" words of the uploads' notifications, in order.
    Lines results() const {
        // Collects only the upload notifications' result words; login notifications are skipped.
        Lines out;
        for (const auto& p : recorder.all())
            if (p.name == xfer::kLocalFileUploadNotification) out.push_back(p.result);
        return out;
    }
    // Latest upload notification, or nullopt if none has been recorded since the last clear.
    std::optional<Posted> lastUpload() const { return recorder.last(xfer::kLocalFileUploadNotification); }
    std::string uuid() const {
        auto last = lastUpload();
        return last ? entry<std::string>(*last, xfer::kUUIDKey) : std::string();
    }

    std::string owner() const { return server().users().find(user)->uuid; }
    // Rebuilds the key chain from the account's wrapped master key and the password. A failure is
    // recorded, and an empty oracle is returned so that later unwraps fail rather than crash.
    testsupport::ListingOracle oracle() const {
        auto chain = testsupport::ListingOracle::forAccount(server().users().find(user)->umk, kPassword);
        EXPECT_TRUE(chain);
        return chain.value_or(testsupport::ListingOracle{});
    }
    // Exact match on the whole event description, not a substring.
    bool logged(const std::string& text) const {
        for (const auto& event : engine->comLog().events())
            if (event.description == text) return true;
        return false;
    }

private:
    // Count of this account's requests already handed out by newRequests().
    std::size_t seen_ = 0;
};

// What the stand-in holds of a finished upload, read back on OpenSSL: the
// blocks as stored, their clear bytes (openssl enc -d under the file key) and
// the clear metadata.
struct Stored {
    devserver::Item item;
    // Blocks as stored, still encrypted, in chunk order.
    std::vector<Bytes> blocks;
    // All blocks decrypted and joined, to be compared with the local file.
    Bytes clear;
    nlohmann::json metadata;
    // 48 bytes: the first 16 are used as the IV and the remaining 32 as the AES-256 key.
    Bytes fileKey;  // iv ‖ key
};

// Any step that fails returns nullopt, so callers assert on the whole result. The block count
// comes from the item's chunk list, and every block is decrypted on its own with the same IV and
// key, then appended in order.
std::optional<Stored> readBack(const Uploader& uploader, const std::string& uuid) {
    auto item = server().items().find(uploader.owner(), uuid);
    if (!item) return std::nullopt;
    Stored stored{*item, {}, {}, {}, {}};
    const auto oracle = uploader.oracle();
    auto key = oracle.unwrapItemKey(item->itemkey);
    // Anything but 48 bytes cannot be split into a 16-byte IV and a 32-byte key.
    if (!key || key->size() != 48) return std::nullopt;
    stored.fileKey = *key;
    const Bytes iv(key->begin(), key->begin() + 16);
    const Bytes aes(key->begin() + 16, key->end());
    for (std::size_t n = 0; n < item->chunks.size(); ++n) {
        auto body = server().dataFolder().readBlock(uuid, n);
        if (!body) return std::nullopt;
        stored.blocks.emplace_back(body->begin(), body->end());
        auto clear = testsupport::opensslCbc(true, aes, iv, stored.blocks.back());
        if (!clear) return std::nullopt;
        stored.clear.insert(stored.clear.end(), clear->begin(), clear->end());
    }
    // The metadata is sealed under the item key, not the file key, so it is opened from the
    // wrapped key again.
    auto metadata = oracle.openMetadata(item->itemkey, item->metadata);
    if (!metadata) return std::nullopt;
    stored.metadata = *metadata;
    return stored;
}

// A zero size returns an empty buffer without asking the oracle for zero random bytes.
Bytes randomBytes(std::size_t size) { return size ? testsupport::oracleRandom(size) : Bytes{}; }

// The uploader's file, read back from the stand-in, is `content`, and its
// metadata names the content's digest.
void expectStoredAs(const Uploader& uploader, const Bytes& content) {
    // Uses the latest notification's UUID, so it must run after the upload has finished.
    const auto stored = readBack(uploader, uploader.uuid());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->clear == content);
    EXPECT_EQ(stored->metadata["filehash-SHA256"], sha256Hex(content));
}

// The block numbers the store requests among `requests` named, in order.
Lines storedBlockNumbers(const std::vector<devserver::RecordedRequest>& requests) {
    // Takes the first x-sb-blocknum value of each store request. at(0) throws if a store arrives
    // without that header.
    Lines blocks;
    for (const auto& r : requests)
        if (r.path == kStore) blocks.push_back(r.values("x-sb-blocknum").at(0));
    return blocks;
}

TEST(FileUpload, TheStoredBlocksDecryptToTheFileAndTheMetadataDescribesIt) {
    server();
    struct Case {
        const char* what;
        Bytes content;
        std::vector<std::size_t> cipherSizes;
    };
    // Builds block A, then A again, then a 2 MiB tail: 10 MiB in three blocks. The two equal
    // plaintext blocks are checked for equal ciphertext below.
    Bytes twice = randomBytes(kBlock);
    twice.insert(twice.end(), twice.begin(), twice.end());
    const Bytes tail = randomBytes(2 * 1024 * 1024);
    twice.insert(twice.end(), tail.begin(), tail.end());
    // Expected stored sizes follow the padding rule. Empty gives no blocks. One byte gives 16.
    // Exactly kBlock gives kBlock + 16 because aligned input still gains a full pad block. kBlock
    // + 1 splits into kBlock + 16 and 16.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one byte", randomBytes(1), {16}},
        {"one full block", randomBytes(kBlock), {kBlock + 16}},
        {"a block and a byte", randomBytes(kBlock + 1), {kBlock + 16, 16}},
        {"two equal blocks and a half", twice, {kBlock + 16, kBlock + 16, 2 * 1024 * 1024 + 16}},
    };
    // One folder and one account serve all cases; clearing the recorder and calling newRequests()
    // keep each case's checks to its own upload.
    LocalFiles files;
    Uploader uploader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uploader.recorder.clear();
        const auto path = files.write("Quarterly report.bin", c.content);
        const auto jobID = uploader.upload(path);
        ASSERT_TRUE(jobID);
        ASSERT_TRUE(uploader.recorder.waitIdle());
        // On failure, prints the engine's last error to explain why the upload did not end in
        // Sent.
        ASSERT_EQ(uploader.results().back(), xfer::kSent) << lastError(*uploader.engine).value_or("");
        const auto job = uploader.engine->queue()->getJobData(*jobID);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->jobType, JobType::fileSend);
        // Three steps besides the blocks, so an empty file has 3 steps and two blocks have 5, as
        // in the hold test.
        EXPECT_EQ(job->jobSteps, c.cipherSizes.size() + 3);
        EXPECT_EQ(job->actStep, job->jobSteps);

        const auto stored = readBack(uploader, uploader.uuid());
        ASSERT_TRUE(stored);
        // A completed upload drops the upload flag; the file-changed test expects it still set on
        // unfinished items.
        EXPECT_FALSE(stored->item.upload);
        EXPECT_EQ(stored->item.parent, "root");
        EXPECT_EQ(stored->item.size, c.content.size());
        std::vector<std::size_t> sizes;
        for (const auto& block : stored->blocks) sizes.push_back(block.size());
        EXPECT_EQ(sizes, c.cipherSizes);
        EXPECT_TRUE(stored->clear == c.content);
        // Only the three-block case has repeated plaintext. Since every block uses the same key
        // and IV, identical clear blocks must give identical stored blocks.
        if (c.cipherSizes.size() == 3) {
            EXPECT_EQ(stored->blocks[0], stored->blocks[1]);
        }

        const auto requests = uploader.newRequests();
        std::string sentTreeHash;
        for (const auto& r : requests) {
            if (r.path == "/filesend/finalize/") sentTreeHash = r.values("x-sb-treehash-sha256").at(0);
            // The name travels only sealed.
            EXPECT_EQ(r.body.find("Quarterly"), std::string::npos) << r.path;
            for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find("Quarterly"), std::string::npos);
        }
        // If no finalize was seen, sentTreeHash stays empty and this comparison fails.
        EXPECT_EQ(sentTreeHash, stored->item.treehash);
        EXPECT_EQ(stored->item.treehash, devserver::treeHashHex(stored->item.chunks));
        if (c.content.empty()) {
            EXPECT_EQ(stored->item.treehash, kEmptyDigest);
        }

        const auto& metadata = stored->metadata;
        // The clear name appears only here, inside the sealed metadata; the loop above found it in
        // no body or header.
        EXPECT_EQ(metadata["name"], "Quarterly report.bin");
        EXPECT_EQ(metadata["fileSize"], c.content.size());
        EXPECT_EQ(metadata["filehash-SHA256"], sha256Hex(c.content));
        EXPECT_EQ(metadata["treehash-SHA256"], stored->item.treehash);
        EXPECT_EQ(metadata["mime"], "application/octet-stream");
        EXPECT_TRUE(metadata.contains("creationDate"));
        EXPECT_TRUE(metadata.contains("modificationDate"));
    }
}

TEST(FileUpload, APdfWithAThumbnailGoesIntoAFolderUnderItsNewName) {
    server();
    LocalFiles files;
    Uploader uploader;
    // A fresh account has no items, so after creation exactly one item exists and it is the
    // folder.
    uploader.engine->directory_create("Inbox", std::nullopt, std::nullopt);
    ASSERT_TRUE(uploader.recorder.waitIdle());
    const auto folders = server().items().itemsOf(uploader.owner());
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = folders[0].uuid;

    // A PDF header followed by random bytes; the stored metadata is expected to say
    // application/pdf.
    Bytes pdf{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    const Bytes rest = randomBytes(3000);
    pdf.insert(pdf.end(), rest.begin(), rest.end());
    const auto path = files.write("local.pdf", pdf);
    const Bytes image = randomBytes(500);
    // Uploads into the folder under a new name, with a thumbnail and its MIME type.
    ASSERT_TRUE(uploader.upload(path, folder, "Contract.pdf", image, "image/png"));
    ASSERT_TRUE(uploader.recorder.waitIdle());
    ASSERT_EQ(uploader.results().back(), xfer::kSent);
    EXPECT_EQ(entry<std::string>(*uploader.lastUpload(), xfer::kRemoteParentUUIDKey), folder);

    const auto stored = readBack(uploader, uploader.uuid());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->item.parent, folder);
    EXPECT_EQ(stored->metadata["name"], "Contract.pdf");
    EXPECT_EQ(stored->metadata["mime"], "application/pdf");
    ASSERT_TRUE(stored->item.thumbnail);
    // The thumbnail is opened with the 32-byte key part of the file key; the 16 IV bytes are
    // skipped.
    const Bytes key(stored->fileKey.begin() + 16, stored->fileKey.end());
    auto thumbnail = testsupport::oracleOpen(key, *stored->item.thumbnail);
    ASSERT_TRUE(thumbnail);
    // The sealed thumbnail is JSON carrying its MIME type and the image in base64.
    const auto json = nlohmann::json::parse(std::string(thumbnail->begin(), thumbnail->end()));
    EXPECT_EQ(json["thumbnailmime"], "image/png");
    EXPECT_EQ(devserver::base64Decode(json["thumbnail"].get<std::string>()), image);

    // The listing shows it with its size and thumbnail.
    const auto listed = server().items().folder(uploader.owner(), folder);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->content.size(), 1u);
    EXPECT_EQ(listed->content[0].size, pdf.size());
    EXPECT_EQ(listed->content[0].thumbnailSize(), stored->item.thumbnail->size());

    // A thumbnail without its type is left out, with a warning.
    uploader.recorder.clear();
    ASSERT_TRUE(uploader.upload(path, folder, std::nullopt, image, std::nullopt));
    ASSERT_TRUE(uploader.recorder.waitIdle());
    ASSERT_EQ(uploader.results().back(), xfer::kSent);
    EXPECT_FALSE(server().items().find(uploader.owner(), uploader.uuid())->thumbnail);
    bool warned = false;
    for (const auto& event : uploader.engine->comLog().events())
        warned = warned || event.type == Logger::EvtType::warning;
    EXPECT_TRUE(warned);
}

// One upload notification reduced to the fields whose sequence the hold test checks: result, block
// number, block size and whether a UUID was present.
struct Moment {
    std::string result;
    std::uint64_t blockNum;
    std::int32_t blockSize;
    bool hasUuid;
    // The defaulted equality lets EXPECT_EQ compare whole vectors, and operator<< prints each one
    // readably on failure.
    bool operator==(const Moment&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Moment& m) {
    return os << m.result << " " << m.blockNum << " " << m.blockSize << (m.hasUuid ? " uuid" : " -");
}

// Stalls the first block until the hold is asked for, so the job parks once
// that block is accepted.
void holdAfterFirstBlock(Uploader& uploader) {
    ASSERT_TRUE(server().waitForStalledRequests(1, kGuard));
    uploader.engine->holdRequest();
    server().releaseStalls();
    ASSERT_TRUE(uploader.recorder.waitUntil([](const std::vector<Posted>& posted) {
        for (const auto& p : posted)
            if (p.result == xfer::kSending && std::any_cast<std::uint64_t>(
                                                  p.data<xfer::LocalFileUploadPayload>()->at(xfer::kBlockNumKey)) == 1)
                return true;
        return false;
    }));
    // hold() is read under the engine's own mutex.
    std::lock_guard lock(uploader.engine->mutex());
    ASSERT_EQ(uploader.engine->hold(), SrvComm::HoldStatus::hold);
}

// A thumbnail nobody can show (no MIME type) does not stop the file: it goes
// without one, and the log says so.
TEST(FileUpload, AThumbnailWithoutItsMimeTypeIsLeftOutWithAWarning) {
    server();
    LocalFiles files;
    Uploader uploader;
    const auto path = files.write("picture.bin", randomBytes(100));
    ASSERT_TRUE(uploader.upload(path, std::nullopt, std::nullopt, randomBytes(50), std::nullopt));
    ASSERT_TRUE(uploader.recorder.waitIdle());
    ASSERT_EQ(uploader.results().back(), xfer::kSent);
    const auto stored = readBack(uploader, uploader.uuid());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->item.thumbnail);
    // Here the warning must be the specific one about the missing MIME type, not just any warning.
    bool warned = false;
    for (const auto& event : uploader.engine->comLog().events())
        warned = warned || (event.type == Logger::EvtType::warning &&
                            event.description.find("has no MIME type") != std::string::npos);
    EXPECT_TRUE(warned);
}

// A 4 MiB + 1 byte file makes two blocks; the first store is stalled once so the hold lands
// between them.
TEST(FileUpload, ATwoBlockUploadReportsEveryMoveAndAHoldStopsItBetweenBlocks) {
    server();
    LocalFiles files;
    Uploader uploader;
    const auto path = files.write("two.bin", randomBytes(kBlock + 1));
    devserver::Fault stall = devserver::Fault::stalled();
    stall.times = 1;
    server().setFault("PUT", kStore, stall);
    const auto jobID = uploader.upload(path);
    ASSERT_TRUE(jobID);
    holdAfterFirstBlock(uploader);
    EXPECT_EQ(requestLines(uploader.newRequests()), (Lines{"GET /filesend/prepare/", "PUT /filesend/store/"}));
    uploader.engine->holdResume();
    ASSERT_TRUE(uploader.recorder.waitIdle());
    server().clearFaults();

    // Traced from the engine's posts. The first Sending has no UUID, since prepare has not
    // answered. Block 0 reports 4194304 bytes. Block 1 first reports 4194304, then 1, its single
    // last byte. The block number then stays at 2, the total, through the closing steps until
    // Sent.
    const std::vector<Moment> expected = {
        {"Sending", 0, 0, false}, {"Sending", 0, 0, true},       {"Sending", 0, 4194304, true},
        {"Sending", 1, 4194304, true}, {"Sending", 1, 1, true}, {"Sending", 2, 1, true},
        {"Sending", 2, 0, true},  {"Sending", 2, 0, true},       {"Sending", 2, 0, true},
        {"Sending", 2, 0, true},  {"Sent", 2, 0, true},
    };
    std::vector<Moment> moments;
    const std::string uuid = uploader.uuid();
    // Every notification must carry the same source, job, local path, no parent, two total blocks
    // and no resume flag.
    for (const auto& p : uploader.recorder.all()) {
        EXPECT_EQ(entry<std::string>(p, xfer::kSourceKey), "tag");
        EXPECT_EQ(entry<std::string>(p, xfer::kJobIDKey), *jobID);
        EXPECT_EQ(entry<fs::path>(p, xfer::kLocalURLKey), path);
        EXPECT_EQ(entry<std::string>(p, xfer::kRemoteParentUUIDKey), xfer::kNoRemoteParent);
        EXPECT_EQ(entry<std::uint64_t>(p, xfer::kTotalBlocksKey), 2u);
        EXPECT_FALSE(entry<bool>(p, xfer::kIsResumedKey));
        const std::string seen = entry<std::string>(p, xfer::kUUIDKey);
        EXPECT_TRUE(seen.empty() || seen == uuid);
        moments.push_back({p.result, entry<std::uint64_t>(p, xfer::kBlockNumKey),
                           entry<std::int32_t>(p, xfer::kBlockSizeKey), !seen.empty()});
    }
    EXPECT_EQ(moments, expected);
    // 2 blocks + 3 steps, all done.
    EXPECT_EQ(uploader.engine->queue()->getJobData(*jobID)->actStep, 5u);
    // Matched exactly against the log text, spacing included.
    EXPECT_TRUE(uploader.logged("Added file xfer from local " + path.string() + " to remote  root directory"));

    // After the resume: the second store, then finalize and terminate.
    const auto requests = uploader.newRequests();
    ASSERT_EQ(requestLines(requests), (Lines{"PUT /filesend/store/", "GET /filesend/finalize/",
                                            "PUT /filesend/terminate/"}));
    // Counted from the end of the account's full request list: prepare is fifth from the end and
    // the first store fourth.
    const auto all = testsupport::requestsOf(server(), uploader.user);
    const auto& prepare = all[all.size() - 5];
    EXPECT_EQ(prepare.values("x-sb-parent-uuid"), Lines{"root"});
    EXPECT_EQ(prepare.values("x-sb-file-size"), Lines{"4194305"});
    // Header name as the engine sends it.
    EXPECT_EQ(prepare.values("x-sb-algorythm"), Lines{"aes256"});
    // Ranges include their last byte: 4194304 bytes span 0-4194303, and the one remaining byte is
    // 4194304-4194304.
    EXPECT_EQ(all[all.size() - 4].values("x-sb-blockrange"), Lines{"0-4194303"});
    EXPECT_EQ(requests[0].values("x-sb-blockrange"), Lines{"4194304-4194304"});
    EXPECT_EQ(requests[0].values("Content-Type"), Lines{"application/octet-stream"});
    EXPECT_EQ(requests[1].values("x-sb-blocks-sent"), Lines{"2"});
}

TEST(FileUpload, ABlockDamagedOnTheWayIsSentAgainTwiceAtMost) {
    server();
    LocalFiles files;
    // 5000 bytes fit in one block, so every store concerns block 0.
    const Bytes content = randomBytes(5000);
    const auto path = files.write("checked.bin", content);
    {
        Uploader uploader;
        devserver::Fault rejected = devserver::Fault::badChecksum();
        // Two refusals, then acceptance: block 0 is sent three times and the upload completes.
        rejected.times = 2;
        server().setFault("PUT", kStore, rejected);
        ASSERT_TRUE(uploader.upload(path));
        ASSERT_TRUE(uploader.recorder.waitIdle());
        server().clearFaults();
        ASSERT_EQ(uploader.results().back(), xfer::kSent);
        expectStoredAs(uploader, content);
        EXPECT_EQ(storedBlockNumbers(uploader.newRequests()), (Lines{"0", "0", "0"}));
    }
    {
        Uploader uploader;
        // With no count set, every store is refused here: three tries, then the job gives up.
        server().setFault("PUT", kStore, devserver::Fault::badChecksum());
        ASSERT_TRUE(uploader.upload(path));
        ASSERT_TRUE(uploader.recorder.waitIdle());
        server().clearFaults();
        EXPECT_EQ(uploader.results().back(), xfer::kError);
        EXPECT_EQ(lastError(*uploader.engine), "Repetitive block sending error!");
        EXPECT_EQ(requestLines(uploader.newRequests()),
                  (Lines{"GET /filesend/prepare/", "PUT /filesend/store/", "PUT /filesend/store/",
                         "PUT /filesend/store/"}));
    }
    {
        Uploader uploader;
        devserver::Fault other;
        // A reply claiming bytes 0-4998 for a 5000-byte block, whose true inclusive range is
        // 0-4999. The error message shows both as block_begin-end.
        other.rawBody = R"({"itemUUID":"x","blocknum":0,"blockBegin":0,"blockEnd":4998})";
        other.contentType = "application/json";
        server().setFault("PUT", kStore, other);
        ASSERT_TRUE(uploader.upload(path));
        ASSERT_TRUE(uploader.recorder.waitIdle());
        server().clearFaults();
        EXPECT_EQ(uploader.results().back(), xfer::kError);
        EXPECT_EQ(lastError(*uploader.engine),
                  "Server answered with wrong block progress / range: 0_0-4998 instead of 0_0-4999");
    }
}

TEST(FileUpload, AnAbortWhileABlockIsOnItsWayDropsTheUploadOnTheServer) {
    server();
    LocalFiles files;
    Uploader uploader;
    // Ten bytes past one block makes two blocks, so the abort lands while the first is held.
    const auto path = files.write("aborted.bin", randomBytes(kBlock + 10));
    devserver::Fault stall = devserver::Fault::stalled();
    stall.times = 1;
    server().setFault("PUT", kStore, stall);
    const auto jobID = uploader.upload(path);
    ASSERT_TRUE(jobID);
    ASSERT_TRUE(server().waitForStalledRequests(1, kGuard));
    // Prepare has answered by the time the store is stalled, so the file already has a UUID.
    const std::string uuid = uploader.uuid();
    ASSERT_FALSE(uuid.empty());
    EXPECT_TRUE(uploader.engine->abortJobs({*jobID}).at(*jobID));
    server().releaseStalls();
    ASSERT_TRUE(uploader.recorder.waitIdle());
    server().clearFaults();

    EXPECT_EQ(uploader.results().back(), xfer::kAborted);
    const auto requests = uploader.newRequests();
    EXPECT_EQ(requestLines(requests),
              (Lines{"GET /filesend/prepare/", "PUT /filesend/store/", "DELETE /filesend/"}));
    EXPECT_EQ(requests.back().values("x-sb-item-uuid"), Lines{uuid});
    EXPECT_FALSE(server().items().find(uploader.owner(), uuid));
    EXPECT_FALSE(server().dataFolder().readBlock(uuid, 0));
    EXPECT_FALSE(fs::exists(server().dataFolder().blockPath(uuid, 0).parent_path()));
    // An aborted job cannot be resumed, and trying sends nothing.
    EXPECT_FALSE(uploader.engine->resumeJobs({*jobID}).at(*jobID));
    EXPECT_TRUE(uploader.newRequests().empty());
}

TEST(FileUpload, AnAbortBeforeTheServerNamedTheFileSendsNothingMore) {
    server();
    LocalFiles files;
    Uploader uploader;
    const auto path = files.write("early.bin", randomBytes(100));
    // Prepare is both stalled and answered with an error, so the abort arrives before any UUID
    // exists.
    devserver::Fault refused = devserver::Fault::exception(500, "InternalServerError", "No");
    refused.stall = true;
    refused.times = 1;
    server().setFault("GET", kPrepare, refused);
    const auto jobID = uploader.upload(path);
    ASSERT_TRUE(jobID);
    ASSERT_TRUE(server().waitForStalledRequests(1, kGuard));
    EXPECT_TRUE(uploader.engine->abortJobs({*jobID}).at(*jobID));
    server().releaseStalls();
    ASSERT_TRUE(uploader.recorder.waitIdle());
    server().clearFaults();
    EXPECT_EQ(uploader.results().back(), xfer::kAborted);
    EXPECT_EQ(requestLines(uploader.newRequests()), Lines{"GET /filesend/prepare/"});
}

TEST(FileUpload, AResumedUploadSendsTheRefusedBlockAgain) {
    server();
    LocalFiles files;
    Uploader uploader;
    const Bytes content = randomBytes(kBlock + 300);
    const auto path = files.write("resumed.bin", content);
    // The first block is held until the second one's refusal is in place.
    devserver::Fault stall = devserver::Fault::stalled();
    stall.times = 1;
    server().setFault("PUT", kStore, stall);
    const auto jobID = uploader.upload(path);
    ASSERT_TRUE(jobID);
    ASSERT_TRUE(server().waitForStalledRequests(1, kGuard));
    // Installed while block 0 is held, so the next store, block 1, meets this one-time 500.
    devserver::Fault broken = devserver::Fault::exception(500, "InternalServerError", "Disk full");
    broken.times = 1;
    server().setFault("PUT", kStore, broken);
    server().releaseStalls();
    ASSERT_TRUE(uploader.recorder.waitIdle());
    ASSERT_EQ(uploader.results().back(), xfer::kError);
    server().clearFaults();

    uploader.recorder.clear();
    // Resuming an errored job is accepted.
    EXPECT_TRUE(uploader.engine->resumeJobs({*jobID}).at(*jobID));
    ASSERT_TRUE(uploader.recorder.waitIdle());
    ASSERT_EQ(uploader.results().back(), xfer::kSent);
    const auto posted = uploader.recorder.all();
    ASSERT_GE(posted.size(), 2u);
    // Only the first notification after the resume is marked as resumed.
    EXPECT_TRUE(entry<bool>(posted[0], xfer::kIsResumedKey));
    for (std::size_t i = 1; i < posted.size(); ++i) EXPECT_FALSE(entry<bool>(posted[i], xfer::kIsResumedKey));

    // Block 0 is not sent again; only the refused block 1 is repeated.
    EXPECT_EQ(storedBlockNumbers(uploader.newRequests()), (Lines{"0", "1", "1"}));
    expectStoredAs(uploader, content);
}

TEST(FileUpload, AnExpiredSessionOnABlockLogsInAndSendsThatBlockAgain) {
    server();
    LocalFiles files;
    Uploader uploader;
    const Bytes content = randomBytes(kBlock + 7);
    const auto path = files.write("renewed.bin", content);
    devserver::Fault expired = devserver::Fault::sessionExpired();
    expired.times = 1;
    server().setFault("PUT", kStore, expired);
    ASSERT_TRUE(uploader.upload(path));
    ASSERT_TRUE(uploader.recorder.waitIdle());
    server().clearFaults();
    ASSERT_EQ(uploader.results().back(), xfer::kSent);

    const auto requests = uploader.newRequests();
    // The expired session on block 0 triggers an SRP login, two authenticate requests, then block
    // 0 again, block 1, finalize and terminate.
    EXPECT_EQ(requestLines(requests),
              (Lines{"GET /filesend/prepare/", "PUT /filesend/store/", "GET /authenticate/", "POST /authenticate/",
                     "PUT /filesend/store/", "PUT /filesend/store/", "GET /filesend/finalize/",
                     "PUT /filesend/terminate/"}));
    EXPECT_EQ(storedBlockNumbers(requests), (Lines{"0", "0", "1"}));
    expectStoredAs(uploader, content);
}

TEST(FileUpload, OnlyARegularFileIsQueued) {
    server();
    LocalFiles files;
    Uploader uploader;
    const fs::path fifo = files.path("pipe");
    // A named pipe: a path that exists but is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = files.path("folder");
    fs::create_directories(folder);
    struct Case {
        fs::path path;
        std::string reason;
    };
    // Each refusal is reported synchronously through the last error, with the reason appended.
    for (const auto& c : {Case{fifo, "Not a regular file"}, Case{folder, "Is a directory"},
                          Case{files.path("missing"), "No such file or directory"}}) {
        SCOPED_TRACE(c.path.string());
        EXPECT_FALSE(uploader.upload(c.path));
        EXPECT_EQ(lastError(*uploader.engine), "Unable to read file: " + c.reason);
    }
    // No job queued, no request sent, and nothing posted.
    EXPECT_FALSE(uploader.engine->queue()->getNextJob().first.has_value());
    EXPECT_TRUE(uploader.newRequests().empty());
    EXPECT_TRUE(uploader.recorder.all().empty());
}

TEST(FileUpload, AFileThatChangesWhileHeldEndsInError) {
    server();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    // The file starts at kBlock + 1 bytes. Growing to kBlock + 2 lengthens block 1; shrinking to
    // kBlock leaves block 1 with no bytes.
    const std::vector<Case> cases = {
        {"grows", [](const fs::path& p) { fs::resize_file(p, kBlock + 2); }},
        {"shrinks", [](const fs::path& p) { fs::resize_file(p, kBlock); }},
    };
    LocalFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new account per case keeps each case's requests separate.
        Uploader uploader;
        const auto path = files.write(std::string(c.what) + ".bin", randomBytes(kBlock + 1));
        devserver::Fault stall = devserver::Fault::stalled();
        stall.times = 1;
        server().setFault("PUT", kStore, stall);
        ASSERT_TRUE(uploader.upload(path));
        holdAfterFirstBlock(uploader);
        // The change happens while the job is held, between block 0 and block 1.
        c.change(path);
        uploader.engine->holdResume();
        ASSERT_TRUE(uploader.recorder.waitIdle());
        server().clearFaults();
        EXPECT_EQ(uploader.results().back(), xfer::kError);
        EXPECT_EQ(lastError(*uploader.engine), FileSendBlockReader::kChanged);
        // No finalize may follow a changed file.
        for (const auto& r : uploader.newRequests()) EXPECT_NE(r.path, "/filesend/finalize/");
    }
}

// The file changes while it is sent, from inside the upload's own
// notification that block 0 is stored (blocks 1 and 2 may already be read
// ahead by then): written over in place at the same size, or saved as an
// editor saves, a new file renamed over it. Either way the upload ends with
// the file-changed error, no tree hash is sealed, nothing is completed on the
// server, and a resume meets the same change.
TEST(FileUpload, AFileRewrittenOrSavedOverWhileItIsSentEndsInErrorAndNothingIsCompleted) {
    server();
    struct Case {
        const char* what;
        std::function<void(const fs::path&, const Bytes&)> change;
    };
    // Both changes keep the size: the first writes in place, the second replaces the file with
    // another.
    const std::vector<Case> cases = {
        {"rewritten in place",
         [](const fs::path& path, const Bytes& next) {
             // Opened without O_TRUNC, so the size stays while the content changes.
             const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             // ASSERT_GE inside the lambda only returns from the lambda, not from the test.
             EXPECT_EQ(::pwrite(fd, next.data(), next.size(), 0), static_cast<ssize_t>(next.size()));
             ::close(fd);
         }},
        {"saved over by an editor",
         [](const fs::path& path, const Bytes& next) {
             // Writes a sibling file and renames it over the path, giving the path a new file.
             const fs::path saving = path.string() + ".saving";
             std::ofstream(saving, std::ios::binary)
                 .write(reinterpret_cast<const char*>(next.data()), static_cast<std::streamsize>(next.size()));
             fs::rename(saving, path);
         }},
    };
    LocalFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Uploader uploader;
        // 3 blocks + 100 bytes makes four blocks, leaving room for a change after block 0 is
        // stored.
        const Bytes before = randomBytes(3 * kBlock + 100);
        const Bytes after = randomBytes(before.size());
        const auto path = files.write("document.bin", before);
        // Last saved long ago, as a document is: a write now leaves other times.
        const timespec saved[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        // Sets both access and modification time to a fixed past value, so the change later gives
        // the file different times.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), saved, 0), 0);
        bool changed = false;
        // Runs inside the engine's upload notification. The changed flag makes the change happen
        // only once, on the first post for block 1, and the lambda holds references, so the
        // observer is removed before this loop iteration ends.
        auto token = uploader.engine->notifications()->addObserver(
            xfer::kLocalFileUploadNotification, [&](const Notification& n) {
                const auto* data = userInfoValue<xfer::LocalFileUploadPayload>(n.userInfo, "CustomData");
                if (changed || !data || std::any_cast<std::uint64_t>(data->at(xfer::kBlockNumKey)) != 1) return;
                changed = true;
                c.change(path, after);
            });
        const auto jobID = uploader.upload(path);
        ASSERT_TRUE(jobID);
        ASSERT_TRUE(uploader.recorder.waitIdle());
        EXPECT_TRUE(changed);
        EXPECT_EQ(uploader.results().back(), xfer::kError);
        EXPECT_EQ(lastError(*uploader.engine), FileSendBlockReader::kChanged);
        // The resume is tried only after the expected error, so it meets the same change instead
        // of a different failure.
        if (uploader.results().back() == xfer::kError) {
            uploader.recorder.clear();
            EXPECT_TRUE(uploader.engine->resumeJobs({*jobID}).at(*jobID));
            ASSERT_TRUE(uploader.recorder.waitIdle());
            EXPECT_EQ(uploader.results().back(), xfer::kError);
            EXPECT_EQ(lastError(*uploader.engine), FileSendBlockReader::kChanged);
        }
        uploader.engine->notifications()->removeObserver(token);

        for (const auto& r : uploader.newRequests()) {
            EXPECT_NE(r.path, "/filesend/finalize/");
            EXPECT_NE(r.path, "/filesend/terminate/");
        }
        // The remote file is left as an upload under way, never completed.
        for (const auto& item : server().items().itemsOf(uploader.owner())) EXPECT_TRUE(item.upload) << item.uuid;
        // Removed so the next case writes and dates a fresh file under the same name.
        fs::remove(path);
    }
}

// Slow by nature (over 30 s): a block's answer that keeps moving, one byte at
// a time, for longer than any limit on a whole request, still completes.
TEST(FileUpload, ABlockThatKeepsMovingIsNotCutOff) {
    server();
    LocalFiles files;
    Uploader uploader;
    // 64 bytes: the slowness comes only from the reply's pacing.
    const auto path = files.write("slow.bin", randomBytes(64));
    devserver::Fault trickle;
    trickle.trickle = true;
    // One byte every 400 ms, once, on the only store request.
    trickle.trickleInterval = std::chrono::milliseconds(400);
    trickle.times = 1;
    server().setFault("PUT", kStore, trickle);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(uploader.upload(path));
    // Each wait is bounded by the recorder's guard; the trickle outlasts one.
    bool ended = false;
    // Up to four bounded waits, ending early once the last notification is no longer Sending.
    for (int i = 0; i < 4 && !ended; ++i)
        ended = uploader.recorder.waitUntil([](const std::vector<Posted>& posted) {
            return !posted.empty() && posted.back().result != xfer::kSending;
        });
    ASSERT_TRUE(ended);
    // The engine posts its end of queue just after: the recorder must still
    // be there for it.
    ASSERT_TRUE(uploader.recorder.waitIdle());
    server().clearFaults();
    EXPECT_EQ(uploader.results().back(), xfer::kSent) << lastError(*uploader.engine).value_or("");
    // The check that the trickle outlasted the whole-request limit, not a
    // timing claim about the client.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace ostrelcomm
