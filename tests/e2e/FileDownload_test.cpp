// Downloads through the real engine against the stand-in over TLS, by a user
// logged in by SRP: files the engine uploaded itself and files stored by the
// test's own OpenSSL code come back byte for byte; hostile names, taken
// names, damaged or misnumbered blocks, wrong tree hashes, a full disk and a
// failing write each end as the download's rules say, two downloads of one
// item into one folder keep apart, nothing is ever written outside the
// destination folder or over an existing file, the folder is followed
// wherever it goes, and a download that does not complete leaves nothing in
// the folder, even when its client is killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "DownloadTestSupport.h"
#include "support/WorkerGate.h"
#include "xfer/DownloadFileSystem.h"
#include "xfer/DownloadTemporaryFile.h"
#include "xfer/FileReceiveBlockWriter.h"

namespace ostrelcomm::downloadtest {
namespace {

using devserver::Fault;
using devserver::HeaderTamper;

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The capacity reader a test puts in place for its own duration.
struct ReplacedCapacity {
    explicit ReplacedCapacity(DownloadFileSystem::CapacityReader reader)
        : previous(DownloadFileSystem::replaceCapacityReader(std::move(reader))) {}
    ~ReplacedCapacity() { DownloadFileSystem::replaceCapacityReader(previous); }
    DownloadFileSystem::CapacityReader previous;
};

struct FaultFor {
    FaultFor(const char* path, Fault fault) : path_(path) { server().setFault("GET", path_, std::move(fault)); }
    ~FaultFor() { server().clearFault("GET", path_); }
    std::string path_;
};

Fault headerFault(const std::string& header, HeaderTamper how, int times) {
    Fault fault;
    fault.answerHeaders[header] = std::move(how);
    fault.times = times;
    return fault;
}

void expectReceived(DownloadSession& session, const StoredFile& file, const Outcome& outcome, std::int8_t signature) {
    ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
    EXPECT_EQ(readFile(outcome.localURL()), file.clear);
    EXPECT_EQ(outcome.value<std::string>(xfer::kComputedFileHashKey), sha256Hex(file.clear));
    EXPECT_EQ(outcome.value<std::int8_t>(xfer::kSignatureKey), signature);
    EXPECT_EQ(session.temporaryFiles(), std::set<std::string>{});
}

TEST(FileDownload, FilesTheEngineUploadedComeBackByteForByte) {
    DownloadSession session("roundtrip");
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, kBlock, kBlock + 1, std::uint64_t{10} << 20}) {
        SCOPED_TRACE(size);
        const Bytes clear = patterned(size, static_cast<std::uint8_t>(size));
        const fs::path local = session.folder.root / ("up-" + std::to_string(size) + ".bin");
        writeFile(local, clear);
        session.transfers.clear();
        ASSERT_TRUE(session.engine->fileSend_add(local, std::nullopt));
        ASSERT_TRUE(session.recorder.waitIdle());
        auto sent = session.transfers.last(xfer::kLocalFileUploadNotification);
        ASSERT_TRUE(sent && sent->result == xfer::kSent);
        const auto uuid = std::any_cast<std::string>(sent->data<xfer::LocalFileUploadPayload>()->at(xfer::kUUIDKey));

        const Outcome outcome = session.download(uuid);
        StoredFile file;
        file.uuid = uuid;
        file.clear = clear;
        // An empty file has no blocks, so no tree hash is compared.
        expectReceived(session, file, outcome, size == 0 ? -1 : 1);
        EXPECT_EQ(fs::path(outcome.localURL()), session.folder.destination() / local.filename());
    }
}

TEST(FileDownload, ProgressReportsNoPathAndOneBlockUntilTheServerHasSaid) {
    DownloadSession session("progress");
    const StoredFile file = session.store(patterned(kBlock + 10), "two blocks.bin");
    const Outcome outcome = session.download(file.uuid);
    expectReceived(session, file, outcome, 1);
    std::vector<std::int64_t> totals;
    for (const auto& posted : session.transfers.all()) {
        if (posted.result != xfer::kDownloading) continue;
        const auto& data = *posted.data<xfer::RemoteFileDownloadPayload>();
        EXPECT_EQ(data.size(), 5u);
        EXPECT_EQ(std::any_cast<std::string>(data.at(xfer::kDownloadLocalURLKey)), xfer::kNoLocalURL);
        EXPECT_EQ(std::any_cast<std::string>(data.at(xfer::kSourceKey)), "dl-tag");
        totals.push_back(std::any_cast<std::int64_t>(data.at(xfer::kDownloadTotalBlocksKey)));
    }
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), 1);
    EXPECT_EQ(totals.back(), 2);
    EXPECT_EQ(outcome.end->data<xfer::RemoteFileDownloadPayload>()->size(), 8u);
    EXPECT_EQ(outcome.value<std::uint64_t>(xfer::kDownloadBlockNumKey), 2u);
}

