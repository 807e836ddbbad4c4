// A table cell's tooltip as it is shown: asked for over the cell, the tip
// appears only for a cell that cuts its text off (a line break counts, as
// the cell draws each line on its own), shows the whole name as text, and
// fits on the screen however long the name.

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include "app/Extensions/PlainToolTip.h"
#include "app/window/ElidedToolTipDelegate.h"

namespace {

// The tooltip on show, if any: the label Qt shows as its own top-level window.
QLabel* shownTip() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible()) return qobject_cast<QLabel*>(widget);
    return nullptr;
}

// What a reader sees of `text`, whichever lines it is broken into.
QString unbroken(QString text) {
    text.remove(QChar::LineSeparator);
    text.remove(QLatin1Char('\n'));
    return text;
}

}  // namespace

class ElidedToolTipDelegateTest : public QObject {
    Q_OBJECT

private slots:
    void aCellShowsItsWholeTextWhenItCutsIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("cellWidth");
        // How many lines of text a row is high.
        QTest::addColumn<int>("rowLines");
        QTest::addColumn<bool>("tip");

        const QString unbrokenName = QString(240, QLatin1Char('a'));
        QString words;
        while (words.size() < 240) words += QStringLiteral("holiday photos ");
        const QString markup = QStringLiteral("<img src=x><b>Tom & Jerry</b>").repeated(8);
        QTest::newRow("240 characters, no space") << unbrokenName << 300 << 1 << true;
        QTest::newRow("240 characters in words") << words << 300 << 1 << true;
        QTest::newRow("long markup") << markup << 300 << 1 << true;
        QTest::newRow("line break in a wide cell") << QStringLiteral("ab\ncd") << 700 << 1 << true;
        QTest::newRow("line break in a cell high enough") << QStringLiteral("ab\ncd") << 700 << 2 << false;
        QTest::newRow("short in a wide cell") << QStringLiteral("notes.txt") << 700 << 1 << false;
    }
    void aCellShowsItsWholeTextWhenItCutsIt() {
        QFETCH(QString, name);
        QFETCH(int, cellWidth);
        QFETCH(int, rowLines);
        QFETCH(bool, tip);

        QStandardItemModel model(1, 1);
        auto* item = new QStandardItem(name);
        // As the file tables' models give it.
        item->setToolTip(quorvel::plainToolTip(name));
        model.setItem(0, 0, item);
        // Set up as the browser's tables are: no wrapping, a row as high as
        // its lines.
        QTableView table;
        table.setModel(&model);
        table.setWordWrap(false);
        table.setShowGrid(false);
        table.setItemDelegate(new quorvel::ElidedToolTipDelegate(&table));
        table.verticalHeader()->hide();
        table.verticalHeader()->setDefaultSectionSize(rowLines * table.fontMetrics().lineSpacing() + 8);
        table.setColumnWidth(0, cellWidth);
        table.resize(cellWidth + 40, 120);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QToolTip::hideText();
        QTRY_VERIFY(!shownTip());

        const QPoint at = table.visualRect(model.index(0, 0)).center();
        QHelpEvent event(QEvent::ToolTip, at, table.viewport()->mapToGlobal(at));
        QApplication::sendEvent(table.viewport(), &event);
        // The view shows its tip, or none, as it handles the event.
        QLabel* label = shownTip();
        QCOMPARE(label != nullptr, tip);
        if (!label) return;
        const QRect screen = label->screen()->geometry();
        QVERIFY2(label->width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 px wide on a screen %2 px wide").arg(label->width()).arg(screen.width())));
        QTextDocument shown;
        shown.setHtml(label->text());
        QCOMPARE(unbroken(shown.toPlainText()), unbroken(name));

        QToolTip::hideText();
        QTRY_VERIFY(!shownTip());
    }
};

QTEST_MAIN(ElidedToolTipDelegateTest)
#include "ElidedToolTipDelegate_test.moc"
