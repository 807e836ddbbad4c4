/*
 * Shows a listing of local directory items (name, size, date) read from directoryItems_, which the
 * owner replaces through reload or update. reload resets the whole model; update replays a
 * DirectoryLister::RowChanges as Qt reorders, removals, insertions and data changes. While update
 * runs, presented_ tells rowCount and entryAt which snapshot, order and count views are to see at
 * each step, so every begin/end pair matches what the model reports. Outside update presented_ is
 * empty and rows come straight from directoryItems_ in their own order.
 */
#include "app/window/LocalFilesTableModel.h"

#include <QBrush>

#include "app/Extensions/Formatters.h"
#include "app/Extensions/PlainToolTip.h"
#include "app/Extensions/SystemColor.h"

namespace quorvel {

namespace {

constexpr int kColumns = 3;

}  // namespace

LocalFilesTableModel::LocalFilesTableModel(const Rows& directoryItems, QObject* parent)
    : QAbstractTableModel(parent), directoryItems_(directoryItems) {}

void LocalFilesTableModel::reload(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
}

void LocalFilesTableModel::update(const std::function<void()>& change, const DirectoryLister::RowChanges& changes) {
    // Both kept until every step is told.
    const Rows before = directoryItems_;
    // change() replaces directoryItems_; either snapshot may be null, which counts as no rows.
    change();
    const Rows after = directoryItems_;
    const int beforeCount = before ? static_cast<int>(before->size()) : 0;
    const int afterCount = after ? static_cast<int>(after->size()) : 0;
    // From here on views see the old rows in their old order and count, whatever directoryItems_
    // now holds.
    presented_ = Presented{before.get(), nullptr, beforeCount};
    if (!changes.firstOrder.empty())
        arrangeRows(Presented{before.get(), &changes.firstOrder, beforeCount}, changes.firstPosition);
    // Rows from `kept` on leave: with 10 rows before and 6 kept, rows 6 to 9 go; the count drops
    // inside the pair so endRemoveRows finds 6 rows.
    if (changes.kept < beforeCount) {
        beginRemoveRows(QModelIndex(), changes.kept, beforeCount - 1);
        presented_->count = changes.kept;
        endRemoveRows();
    }
    // New rows follow the kept ones; the new snapshot is shown through secondOrder, when given,
    // until the reorder below moves each row r to secondOrder[r].
    if (changes.kept < afterCount) {
        beginInsertRows(QModelIndex(), changes.kept, afterCount - 1);
        presented_ = Presented{after.get(), changes.secondOrder.empty() ? nullptr : &changes.secondOrder, afterCount};
        endInsertRows();
    }
    if (!changes.secondOrder.empty()) arrangeRows(Presented{after.get(), nullptr, afterCount}, changes.secondOrder);
    // From now on directoryItems_, which equals the new snapshot, is read directly.
    presented_.reset();
    // Only rows on screen are drawn again: a file written again out of sight
    // costs no drawing.
    for (const auto& [first, last] : changes.changed)
        if (first >= 0 && first <= last && last < afterCount)
            emit dataChanged(index(first, 0), index(last, kColumns - 1));
}

// Announces a reorder of the whole table, switching presented_ to the new arrangement between the
// two layout signals and moving every persistent index from row r to row moved[r].
void LocalFilesTableModel::arrangeRows(const Presented& presented, const std::vector<int>& moved) {
    const QList<QPersistentModelIndex> wholeTable;
    // Whole rows move alike: the selection keeps one index per row.
    emit layoutAboutToBeChanged(wholeTable, QAbstractItemModel::VerticalSortHint);
    // Taken once the table has made those it keeps through the change.
    const QModelIndexList from = persistentIndexList();
    // Switched between the two signals, so layoutChanged and the views after it read the new
    // order.
    presented_ = presented;
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& kept : from) {
        const auto row = static_cast<std::size_t>(kept.row());
        // With moved = {2, 0, 1}, a selected cell at row 0 follows its row to row 2; a row with no
        // entry in moved loses its index.
        to.append(row < moved.size() ? index(moved[row], kept.column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(wholeTable, QAbstractItemModel::VerticalSortHint);
}

// A row goes through the presented order, when there is one, then into the presented snapshot;
// null when either lookup is out of range, so data then returns nothing.
const Metadata* LocalFilesTableModel::entryAt(int at) const {
    if (at < 0 || at >= rowCount()) return nullptr;
    auto row = static_cast<std::size_t>(at);
    // With no presentation the row count came from directoryItems_, so a row in range means the
    // listing is there.
    if (!presented_) return &(*directoryItems_)[row];
    const Presented& shown = *presented_;
    if (shown.order) {
        if (row >= shown.order->size()) return nullptr;
        row = static_cast<std::size_t>((*shown.order)[row]);
    }
    return shown.rows && row < shown.rows->size() ? &(*shown.rows)[row] : nullptr;
}

CellDescription<QIcon> LocalFilesTableModel::localItemsCellData(const Metadata& item, int column) {
    switch (column) {
        case 0: return {item.icon, QString::fromStdString(item.name), QString::fromLatin1(kLocalNameCellID)};
        case 1:
            // A folder shows "--" in place of a size.
            return {QIcon(), item.isFolder ? QStringLiteral("--") : Formatters::byteCount(item.size),
                    QString::fromLatin1(kLocalSizeCellID)};
        case 2:
            return {QIcon(), Formatters::date(item.date, Formatters::DateStyle::medium, Formatters::DateStyle::short_),
                    QString::fromLatin1(kLocalModDateCellID)};
        default:
            return {};
    }
}

int LocalFilesTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    if (presented_) return presented_->count;
    return directoryItems_ ? static_cast<int>(directoryItems_->size()) : 0;
}

int LocalFilesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant LocalFilesTableModel::data(const QModelIndex& index, int role) const {
    // entryAt checks the row's range, so only the column is checked here.
    const Metadata* entry = index.isValid() && index.column() < kColumns ? entryAt(index.row()) : nullptr;
    if (!entry) return {};
    const Metadata& item = *entry;
    switch (role) {
        case Qt::DisplayRole: return localItemsCellData(item, index.column()).text;
        // The whole text, for a cell too narrow to show it all.
        case Qt::ToolTipRole: return plainToolTip(localItemsCellData(item, index.column()).text);
        case kCellIdentifierRole: return localItemsCellData(item, index.column()).identifier;
        case Qt::DecorationRole: {
            // The desktop theme's images are never templates: they are shown
            // as they are.
            const QIcon icon = localItemsCellData(item, index.column()).icon;
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        // Every cell's text takes the label colour.
        case Qt::ForegroundRole: return QBrush(systemColor(SystemColor::label));
        // Alignment, like the header data below, comes from fileTableAlignment by column.
        case Qt::TextAlignmentRole: return fileTableAlignment(index.column());
        default: return {};
    }
}

QVariant LocalFilesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return fileTableHeaderData(section, orientation, role);
}

}  // namespace quorvel
