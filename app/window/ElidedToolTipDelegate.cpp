#include "app/window/ElidedToolTipDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace quorvel {

bool ElidedToolTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = wholeText(index);
    if (text.isEmpty() || !cutsText(option, index)) {
        QToolTip::hideText();
        // Handled: the view shows nothing else for it.
        return true;
    }
    // The cell's rectangle is the viewport's, where the pointer moves.
    QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    return true;
}

bool ElidedToolTipDelegate::cutsText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (cell.text.isEmpty()) return false;
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The room the style leaves the text, less the margins it draws it in.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &cell, widget) + 1;
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget).width() - 2 * margin;
    return cell.fontMetrics.horizontalAdvance(cell.text) > room;
}

QString ElidedToolTipDelegate::wholeText(const QModelIndex& index) const {
    return index.data(Qt::ToolTipRole).toString();
}

}  // namespace quorvel
