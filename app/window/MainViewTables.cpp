// The main view's three tables: their rows, their sort by column header, and
// the selection they record.

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QTableView>

#include <algorithm>
#include <any>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/Extensions/Localize.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "app/utils/RemoteTags.h"
#include "app/utils/SelectedItems.h"
#include "app/window/LocalFilesTableModel.h"
#include "app/window/MainViewController.h"
#include "app/window/RemoteFilesTableModel.h"
#include "jobs/VirtualPath.h"
#include "platform/SystemLog.h"

namespace quorvel {

namespace {

// The sort key each column of a table stands for, by the column's position;
// all first sort ascending. No column offers the remote key "itemType".
const std::vector<std::string>& sortPrototypes(const QTableView* table) {
    static const std::map<QString, std::vector<std::string>> prototypes = {
        {QStringLiteral("localFiles"), {"name", "size", "date"}},
        {QStringLiteral("remoteFiles"), {"name", "size", "modificationDate"}},
        {QStringLiteral("jobsTable"), {"jobType", "date"}},
    };
    static const std::vector<std::string> none;
    const auto found = prototypes.find(table->objectName());
    return found == prototypes.end() ? none : found->second;
}

// The selected rows, in ascending order.
std::vector<int> selectedRowIndexes(const QTableView* table) {
    std::vector<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The server's size as the rows hold sizes; a size beyond their range, which
// no server records, shows as the largest they hold.
std::int64_t signedSize(std::uint64_t size) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(size, largest));
}

// Where each identifier first stands in `records`: a selection of every
// row of a large folder looks each one up once.
template <class Record, class Uuid>
std::unordered_map<std::string, std::size_t> firstByUuid(const std::vector<Record>& records, Uuid uuid) {
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) positions.emplace(uuid(records[i]), i);
    return positions;
}

// The records behind the remote rows `rows` (the shares node's row has
// none), found among `records` by `uuid`; none when one of them is not
// there.
template <class Record, class Uuid>
std::optional<std::vector<Record>> recordsOfRows(
    const std::vector<int>& rows, const std::vector<RemoteItemsTableContent::RemoteItemsTableItem>& content,
    const std::vector<Record>& records, Uuid uuid) {
    const auto listed = firstByUuid(records, uuid);
    std::vector<Record> found;
    for (const int row : rows) {
        const auto& rowUuid = content[static_cast<std::size_t>(row)].uuid;
        if (rowUuid == kSharesNodeUUID) continue;
        const auto at = listed.find(rowUuid);
        if (at == listed.end()) return std::nullopt;
        found.push_back(records[at->second]);
    }
    return found;
}

// Whether two selections hold the same items, as they are now (an item
// renamed since is another), in any order: a new sort moves the rows, not
// what is selected.
template <class Record, class Id, class Same>
bool sameItems(const std::vector<Record>& held, const std::vector<Record>& shown, Id id, Same same) {
    if (held.size() != shown.size()) return false;
    // Each held record, and how many times it is held.
    std::unordered_map<std::string, std::pair<const Record*, std::size_t>> byId;
    byId.reserve(held.size());
    for (const Record& record : held) ++byId.try_emplace(id(record), &record, 0).first->second.second;
    return std::all_of(shown.begin(), shown.end(), [&](const Record& record) {
        const auto at = byId.find(id(record));
        if (at == byId.end() || at->second.second == 0 || !same(*at->second.first, record)) return false;
        --at->second.second;
        return true;
    });
}

}  // namespace

// --- rows ------------------------------------------------------------------------------

template <class Selected>
void MainViewController::showSelection(QTableView* table, int rows, Selected selected) {
    QAbstractItemModel* model = table->model();
    const int lastColumn = model->columnCount() - 1;
    // One range per run of selected rows: a whole folder selected is one.
    QItemSelection selection;
    for (int row = 0; row < rows; ++row) {
        if (!selected(row)) continue;
        const int first = row;
        while (row + 1 < rows && selected(row + 1)) ++row;
        selection.select(model->index(first, 0), model->index(row, lastColumn));
    }
    if (selection.isEmpty()) return;
    showingSelection_ = true;
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    showingSelection_ = false;
}

