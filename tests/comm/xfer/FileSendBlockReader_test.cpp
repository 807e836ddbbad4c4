/*
 * Tests FileSendBlockReader::read and UploadFile::open on real files in a per-process folder. read
 * takes an opened UploadFile, the block length, a block number, the file key, a running digest and
 * a count of blocks already fed to it. It returns the encrypted block, or nothing when the block
 * starts at the file's end. Each block is decrypted again with the openssl command to compare its
 * clear bytes. The tests also check that the digest and its count advance once per block, in
 * order. A file changed, removed or swapped after it was opened must fail with kChanged or
 * kUnreadable.
 */
#include "xfer/FileSendBlockReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "crypto/Random.h"
#include "support/CryptoOracle.h"

using namespace ostrelcomm;
namespace fs = std::filesystem;

namespace {

// 4'194'304 = 4 × 1024 × 1024 bytes; as the first test shows, a full block's cipher is 16 bytes
// longer.
constexpr std::int32_t kBlock = 4'194'304;

class FileSendBlockReaderTest : public testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("quorvel-blocks-" + std::to_string(::getpid()));
    EncryptionKey key{CipherAlgorithm::aes256, 32};
    // Shared by every read in a test through read(), so the digest runs over the blocks in the
    // order the test reads them.
    Digest clearHash{DigestAlgorithm::sha256};
    // How many blocks the digest has taken; read only feeds a block whose number equals it.
    std::uint64_t hashed = 0;

    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const Bytes& content) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                     static_cast<std::streamsize>(content.size()));
        return path;
    }

    // The file as an upload opens it, bearing the marks it has now.
    std::shared_ptr<const UploadFile> open(const fs::path& path) {
        return UploadFile::open(path, marksOf(path));
    }
    // A failed stat is reported without stopping the test, and the marks then come from a zeroed
    // stat.
    static UploadFile::Marks marksOf(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return UploadFile::Marks::of(status);
    }

    std::optional<FileSendBlockReader::Block> read(const UploadFile& file, std::uint64_t block) {
        return FileSendBlockReader::read(file, kBlock, block, key, clearHash, hashed);
    }

    // The block decrypted by the openssl command under the file key.
    Bytes decrypted(const FileSendBlockReader::Block& block) {
        auto clear = testsupport::opensslCbc(true, key.key.key.copyOut(), key.key.iv.copyOut(), block.cipher);
        EXPECT_TRUE(clear.has_value());
        // A failed decryption gives empty Bytes, which then fails the comparison that follows.
        return clear.value_or(Bytes{});
    }
};

TEST_F(FileSendBlockReaderTest, BlocksAreEncryptedAloneUnderTheFileKeyAndIvAndEndWithTheFile) {
    // Two equal full blocks and one byte.
    const Bytes half = randomBytes(kBlock);
    // 2 × 4'194'304 + 1 = 8'388'609 bytes: blocks 0 and 1 are full and equal, and block 2 holds a
    // single byte.
    Bytes content = half;
    content.insert(content.end(), half.begin(), half.end());
    content.push_back(0x5a);
    const auto file = open(write("three", content));

    std::vector<FileSendBlockReader::Block> blocks;
    // The loop ends at block 3, the first one to start at the file's end.
    for (std::uint64_t n = 0;; ++n) {
        auto block = read(*file, n);
        if (!block) break;
        blocks.push_back(std::move(*block));
    }
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].cipher.size(), 4'194'320u);
    EXPECT_EQ(blocks[0].clearSize, kBlock);
    // Each block is encrypted on its own under the same key and IV, so equal clear blocks give
    // equal cipher.
    EXPECT_EQ(blocks[0].cipher, blocks[1].cipher);
    // One clear byte still fills one 16-byte AES block.
    EXPECT_EQ(blocks[2].cipher.size(), 16u);
    EXPECT_EQ(blocks[2].clearSize, 1);
    Bytes joined;
    for (const auto& block : blocks) {
        Bytes clear = decrypted(block);
        joined.insert(joined.end(), clear.begin(), clear.end());
    }
    EXPECT_TRUE(joined == content);
    EXPECT_EQ(hashed, 3u);
    EXPECT_EQ(clearHash.final(), sha256(content));
}

TEST_F(FileSendBlockReaderTest, EveryBlockLengthGivesTheCipherAndBothDigestsOfItsBytes) {
    // The block's passes run over it in slices: lengths inside one slice, on
    // a slice's edge, and ending mid AES block past several slices.
    for (const std::size_t length : {std::size_t{1}, std::size_t{262'144}, std::size_t{786'439},
                                     static_cast<std::size_t>(kBlock)}) {
        SCOPED_TRACE(length);
        const Bytes content = randomBytes(length);
        const auto file = open(write("one", content));
        Digest digest(DigestAlgorithm::sha256);
        std::uint64_t fed = 0;
        auto block = FileSendBlockReader::read(*file, kBlock, 0, key, digest, fed);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->cipher.size(), (length / 16 + 1) * 16);
        EXPECT_TRUE(decrypted(*block) == content);
        // The body digest is the SHA-256 of the cipher bytes, not of the clear ones.
        EXPECT_EQ(block->bodyDigest, sha256(block->cipher));
        EXPECT_EQ(fed, 1u);
        EXPECT_EQ(digest.final(), sha256(content));
    }
}