TEST(FileDownload, AFileSharedWithTheUserOpensUnderTheKeyTheTwoShare) {
    DownloadSession owner("share-owner");
    DownloadSession reader("share-reader");
    const StoredFile file = owner.store(patterned(kBlock + 3), "shared.bin");
    ASSERT_TRUE(filetest::grantFile(owner, file.item, file.uuid, reader));
    expectReceived(reader, file, reader.download(file.uuid), 1);

    // The same answer without one of the sharing keys.
    for (const char* missing : {"pubshkey", "privshkey"}) {
        SCOPED_TRACE(missing);
        nlohmann::json body{{"itemUUID", file.uuid},       {"fileSize", file.clear.size()},
                            {"attrib", nlohmann::json::array()}, {"chunks", nlohmann::json::array()},
                            {"metadata", devserver::base64Encode(owner.oracle().sealedMetadata(file.item))},
                            {"itemkey", "{}"},             {"treehash-SHA256", ""},
                            {"pubshkey", devserver::base64Encode(owner.publicKey())},
                            {"privshkey", reader.account().privshkey}};
        body.erase(missing);
        Fault fault;
        fault.rawBody = body.dump();
        fault.times = 1;
        FaultFor injected("/filerecv/prepare/", fault);
        const Outcome outcome = reader.download(file.uuid);
        EXPECT_EQ(outcome.result, xfer::kError);
        EXPECT_EQ(outcome.error, std::string(missing) == "pubshkey" ? "Owner public shared key not present"
                                                                      : "User's private shared key not present");
    }

    // Another user's file that is not shared is as absent as none.
    DownloadSession stranger("share-stranger");
    EXPECT_EQ(stranger.download(file.uuid).result, xfer::kError);
}

TEST(FileDownload, HostileNamesLandAsOneFileDirectlyInTheDestination) {
    DownloadSession session("names");
    const std::string nul("x\0y", 3);
    for (const std::string& name : {std::string("../x"), std::string("../../x"), std::string("a/b"),
                                    std::string("/etc/x"), std::string(""), std::string("."), std::string(".."), nul}) {
        SCOPED_TRACE(name);
        fs::create_directories(session.folder.destination());
        const auto aboveBefore = entriesOf(session.folder.root);
        const auto before = entriesOf(session.folder.destination());
        const StoredFile file = session.store(patterned(100), name);
        const Outcome outcome = session.download(file.uuid);
        ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
        const fs::path written(outcome.localURL());
        EXPECT_EQ(written.parent_path(), session.folder.destination());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
        EXPECT_EQ(readFile(written), file.clear);
        auto after = entriesOf(session.folder.destination());
        after.erase(written.filename().string());
        EXPECT_EQ(after, before);
        EXPECT_EQ(entriesOf(session.folder.root), aboveBefore);
        fs::remove_all(session.folder.destination());
    }
}

