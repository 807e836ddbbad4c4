// The longest hold of an engine's lock during a multi-file upload, beside the
// run's total time: a folder with one 1 GiB file and 200 small files, sent
// with skipIfEqual against equal remote files (every file compared by its
// SHA-256, nothing sent), then again after one byte of the large file changed
// (compared, deleted, sent again), to the in-process stand-in server.
//
// Each hold is timed by the shared wrapper around the engine's mutex
// (LockHoldTimer.h). The window queues its jobs under that lock, so the
// longest hold is the longest a click can wait. Target: at most 50 ms,
// however large the file. Beside it, OpenSSL's SHA-256 of the large file
// alone (the work the comparison cannot avoid) and the large file's upload
// job alone.
//
// A whole-process run: bench_multiupload [--small-only] (the latter without
// the large file, for a quick look).

#include <openssl/evp.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LockHoldTimer.h"
#include "StandIn.h"
#include "auth/SRPAuthMode.h"
#include "jobs/SrvComm.h"
#include "jobs/VirtualPath.h"
#include "platform/NotificationCenter.h"
#include "xfer/MultipleLocalFileSend.h"
#include "xfer/XferNotifications.h"

using namespace ostrelcomm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUser = "bench-multi";
constexpr const char* kPassword = "bench-password";
constexpr std::uint64_t kLarge = 1ull << 30;
constexpr int kSmallFiles = 200;
constexpr std::size_t kSmallSize = 2048;
constexpr auto kGuard = std::chrono::minutes(10);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The end of each run.
class Ends {
public:
    explicit Ends(const std::shared_ptr<NotificationCenter>& center) {
        center->addObserver(xfer::kMultipleLocalFileSendNotification, [this](const Notification& n) {
            const auto* result = userInfoValue<std::string>(n.userInfo, xfer::kResultKey);
            if (!result || *result == xfer::kSending) return;
            std::lock_guard lock(mutex_);
            results_.push_back(*result);
            if (*result == xfer::kError)
                if (const auto* text = userInfoValue<std::string>(n.userInfo, xfer::kErrorKey)) results_.back() += ": " + *text;
            changed_.notify_all();
        });
    }
    std::string wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGuard, [&] { return results_.size() >= count; });
        return results_.size() >= count ? results_[count - 1] : std::string("<none>");
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> results_;
};

void writeRandom(const fs::path& path, std::uint64_t size, std::mt19937_64& random) {
    std::vector<std::uint64_t> chunk(1 << 17);  // 1 MiB
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& word : chunk) word = random();
        const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

double sha256Seconds(const fs::path& path) {
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(4'096'000);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool smallOnly = argc > 1 && std::strcmp(argv[1], "--small-only") == 0;

    benchsupport::StandIn standIn("quorvel-bench-multi", kUser, kPassword);
    const fs::path& work = standIn.work();
    fs::create_directories(work / "source");

    int status = 0;
    {
        auto engine = std::make_shared<SrvComm>();
        // Watched from before the engine's first job, so that every hold is
        // seen from its start.
        holdtimer::watch(engine->mutex());
        {
            std::mutex mutex;
            std::condition_variable done;
            std::string result;
            auto token = engine->notifications()->addObserver("SRPAuthenticated", [&](const Notification& n) {
                const auto* r = userInfoValue<std::string>(n.userInfo, "Result");
                if (!r || *r == "InProgress") return;
                std::lock_guard lock(mutex);
                result = *r;
                done.notify_all();
            });
            engine->auth_add(kUser, SecretBytes::fromText(kPassword), SRPAuthMode::new_);
            std::unique_lock lock(mutex);
            done.wait_for(lock, kGuard, [&] { return !result.empty(); });
            lock.unlock();
            engine->notifications()->removeObserver(token);
            if (result != "Authenticated") {
                std::fprintf(stderr, "login failed: %s\n", result.c_str());
                return 1;
            }
        }

        std::mt19937_64 random(42);
        const fs::path folder = work / "source" / "folder";
        fs::create_directories(folder / "small");
        const fs::path large = folder / "large.bin";
        if (!smallOnly) writeRandom(large, kLarge, random);
        for (int i = 0; i < kSmallFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.txt", i);
            writeRandom(folder / "small" / name, kSmallSize, random);
        }

        auto center = std::make_shared<NotificationCenter>();
        Ends ends(center);
        auto sender = MultipleLocalFileSend::create(engine, center);
        std::size_t runs = 0;
        const auto run = [&](const char* label, MultipleLocalFileSend::ConflictingBehaviours rule, bool measure) {
            sender->clearSource();
            sender->appendToSource(folder);
            std::unique_ptr<LockProbe> probe;
            if (measure) probe = std::make_unique<LockProbe>(engine->mutex());
            const auto start = Clock::now();
            sender->startTransfer(work / "source", VirtualPath(), rule);
            const std::string result = ends.wait(++runs);
            const auto total = Clock::now() - start;
            if (result != xfer::kCompleted) {
                std::fprintf(stderr, "%s: %s\n", label, result.c_str());
                status = 1;
            }
            if (probe) {
                const auto longest = probe->stopAndJoin();
                std::printf("%-44s total %9.1f ms, longest hold of the engine's lock %7.2f ms of %llu (target <= 50)\n",
                            label, ms(total), ms(longest),
                            static_cast<unsigned long long>(holdtimer::holds.load()));
                if (ms(longest) > 50) status = 1;
            }
        };

        run("seed: first upload, alwaysReplace", MultipleLocalFileSend::ConflictingBehaviours::alwaysReplace, false);
        run("skipIfEqual, every file equal", MultipleLocalFileSend::ConflictingBehaviours::skipIfEqual, true);
        if (!smallOnly) {
            std::fstream patch(large, std::ios::binary | std::ios::in | std::ios::out);
            patch.seekp(static_cast<std::streamoff>(kLarge / 2));
            patch.put('\x5a');
        }
        run("skipIfEqual, large file changed: sent again", MultipleLocalFileSend::ConflictingBehaviours::skipIfEqual,
            true);
        if (!smallOnly) {
            std::printf("%-44s total %9.1f ms\n", "reference: OpenSSL SHA-256 of the large file",
                        sha256Seconds(large) * 1e3);
            // The upload job alone, for the share of the hold that is its own
            // (each 4 MiB block is read, encrypted and hashed under the lock).
            std::mutex mutex;
            std::condition_variable done;
            std::string result;
            auto token = engine->notifications()->addObserver(xfer::kLocalFileUploadNotification,
                                                              [&](const Notification& n) {
                const auto* r = userInfoValue<std::string>(n.userInfo, xfer::kResultKey);
                if (!r || *r == xfer::kSending) return;
                std::lock_guard lock(mutex);
                result = *r;
                done.notify_all();
            });
            LockProbe probe(engine->mutex());
            const auto start = Clock::now();
            engine->fileSend_add(large, std::nullopt, std::string("alone.bin"));
            std::unique_lock lock(mutex);
            done.wait_for(lock, kGuard, [&] { return !result.empty(); });
            lock.unlock();
            const auto total = Clock::now() - start;
            const auto longest = probe.stopAndJoin();
            engine->notifications()->removeObserver(token);
            std::printf("%-44s total %9.1f ms, longest hold of the engine's lock %7.2f ms (%s)\n",
                        "reference: the large file's upload job alone", ms(total), ms(longest), result.c_str());
        }
    }
    return status;
}
