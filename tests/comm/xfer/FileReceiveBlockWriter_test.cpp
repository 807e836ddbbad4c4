/*
 * Tests FileReceiveBlockWriter against a download temporary file in a per-process folder. The
 * fixture encrypts clear bytes with a test oracle under a random 32-byte key and 16-byte IV and
 * packs them into a Block aimed at an offset of the file. After start, each test checks what
 * finish returns, what the file holds and what the digest passed to both calls has received. The
 * cases cover in-order writes, each kind of failure with its message prefix, and a worker held by
 * a hook across a cancel or the writer's destruction.
 */
#include "xfer/FileReceiveBlockWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "crypto/Random.h"
#include "support/CryptoOracle.h"
#include "support/WorkerGate.h"
#include "xfer/DownloadTemporaryFile.h"

using namespace ostrelcomm;
namespace fs = std::filesystem;

namespace {

// Bounds every wait for workers to end, so a worker that never ends fails the test instead of
// hanging it.
constexpr auto kGuard = std::chrono::seconds(30);

class FileReceiveBlockWriterTest : public testing::Test {
protected:
    // The process id keeps test processes that run at once out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("quorvel-writer-" + std::to_string(::getpid()));
    std::optional<DownloadTemporaryFile> temporary;
    Bytes key = testsupport::oracleRandom(32);
    Bytes iv = testsupport::oracleRandom(16);

    void SetUp() override {
        fs::create_directories(dir);
        temporary = DownloadTemporaryFile::create(DownloadFolder::open(dir), "download", ".OstrelDownload");
        ASSERT_TRUE(temporary);
    }
    void TearDown() override {
        // The hook is cleared and workers are waited for before the file and folder go, so no
        // worker still reaches them.
        FileReceiveBlockWriter::replaceWorkerHook(nullptr);
        EXPECT_TRUE(FileReceiveBlockWriter::waitForNoLiveWorkers(kGuard));
        temporary.reset();
        fs::remove_all(dir);
    }
    // The file, which may have no name, opened again through /proc.
    int reopened(int flags) const {
        const int fd = temporary->descriptorForWriting();
        // Opening the /proc entry gives a new descriptor with the flags asked for; the one it came
        // from is closed, and -1 comes back if the open fails.
        const int again = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags | O_CLOEXEC);
        ::close(fd);
        return again;
    }
    Bytes contents() const {
        const int fd = reopened(O_RDONLY);
        // Reads at most 64 KiB from offset 0, which is more than any test writes; a failed or
        // empty read gives empty Bytes.
        Bytes read(1 << 16);
        const ssize_t length = ::pread(fd, read.data(), read.size(), 0);
        ::close(fd);
        read.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return read;
    }
    // `clear` as the server stores it, under the test's key, to be written at
    // `offset` through a descriptor of the file.
    FileReceiveBlockWriter::Block block(const Bytes& clear, std::uint64_t offset) const {
        // Each call takes a descriptor of its own, which the failure cases close before putting
        // another in its place.
        return {.fd = temporary->descriptorForWriting(),
                .cipher = testsupport::oracleCbcEncrypt(key, iv, clear),
                .offset = offset,
                .clearLength = clear.size(),
                .key = SecretBytes(key),
                .iv = SecretBytes(iv)};
    }
};

// Blocks of 3000 and 77 bytes: the second lands at offset 3000, so the file and the digest both
// equal the two joined. finish gives nullopt before any start, after each block and when called
// twice.
TEST_F(FileReceiveBlockWriterTest, BlocksAreDecryptedWrittenAtTheirPlaceAndFedToTheDigestInOrder) {
    const Bytes first = randomBytes(3000);
    const Bytes second = randomBytes(77);
    FileReceiveBlockWriter writer;
    Digest clearHash(DigestAlgorithm::sha256);
    EXPECT_EQ(writer.finish(clearHash), std::nullopt) << "nothing handed over yet";

    writer.start(block(first, 0), clearHash);
    EXPECT_EQ(writer.finish(clearHash), std::nullopt);
    writer.start(block(second, first.size()), clearHash);
    EXPECT_EQ(writer.finish(clearHash), std::nullopt);
    EXPECT_EQ(writer.finish(clearHash), std::nullopt);

    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(contents(), whole);
    EXPECT_EQ(clearHash.final(), sha256(whole));
}