// What lies at a name the download could take for its temporary file (a
// link planted there, the leftover of a download that died) is neither
// written through, nor emptied, nor taken away.
TEST(FileDownload, WhatLiesAtATemporaryNameIsNeitherWrittenThroughNorTaken) {
    DownloadSession session("planted");
    const StoredFile file = session.store(patterned(5000), "planted.bin");
    const fs::path outside = session.folder.root / "outside.txt";
    writeFile(outside, toBytes("keep me"));
    const std::string leftover = file.uuid + ".OstrelDownload";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        std::function<void(const fs::path&)> expectKept;
    };
    const std::vector<Case> cases{
        {"a link to a file outside", [&](const fs::path& at) { fs::create_symlink(outside, at); },
         [&](const fs::path& at) {
             EXPECT_TRUE(fs::is_symlink(at));
             EXPECT_EQ(readFile(outside), toBytes("keep me"));
         }},
        {"the leftover of a download that died", [](const fs::path& at) { writeFile(at, toBytes("old blocks")); },
         [](const fs::path& at) { EXPECT_EQ(readFile(at), toBytes("old blocks")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(session.folder.destination());
        fs::create_directories(session.folder.destination());
        const fs::path planted = session.folder.destination() / leftover;
        c.plant(planted);
        const Outcome outcome = session.download(file.uuid);
        ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
        EXPECT_EQ(readFile(outcome.localURL()), file.clear);
        EXPECT_EQ(session.temporaryFiles(), std::set<std::string>{leftover});
        c.expectKept(planted);
    }
}

// Two downloads of one item into one folder (a second window, a second
// instance): the second is held with its first block on the way to the disk,
// as one that died there would stay, while the first runs to its end. Each
// writes a file of its own and moves that file into place, so the first's
// file is whole when it is reported, and so is the second's once it goes on.
TEST(FileDownload, ASecondDownloadOfTheSameItemIntoTheSameFolderHeldPartwaySpoilsNeither) {
    DownloadSession first("twice-first");
    DownloadSession second("twice-second");
    const StoredFile file = first.store(patterned(kBlock * 2 + 10), "twice.bin");
    ASSERT_TRUE(filetest::grantFile(first, file.item, file.uuid, second));
    const fs::path destination = first.folder.destination();

    auto gate = std::make_shared<testsupport::WorkerGate>();
    auto armed = std::make_shared<std::atomic<bool>>(false);
    FileReceiveBlockWriter::replaceWorkerHook([gate, armed] {
        if (armed->exchange(false)) gate->arriveAndWait();
    });
    std::optional<std::string> secondJob;
    // At the first download's move to block 1 (its block 0 handed to the
    // disk), on its engine's thread: its block 0 written, the second one
    // starts and is held with its own block 0 on the way to the disk.
    auto token = first.engine->notifications()->addObserver(
        xfer::kRemoteFileDownloadNotification, [&](const Notification& n) {
            const auto* data = userInfoValue<xfer::RemoteFileDownloadPayload>(n.userInfo, "CustomData");
            if (secondJob || !data || !data->count(xfer::kDownloadBlockNumKey)) return;
            if (std::any_cast<std::uint64_t>(data->at(xfer::kDownloadBlockNumKey)) != 1) return;
            ASSERT_TRUE(FileReceiveBlockWriter::waitForNoLiveWorkers(testsupport::WorkerGate::kGuard));
            armed->store(true);
            secondJob = second.engine->fileReceive_add(file.uuid, destination, "n", std::nullopt);
            ASSERT_TRUE(gate->waitForArrivals());
        });
    const Outcome outcome = first.download(file.uuid);
    first.engine->notifications()->removeObserver(token);
    ASSERT_TRUE(secondJob);
    ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
    EXPECT_EQ(fs::path(outcome.localURL()), destination / "twice.bin");
    EXPECT_TRUE(readFile(outcome.localURL()) == file.clear);

    FileReceiveBlockWriter::replaceWorkerHook(nullptr);
    gate->open();
    ASSERT_TRUE(second.recorder.waitIdle());
    const auto end = second.transfers.last(xfer::kRemoteFileDownloadNotification);
    ASSERT_TRUE(end);
    ASSERT_EQ(end->result, xfer::kReceived) << testsupport::lastError(*second.engine).value_or("");
    EXPECT_TRUE(readFile(destination / "twice (1).bin") == file.clear);
    EXPECT_TRUE(readFile(destination / "twice.bin") == file.clear);
    EXPECT_EQ(entriesOf(destination), (std::set<std::string>{"twice.bin", "twice (1).bin"}));
}

TEST(FileDownload, ATakenNameGivesTheNextFreeOneAndTheOldFileStays) {
    DownloadSession session("taken");
    fs::create_directories(session.folder.destination());
    const fs::path existing = session.folder.destination() / "report.pdf";
    writeFile(existing, toBytes("the old report"));
    fs::create_directory(session.folder.destination() / "report (1).pdf");

    const StoredFile file = session.store(patterned(3000), "report.pdf");
    const Outcome outcome = session.download(file.uuid);
    expectReceived(session, file, outcome, 1);
    EXPECT_EQ(fs::path(outcome.localURL()), session.folder.destination() / "report (2).pdf");
    EXPECT_EQ(readFile(existing), toBytes("the old report"));
}

TEST(FileDownload, MisnumberedBlocksAreAskedAgainWithinTheJobsBudget) {
    DownloadSession session("blocknum");
    const StoredFile file = session.store(patterned(kBlock + 5), "numbered.bin");
    {
        FaultFor wrong("/filerecv/getblock/", headerFault("x-sb-blocknum", HeaderTamper::replace("7"), 2));
        expectReceived(session, file, session.download(file.uuid), 1);
    }
    // Two bad answers for the first block, and a third for the second: the
    // budget is the job's, not the block's.
    FaultFor wrong("/filerecv/getblock/", headerFault("x-sb-blocknum", HeaderTamper::drop(), 2));
    auto token = session.engine->notifications()->addObserver(
        xfer::kRemoteFileDownloadNotification, [](const Notification& n) {
            const auto* data = userInfoValue<xfer::RemoteFileDownloadPayload>(n.userInfo, "CustomData");
            if (data && data->count(xfer::kDownloadBlockNumKey) &&
                std::any_cast<std::uint64_t>(data->at(xfer::kDownloadBlockNumKey)) == 1)
                server().setFault("GET", "/filerecv/getblock/",
                                  headerFault("x-sb-blocknum", HeaderTamper::replace("-1"), 1));
        });
    const Outcome outcome = session.download(file.uuid);
    EXPECT_EQ(outcome.result, xfer::kError);
    session.engine->notifications()->removeObserver(token);
    EXPECT_EQ(outcome.error, "Repetitive received wrong block number!");
}

TEST(FileDownload, ABlockDamagedAtItsSourceIsAskedAgainThenFails) {
    DownloadSession session("damaged");
    const StoredFile file = session.store(patterned(20000), "damaged.bin");
    Fault flip;
    flip.flipBodyByte = true;
    flip.times = 2;
    {
        FaultFor damaged("/filerecv/getblock/", flip);
        expectReceived(session, file, session.download(file.uuid), 1);
    }
    flip.times = 3;
    FaultFor damaged("/filerecv/getblock/", flip);
    const Outcome outcome = session.download(file.uuid);
    EXPECT_EQ(outcome.result, xfer::kError);
    EXPECT_EQ(outcome.error, "Repetitive block receive error!");
    EXPECT_EQ(session.temporaryFiles(), std::set<std::string>{});
}

TEST(FileDownload, TheBlockRangeIsReadAsTheRulesSay) {
    DownloadSession session("range");
    const StoredFile file = session.store(patterned(kBlock), "ranged.bin");
    struct Case {
        HeaderTamper how;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {HeaderTamper::replace("0 - 4194303"), std::nullopt},
        {HeaderTamper::replace("0-4194303-1"), "Block range elements are not valid!"},
        {HeaderTamper::replace("-5"), "Block begin element is not valid!"},
        {HeaderTamper::replace("a-5"), "Block begin element is not valid!"},
        {HeaderTamper::replace("5-b"), "Block end element is not valid!"},
        {HeaderTamper::replace("0\t-4194303"), "Block begin element is not valid!"},
        {HeaderTamper::drop(), "Block range is not valid!"},
        // A range other than the list's is never written.
        {HeaderTamper::replace("1-4194304"), "Block range is not the one of the file's block list!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how.value);
        FaultFor spoiled("/filerecv/getblock/", headerFault("x-sb-blockrange", c.how, 1));
        const Outcome outcome = session.download(file.uuid);
        if (!c.error) {
            expectReceived(session, file, outcome, 1);
            fs::remove(outcome.localURL());
            continue;
        }
        EXPECT_EQ(outcome.result, xfer::kError);
        EXPECT_EQ(outcome.error, *c.error);
        EXPECT_EQ(session.temporaryFiles(), std::set<std::string>{});
    }
}

TEST(FileDownload, AnUpperCaseFingerprintFailsTheTransportsCheck) {
    DownloadSession session("upper");
    const StoredFile file = session.store(patterned(100), "upper.bin");
    Fault upper;
    upper.payloadSha256 = HeaderTamper::upperCase();
    upper.times = 1;
    FaultFor spoiled("/filerecv/getblock/", upper);
    const Outcome outcome = session.download(file.uuid);
    EXPECT_EQ(outcome.result, xfer::kError);
    EXPECT_TRUE(outcome.end->httpError);
}

TEST(FileDownload, TreeHashesDecideTheEndAndTheSignature) {
    DownloadSession session("treehash");
    const Bytes clear = patterned(kBlock * 2 + 1);
    {
        Spoil spoil;
        spoil.serverTreehash = std::string(64, 'a');
        const Outcome outcome = session.download(session.store(clear, "server.bin", spoil).uuid);
        EXPECT_EQ(outcome.result, xfer::kError);
        EXPECT_EQ(outcome.error, "File treehashes doesn't match!");
    }
    {
        Spoil spoil;
        spoil.metadataTreehash = std::optional<std::string>(std::string(64, 'b'));
        const StoredFile file = session.store(clear, "metadata.bin", spoil);
        expectReceived(session, file, session.download(file.uuid), 0);
    }
    {
        Spoil spoil;
        spoil.metadataTreehash = std::optional<std::string>();
        const StoredFile file = session.store(clear, "none.bin", spoil);
        expectReceived(session, file, session.download(file.uuid), -1);
    }
    {
        Spoil spoil;
        spoil.chunks = std::vector<devserver::Chunk>{};
        const StoredFile file = session.store(clear, "empty.bin", spoil);
        const Outcome outcome = session.download(file.uuid);
        ASSERT_EQ(outcome.result, xfer::kReceived);
        EXPECT_EQ(fs::file_size(outcome.localURL()), 0u);
        EXPECT_EQ(outcome.value<std::int8_t>(xfer::kSignatureKey), -1);
        EXPECT_EQ(outcome.value<std::string>(xfer::kComputedFileHashKey), kEmptyDigest);
    }
    {
        // Blocks listed for a file of no bytes.
        Spoil spoil;
        spoil.size = 0;
        const Outcome outcome = session.download(session.store(clear, "zero.bin", spoil).uuid);
        EXPECT_EQ(outcome.result, xfer::kError);
    }
}

TEST(FileDownload, TheVolumeMustHoldMoreThanTheFile) {
    DownloadSession session("room");
    const StoredFile file = session.store(patterned(1000), "room.bin");
    const StoredFile empty = session.store(Bytes{}, "empty.bin");
    const auto check = [&](const StoredFile& stored, DownloadFileSystem::Capacity capacity,
                           const std::optional<std::string>& error) {
        SCOPED_TRACE(error.value_or("room enough"));
        ReplacedCapacity replaced([capacity](int) { return capacity; });
        const Outcome outcome = session.download(stored.uuid);
        if (error) {
            EXPECT_EQ(outcome.result, xfer::kError);
            EXPECT_EQ(outcome.error, *error);
            // Refused before anything is made in the folder.
            EXPECT_EQ(session.temporaryFiles(), std::set<std::string>{});
        } else {
            expectReceived(session, stored, outcome, 1);
        }
    };
    const auto available = [](std::int64_t bytes) {
        DownloadFileSystem::Capacity capacity;
        capacity.available = bytes;
        return capacity;
    };
    DownloadFileSystem::Capacity failing;
    failing.error = "Permission denied";
    check(file, available(1000),
          "Unable to store downloaded file: No room on volume; required: 1 KB, available: 1 KB!");
    check(empty, available(0),
          "Unable to store downloaded file: No room on volume; required: Zero KB, available: Zero KB!");
    check(file, failing, "Unable to store downloaded file; Error retrieving capacity: Permission denied");
    check(file, DownloadFileSystem::Capacity{}, "Unable to store downloaded file: Volume capacity is unavailable!");
    check(file, available(1001), std::nullopt);
}

TEST(FileDownload, AnAbortedOrFailedDownloadTakesItsTemporaryFileWithIt) {
    DownloadSession session("abort");
    const StoredFile file = session.store(patterned(kBlock * 3), "aborted.bin");
    std::optional<std::string> id;
    // Aborted from the observer of the first stored block, on the engine's
    // thread, so the job is surely running then.
    auto token = session.engine->notifications()->addObserver(
        xfer::kRemoteFileDownloadNotification, [&](const Notification& n) {
            const auto* data = userInfoValue<xfer::RemoteFileDownloadPayload>(n.userInfo, "CustomData");
            if (!id || !data || !data->count(xfer::kDownloadBlockNumKey)) return;
            if (std::any_cast<std::uint64_t>(data->at(xfer::kDownloadBlockNumKey)) == 1)
                session.engine->abortJobs({*id});
        });
    {
        std::lock_guard lock(session.engine->mutex());
        id = session.engine->fileReceive_add(file.uuid, session.folder.destination(), "n", std::nullopt);
    }
    ASSERT_TRUE(session.recorder.waitIdle());
    session.engine->notifications()->removeObserver(token);
    auto end = session.transfers.last(xfer::kRemoteFileDownloadNotification);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->result, xfer::kAborted);
    EXPECT_EQ(entriesOf(session.folder.destination()), std::set<std::string>{});

    // A download is never resumed: one that failed once every block was
    // written leaves nothing either.
    Spoil spoil;
    spoil.serverTreehash = std::string(64, 'c');
    const StoredFile failing = session.store(patterned(kBlock + 1), "failing.bin", spoil);
    EXPECT_EQ(session.download(failing.uuid).result, xfer::kError);
    EXPECT_EQ(entriesOf(session.folder.destination()), std::set<std::string>{});
}

namespace {

// Runs `action` on the engine's thread when the download moves to block
// `block` (the block before it handed to the disk), once, while it lives.
struct AtBlock {
    AtBlock(DownloadSession& session, std::uint64_t block, std::function<void()> action)
        : center(session.engine->notifications()) {
        token = center->addObserver(xfer::kRemoteFileDownloadNotification,
                                    [block, action = std::move(action), done = false](const Notification& n) mutable {
            const auto* data = userInfoValue<xfer::RemoteFileDownloadPayload>(n.userInfo, "CustomData");
            if (done || !data || !data->count(xfer::kDownloadBlockNumKey)) return;
            if (std::any_cast<std::uint64_t>(data->at(xfer::kDownloadBlockNumKey)) != block) return;
            done = true;
            action();
        });
    }
    ~AtBlock() { center->removeObserver(token); }
    std::shared_ptr<NotificationCenter> center;
    NotificationCenter::Token token;
};

const char* wayName(bool named) { return named ? "named temporary file" : "temporary file without a name"; }

}  // namespace

// The folder a download writes into is held from the start: renamed or
// moved meanwhile (by the user, in another program), it gets the whole file
// and nothing else, and its room is read there, also when the folder moves
// while the download's first request is on its way; removed, or replaced by
// a link to another folder, the download ends in error and nothing of it is
// left anywhere.
TEST(FileDownload, TheDestinationFolderIsHeldWhereverItGoes) {
    DownloadSession session("held");
    const StoredFile file = session.store(patterned(kBlock * 2 + 10), "moved.bin");
    const fs::path destination = session.folder.destination();
    const fs::path renamed = session.folder.root / "renamed";
    const fs::path other = session.folder.root / "other";
    enum class When { atBlock, whilePreparing };
    struct Case {
        const char* what;
        When when;
        std::function<void()> change;
        std::function<void(const Outcome&)> expect;
    };
    const auto rename = [&] { fs::rename(destination, renamed); };
    const auto wholeInRenamed = [&](const Outcome& outcome) {
        ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
        EXPECT_EQ(fs::path(outcome.localURL()), renamed / "moved.bin");
        EXPECT_TRUE(readFile(renamed / "moved.bin") == file.clear);
        EXPECT_EQ(entriesOf(session.folder.root), std::set<std::string>{"renamed"});
        EXPECT_EQ(entriesOf(renamed), std::set<std::string>{"moved.bin"});
    };
    const std::vector<Case> cases{
        {"renamed", When::atBlock, rename, wholeInRenamed},
        {"renamed while its preparation is on its way", When::whilePreparing, rename, wholeInRenamed},
        {"removed", When::atBlock, [&] { fs::remove_all(destination); },
         [&](const Outcome& outcome) {
             EXPECT_EQ(outcome.result, xfer::kError);
             EXPECT_EQ(outcome.error, "Error moving file to final URL: No such file or directory!");
             EXPECT_EQ(entriesOf(session.folder.root), std::set<std::string>{});
         }},
        {"replaced by a link to another folder", When::atBlock,
         [&] {
             fs::remove_all(destination);
             fs::create_directory(other);
             fs::create_directory_symlink(other, destination);
         },
         [&](const Outcome& outcome) {
             EXPECT_EQ(outcome.result, xfer::kError);
             EXPECT_EQ(outcome.error, "Error moving file to final URL: No such file or directory!");
             EXPECT_EQ(entriesOf(other), std::set<std::string>{});
         }},
    };
    for (const bool named : namedWaysIn(session.folder.root)) {
        NamedTemporaryFiles way(named);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + wayName(named));
            for (const auto& entry : fs::directory_iterator(session.folder.root)) fs::remove_all(entry.path());
            fs::create_directories(destination);
            if (c.when == When::whilePreparing) {
                devserver::Fault stall = devserver::Fault::stalled();
                stall.times = 1;
                FaultFor held("/filerecv/prepare/", stall);
                std::thread changer([&] {
                    if (server().waitForStalledRequests(1, testsupport::NotificationRecorder::kGuard)) c.change();
                    server().releaseStalls();
                });
                const Outcome outcome = session.download(file.uuid);
                changer.join();
                c.expect(outcome);
                continue;
            }
            AtBlock at(session, 1, [&] {
                // The way asked for is the way taken.
                EXPECT_EQ(temporaryFilesIn(destination).size(), named ? 1u : 0u);
                c.change();
            });
            c.expect(session.download(file.uuid));
        }
    }
}