void MainViewController::reloadLocalFileList() {
    DirectoryLister::Rows rows;
    if (localFiles_)
        rows = DirectoryLister::makeRows(localFiles_->contentsOrderedBy(localSortKey_, localSortAscending_));
    showLocalRows(rows);
}

void MainViewController::showLocalRows(DirectoryLister::Rows& rows) {
    localFilesModel_->reload([&] { directoryItems_.swap(rows); });
    if (directoryItems_) {
        std::unordered_set<std::string> held;
        for (const auto& entry : Appwise::shared().selectedItems().localFiles()) held.insert(entry.url.native());
        const auto& shown = *directoryItems_;
        showSelection(localFilesTable_, static_cast<int>(shown.size()),
                      [&](int row) { return held.count(shown[static_cast<std::size_t>(row)].url.native()) > 0; });
    }
    // What was selected in a folder left, or is no longer listed, is no
    // longer selected.
    recordShownSelection(localFilesTable_);
}

void MainViewController::reloadRemoteFileList() {
    remoteFilesModel_->reload([this] {
        remoteItemsTableContent_.content.clear();
        bool underShares = false;
        try {
            underShares = Appwise::shared().remotePath().getUUIDFromIndex(0) == kSharesNodeUUID;
        } catch (const ostrelcomm::VirtualPath::PathError&) {
            // The top of the tree has no component: the user's own rows.
        }
        if (underShares)
            addShare();
        else
            addOwnFile();
        remoteItemsTableContent_.contentsOrderedBy(remoteSortKey_, remoteSortAscending_);
    });

    const SelectedItems& selected = Appwise::shared().selectedItems();
    std::unordered_set<std::string> held;
    for (const auto& item : selected.ownElements()) held.insert(item.uuid);
    for (const auto& item : selected.shares()) held.insert(item.itemuuid);
    const auto& rows = remoteItemsTableContent_.content;
    showSelection(remoteFilesTable_, static_cast<int>(rows.size()),
                  [&](int row) { return held.count(rows[static_cast<std::size_t>(row)].uuid) > 0; });
    recordShownSelection(remoteFilesTable_);
}

void MainViewController::addOwnFile() {
    Appwise& appwise = Appwise::shared();
    const auto& listing = appwise.remoteDirectoryInfo();
    if (!listing) return;
    if (appwise.remotePath().getPathElements().size() == 1)
        remoteItemsTableContent_.addItem(kSharesNodeUUID, localize("SHARES"), TableRemoteItemType::SHARESDIR,
                                         std::nullopt, std::nullopt, {});
    for (const auto& item : listing->content)
        remoteItemsTableContent_.addItem(item.uuid, item.metadata.name, tableItemType(item.type),
                                         item.metadata.modificationDate, signedSize(item.orig_size), item.attrib);
}

void MainViewController::addShare() {
    switch (Appwise::shared().remotePath().getPathElements().size()) {
        case 2:
            for (const auto& [name, uuid] : sharingPeers_)
                remoteItemsTableContent_.addItem(uuid, name, TableRemoteItemType::PEER, std::nullopt, std::nullopt,
                                                 {});
            return;
        case 3:
            for (const auto& item : sharedItems_)
                remoteItemsTableContent_.addItem(item.itemuuid, item.metadata.name, tableItemType(item.itemtype),
                                                 item.metadata.modificationDate, item.metadata.fileSize, {});
            return;
        default:
            return;
    }
}

// --- sort ------------------------------------------------------------------------------

