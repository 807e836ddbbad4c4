// The local folder's lister: a listing asked for before a cancel is never
// handed over, a burst of requests costs two listings, the last of which
// sees the folder as the burst left it, and a listing says how the rows on
// show become its own.

#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "app/local/Directory.h"
#include "app/local/DirectoryLister.h"

using namespace apptest;
using quorvel::Directory;
using quorvel::DirectoryLister;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class DirectoryListerTest : public QObject {
    Q_OBJECT

private slots:
    // The folder left while its listing is read: the next folder's listing
    // comes after it, alone.
    void aListingAskedForBeforeACancelIsNotHandedOver() {
        TemporaryFolder left;
        TemporaryFolder shown;
        QVERIFY(left.isValid() && shown.isValid());
        std::vector<fs::path> handed;
        DirectoryLister lister([&](DirectoryLister::Listing& listing) { handed.push_back(listing.directory->url); });

        lister.list(left.path());
        lister.cancel();
        lister.list(shown.path());

        QTRY_VERIFY(!handed.empty());
        QCOMPARE(handed, std::vector<fs::path>{shown.path()});
    }

    // Files land one after another, each asking for a listing, before the
    // first is back: one listing is read, one waits, and the second holds
    // every file; a request after them is the third.
    void aBurstCostsTwoListingsAndTheLastSeesItsEnd() {
        constexpr std::size_t kFiles = 50;
        TemporaryFolder dir;
        QVERIFY(dir.isValid());
        std::vector<std::size_t> handed;
        DirectoryLister lister([&](DirectoryLister::Listing& listing) { handed.push_back(listing.directory->files.size()); });

        for (std::size_t n = 0; n < kFiles; ++n) {
            std::ofstream(dir.path() / ("file-" + std::to_string(n))) << n;
            lister.list(dir.path());
        }

        QTRY_VERIFY(handed.size() >= 2);
        // One more request, served after whatever the burst still had coming.
        lister.list(dir.path());
        QTRY_VERIFY(handed.size() >= 3);
        QCOMPARE(handed.size(), std::size_t{3});
        QCOMPARE(handed[1], kFiles);
    }

    // A listing compared with the rows on show: its steps turn those rows,
    // entry by entry, into its own (the ones that stay arranged in their new
    // order, the ones that go last and removed, the new ones added after
    // them and put in their places), the row of a file written again is
    // among those that show otherwise, and the entries of a type met for the
    // first time have their icons too.
    void aRelistTellsHowTheRowsOnShowBecomeItsOwn() {
        TemporaryFolder dir;
        QVERIFY(dir.isValid());
        const auto file = [&](const std::string& name) { return dir.path() / name; };
        for (int n = 0; n < 30; ++n) std::ofstream(file("file-" + std::to_string(10 + n) + ".txt")) << n;
        DirectoryLister::Rows shown;
        std::optional<DirectoryLister::Listing> handed;
        DirectoryLister lister([&](DirectoryLister::Listing& listing) { handed = std::move(listing); },
                               [&] { return DirectoryLister::Basis{Directory::FileOrder::name, true, shown}; });
        lister.list(dir.path());
        QTRY_VERIFY(handed.has_value());
        QVERIFY(!handed->changes);
        shown = handed->rows;
        handed.reset();

        for (const char* gone : {"file-10.txt", "file-25.txt", "file-39.txt"}) fs::remove(file(gone));
        for (const char* name : {"file-0.qq9", "file-20b.qq9", "file-30b.txt", "file-99.txt"})
            std::ofstream(file(name)) << "new";
        std::ofstream(file("file-33.txt"), std::ios::app) << " and more";
        lister.list(dir.path());
        QTRY_VERIFY(handed.has_value());
        QVERIFY(handed->changes && handed->basis.rows == shown);
        const DirectoryLister::RowChanges& changes = *handed->changes;
        const std::vector<quorvel::Metadata>& after = *handed->rows;
        QCOMPARE(after.size(), std::size_t{31});

        std::vector<fs::path> arranged;
        for (std::size_t at = 0; at < shown->size(); ++at)
            arranged.push_back((*shown)[changes.firstOrder.empty() ? at : static_cast<std::size_t>(changes.firstOrder[at])].url);
        const auto placeAfter = [&](std::size_t at) {
            return changes.secondOrder.empty() ? at : static_cast<std::size_t>(changes.secondOrder[at]);
        };
        std::vector<bool> placed(after.size(), false);
        for (std::size_t at = 0; at < after.size(); ++at) {
            QVERIFY(placeAfter(at) < after.size() && !placed[placeAfter(at)]);
            placed[placeAfter(at)] = true;
            // The rows that stay, then the new ones: each shows its entry of
            // the new listing.
            if (at < static_cast<std::size_t>(changes.kept)) QCOMPARE(arranged[at], after[placeAfter(at)].url);
        }
        const std::vector<fs::path> removed(arranged.begin() + changes.kept, arranged.end());
        QCOMPARE(removed, (std::vector<fs::path>{file("file-10.txt"), file("file-25.txt"), file("file-39.txt")}));
        Strings added;
        for (std::size_t at = static_cast<std::size_t>(changes.kept); at < after.size(); ++at)
            added.push_back(after[placeAfter(at)].url.filename().string());
        QCOMPARE(added, (Strings{"file-0.qq9", "file-20b.qq9", "file-30b.txt", "file-99.txt"}));

        const auto rewritten = static_cast<int>(
            std::find_if(after.begin(), after.end(), [&](const auto& m) { return m.url == file("file-33.txt"); }) -
            after.begin());
        QCOMPARE(changes.changed, (std::vector<std::pair<int, int>>{{rewritten, rewritten}}));
        for (const auto& entry : after) QVERIFY2(!entry.icon.isNull(), entry.name.c_str());
    }
};

QTEST_MAIN(DirectoryListerTest)
#include "DirectoryLister_test.moc"
