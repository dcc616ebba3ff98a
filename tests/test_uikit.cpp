#include "testkit.h"
#include "visuals.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <memory>

namespace {

const char *const names[] = {"server", "pulse", "bolt", "alert", "check", "scan", "network", "globe",
                             "phone", "key", "search", "logs", "export", "pool", "down", "next",
                             "dots", "stop", "edit", "cross", "led", "pause"};

// The colour of the most opaque pixel of an icon's 72 x 72 drawing.
QColor inkOf(const QIcon &icon)
{
    const QImage image = icon.pixmap(72, 72).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > best.alpha())
                best = c;
        }
    }
    return best;
}

int inkedPixels(const QIcon &icon)
{
    const QImage image = icon.pixmap(72, 72).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

} // namespace

class TestUiKit : public QObject {
    Q_OBJECT

private slots:
    void labelShowsMarkupLiterally()
    {
        std::unique_ptr<QLabel> label(UiKit::label(QStringLiteral("<b>S19</b> & <i>pool</i>"), QStringLiteral("muted")));
        QCOMPARE(label->objectName(), QStringLiteral("muted"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>S19</b> & <i>pool</i>"));
        QVERIFY(!label->parent());
    }

    void plainTipKeepsMarkupLiteral()
    {
        const QString outside = QStringLiteral("<b>worker</b>\n<img src=x>");
        const QString tip = UiKit::plainTip(outside);
        QTextDocument document;
        document.setHtml(tip);
        QCOMPARE(document.toPlainText(), outside);
    }

    // At any width that holds "18.01 TH/s." a line never ends inside it: not before the unit,
    // not at its slash.
    void plainTipKeepsNumbersWithUnits()
    {
        const QString text = QStringLiteral("Board 2 delivers 18.01 TH/s. Peer reference 36.02 TH/s. Gap 18.01 TH/s (−50.0%).");
        QTextDocument document;
        document.setHtml(UiKit::plainTip(text));
        QString shown = document.toPlainText();
        QCOMPARE(shown.replace(QChar::Nbsp, QLatin1Char(' ')).remove(QChar(0x2060)), text);
        bool wrapped = false;
        const int run = QFontMetrics(document.defaultFont()).horizontalAdvance(QStringLiteral("18.01 TH/s."));
        for (int width = 400; width > run + 2 * int(document.documentMargin()); width -= 3) {
            document.setTextWidth(width);
            document.documentLayout()->documentSize();
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
                QTextLayout *layout = block.layout();
                wrapped = wrapped || layout->lineCount() > 1;
                for (int l = 0; l + 1 < layout->lineCount(); ++l) {
                    const QTextLine line = layout->lineAt(l);
                    const QString head = block.text().mid(line.textStart(), line.textLength()).trimmed();
                    QVERIFY2((!head.endsWith(QLatin1String("TH/")) && !head.endsWith(QLatin1String("TH/") + QChar(0x2060))
                                 && !head.endsWith(QLatin1String("18.01")) && !head.endsWith(QLatin1String("36.02"))),
                             qPrintable(QStringLiteral("%1 px: %2").arg(width).arg(head)));
                }
            }
        }
        QVERIFY(wrapped);
    }

    void buttonIconColours_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("colour");
        QTest::newRow("primary") << "primary" << "#ffffff";
        QTest::newRow("nav") << "nav" << "#dee8ff";
        QTest::newRow("danger") << "danger" << "#304568";
        QTest::newRow("no role") << "" << "#304568";
    }

    void buttonIconColours()
    {
        QFETCH(QString, role);
        QFETCH(QString, colour);
        std::unique_ptr<QPushButton> button(UiKit::button(QStringLiteral("Scan"), QStringLiteral("scan"), role));
        QCOMPARE(button->objectName(), role);
        QCOMPARE(button->iconSize(), QSize(17, 17));
        QVERIFY(!button->autoDefault());
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(inkOf(button->icon()).name(), colour);
    }

    void buttonWithoutIcon()
    {
        std::unique_ptr<QPushButton> button(UiKit::button(QStringLiteral("RU"), QString(), QStringLiteral("lang")));
        QVERIFY(button->icon().isNull());
        QCOMPARE(button->iconSize(), QSize(17, 17));
    }

