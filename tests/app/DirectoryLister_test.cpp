// The local folder's lister: a listing asked for before a cancel is never
// handed over, and a burst of requests costs two listings, the last of which
// sees the folder as the burst left it.

#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/local/Directory.h"
#include "app/local/DirectoryLister.h"

using namespace apptest;
using quorvel::Directory;
using quorvel::DirectoryLister;
namespace fs = std::filesystem;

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
};

QTEST_MAIN(DirectoryListerTest)
#include "DirectoryLister_test.moc"