void MainViewController::followSortHeader(QTableView* table) {
    QHeaderView* header = table->horizontalHeader();
    // The sort the view starts with: by name, or the jobs by date, ascending.
    header->setSortIndicator(table == jobsTable_ ? 1 : 0, Qt::AscendingOrder);
    // A column that offers no key does not sort: its click puts the
    // indicator back where it was.
    struct Shown {
        int section;
        Qt::SortOrder order;
    };
    auto shown = std::make_shared<Shown>(Shown{header->sortIndicatorSection(), header->sortIndicatorOrder()});
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this, table, header, shown](int section, Qt::SortOrder order) {
                const auto& keys = sortPrototypes(table);
                if (section < 0 || static_cast<std::size_t>(section) >= keys.size()) {
                    const QSignalBlocker quiet(header);
                    header->setSortIndicator(shown->section, shown->order);
                    return;
                }
                *shown = Shown{section, order};
                sortDescriptorsDidChange(table,
                                         {keys[static_cast<std::size_t>(section)], order == Qt::AscendingOrder});
            });
}

void MainViewController::sortDescriptorsDidChange(QTableView* table, const SortDescriptor& descriptor) {
    if (table == localFilesTable_) {
        const auto key = Directory::fileOrderFromRaw(descriptor.key);
        if (!key) return;
        localSortKey_ = *key;
        localSortAscending_ = descriptor.ascending;
        reloadLocalFileList();
    } else if (table == remoteFilesTable_) {
        const auto key = RemoteItemsTableContent::fromRaw(descriptor.key);
        if (!key) return;
        remoteSortKey_ = *key;
        remoteSortAscending_ = descriptor.ascending;
        reloadRemoteFileList();
    } else if (table == jobsTable_) {
        sortJobsTable(descriptor);
    }
}

// --- selection -------------------------------------------------------------------------

void MainViewController::followSelection(QTableView* table) {
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, table] {
        if (!showingSelection_) tableViewSelectionDidChange(table);
    });
}

void MainViewController::tableViewSelectionDidChange(QObject* table) {
    if (table && table == localFilesTable_) {
        localItemsSelected();
    } else if (table && table == remoteFilesTable_) {
        remoteItemsSelected();
    } else if (table && table == jobsTable_) {
        setSelectedTable(jobsTable_->selectionModel()->hasSelection() ? SelectedTable::jobs : SelectedTable::none);
    } else {
        ostrelcomm::systemLog("No object found");
    }
}

void MainViewController::localItemsSelected() {
    SelectedItems& selected = Appwise::shared().selectedItems();
    const std::vector<int> rows = selectedRowIndexes(localFilesTable_);
    if (rows.empty()) {
        setSelectedTable(SelectedTable::none);
        selected.setLocalFiles({});
        return;
    }
    setSelectedTable(SelectedTable::localItems);
    selected.setLocalFiles(localEntriesAt(rows));
}

std::vector<Metadata> MainViewController::localEntriesAt(const std::vector<int>& rows) const {
    std::vector<Metadata> entries;
    if (!directoryItems_) return entries;
    entries.reserve(rows.size());
    for (const int row : rows)
        if (static_cast<std::size_t>(row) < directoryItems_->size())
            entries.push_back((*directoryItems_)[static_cast<std::size_t>(row)]);
    return entries;
}

void MainViewController::remoteItemsSelected() {
    Appwise& appwise = Appwise::shared();
    SelectedItems& selected = appwise.selectedItems();
    const std::vector<int> rows = selectedRowIndexes(remoteFilesTable_);
    if (rows.empty()) {
        setSelectedTable(SelectedTable::none);
        selected.setOwnElements({});
        selected.setShares({});
        return;
    }
    setSelectedTable(SelectedTable::remoteItems);

    const ostrelcomm::VirtualPath& path = appwise.remotePath();
    bool underShares = false;
    if (!path.pathComponents().empty()) {
        try {
            underShares = path.getUUIDFromIndex(0) == kSharesNodeUUID;
        } catch (const ostrelcomm::VirtualPath::PathError&) {
            ostrelcomm::systemLog("Unable to get items type in remoteItemsSelected()");
            return;
        }
    }
    if (!underShares) {
        auto found = ownRecordsAt(rows);
        if (!found) {
            ostrelcomm::systemLog("Unable to get own item record in remoteItemsSelected()");
            return;
        }
        selected.setOwnElements(std::move(*found));
        return;
    }

    // The list of the users who share with the user: nothing to record.
    if (path.pathComponents().size() == 1) return;
    auto found = sharedRecordsAt(rows);
    if (!found) {
        ostrelcomm::systemLog("Unable to get shared item record in remoteItemsSelected()");
        return;
    }
    selected.setShares(std::move(*found));
}