TEST_F(FileSendBlockReaderTest, ABlockReadAgainIsNotFedToTheDigestTwice) {
    Bytes content = randomBytes(kBlock + 100);
    const auto file = open(write("two", content));
    ASSERT_TRUE(read(*file, 0));
    // With the count already at 1, the second read of block 0 leaves the digest as it was.
    ASSERT_TRUE(read(*file, 0));
    // Finalising a copy leaves the fixture's digest open for the reads that follow.
    EXPECT_EQ(Digest(clearHash).final(), sha256(ByteView(content).first(kBlock)));
    ASSERT_TRUE(read(*file, 1));
    ASSERT_TRUE(read(*file, 1));
    // kBlock + 100 bytes make only blocks 0 and 1.
    EXPECT_FALSE(read(*file, 2));
    EXPECT_EQ(clearHash.final(), sha256(content));
}

TEST_F(FileSendBlockReaderTest, AnEmptyFileHasNoBlock) {
    // An empty file has no block 0, and nothing is fed to the digest.
    EXPECT_FALSE(read(*open(write("empty", {})), 0));
    EXPECT_EQ(hashed, 0u);
}

// The file changes after the upload opened it: a block read through the
// upload's descriptor, then the check the upload makes before it sends
// anything of it, fail; so does the open of a resumed upload, which meets the
// file as it is now.
TEST_F(FileSendBlockReaderTest, AFileThatIsNotTheOneAddedFails) {
    // kBlock + 10 bytes: block 0 is full, block 1 holds 10 bytes, and reading block 2 is the check
    // of the file's end.
    const Bytes content = randomBytes(kBlock + 10);
    const Bytes other = randomBytes(content.size());
    // pwrite does not truncate, so the file keeps at least its size.
    const auto writeInPlace = [](const fs::path& path, const Bytes& bytes, std::uint64_t at) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    enum class Then { readAndCheck, reopen };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        Then then;
        std::uint64_t block;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"shrunk below the block", [](const fs::path& p) { fs::resize_file(p, kBlock + 9); }, Then::readAndCheck, 1,
         FileSendBlockReader::kChanged},
        {"shrunk before the end check", [](const fs::path& p) { fs::resize_file(p, kBlock + 9); },
         Then::readAndCheck, 2, FileSendBlockReader::kChanged},
        {"grown past its size", [&](const fs::path& p) { writeInPlace(p, Bytes{1}, content.size()); },
         Then::readAndCheck, 2, FileSendBlockReader::kChanged},
        {"rewritten in place at its size", [&](const fs::path& p) { writeInPlace(p, other, 0); },
         Then::readAndCheck, 1, FileSendBlockReader::kChanged},
        {"saved over by a new file of its size and times",
         [&](const fs::path& p) {
             const fs::path saving = write("saving", other);
             // The new file gets the same size and modification time as the file it replaces, yet
             // kChanged is expected.
             const timespec times[2] = {marksOf(p).modified, marksOf(p).modified};
             ASSERT_EQ(::utimensat(AT_FDCWD, saving.c_str(), times, 0), 0);
             fs::rename(saving, p);
         },
         Then::readAndCheck, 0, FileSendBlockReader::kChanged},
        {"gone", [](const fs::path& p) { fs::remove(p); }, Then::readAndCheck, 0, FileSendBlockReader::kUnreadable},
        {"rewritten in place, then opened again", [&](const fs::path& p) { writeInPlace(p, other, 0); },
         Then::reopen, 0, FileSendBlockReader::kChanged},
        {"gone, then opened again", [](const fs::path& p) { fs::remove(p); }, Then::reopen, 0,
         FileSendBlockReader::kUnreadable},
        {"a folder in its place, then opened again",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         Then::reopen, 0, FileSendBlockReader::kUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all because the folder case leaves a directory at this path.
        fs::remove_all(dir / "file");
        const fs::path path = write("file", content);
        // Last changed long ago, as the user's files are: a change now never
        // leaves the times as they were.
        const timespec saved[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), saved, 0), 0);
        // Taken once, before the change, and used both by the first open and by the reopen.
        const UploadFile::Marks added = marksOf(path);
        const auto file = UploadFile::open(path, added);
        c.change(path);
        try {
            // The reopen case opens again with the marks of the added file. The others read a
            // block and then call checkUnchanged, and a throw from either counts.
            if (c.then == Then::reopen) {
                UploadFile::open(path, added);
            } else {
                read(*file, c.block);
                file->checkUnchanged();
            }
            ADD_FAILURE() << "no failure";
        } catch (const FileSendBlockReader::Failure& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
}

TEST_F(FileSendBlockReaderTest, AFifoPutInPlaceOfTheFileIsRefusedWithoutWaitingForAWriter) {
    const fs::path path = dir / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Nobody ever opens the other end: a blocking open would never return.
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
        try {
            UploadFile::open(path, UploadFile::Marks{});
            return "no failure";
        } catch (const FileSendBlockReader::Failure& failure) {
            return failure.what();
        }
    });
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Frees the blocked open, so the test ends.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "the read blocked";
    }
    // Opening a FIFO must fail at once with kUnreadable.
    EXPECT_EQ(outcome.get(), FileSendBlockReader::kUnreadable);
}

}  // namespace
