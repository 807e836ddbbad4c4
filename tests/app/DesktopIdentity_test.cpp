// The program as the desktop sees it: its desktop file name is the id of the
// entry that an install puts in the applications folder, that entry names the
// same icon, and every window carries the program's icon in the sizes the
// icon theme gets.

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QList>
#include <QSize>
#include <QTest>
#include <QWidget>

#include <algorithm>

#include "app/AppLaunch.h"

class DesktopIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvel::setDesktopIdentity(); }

    void theDesktopFileNameIsTheInstalledEntrysId() {
        const QString id = QGuiApplication::desktopFileName();
        QVERIFY(!id.isEmpty());
        QFile entry(QStringLiteral(QUORVEL_SOURCE_DIR "/app/desktop/") + id + QStringLiteral(".desktop"));
        QVERIFY2(entry.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(entry.fileName()));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("Icon=") + id));
    }

    void everyWindowCarriesTheIconInEachThemeSize() {
        QWidget window;
        QList<QSize> sizes = window.windowIcon().availableSizes();
        std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(sizes, (QList<QSize>{{48, 48}, {128, 128}, {256, 256}}));
        // Drawn, not blank: the tile's blue at the middle of its top edge.
        const QImage small = window.windowIcon().pixmap(QSize(48, 48)).toImage();
        const QColor tile = small.pixelColor(24, 6);
        QVERIFY2(tile.blue() > 150 && tile.red() < 120, qPrintable(tile.name()));
    }
};

QTEST_MAIN(DesktopIdentityTest)
#include "DesktopIdentity_test.moc"
