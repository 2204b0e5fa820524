// The pictures that the build embeds: sizes, colour depths and the colours
// that the controls treat as transparent.
#include "platform/vcl/MPlayer.h"

#include <QtTest>

#include <QImage>
#include <QtMath>

namespace {

// The sixteen standard colours. qRgb() sets alpha to 255, so looking up a translucent or clear
// pixel here fails.
const QList<QRgb> kVga = {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
                          qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
                          qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
                          qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
// These constants include full alpha, so they match only opaque pixels of an ARGB32 image.
constexpr QRgb kOlive = 0xff808000;
constexpr QRgb kGrey = 0xff808080;
constexpr QRgb kSilver = 0xffc0c0c0;
constexpr QRgb kWhite = 0xffffffff;

// Loads an embedded picture as ARGB32, so that palette and true-colour files give the same kind of
// pixel values. A missing picture gives a null image; the sizes test reports that by name.
QImage load(const QString &name)
{
    return QImage(QStringLiteral(":/resources/") + name).convertToFormat(QImage::Format_ARGB32);
}

// Where a picture differs from `cell`'s pixels of the colour `background`,
// as one mask.
QList<bool> shapeOf(const QImage &img, QRect cell, auto isBackground)
{
    // One entry per pixel, row by row, so in a cell 16 wide entry i is column i % 16 of row i /
    // 16. Masks of cells of equal size can be compared entry by entry.
    QList<bool> shape;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            shape << !isBackground(img.pixel(x, y));
    return shape;
}

} // namespace

// Loads the embedded pictures by resource path and checks their pixels without building a control.
// The sizes test covers every picture listed in its table, and the others look closer at the
// glyphs, the clock face and the media bar. A changed picture must keep these pixel rules, not
// just its size.
class TestPictures : public QObject
{
    Q_OBJECT
private slots:
    void sizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // False marks a 16-colour picture, whose pixels are then checked against kVga one by one.
        QTest::addColumn<bool>("trueColour");
        QTest::newRow("icon") << "pictures/icon.png" << QSize(32, 32) << false;
        QTest::newRow("icon48") << "pictures/icon48.png" << QSize(48, 48) << true;
        QTest::newRow("icon128") << "pictures/icon128.png" << QSize(128, 128) << true;
        QTest::newRow("icon256") << "pictures/icon256.png" << QSize(256, 256) << true;
        QTest::newRow("cd") << "pictures/cd.png" << QSize(32, 32) << false;
        QTest::newRow("portrait") << "pictures/portrait.png" << QSize(31, 32) << true;
        QTest::newRow("stripes") << "pictures/stripes.png" << QSize(194, 17) << true;
        QTest::newRow("clock face") << "pictures/clockface.png" << QSize(106, 106) << true;
        QTest::newRow("clock face at scale 2") << "pictures/clockface@2x.png" << QSize(212, 212) << true;
        // A glyph file is 32 by 16: the normal picture in the left half and the greyed one in the
        // right.
        for (int i = 1; i <= 8; ++i)
            QTest::addRow("bitbtn%d", i)
                << QStringLiteral("glyphs/bitbtn%1.png").arg(i) << QSize(32, 16) << false;
        // Adds six rows for each kind of button, three looks at two scales. Scale 2 doubles 21 by
        // 16 to 42 by 32 and puts @2x into the file name.
        for (int k = 0; k < vcl::TMediaPlayer::kButtonKinds; ++k)
            for (const char *kind = vcl::TMediaPlayer::ButtonKindName(k);
                 const char *look : {"plain", "grey", "colour"})
                for (const int scale : {1, 2})
                    QTest::addRow("%s_%s at scale %d", kind, look, scale)
                        << QStringLiteral("mediabar/%1_%2%3.png")
                               .arg(QLatin1String(kind), QLatin1String(look),
                                    scale == 2 ? QLatin1String("@2x") : QLatin1String())
                        << QSize(21, 16) * scale << true;
    }
    void sizes()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, trueColour);
        const QImage img(QStringLiteral(":/resources/") + name);
        // Checked before the size, so that a picture left out of the resources is reported by its
        // name.
        QVERIFY2(!img.isNull(), qPrintable(name + QStringLiteral(" is not embedded")));
        QCOMPARE(img.size(), size);
        if (!trueColour) {
            // The 16-colour pictures: only the standard colours, and clear
            // pixels only in the icon and the CD picture (never in a glyph,
            // whose transparency is its olive).
            const bool clearAllowed = name.startsWith(QLatin1String("pictures/"));
            const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < argb.height(); ++y)
                for (int x = 0; x < argb.width(); ++x) {
                    const QRgb p = argb.pixel(x, y);
                    // A clear pixel is skipped only under pictures/. In a glyph it goes on to the
                    // next check and fails, because kVga holds opaque colours.
                    if (qAlpha(p) == 0 && clearAllowed)
                        continue;
                    QVERIFY2(kVga.contains(p), qPrintable(QStringLiteral("pixel %1,%2 is #%3")
                                                              .arg(x)
                                                              .arg(y)
                                                              .arg(p, 8, 16, QLatin1Char('0'))));
                }
        }
    }

    // Each glyph: a picture and its greyed twin, on olive, the colour of the
    // bottom-left pixel that the buttons leave out.
    void glyphs_data()
    {
        QTest::addColumn<int>("number");
        for (int i = 1; i <= 8; ++i)
            QTest::addRow("bitbtn%d", i) << i;
    }
    // Compares the two halves of a glyph as masks of the pixels that are not olive.
    void glyphs()
    {
        QFETCH(int, number);
        const QImage img = load(QStringLiteral("glyphs/bitbtn%1.png").arg(number));
        QCOMPARE(img.pixel(0, 15), kOlive);
        // Column 16 is the first of the right half, so this is the bottom-left pixel of the greyed
        // picture.
        QCOMPARE(img.pixel(16, 15), kOlive);
        auto olive = [](QRgb p) { return p == kOlive; };
        const QList<bool> normal = shapeOf(img, QRect(0, 0, 16, 16), olive);
        // Both masks are 16 by 16, so the same index means the same place in each half.
        const QList<bool> grey = shapeOf(img, QRect(16, 0, 16, 16), olive);
        // Requires at least 30 of the 256 pixels to be drawn; an empty picture would otherwise
        // pass the shape check below.
        QVERIFY(normal.count(true) >= 30);
        QVERIFY(grey.count(true) >= 30);
        // The greyed half holds only grey, silver and white.
        for (int y = 0; y < 16; ++y)
            for (int x = 16; x < 32; ++x) {
                const QRgb p = img.pixel(x, y);
                QVERIFY2(p == kOlive || p == kGrey || p == kSilver || p == kWhite,
                         qPrintable(QStringLiteral("greyed pixel %1,%2").arg(x - 16).arg(y)));
            }
        // It is the same shape: every pixel of the picture is part of its twin.
        for (qsizetype i = 0; i < normal.size(); ++i)
            if (normal[i])
                QVERIFY2(
                    grey[i],
                    qPrintable(
                        QStringLiteral("pixel %1,%2 is missing in the greyed twin").arg(i % 16).arg(i / 16)));
    }

    // The clock face: a white margin of 4, olive corners, and the exact grey
    // (the clock's transparent colour) only on the dial's rim, all round it.
    void clockFace()
    {
        const QImage img = load(QStringLiteral("pictures/clockface.png"));
        QCOMPARE(img.size(), QSize(106, 106));
        // Runs i along all four sides and m through the margin's depth. With m from 0 to 3, 105 -
        // m covers the last four rows and columns, 105 down to 102.
        for (int i = 0; i < 106; ++i)
            for (int m = 0; m < 4; ++m) {
                QCOMPARE(img.pixel(i, m), kWhite);
                QCOMPARE(img.pixel(m, i), kWhite);
                QCOMPARE(img.pixel(i, 105 - m), kWhite);
                QCOMPARE(img.pixel(105 - m, i), kWhite);
            }
        // 4 and 101 are the first and last positions inside the margin.
        for (const QPoint corner : {QPoint(4, 4), QPoint(101, 4), QPoint(4, 101), QPoint(101, 101)})
            QCOMPARE(img.pixel(corner), kOlive);
        // The middle of pixel (53, 53), in coordinates where a pixel's own middle lies at + 0.5.
        const QPointF centre(53.5, 53.5);
        for (int y = 0; y < 106; ++y)
            for (int x = 0; x < 106; ++x) {
                if (img.pixel(x, y) != kGrey)
                    continue;
                const double r = QLineF(centre, QPointF(x + 0.5, y + 0.5)).length();
                // Grey anywhere else would be a hole in the face, since the clock treats that
                // colour as transparent.
                QVERIFY2(r > 45 && r < 49, qPrintable(QStringLiteral("grey at %1,%2").arg(x).arg(y)));
            }
        // Walks round the rim clockwise from twelve. At radius 47 one degree is about 0.82 pixels,
        // so the steps are closer together than the pixels are wide.
        for (int deg = 0; deg < 360; ++deg) {
            const double a = qDegreesToRadians(double(deg));
            // The cosine is negated because y grows downwards. 0 degrees gives (53.5, 6.5), which
            // is pixel (53, 6), and 90 degrees gives (100.5, 53.5), pixel (100, 53).
            const QPointF at = centre + QPointF(std::sin(a), -std::cos(a)) * 47.0;
            QCOMPARE(img.pixel(int(at.x()), int(at.y())), kGrey);
        }
        QCOMPARE(img.pixel(53, 30), kWhite); // the dial between centre and 12
        QVERIFY(img.pixel(53, 53) != kGrey);
    }

    // The media bar's three pictures of a kind show one symbol on a clear
    // background: black, grey with its white shadow, and in colour.
    void mediaBar_data()
    {
        QTest::addColumn<QString>("kind");
        for (int k = 0; k < vcl::TMediaPlayer::kButtonKinds; ++k)
            QTest::newRow(vcl::TMediaPlayer::ButtonKindName(k))
                << QString::fromLatin1(vcl::TMediaPlayer::ButtonKindName(k));
    }
    // Takes the plain picture's mask as the reference and requires the other two looks to have the
    // same one.
    void mediaBar()
    {
        QFETCH(QString, kind);
        const QImage plain = load(QStringLiteral("mediabar/%1_plain.png").arg(kind));
        const QImage grey = load(QStringLiteral("mediabar/%1_grey.png").arg(kind));
        const QImage colour = load(QStringLiteral("mediabar/%1_colour.png").arg(kind));
        const QRect all(0, 0, 21, 16);
        auto clear = [](QRgb p) { return qAlpha(p) == 0; };
        // Counts everything but grey as background, so the white shadow stays out of the grey
        // picture's mask.
        auto notGrey = [](QRgb p) { return p != kGrey; };
        const QList<bool> shape = shapeOf(plain, all, clear);
        // Keeps an empty plain picture from passing, as three empty masks would be equal.
        QVERIFY(shape.count(true) >= 20);
        for (const QPoint corner : {QPoint(0, 0), QPoint(20, 0), QPoint(0, 15), QPoint(20, 15)}) {
            QVERIFY(clear(plain.pixel(corner)));
            QVERIFY(clear(grey.pixel(corner)));
            QVERIFY(clear(colour.pixel(corner)));
        }
        QCOMPARE(shapeOf(colour, all, clear), shape);
        QCOMPARE(shapeOf(grey, all, notGrey), shape);
        bool coloured = false;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 21; ++x) {
                const QRgb p = plain.pixel(x, y), g = grey.pixel(x, y), c = colour.pixel(x, y);
                // The plain picture has no partly transparent pixels: each one is clear or opaque
                // black.
                QVERIFY(clear(p) || p == 0xff000000);
                QVERIFY(clear(g) || g == kGrey || g == kWhite);
                // A pixel counts as coloured when its channels are not all equal. One such pixel
                // in the picture is enough, so the flag is carried through both loops.
                coloured = coloured || (!clear(c) && (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)));
            }
        QVERIFY(coloured);
    }
};

// Starts a QCoreApplication only, which is enough for QImage and the static members of
// TMediaPlayer used here. A test that creates a widget or a QPixmap would need QTEST_MAIN instead.
QTEST_GUILESS_MAIN(TestPictures)
#include "tst_pictures.moc"