// Where the system cannot tell where a moved folder is (no /proc), the
// report names no file it could not check: not the file of the same name in
// a new folder at the old path, which is someone else's.
TEST(FileDownload, TheReportNamesOnlyAPathCheckedToLeadToTheFileWritten) {
    DownloadSession session("checked");
    const StoredFile file = session.store(patterned(kBlock * 2 + 10), "moved.bin");
    const fs::path destination = session.folder.destination();
    const fs::path renamed = session.folder.root / "renamed";
    const Bytes someoneElses = patterned(100, 99);
    struct WithoutProc {
        explicit WithoutProc(const fs::path& missing)
            : before(DownloadTemporaryFile::replaceDescriptorFolder(missing.string())) {}
        ~WithoutProc() { DownloadTemporaryFile::replaceDescriptorFolder(before); }
        std::string before;
    } withoutProc(session.folder.root / "no-proc");
    fs::create_directories(destination);
    AtBlock at(session, 1, [&] {
        fs::rename(destination, renamed);
        fs::create_directory(destination);
        writeFile(destination / "moved.bin", someoneElses);
    });

    const Outcome outcome = session.download(file.uuid);

    ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
    EXPECT_EQ(outcome.localURL(), xfer::kNoLocalURL);
    EXPECT_TRUE(readFile(renamed / "moved.bin") == file.clear);
    EXPECT_TRUE(readFile(destination / "moved.bin") == someoneElses);
    EXPECT_EQ(entriesOf(renamed), std::set<std::string>{"moved.bin"});
}

