#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/local/DirectoryLister.h"
#include "app/local/Metadata.h"
#include "app/window/FileTableCell.h"

namespace quorvel {

// The local table ("localFiles"): one row per entry of the main view's
// directoryItems (none while there is no listing), three columns by
// position: name, size, modification date. The model reads the entries where
// the view keeps them; the view changes them only inside reload() or
// update().
//
// Per cell: the icon (column 0) under DecorationRole, the text under
// DisplayRole, the cell identifier under kCellIdentifierRole, and the text's
// colour, the label colour, under ForegroundRole.
//
// On the main thread only.
class LocalFilesTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using Rows = DirectoryLister::Rows;

    explicit LocalFilesTableModel(const Rows& directoryItems, QObject* parent = nullptr);

    // Runs `change` of the entries as one reset of the model.
    void reload(const std::function<void()>& change);
    // Runs `change`, which replaces the entries with those of a new listing
    // of the same folder, and tells the table how the rows became the new
    // ones by the steps of `changes` (computed from the entries before and
    // after) rather than by a reset: the selection, the current row and the
    // anchor of a shift-click follow their entries, and rows that go take
    // theirs with them; of the rows that stay, only those that show their
    // entries otherwise are told to be drawn again. What the table does
    // follows what it keeps by row, not the number of rows.
    void update(const std::function<void()>& change, const DirectoryLister::RowChanges& changes);

    // The description of one entry's cell in `column`: column 0 its icon and
    // name; column 1 "--" for a folder, else its size as a byte count; column
    // 2 its date in the medium date and short time styles. Another column:
    // an empty description.
    static CellDescription<QIcon> localItemsCellData(const Metadata& item, int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // What the table has been told of the rows while update() tells it its
    // steps.
    struct Presented {
        const std::vector<Metadata>* rows = nullptr;
        // The row of `rows` each row shows; none: the row itself.
        const std::vector<int>* order = nullptr;
        int count = 0;
    };

    // The entry row `at` shows.
    const Metadata* entryAt(int at) const;
    // The rows shown by `presented` from now on, a layout change in which
    // the table's persistent rows move as `moved` says (moved[row] is the
    // row's new place).
    void arrangeRows(const Presented& presented, const std::vector<int>& moved);

    const Rows& directoryItems_;
    std::optional<Presented> presented_;
};

}  // namespace quorvel
