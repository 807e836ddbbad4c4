#include "app/window/ElidedToolTipDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QTextLayout>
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
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget);
    const int room = textRect.width() - 2 * margin;
    // Laid out as the style draws it: a line break starts a line, so a name
    // with one may fit across the cell and still lose its lines below the
    // first; the lines wrap only where the view wraps words.
    QString text = cell.text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextOption textOption;
    textOption.setWrapMode(cell.features.testFlag(QStyleOptionViewItem::WrapText) ? QTextOption::WordWrap
                                                                                  : QTextOption::ManualWrap);
    QTextLayout layout(text, cell.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    bool cut = false;
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        height += line.height();
        // The first line is drawn however low the cell; a later one only
        // where the cell has room for it.
        cut = line.naturalTextWidth() > room || (line.lineNumber() > 0 && height > textRect.height());
        if (cut) break;
    }
    layout.endLayout();
    return cut;
}

QString ElidedToolTipDelegate::wholeText(const QModelIndex& index) const {
    return index.data(Qt::ToolTipRole).toString();
}

}  // namespace quorvel
