#include "app/Extensions/PlainToolTip.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace quorvel {

namespace {

// Longer lines are hard to follow with the eye, on any screen.
constexpr int kLineCharacters = 80;
// Beside the tip's frame on each side: its margin, its indent and its
// document's margin.
constexpr int kTipPadding = 8;

// How wide a line of the tip may be: as wide as is easy to read, and no
// wider than the screen it shows on, less the tip's frame and padding.
int lineWidth(const QFontMetrics& metrics, const QWidget* over) {
    int width = kLineCharacters * metrics.averageCharWidth();
    const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QStyle* style = over ? over->style() : QApplication::style();
        const int frame = style->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, over);
        width = std::min(width, screen->availableGeometry().width() - 2 * (frame + kTipPadding));
    }
    // Whatever the screen, a line holds a few characters.
    return std::max(width, 4 * metrics.maxWidth());
}

// `paragraph` escaped, with a line break wherever the tip's font needs one
// within `width`: at a space when it can, anywhere else when it must.
QString brokenParagraph(const QString& paragraph, const QFont& font, int width) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QString lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString part = paragraph.mid(line.textStart(), line.textLength());
        // A line separator of the text's own breaks the line already.
        if (line.lineNumber() > 0 && !lines.endsWith(QChar::LineSeparator) &&
            !lines.endsWith(QChar::ParagraphSeparator))
            lines += QStringLiteral("<br>");
        lines += part.toHtmlEscaped();
    }
    layout.endLayout();
    return lines;
}

}  // namespace

QString plainToolTip(const QString& text, const QWidget* over) {
    if (text.isEmpty()) return {};
    QString escaped;
    // Without widgets (a program that shows none) there is no tip to fit.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        escaped = text.toHtmlEscaped();
    } else {
        const QFont font = QToolTip::font();
        const int width = lineWidth(QFontMetrics(font), over);
        QStringList paragraphs = text.split(QLatin1Char('\n'));
        for (QString& paragraph : paragraphs) paragraph = brokenParagraph(paragraph, font, width);
        escaped = paragraphs.join(QLatin1Char('\n'));
    }
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(escaped);
}

}  // namespace quorvel