std::optional<std::vector<ostrelcomm::RemoteItemInfo>> MainViewController::ownRecordsAt(
    const std::vector<int>& rows) const {
    static const std::vector<ostrelcomm::RemoteItemInfo> none;
    const auto& listing = Appwise::shared().remoteDirectoryInfo();
    return recordsOfRows(rows, remoteItemsTableContent_.content, listing ? listing->content : none,
                         [](const auto& item) { return item.uuid; });
}

std::optional<std::vector<ostrelcomm::SharedItem>> MainViewController::sharedRecordsAt(
    const std::vector<int>& rows) const {
    return recordsOfRows(rows, remoteItemsTableContent_.content, sharedItems_,
                         [](const auto& item) { return item.itemuuid; });
}

// Called once a table's rows have changed, by a reset (which clears its
// selection and tells no one) or step by step (whose removals are told
// while the rows are still those of before): the selection is read again
// from the rows on show, as the toolbar's rules and the edits read the
// record.
void MainViewController::recordShownSelection(QTableView* table) {
    SelectedItems& selected = Appwise::shared().selectedItems();
    const std::vector<int> rows = selectedRowIndexes(table);
    if (table == localFilesTable_) {
        const auto& held = selected.localFiles();
        const auto shows = [&](int row, const Metadata& entry) {
            const auto at = static_cast<std::size_t>(row);
            return directoryItems_ && at < directoryItems_->size() && (*directoryItems_)[at].url == entry.url;
        };
        // Most often the rows are the same ones, in the same order.
        if (held.size() != rows.size() || !std::equal(rows.begin(), rows.end(), held.begin(), shows)) {
            std::vector<Metadata> shown = localEntriesAt(rows);
            if (!sameItems(held, shown, [](const Metadata& entry) { return entry.url.native(); },
                           [](const Metadata&, const Metadata&) { return true; }))
                selected.setLocalFiles(std::move(shown));
        }
    } else if (table == remoteFilesTable_) {
        // Each place shows records of one kind: the other list is of no row
        // on show. The users who share with the user are no records, and
        // rows whose records cannot be found record nothing.
        const ostrelcomm::VirtualPath& path = Appwise::shared().remotePath();
        std::vector<ostrelcomm::RemoteItemInfo> own;
        std::vector<ostrelcomm::SharedItem> shares;
        if (!path.compareNode(kSharesNodeUUID, 0))
            own = ownRecordsAt(rows).value_or(std::vector<ostrelcomm::RemoteItemInfo>{});
        else if (path.pathComponents().size() == 2)
            shares = sharedRecordsAt(rows).value_or(std::vector<ostrelcomm::SharedItem>{});
        if (!sameItems(selected.ownElements(), own, [](const auto& item) { return item.uuid; },
                       [](const auto& a, const auto& b) { return a.type == b.type && a.metadata == b.metadata; }))
            selected.setOwnElements(std::move(own));
        if (!sameItems(selected.shares(), shares, [](const auto& item) { return item.itemuuid; },
                       [](const auto& a, const auto& b) { return a.shareid == b.shareid && a.metadata == b.metadata; }))
            selected.setShares(std::move(shares));
    }
    // The table that held the user's selection holds none any more; another
    // table's stays the user's.
    const SelectedTable kind = table == localFilesTable_    ? SelectedTable::localItems
                               : table == remoteFilesTable_ ? SelectedTable::remoteItems
                                                            : SelectedTable::jobs;
    if (rows.empty() && selectedTable_ == kind) setSelectedTable(SelectedTable::none);
}

void MainViewController::setSelectedTable(SelectedTable table) {
    selectedTable_ = table;
    const bool selectAll = table == SelectedTable::localItems || table == SelectedTable::remoteItems;
    Appwise::shared().notifications()->post(kAdjustEditMenuNotification, {{kSelectAllEnableKey, selectAll}});
}

}  // namespace quorvel