// A downloaded file gets the mode any program's new file gets: 0666 less the
// user's umask.
TEST(FileDownload, ADownloadedFileHasTheModeOfAnyNewFile) {
    DownloadSession session("mode");
    const StoredFile file = session.store(patterned(1000), "mode.bin");
    for (const bool named : namedWaysIn(session.folder.root)) {
        NamedTemporaryFiles way(named);
        for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
            SCOPED_TRACE(std::string(wayName(named)) + ", umask 0" + std::to_string(mask == 022 ? 22 : 77));
            fs::remove_all(session.folder.destination());
            const mode_t before = ::umask(mask);
            const Outcome outcome = session.download(file.uuid);
            ::umask(before);
            ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
            struct stat status {};
            ASSERT_EQ(::stat(outcome.localURL().c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
        }
    }
}

namespace {

// A download of `uuid` by the session's user in a process of its own
// (tests/helpers/DownloadChild.cpp), stopped once `blocks` blocks are
// stored; killed at the latest when this goes.
class DownloadChild {
public:
    DownloadChild(const DownloadSession& session, const std::string& uuid, const fs::path& into, bool named,
                  std::uint64_t blocks) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        out_ = pipe[0];
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        std::vector<std::string> args{QUORVEL_TEST_DOWNLOAD_CHILD, std::to_string(::getpid()), session.user,
                                      foldertest::kPassword, uuid, into.string(), named ? "named" : "unnamed",
                                      std::to_string(blocks)};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
    }
    ~DownloadChild() {
        kill();
        if (out_ >= 0) ::close(out_);
    }
    DownloadChild(const DownloadChild&) = delete;
    DownloadChild& operator=(const DownloadChild&) = delete;

    // Its first line: "stopped" once it is where it was asked to stop.
    std::string firstLine() {
        std::string line;
        char c = 0;
        while (pid_ > 0 && line.size() < 200) {
            pollfd ready{out_, POLLIN, 0};
            const auto guard = std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::NotificationRecorder::kGuard);
            if (::poll(&ready, 1, static_cast<int>(guard.count())) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    // Bytes of files open in the child that lie, without a name, in `folder`.
    std::uint64_t bytesWithoutANameIn(const fs::path& folder) const {
        std::uint64_t bytes = 0;
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (target.starts_with(folder.string() + "/#") && target.ends_with(" (deleted)"))
                bytes += fs::file_size(fd.path(), error);
        }
        return bytes;
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace

// A client killed during its download leaves nothing of it in the folder:
// the file it was writing has no name. Where the file system gives it one,
// the next download of the item removes it, while a live download's file
// stays.
TEST(FileDownload, AClientKilledDuringItsDownloadLeavesNothingBehind) {
    DownloadSession session("killed");
    const StoredFile file = session.store(patterned(kBlock * 4 + 10), "killed.bin");
    const fs::path destination = session.folder.destination();
    if (unnamedFilesIn(session.folder.root)) {
        SCOPED_TRACE(wayName(false));
        fs::create_directories(destination);
        DownloadChild child(session, file.uuid, destination, false, 2);
        ASSERT_EQ(child.firstLine(), "stopped");
        EXPECT_GE(child.bytesWithoutANameIn(destination), kBlock);
        child.kill();
        EXPECT_EQ(entriesOf(destination), std::set<std::string>{});
        expectReceived(session, file, session.download(file.uuid), 1);
        EXPECT_EQ(entriesOf(destination), std::set<std::string>{"killed.bin"});
    }
    {
        SCOPED_TRACE(wayName(true));
        NamedTemporaryFiles named;
        fs::remove_all(destination);
        fs::create_directories(destination);
        DownloadChild dead(session, file.uuid, destination, true, 2);
        ASSERT_EQ(dead.firstLine(), "stopped");
        dead.kill();
        const std::set<std::string> left = temporaryFilesIn(destination);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_GE(fs::file_size(destination / *left.begin()), kBlock);

        DownloadChild live(session, file.uuid, destination, true, 1);
        ASSERT_EQ(live.firstLine(), "stopped");
        std::set<std::string> held = temporaryFilesIn(destination);
        held.erase(*left.begin());
        ASSERT_EQ(held.size(), 1u);

        const Outcome outcome = session.download(file.uuid);
        ASSERT_EQ(outcome.result, xfer::kReceived) << outcome.error.value_or("");
        EXPECT_TRUE(readFile(outcome.localURL()) == file.clear);
        EXPECT_EQ(entriesOf(destination), (std::set<std::string>{"killed.bin", *held.begin()}));
    }
}

// The system refuses a block's write (here the file outgrows the process's
// file size limit, EFBIG): the job's error says why, and what the download
// had written does not stay to fill the disk.
TEST(FileDownload, AWriteTheSystemRefusesEndsWithItsReasonAndLeavesNothingBehind) {
    DownloadSession session("write");
    const StoredFile file = session.store(patterned(kBlock * 2), "big.bin");
    // Files of this process may not grow past 5 MiB for the download: block
    // 0 is written whole, block 1 in part.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = before;
    low.rlim_cur = 5 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const Outcome outcome = session.download(file.uuid);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(outcome.result, xfer::kError);
    EXPECT_EQ(outcome.error, "Unable to write to local destination path! (File too large)");
    EXPECT_EQ(entriesOf(session.folder.destination()), std::set<std::string>{});
}

TEST(FileDownload, ABlockThatDoesNotDecryptIsAnError) {
    DownloadSession session("decrypt");
    // The stored blocks are under another key than the item's.
    StoredFile file = session.store(patterned(100), "other key.bin");
    const Bytes otherKey = testsupport::oracleRandom(32);
    const Bytes iv = testsupport::oracleRandom(16);
    const Bytes cipher = testsupport::oracleCbcEncrypt(otherKey, iv, patterned(100));
    std::vector<devserver::Chunk> chunks{{0, 99, sha256Hex(cipher)}};
    devserver::Item item = *server().items().find(session.owner(), file.uuid);
    item.uuid.clear();
    item.chunks = chunks;
    item.treehash = devserver::treeHashHex(chunks);
    auto stored = devserver::storeFile(server(), item, {std::string(cipher.begin(), cipher.end())});
    ASSERT_TRUE(stored);
    const Outcome outcome = session.download(stored->uuid);
    EXPECT_EQ(outcome.result, xfer::kError);
}

// A slow link: the block's answer trickles in for longer than the 30 s a
// request may take in all, but never stops moving, so it is not cut off.
TEST(FileDownload, ABlockThatKeepsMovingIsNotCutOff) {
    DownloadSession session("trickle");
    const StoredFile file = session.store(patterned(64), "slow.bin");
    Fault trickle;
    trickle.trickle = true;
    trickle.trickleInterval = std::chrono::milliseconds(400);
    trickle.times = 1;
    FaultFor slow("/filerecv/getblock/", trickle);
    const auto started = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(session.engine->mutex());
        ASSERT_TRUE(session.engine->fileReceive_add(file.uuid, session.folder.destination(), "n", std::nullopt));
    }
    // Each wait is bounded by the recorder's guard; the trickle outlasts one.
    bool ended = false;
    for (int i = 0; i < 4 && !ended; ++i)
        ended = session.transfers.waitUntil([](const std::vector<testsupport::PostedNotification>& posted) {
            return !posted.empty() && posted.back().result != xfer::kDownloading;
        });
    ASSERT_TRUE(ended);
    // The engine posts its end of queue just after: both recorders must still
    // be there for it.
    ASSERT_TRUE(session.recorder.waitIdle());
    ASSERT_TRUE(session.transfers.waitIdle());
    const auto end = session.transfers.last(xfer::kRemoteFileDownloadNotification);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->result, xfer::kReceived) << testsupport::lastError(*session.engine).value_or("");
    // The check that the trickle outlasted the whole-request limit, not a
    // timing claim about the client.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(FileDownload, AnIdentifierThatIsNotAUuidQueuesNothing) {
    DownloadSession session("uuid");
    for (const char* id : {"../../etc/passwd", "", "root"}) {
        EXPECT_FALSE(session.engine->fileReceive_add(id, session.folder.destination(), "n", std::nullopt));
    }
    EXPECT_FALSE(fs::exists(session.folder.destination()));
}

}  // namespace
}  // namespace ostrelcomm::downloadtest
