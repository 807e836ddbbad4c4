/*
 * Draws the detail cell of a job whose model gives a progress value (kJobProgressRole) as a
 * style-drawn progress bar over the usual row background; any cell without a valid progress value
 * falls back to the base delegate in every method. barText joins the cell's text, the transfer
 * rate and the time left, and paint, sizeHint, cutsText and wholeText all build on it. The bar's
 * text, the width the cell asks for and the tooltip shown when that text is cut therefore always
 * agree.
 */
#include "app/window/JobProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

#include "app/Extensions/PlainToolTip.h"
#include "app/window/JobsTableModel.h"

namespace quorvel {

namespace {

// The bar is drawn this many pixels inside each edge of the cell, so the row's selection
// background still shows around it.
constexpr int kBarInset = 2;
// Room the bar keeps beside its text.
constexpr int kBarTextPadding = 8;

// The style of the view the cell belongs to, or the application's when the option names no widget,
// so the bar and its background look like the view's other cells.
QStyle* styleOf(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->style() : QApplication::style();
}

}  // namespace

QString JobProgressDelegate::barText(const QModelIndex& index) {
    QStringList parts;
    // The order fixes the text: with "42.0%", a rate and no time left the result is "42.0% ·
    // <rate>"; a role that yields an empty text is skipped, so no separator is doubled.
    for (const int role : {static_cast<int>(Qt::DisplayRole), kTransferRateRole, kTimeLeftRole}) {
        const QString part = index.data(role).toString();
        if (!part.isEmpty()) parts << part;
    }
    return parts.join(QStringLiteral(" · "));
}

bool JobProgressDelegate::cutsText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.data(kJobProgressRole).isValid()) return ElidedToolTipDelegate::cutsText(option, index);
    // Mirrors the bar's geometry, with the inset and the padding on both sides: a 200-pixel cell
    // leaves 200 - 2 * (2 + 8) = 180 pixels. Only the width is checked, since the bar's text is
    // one line.
    const int room = option.rect.width() - 2 * (kBarInset + kBarTextPadding);
    return option.fontMetrics.horizontalAdvance(barText(index)) > room;
}

QString JobProgressDelegate::wholeText(const QModelIndex& index) const {
    if (!index.data(kJobProgressRole).isValid()) return ElidedToolTipDelegate::wholeText(index);
    // The tooltip shows the same joined text the bar carries, not only the cell's display text.
    return plainToolTip(barText(index));
}

void JobProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QVariant progress = index.data(kJobProgressRole);
    if (!progress.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's selection and alternate background first, as any cell.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // With no text or icon, the item control paints only the selection, alternate background and
    // focus, so the bar's text is not drawn twice.
    background.text.clear();
    background.icon = QIcon();
    QStyle* style = styleOf(option);
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    QStyleOptionProgressBar bar;
    bar.initFrom(option.widget);
    bar.rect = option.rect.adjusted(kBarInset, kBarInset, -kBarInset, -kBarInset);
    // The cell's state (selected, enabled) passes to the bar so the style can draw it highlighted
    // with its row.
    bar.state = option.state | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = 100;
    // Clamped again so a value outside 0..100 from any model still draws a bar that is empty or
    // full.
    bar.progress = std::clamp(progress.toInt(), 0, 100);
    bar.text = barText(index);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

QSize JobProgressDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (!index.data(kJobProgressRole).isValid()) return size;
    const int textWidth = option.fontMetrics.horizontalAdvance(barText(index));
    // Wide enough for the bar's text plus 24 pixels, but never narrower than the plain cell would
    // ask.
    size.setWidth(std::max(size.width(), textWidth + 24));
    return size;
}

}  // namespace quorvel