    void iconNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("drawn");
        for (const char *name : names)
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        QTest::newRow("capital letter") << "Server" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("unknown") << "rocket" << false;
    }

    void iconNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, drawn);
        const QIcon icon = UiKit::icon(name, QColor(QStringLiteral("#41546c")));
        QCOMPARE(icon.pixmap(72, 72).size(), QSize(72, 72));
        QCOMPARE(inkedPixels(icon) > 0, drawn);
        if (drawn)
            QCOMPARE(inkOf(icon).name(), QStringLiteral("#41546c"));
    }

    void iconsDiffer()
    {
        QSet<QByteArray> seen;
        for (const char *name : names) {
            const QImage image = UiKit::icon(QLatin1String(name), Qt::black).pixmap(72, 72).toImage();
            seen.insert(QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes())));
        }
        QCOMPARE(seen.size(), 22);
    }

    // Painting an icon leaves its scaled copies in the pixmap cache under the icon's key: an
    // icon asked for again must be the same one, or every repaint of the table adds copies.
    void iconsAreReused()
    {
        const QIcon first = UiKit::icon(QStringLiteral("alert"), QColor(0x904000));
        QCOMPARE(UiKit::icon(QStringLiteral("alert"), QColor(0x904000)).cacheKey(), first.cacheKey());
        QVERIFY(UiKit::icon(QStringLiteral("alert"), QColor(0xad1327)).cacheKey() != first.cacheKey());
        QVERIFY(UiKit::icon(QStringLiteral("check"), QColor(0x904000)).cacheKey() != first.cacheKey());
    }

    void logo()
    {
        QVERIFY(UiKit::logo(0).isNull());
        QVERIFY(UiKit::logo(-5).isNull());
        const QPixmap big = UiKit::logo(256);
        QCOMPARE(qMax(big.width(), big.height()), 256);
        QCOMPARE(UiKit::logo(40).width(), 40);
        QFile resource(QStringLiteral(":/quilbex/bex.png"));
        QVERIFY(resource.exists());
        const QImage original(QStringLiteral(":/quilbex/bex.png"));
        QCOMPARE(original.size(), QSize(512, 512));
        QVERIFY(original.hasAlphaChannel());
    }

    void layoutsHaveNoMargins()
    {
        std::unique_ptr<QHBoxLayout> row(UiKit::row(0));
        std::unique_ptr<QVBoxLayout> stack(UiKit::stack(7));
        QCOMPARE(row->contentsMargins(), QMargins());
        QCOMPARE(row->spacing(), 0);
        QCOMPARE(stack->contentsMargins(), QMargins());
        QCOMPARE(stack->spacing(), 7);
    }

    void boxTakesLayout()
    {
        QVBoxLayout *layout = UiKit::stack(0);
        std::unique_ptr<QFrame> frame(UiKit::box(layout, QStringLiteral("surface")));
        QCOMPARE(frame->objectName(), QStringLiteral("surface"));
        QCOMPARE(frame->layout(), layout);
    }

    void themeIsOneLatinSheet()
    {
        const QString sheet = UiKit::theme();
        QVERIFY(sheet.startsWith(QLatin1Char('\n')));
        QVERIFY(sheet.endsWith(QLatin1Char('\n')));
        QCOMPARE(QString::fromLatin1(sheet.toLatin1()), sheet);
        for (const char *selector : {"QFrame#top", "QPushButton#primary", "QPushButton#tab[attention=\"true\"]",
                                     "QLabel#notice", "QHeaderView::section", "QToolTip"})
            QVERIFY2(sheet.contains(QLatin1String(selector)), selector);
        // The sheet parses: a widget styled by it takes the role's colour.
        QWidget host;
        host.setStyleSheet(sheet);
        auto *label = UiKit::label(QStringLiteral("x"), QStringLiteral("tag"));
        label->setParent(&host);
        label->ensurePolished();
        QCOMPARE(label->palette().color(QPalette::WindowText).name(), QStringLiteral("#1849bf"));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestUiKit)
#include "test_uikit.moc"
