#pragma once

#include <QStyledItemDelegate>

namespace quorvel {

// Draws cells as usual, and shows a cell's whole text (the model's tooltip)
// only when the cell cuts its text off, as item views on this desktop do: a
// long file name, a failed job's message. A cell whose text fits shows none.
class ElidedToolTipDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the cell, drawn in `option`'s rectangle, cuts its text off:
    // a line wider than the cell, or more lines than it is high.
    virtual bool cutsText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // What the cell's tooltip shows: the model's tooltip.
    virtual QString wholeText(const QModelIndex& index) const;
};

}  // namespace quorvel