// Each failure is the job's message, a refused write's with the system's
// reason, leaves the digest as it was and writes nothing; a block that does
// not decrypt is reported before a file that could not be had for it.
TEST_F(FileReceiveBlockWriterTest, AFailedBlockIsReportedAndWritesNothing) {
    enum class Spoil { cutCipher, shortKey, longerRange, readOnly, fullDisk, noFile, noFileAndCutCipher };
    // Copied into a std::string so the system's reason can be appended in the table.
    const std::string unwritable = FileReceiveBlockWriter::kUnwritable;
    const struct {
        Spoil spoil;
        std::string message;  // a prefix of it
    } cases[] = {
        {Spoil::cutCipher, "Non cryptor error: "},
        {Spoil::shortKey, "Cryptor error "},
        {Spoil::longerRange, FileReceiveBlockWriter::kBlockLength},
        {Spoil::readOnly, unwritable + " (Bad file descriptor)"},
        {Spoil::fullDisk, unwritable + " (No space left on device)"},
        {Spoil::noFile, unwritable + " (Too many open files)"},
        {Spoil::noFileAndCutCipher, "Non cryptor error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.spoil));
        // Each case spoils a fresh 100-byte block and uses a new writer and digest.
        FileReceiveBlockWriter::Block spoilt = block(randomBytes(100), 0);
        switch (c.spoil) {
            // Short of a whole cipher block: never decrypts, whatever the key.
            case Spoil::cutCipher: spoilt.cipher.pop_back(); break;
            case Spoil::shortKey: spoilt.key = SecretBytes(randomBytes(5)); break;
            // 101 is one more than the 100 clear bytes the cipher holds.
            case Spoil::longerRange: spoilt.clearLength = 101; break;
            case Spoil::readOnly:
                ::close(spoilt.fd);
                // A read-only descriptor makes the write fail with EBADF.
                spoilt.fd = reopened(O_RDONLY);
                ASSERT_GE(spoilt.fd, 0);
                break;
            case Spoil::fullDisk:
                ::close(spoilt.fd);
                // /dev/full opens for writing, but every write to it fails with ENOSPC.
                spoilt.fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(spoilt.fd, 0);
                break;
            // Both spoilings at once; the decrypt message is expected, which shows the cipher is
            // checked before the missing descriptor.
            case Spoil::noFileAndCutCipher: spoilt.cipher.pop_back(); [[fallthrough]];
            case Spoil::noFile:
                ::close(spoilt.fd);
                spoilt.fd = -1;
                // No descriptor, with EMFILE as the reason it could not be had.
                spoilt.fdError = EMFILE;
                break;
        }
        FileReceiveBlockWriter writer;
        Digest clearHash(DigestAlgorithm::sha256);
        writer.start(std::move(spoilt), clearHash);
        const auto failure = writer.finish(clearHash);
        ASSERT_TRUE(failure);
        // rfind at position 0 returns 0 only when the message starts with the expected prefix.
        EXPECT_EQ(failure->rfind(c.message, 0), 0u) << *failure;
        // The digest still holds nothing: its final value is that of empty input.
        EXPECT_EQ(clearHash.final(), sha256(ByteView()));
        // Reads the fixture's file rather than the spoilt descriptor, so even the /dev/full case
        // checks the real file.
        EXPECT_EQ(contents().size(), 0u);
    }
}

TEST_F(FileReceiveBlockWriterTest, ABlockCaughtMidwayIsNotWrittenAfterACancelOrTheOwnersEnd) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "owner destroyed" : "cancelled");
        // Shared so that the hook's copy keeps the gate alive after the writer is gone.
        auto gate = std::make_shared<testsupport::WorkerGate>();
        FileReceiveBlockWriter::replaceWorkerHook([gate] { gate->arriveAndWait(); });
        auto writer = std::make_unique<FileReceiveBlockWriter>();
        Digest clearHash(DigestAlgorithm::sha256);
        writer->start(block(randomBytes(100), 0), clearHash);
        // Waits until the worker is held in the hook, so the cancel or the destruction happens
        // while the block is midway.
        ASSERT_TRUE(gate->waitForArrivals());
        // The count is kept across all writers; exactly one worker is live here.
        EXPECT_EQ(FileReceiveBlockWriter::liveWorkers(), 1u);
        if (destroy) {
            writer.reset();
        } else {
            writer->cancel();
            EXPECT_EQ(writer->finish(clearHash), std::nullopt) << "a cancelled block is not waited for";
        }
        // Cleared before the gate opens, so that no later worker stops on this gate.
        FileReceiveBlockWriter::replaceWorkerHook(nullptr);
        gate->open();
        EXPECT_TRUE(FileReceiveBlockWriter::waitForNoLiveWorkers(kGuard));
        // Once the released worker has ended, the file must still be empty.
        EXPECT_EQ(contents().size(), 0u);
    }
}

}  // namespace
