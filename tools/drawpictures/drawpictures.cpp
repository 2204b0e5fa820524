// drawpictures: draws every picture that the program shows and writes them as
// PNG files under the resources folder given as the only argument:
//
//   pictures/icon.png, icon48.png, icon128.png, icon256.png  the program icon
//   pictures/cd.png, portrait.png, stripes.png, clockface.png
//   glyphs/bitbtn1.png ... bitbtn8.png                        bitmap button glyphs
//   mediabar/<kind>_<plain|grey|colour>.png                   media bar symbols
//   pictures/clockface@2x.png, mediabar/<kind>_<variant>@2x.png   the same, for
//                                                       screens at scale 2
//   dawnreel.svg                                               the icon, scalable
//
// The output depends on nothing but this file (and, for the clock face's
// lettering, the Liberation Sans font): the small pictures are pixel maps and
// pixel rules, the larger ones are QPainter drawings with fixed geometry. Run it
// again after changing a drawing and commit the PNG files with the change.

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "drawpictures: %s %s\n", what, qPrintable(detail));
    std::exit(1);
}

// ---------------------------------------------------------------------------
// The 16 standard colours, in their usual palette order, each with the letter
// that the pixel maps below use for it.

struct VgaColour
{
    char key;
    QRgb rgb;
};

constexpr VgaColour kVga[16] = {
    {'K', 0xff000000}, // black
    {'m', 0xff800000}, // maroon
    {'g', 0xff008000}, // green
    {'o', 0xff808000}, // olive
    {'n', 0xff000080}, // navy
    {'p', 0xff800080}, // purple
    {'t', 0xff008080}, // teal
    {'s', 0xffc0c0c0}, // silver
    {'d', 0xff808080}, // grey
    {'R', 0xffff0000}, // red
    {'G', 0xff00ff00}, // lime
    {'Y', 0xffffff00}, // yellow
    {'B', 0xff0000ff}, // blue
    {'P', 0xffff00ff}, // fuchsia
    {'C', 0xff00ffff}, // aqua
    {'W', 0xffffffff}, // white
};

constexpr QRgb kOlive = 0xff808000;
constexpr QRgb kGrey = 0xff808080;
constexpr QRgb kSilver = 0xffc0c0c0;
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kClear = 0x00000000;

QRgb vga(char key)
{
    for (const VgaColour &c : kVga)
        if (c.key == key)
            return c.rgb;
    fail("unknown colour letter", QString(QChar(key)));
}

QImage canvas(int w, int h, QRgb fill)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(fill);
    return img;
}

// Paints a pixel map: one string per row, one letter per pixel; '.' leaves the
// pixel as it is.
void paintMap(QImage &img, int x0, int y0, std::initializer_list<const char *> rows, int width)
{
    int y = y0;
    for (const char *row : rows) {
        if (int(std::strlen(row)) != width)
            fail("pixel map row of the wrong width:", QString::fromLatin1(row));
        for (int x = 0; x < width; ++x)
            if (row[x] != '.')
                img.setPixel(x0 + x, y, vga(row[x]));
        ++y;
    }
}

// Converts a picture drawn in the 16 colours (and, where allowed, fully clear
// pixels) to a palette picture whose table holds exactly those colours.
QImage toPalette16(const QImage &src, bool allowClear)
{
    QList<QRgb> table;
    for (const VgaColour &c : kVga)
        table << c.rgb;
    if (allowClear)
        table << kClear;
    QImage out(src.size(), QImage::Format_Indexed8);
    out.setColorTable(table);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            QRgb p = src.pixel(x, y);
            if (qAlpha(p) == 0)
                p = kClear;
            const qsizetype i = table.indexOf(p);
            if (i < 0)
                fail("a pixel outside the 16 colours at", QStringLiteral("%1,%2").arg(x).arg(y));
            out.setPixel(x, y, uint(i));
        }
    return out;
}

void save(const QImage &img, const QString &path)
{
    if (!img.save(path, "PNG"))
        fail("cannot write", path);
    std::printf("%s %dx%d\n", qPrintable(path), img.width(), img.height());
}

int luminance(QRgb c)
{
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// The disabled look of a glyph: the same shape in grey, silver and white. Dark
// pixels turn grey and cast a white shadow one pixel down and right onto the
// background; middle tones turn silver, light ones white.
QImage greyed(const QImage &normal, QRgb background)
{
    QImage out = canvas(normal.width(), normal.height(), background);
    auto inShape = [&](int x, int y) {
        const QRgb p = normal.pixel(x, y);
        return p != background && qAlpha(p) != 0;
    };
    for (int y = 0; y + 1 < normal.height(); ++y)
        for (int x = 0; x + 1 < normal.width(); ++x)
            if (inShape(x, y) && luminance(normal.pixel(x, y)) < 100 && !inShape(x + 1, y + 1))
                out.setPixel(x + 1, y + 1, kWhite);
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x)
            if (inShape(x, y)) {
                const int l = luminance(normal.pixel(x, y));
                out.setPixel(x, y, l < 100 ? kGrey : (l < 200 ? kSilver : kWhite));
            }
    return out;
}

// Pixel-exact drawing helpers for the 16-colour pictures (no smoothing, so
// every pixel keeps one of the 16 colours).
void plot(QImage &img, int x, int y, QRgb c)
{
    if (x >= 0 && y >= 0 && x < img.width() && y < img.height())
        img.setPixel(x, y, c);
}

void line(QImage &img, int x0, int y0, int x1, int y1, QRgb c)
{
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        plot(img, x0, y0, c);
        if (x0 == x1 && y0 == y1)
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// ---------------------------------------------------------------------------
// The program icon at 32 x 32 in the 16 colours: a stopwatch-style alarm clock
// with a grey case, a crown on top, a white dial with red hour dots, black
// hands at ten past ten and a red second hand.

QImage drawIcon32()
{
    QImage img = canvas(32, 32, kClear);
    // Crown: a knob on a stem.
    paintMap(img, 0, 0,
             {
                 "............KKKKKKKK............",
                 "...........KsWWsssssK...........",
                 "...........KsssssddK............",
                 "............KKKKKKKK............",
                 "..............KsdK..............",
                 "..............KsdK..............",
                 "..............KsdK..............",
             },
             32);
    const double cx = 15.5, cy = 18.5;
    // Two small buttons on the case, 45 degrees left and right of the crown.
    for (const double a : {-M_PI / 4, M_PI / 4}) {
        const double ux = std::sin(a), uy = -std::cos(a), tx = std::cos(a), ty = std::sin(a);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const double dx = x - cx, dy = y - cy;
                const double along = dx * ux + dy * uy, across = dx * tx + dy * ty;
                if (along < 11.5 || along > 15.3 || std::abs(across) > 1.9)
                    continue;
                const bool edge = along > 14.3 || std::abs(across) > 1.0;
                img.setPixel(x, y, edge ? vga('K') : (across < 0 ? vga('s') : vga('d')));
            }
    }
    // Case and dial from distances to the centre.
    for (int y = 5; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r > 13.2)
                continue;
            QRgb c;
            if (r > 12.2)
                c = vga('K');
            else if (r > 10.2)
                // The case: lit from the upper left.
                c = (dx + dy < -15) ? vga('W') : (dx + dy < -6 ? vga('s') : vga('d'));
            else if (r > 9.4)
                c = vga('K');
            else
                c = vga('W');
            img.setPixel(x, y, c);
        }
    // Hour dots: two-pixel squares at 12, 3, 6 and 9, single dots elsewhere.
    for (int h = 0; h < 12; ++h) {
        const double a = h * M_PI / 6.0;
        if (h % 3 == 0) {
            const int x = int(std::lround(cx + 7.5 * std::sin(a) - 0.5));
            const int y = int(std::lround(cy - 7.5 * std::cos(a) - 0.5));
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    img.setPixel(x + i, y + j, vga('R'));
        } else {
            const int x = int(std::lround(cx + 7.8 * std::sin(a)));
            const int y = int(std::lround(cy - 7.8 * std::cos(a)));
            img.setPixel(x, y, vga('R'));
        }
    }
    // Hands at ten past ten: the hour hand two pixels wide, the minute hand one.
    line(img, 15, 18, 11, 15, vga('K'));
    line(img, 15, 19, 11, 16, vga('K'));
    line(img, 16, 18, 21, 14, vga('K'));
    line(img, 16, 19, 22, 14, vga('K'));
    // Second hand in red, towards seven o'clock.
    line(img, 15, 19, 12, 25, vga('R'));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            img.setPixel(15 + i, 18 + j, vga('K'));
    img.setPixel(15, 18, vga('R'));
    return img;
}

// The CD picture at 32 x 32 in the 16 colours: a compact disc in rainbow
// colours in front of a dark block of white label lines.
QImage drawCd()
{
    QImage img = canvas(32, 32, kClear);
    // The label block with its lines of text, partly behind the disc.
    for (int y = 3; y <= 28; ++y)
        for (int x = 15; x <= 31; ++x)
            img.setPixel(x, y, (y == 3 || y == 28 || x == 15 || x == 31) ? vga('K') : vga('n'));
    const int lineEnds[] = {29, 27, 29, 26, 28, 29, 25, 28, 27, 29, 26};
    for (int i = 0; i < 11; ++i)
        line(img, 24, 6 + 2 * i, lineEnds[i], 6 + 2 * i, vga('W'));
    line(img, 18, 6, 29, 6, vga('W'));
    // The disc: rainbow bands that turn twice around, a silver hub, a hole.
    const char bands[6] = {'R', 'Y', 'G', 'C', 'B', 'P'};
    const double cx = 12.0, cy = 16.0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r > 11.6 || r < 1.9)
                continue;
            char c;
            if (r > 10.7)
                c = 'K';
            else if (r > 4.1) {
                const double turn = std::atan2(dy, dx) / (2 * M_PI) + 0.5; // 0..1
                c = bands[int(std::floor(turn * 12)) % 6];
            } else if (r > 2.9)
                c = 's';
            else
                c = 'd';
            img.setPixel(x, y, vga(c));
        }
    return img;
}

// The glyphs of the bitmap buttons: 16 x 16 pixel maps on olive, the colour
// that the buttons treat as transparent (so olive is never part of a shape).
using GlyphMap = std::initializer_list<const char *>;

const GlyphMap kHelpBook = {
    "......RRRR......", ".....RRmmRR.....", ".....mm..RRm....", "........RRm.....",
    ".......RRm......", ".......RRm......", "................", ".......RRm......",
    ".KKKK......KKKK.", ".KWWWKK..KKWWWK.", "BKWWWWWKKWWWWWKB", "BKWdddWKKWdddWKB",
    "BKWWWWWKKWWWWWKB", "BKWdddWKKWdddWKB", "BKKKWWWKKWWWKKKB", ".BBBKKKKKKKKBBB.",
};

const GlyphMap kWasteBin = {
    "................", "......KKKK......", ".....KK..KK.....", ".KKKKKKKKKKKKKK.",
    ".KWWWWWWWWWWsdK.", ".KKKKKKKKKKKKKK.", "..KWsdWsdWsddK..", "..KWsdWsdWsddK..",
    "..KWsdWsdWsddK..", "..KWsdWsdWsddK..", "..KWsdWsdWsddK..", "..KWsdWsdWsddK..",
    "..KWsdWsdWsddK..", "..KWsdWsdWsddK..", "..KWsdWsdWsddK..", "..KKKKKKKKKKKK..",
};

// The alarm clock; the ringing one adds yellow rays around it.
const GlyphMap kAlarmClock = {
    "................", "................", "..KKK.....KKK...", ".KRRmK.K.KRRmK..",
    ".KKKKK.K.KKKKK..", ".....KKKKK......", "....KRRRRRK.....", "...KRWWKWWRK....",
    "...KRWWKWWmK....", "...KRWWKKKmK....", "...KRWWWWWmK....", "...KRRWWWmmK....",
    "....KRmmmmK.....", ".....KKKKK......", "....K.....K.....", "...K.......K....",
};

const GlyphMap kAlarmRays = {
    ".......Y........", ".......Y........", "................", "................",
    "................", "Y.............Y.", ".Y...........Y..", "................",
    "................", "YY...........YY.", "................", "................",
    ".Y...........Y..", "Y.............Y.", "................", "................",
};

const GlyphMap kVideoCamera = {
    "................", "..KKK..KKK......", ".KsdsK.KsdsK....", ".KdKdK.KdKdK....",
    ".KsdsK.KsdsK....", "..KKK..KKK.....K", "KKKKKKKKKKK...KK", "KWWWWWWWWsK..KdK",
    "KWssssssddKKKddK", "KWssssssddKdKddK", "KWssssssddKdKddK", "KWssssssddKKKddK",
    "KWssssssddK..KdK", "KsddddddddK...KK", "KKKKKKKKKKK....K", "................",
};

const GlyphMap kCalendar = {
    "....K..K..K.....", ".KKKsKKsKKsKKKK.", ".KBBsBBsBBsBBBK.", ".KBBBWWWWWWBBBK.",
    ".KBBBBBBBBBBBBK.", ".KKKKKKKKKKKKKK.", ".KWWWWWWWWWWWWK.", ".KWWWKWKWKWKWdK.",
    ".KWWWWWWWWWWWdK.", ".KWKWKWKWKWKWdK.", ".KWWWWWWWWWWWdK.", ".KWKWKWRRWKWWdK.",
    ".KWWWWWRRWWWWdK.", ".KWKWKWKWWWWWdK.", ".KddddddddddddK.", ".KKKKKKKKKKKKKK.",
};

// Drawn pointing up with the cuff below, and turned upside down when used.
const GlyphMap kHandUp = {
    ".....KK.........", "....KWWK........", "....KWWK........", "....KWWK........",
    "....KWWKKK......", "....KWWKWWKKK...", ".KK.KWWKWWKWWKK.", "KWWKKWWKWWKWWKWK",
    "KWWWKWWWWWWWWKWK", ".KWWWWWWWWWWWWWK", "..KWWWWWWWWWWWK.", "...KWWWWWWWWWK..",
    "...KKKKKKKKKKK..", "...KCCCCCCCCtK..", "...KCCCCCCCCtK..", "...KKKKKKKKKKK..",
};

const GlyphMap kNotes = {
    "................", "..........KKK...", "dddddddKKKKKKddd", ".....KKKKK..K...",
    ".....KK.....K...", "dddddKddddddKddd", ".....K......K...", ".....K....KKKK..",
    "dddddKdddKKKKKdd", ".....K...KKK....", "...KKK..........", "ddKKKKdddddddddd",
    "..KKK...........", "................", "dddddddddddddddd", "................",
};

// A glyph file: the picture and its greyed twin side by side, 32 x 16.
QImage glyphSheet(GlyphMap shape, GlyphMap extra = {}, bool upsideDown = false)
{
    QImage normal = canvas(16, 16, kOlive);
    paintMap(normal, 0, 0, shape, 16);
    if (extra.size())
        paintMap(normal, 0, 0, extra, 16);
    if (upsideDown)
        normal = normal.mirrored(false, true);
    if (normal.pixel(0, 15) != kOlive)
        fail("a glyph's bottom-left pixel must stay olive");
    QImage sheet = canvas(32, 16, kOlive);
    QPainter p(&sheet);
    p.drawImage(0, 0, normal);
    p.drawImage(16, 0, greyed(normal, kOlive));
    p.end();
    return sheet;
}

// ---------------------------------------------------------------------------
// The media bar's symbols: 21 x 16 with a clear background, each drawn as a
// shape and painted three ways: black (usable, without colour), grey with a
// white shadow (not usable) and in colour (usable). A shape is a rule on the
// plane of the 21 x 16 picture (pixel x covers x to x + 1), so that it can be
// sampled at each pixel's centre for the picture and at twice the density for
// the picture of screens at scale 2 (<kind>_<variant>@2x.png, 42 x 32).

constexpr int kBarW = 21, kBarH = 16;

struct Mask
{
    std::vector<std::function<bool(double, double)>> parts;
    bool mirror = false;

    bool inside(double u, double v) const
    {
        if (mirror)
            u = kBarW - u;
        for (const auto &part : parts)
            if (part(u, v))
                return true;
        return false;
    }
    // Pixel x, y of the picture drawn `scale` times denser.
    bool at(int x, int y, int scale = 1) const
    {
        return x >= 0 && y >= 0 && x < kBarW * scale && y < kBarH * scale
               && inside((x + 0.5) / scale, (y + 0.5) / scale);
    }
    void rect(int x0, int y0, int x1, int y1)
    {
        parts.push_back([=](double u, double v) { return u >= x0 && u < x1 + 1 && v >= y0 && v < y1 + 1; });
    }
    // A triangle pointing right: its upright side at column x0, `half` rows
    // above and below row cy, its tip `half` columns away.
    void triangle(int x0, int cy, int half)
    {
        parts.push_back([=](double u, double v) {
            const double d = std::abs(v - (cy + 0.5));
            return d <= half + 0.5 && u >= x0 && u < x0 + 1 + half - d;
        });
    }
    Mask mirrored() const
    {
        Mask m = *this;
        m.mirror = !mirror;
        return m;
    }
};

struct BarSymbol
{
    const char *kind;
    Mask mask;
    QRgb fill, shade; // the coloured picture: face and its lower-right edge
};

std::vector<BarSymbol> barSymbols()
{
    const int cy = 7; // the middle row of every symbol
    Mask play, pause, stop, next, step, record, eject;
    play.triangle(8, cy, 4);
    pause.rect(7, cy - 4, 8, cy + 4);
    pause.rect(12, cy - 4, 13, cy + 4);
    stop.rect(7, cy - 3, 13, cy + 3);
    next.triangle(5, cy, 4);
    next.triangle(10, cy, 4);
    next.rect(15, cy - 4, 16, cy + 4);
    step.triangle(7, cy, 4);
    step.rect(12, cy - 4, 13, cy + 4);
    record.parts.push_back([=](double u, double v) {
        const double dx = u - 10.5, dy = v - (cy + 0.5);
        return dx * dx + dy * dy <= 4.6 * 4.6;
    });
    // The eject arrow: rows widening by a pixel on each side, over a bar.
    eject.parts.push_back([=](double u, double v) {
        const double row = v - (cy - 3);
        return row >= 0 && row < 5 && std::abs(u - 10.5) < row + 0.5;
    });
    eject.rect(6, cy + 3, 14, cy + 4);
    return {
        {"play", play, qRgb(0, 200, 0), qRgb(0, 100, 0)},
        {"pause", pause, qRgb(255, 190, 0), qRgb(150, 90, 0)},
        {"stop", stop, qRgb(235, 0, 0), qRgb(128, 0, 0)},
        {"next", next, qRgb(0, 110, 255), qRgb(0, 0, 150)},
        {"prev", next.mirrored(), qRgb(0, 110, 255), qRgb(0, 0, 150)},
        {"step", step, qRgb(0, 180, 180), qRgb(0, 90, 90)},
        {"back", step.mirrored(), qRgb(0, 180, 180), qRgb(0, 90, 90)},
        {"record", record, qRgb(235, 0, 0), qRgb(128, 0, 0)},
        {"eject", eject, qRgb(170, 0, 200), qRgb(85, 0, 110)},
    };
}

QImage barPlain(const Mask &m, int scale)
{
    QImage img = canvas(kBarW * scale, kBarH * scale, kClear);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (m.at(x, y, scale))
                img.setPixel(x, y, 0xff000000);
    return img;
}

// The shadow and the shaded edge are one pixel of the 21 x 16 picture wide.
QImage barGrey(const Mask &m, int scale)
{
    QImage img = canvas(kBarW * scale, kBarH * scale, kClear);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (m.at(x - scale, y - scale, scale))
                img.setPixel(x, y, kWhite);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (m.at(x, y, scale))
                img.setPixel(x, y, kGrey);
    return img;
}

QImage barColour(const Mask &m, QRgb fill, QRgb shade, int scale)
{
    QImage img = canvas(kBarW * scale, kBarH * scale, kClear);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (m.at(x, y, scale))
                img.setPixel(x, y, (m.at(x + scale, y, scale) && m.at(x, y + scale, scale)) ? fill : shade);
    return img;
}

// ---------------------------------------------------------------------------
// True-colour pictures.

// The stripe picture, 194 x 17: horizontal ribbing, grey and white rows.
QImage drawStripes()
{
    QImage img = canvas(194, 17, kWhite);
    for (int y = 0; y < img.height(); ++y) {
        const QRgb c = (y % 2 == 0) ? qRgb(150, 150, 150) : qRgb(255, 255, 255);
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, c);
    }
    return img;
}

// The outline of some text in Liberation Sans, centred on a point.
QPainterPath textPath(const QString &text, int pixelSize, bool bold, QPointF centre)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    if (QFontInfo(font).family() != QStringLiteral("Liberation Sans"))
        fail("the Liberation Sans font is needed (fonts-liberation)");
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    return path.translated(centre - box.center());
}

// The clock face, 106 x 106: a round white dial with a rim in exactly
// 128,128,128 (the clock's transparent colour, so the background shows there),
// on an olive square inside a white margin of 4 pixels. The dial's centre is
// the middle of pixel 53,53, where the clock fixes its hands. With `scale` 2
// the same face is drawn on 212 x 212 pixels, for screens at scale 2.
QImage drawClockFace(int scale = 1)
{
    const int kSize = 106 * scale;
    const double s = scale;
    const QPointF c(53.5 * s, 53.5 * s);
    const double kRimOuter = 48.5 * s, kRimInner = 45.5 * s;

    // The dial's own content, drawn on white.
    QImage dial = canvas(kSize, kSize, kWhite);
    {
        QPainter p(&dial);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0));
        for (int h = 1; h <= 12; ++h) {
            const double a = h * M_PI / 6.0;
            const QPointF at(c.x() + 39.5 * s * std::sin(a), c.y() - 39.5 * s * std::cos(a));
            if (h % 3 != 0)
                p.drawEllipse(at, 1.9 * s, 1.9 * s);
        }
        const struct
        {
            const char *text;
            double x, y;
        } numerals[] = {{"12", 53.5, 17.5}, {"3", 89.0, 53.5}, {"6", 53.5, 89.5}, {"9", 18.0, 53.5}};
        for (const auto &n : numerals)
            p.drawPath(textPath(QLatin1String(n.text), 14 * scale, true, QPointF(n.x * s, n.y * s)));
        p.setBrush(QColor(0, 0, 128));
        p.drawPath(textPath(QStringLiteral("Dawnreel"), 9 * scale, true, QPointF(53.5 * s, 71.0 * s)));
        p.setBrush(QColor(96, 96, 96));
        p.drawEllipse(c, 4.0 * s, 4.0 * s);
        p.setBrush(QColor(176, 176, 176));
        p.drawEllipse(c, 1.6 * s, 1.6 * s);
    }

    // The square, then the dial and rim from sub-pixel coverage, so that only
    // pixels wholly on the rim take the exact transparent grey.
    QImage img = canvas(kSize, kSize, kWhite);
    constexpr int kSub = 8;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            if (x < 4 * scale || y < 4 * scale || x >= kSize - 4 * scale || y >= kSize - 4 * scale)
                continue;
            int out = 0, rim = 0, in = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    const double dx = x + (sx + 0.5) / kSub - c.x(), dy = y + (sy + 0.5) / kSub - c.y();
                    const double r = std::sqrt(dx * dx + dy * dy);
                    (r > kRimOuter ? out : (r > kRimInner ? rim : in))++;
                }
            const QRgb d = dial.pixel(x, y);
            auto mix = [&](int o, int g, int i) {
                return (o * out + g * rim + i * in + kSub * kSub / 2) / (kSub * kSub);
            };
            QRgb px = qRgb(mix(128, 128, qRed(d)), mix(128, 128, qGreen(d)), mix(0, 128, qBlue(d)));
            if (rim == kSub * kSub)
                px = kGrey;
            else if (px == kGrey)
                px = qRgb(127, 127, 127);
            img.setPixel(x, y, px);
        }
    return img;
}

// The portrait, 31 x 32: a head-and-shoulders picture of a young man with brown
// hair in a blue shirt, softly lit, before a blue-grey studio background. It is
// drawn eight times larger and scaled down for soft, photo-like edges.
QImage drawPortrait()
{
    constexpr int kScale = 8;
    QImage big = canvas(31 * kScale, 32 * kScale, kWhite);
    QPainter p(&big);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kScale, kScale);
    p.setPen(Qt::NoPen);

    QLinearGradient bg(0, 0, 0, 32);
    bg.setColorAt(0, QColor(184, 200, 222));
    bg.setColorAt(1, QColor(92, 112, 148));
    p.fillRect(QRectF(0, 0, 31, 32), bg);
    QRadialGradient glow(QPointF(15.5, 12), 16);
    glow.setColorAt(0, QColor(255, 255, 255, 110));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(0, 0, 31, 32), glow);

    // Shoulders in the shirt.
    QPainterPath shirt;
    shirt.moveTo(-1, 33);
    shirt.lineTo(-1, 29);
    shirt.cubicTo(1, 25.2, 6, 23.6, 11.6, 22.4);
    shirt.lineTo(19.4, 22.4);
    shirt.cubicTo(25, 23.6, 30, 25.2, 32, 29);
    shirt.lineTo(32, 33);
    shirt.closeSubpath();
    QLinearGradient cloth(0, 22, 0, 32);
    cloth.setColorAt(0, QColor(74, 108, 170));
    cloth.setColorAt(1, QColor(34, 56, 104));
    p.setBrush(cloth);
    p.drawPath(shirt);
    QRadialGradient clothLight(QPointF(7, 24), 9);
    clothLight.setColorAt(0, QColor(255, 255, 255, 50));
    clothLight.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(clothLight);
    p.drawPath(shirt);

    // Neck, with the chin's shadow on it.
    QLinearGradient neckShade(0, 18, 0, 25);
    neckShade.setColorAt(0, QColor(170, 118, 92));
    neckShade.setColorAt(0.45, QColor(212, 160, 128));
    neckShade.setColorAt(1, QColor(220, 170, 138));
    p.setBrush(neckShade);
    QPainterPath neck;
    neck.moveTo(12.6, 17.5);
    neck.lineTo(18.4, 17.5);
    neck.lineTo(18.8, 23.2);
    neck.lineTo(15.5, 27.2);
    neck.lineTo(12.2, 23.2);
    neck.closeSubpath();
    p.drawPath(neck);

    // The shirt's white collar.
    p.setBrush(QColor(238, 240, 244));
    QPolygonF collarL({QPointF(11.4, 22.0), QPointF(15.5, 27.4), QPointF(12.6, 27.0), QPointF(9.6, 23.2)});
    QPolygonF collarR({QPointF(19.6, 22.0), QPointF(15.5, 27.4), QPointF(18.4, 27.0), QPointF(21.4, 23.2)});
    p.drawPolygon(collarL);
    p.drawPolygon(collarR);
    p.setBrush(QColor(180, 186, 200));
    p.drawPolygon(QPolygonF({QPointF(15.5, 27.4), QPointF(14.8, 26.4), QPointF(16.2, 26.4)}));

    // Hair behind the head.
    QLinearGradient hairShade(0, 3, 0, 20);
    hairShade.setColorAt(0, QColor(118, 78, 46));
    hairShade.setColorAt(1, QColor(58, 36, 22));
    p.setBrush(hairShade);
    p.drawEllipse(QPointF(15.5, 11.2), 6.9, 7.6);

    // Ears and face, lit from the upper left.
    p.setBrush(QColor(214, 158, 126));
    p.drawEllipse(QPointF(9.5, 13.4), 1.2, 1.9);
    p.drawEllipse(QPointF(21.5, 13.4), 1.2, 1.9);
    QRadialGradient skin(QPointF(13.6, 11.2), 9.5);
    skin.setColorAt(0, QColor(250, 218, 192));
    skin.setColorAt(0.6, QColor(232, 184, 152));
    skin.setColorAt(1, QColor(196, 140, 110));
    p.setBrush(skin);
    p.drawEllipse(QPointF(15.5, 12.9), 6.0, 7.4);

    // Hair over the forehead.
    QPainterPath fringe;
    fringe.moveTo(9.1, 13.0);
    fringe.cubicTo(8.4, 6.0, 12.0, 3.2, 15.5, 3.3);
    fringe.cubicTo(19.6, 3.2, 22.8, 6.0, 21.9, 13.0);
    fringe.cubicTo(21.4, 10.2, 20.8, 8.6, 19.6, 8.0);
    fringe.cubicTo(17.4, 8.9, 13.8, 7.6, 12.4, 8.1);
    fringe.cubicTo(10.6, 8.8, 9.6, 10.4, 9.1, 13.0);
    p.setBrush(hairShade);
    p.drawPath(fringe);
    QRadialGradient sheen(QPointF(13.0, 5.2), 3.5);
    sheen.setColorAt(0, QColor(255, 230, 200, 70));
    sheen.setColorAt(1, QColor(255, 230, 200, 0));
    p.setBrush(sheen);
    p.drawPath(fringe);

    // Cheeks.
    for (const double x : {12.4, 18.6}) {
        QRadialGradient blush(QPointF(x, 15.4), 2.0);
        blush.setColorAt(0, QColor(236, 140, 130, 70));
        blush.setColorAt(1, QColor(236, 140, 130, 0));
        p.setBrush(blush);
        p.drawEllipse(QPointF(x, 15.4), 2.0, 2.0);
    }

    // Eyebrows, eyes, nose and mouth.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(72, 44, 26), 0.7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11.8, 10.6), QPointF(14.3, 10.3));
    p.drawLine(QPointF(16.7, 10.3), QPointF(19.2, 10.6));
    p.setPen(Qt::NoPen);
    for (const double x : {13.1, 17.9}) {
        p.setBrush(QColor(246, 246, 244));
        p.drawEllipse(QPointF(x, 12.3), 1.2, 0.62);
        p.setBrush(QColor(62, 44, 30));
        p.drawEllipse(QPointF(x + 0.1, 12.3), 0.68, 0.66);
        p.setBrush(QColor(10, 8, 6));
        p.drawEllipse(QPointF(x + 0.1, 12.3), 0.34, 0.34);
    }
    p.setPen(QPen(QColor(190, 132, 104, 120), 0.4, Qt::SolidLine, Qt::RoundCap));
    QPainterPath nose;
    nose.moveTo(16.0, 12.8);
    nose.cubicTo(16.3, 14.0, 16.7, 14.9, 16.3, 15.5);
    p.drawPath(nose);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(176, 112, 90, 110));
    p.drawEllipse(QPointF(15.5, 15.6), 1.0, 0.35);
    p.setPen(QPen(QColor(168, 78, 76), 0.75, Qt::SolidLine, Qt::RoundCap));
    QPainterPath mouth;
    mouth.moveTo(13.7, 17.6);
    mouth.quadTo(15.5, 18.5, 17.3, 17.6);
    p.drawPath(mouth);
    p.end();
    return big.scaled(31, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The program icon for the desktop at 48, 128 and 256 pixels: the same
// stopwatch-style alarm clock as the 32 x 32 icon, drawn smoothly. The
// geometry is given on a 256 x 256 grid.
QImage drawIconLarge(int size)
{
    QImage img = canvas(size, size, kClear);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    const QPointF c(128, 146);
    const QColor outline(0, 0, 0);
    const double stroke = std::max(5.0, 256.0 / size * 1.2);

    auto metal = [](QPointF from, QPointF to) {
        QLinearGradient g(from, to);
        g.setColorAt(0, QColor(238, 238, 238));
        g.setColorAt(0.45, QColor(176, 176, 176));
        g.setColorAt(1, QColor(104, 104, 104));
        return g;
    };

    // The two side buttons, 45 degrees left and right of the crown.
    for (const double deg : {-45.0, 45.0}) {
        p.save();
        p.translate(c);
        p.rotate(deg);
        p.setPen(QPen(outline, stroke));
        p.setBrush(metal(QPointF(-14, 0), QPointF(14, 0)));
        p.drawRoundedRect(QRectF(-14, -122, 28, 22), 5, 5);
        p.restore();
    }
    // The crown: a knob on a stem.
    p.setPen(QPen(outline, stroke));
    p.setBrush(metal(QPointF(116, 0), QPointF(140, 0)));
    p.drawRect(QRectF(116, 26, 24, 22));
    p.setBrush(metal(QPointF(96, 4), QPointF(160, 30)));
    p.drawRoundedRect(QRectF(96, 4, 64, 26), 9, 9);

    // The case.
    QLinearGradient caseShade(QPointF(40, 50), QPointF(216, 250));
    caseShade.setColorAt(0, QColor(240, 240, 240));
    caseShade.setColorAt(0.35, QColor(184, 184, 184));
    caseShade.setColorAt(0.75, QColor(128, 128, 128));
    caseShade.setColorAt(1, QColor(88, 88, 88));
    p.setBrush(caseShade);
    p.drawEllipse(c, 106, 106);
    // The dial with a dark bezel.
    p.setPen(QPen(QColor(40, 40, 40), stroke));
    QRadialGradient face(c - QPointF(20, 24), 110);
    face.setColorAt(0, QColor(255, 255, 255));
    face.setColorAt(0.8, QColor(250, 250, 250));
    face.setColorAt(1, QColor(222, 222, 222));
    p.setBrush(face);
    p.drawEllipse(c, 86, 86);

    // Hour dots in red, larger at 12, 3, 6 and 9.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 0, 0));
    for (int h = 0; h < 12; ++h) {
        const double a = h * M_PI / 6.0;
        const QPointF at(c.x() + 70 * std::sin(a), c.y() - 70 * std::cos(a));
        const double r = (h % 3 == 0) ? 8.5 : 5.5;
        p.drawEllipse(at, r, r);
    }

    // Hands at ten past ten and the second hand towards seven.
    auto hand = [&](double deg, double length, double tail, double width, QColor colour) {
        const double a = qDegreesToRadians(deg);
        const QPointF dir(std::sin(a), -std::cos(a));
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c - dir * tail, c + dir * length);
    };
    hand((10 + 10 / 60.0) * 30, 44, 0, 13, QColor(0, 0, 0));
    hand(10 * 6, 64, 0, 9, QColor(0, 0, 0));
    hand(35 * 6, 72, 18, std::max(3.5, 256.0 / size * 0.9), QColor(230, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0));
    p.drawEllipse(c, 10, 10);
    p.setBrush(QColor(230, 0, 0));
    p.drawEllipse(c, 4.5, 4.5);
    p.end();
    return img;
}

// The same icon as a scalable drawing for the desktop, on the same 256 grid.
QByteArray iconSvg()
{
    const QPointF c(128, 146);
    QString svg;
    auto add = [&](const QString &s) { svg += s + QLatin1Char('\n'); };
    auto num = [](double v) { return QString::number(v, 'f', 2); };
    add(QStringLiteral(R"svg(<?xml version="1.0" encoding="UTF-8"?>)svg"));
    add(QStringLiteral(
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">)svg"));
    add(QStringLiteral(R"svg(  <defs>
    <linearGradient id="metal" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#eeeeee"/><stop offset="0.45" stop-color="#b0b0b0"/><stop offset="1" stop-color="#686868"/>
    </linearGradient>
    <linearGradient id="case" gradientUnits="userSpaceOnUse" x1="40" y1="50" x2="216" y2="250">
      <stop offset="0" stop-color="#f0f0f0"/><stop offset="0.35" stop-color="#b8b8b8"/>
      <stop offset="0.75" stop-color="#808080"/><stop offset="1" stop-color="#585858"/>
    </linearGradient>
    <radialGradient id="face" gradientUnits="userSpaceOnUse" cx="108" cy="122" r="110">
      <stop offset="0" stop-color="#ffffff"/><stop offset="0.8" stop-color="#fafafa"/><stop offset="1" stop-color="#dedede"/>
    </radialGradient>
  </defs>)svg"));
    for (const int deg : {-45, 45})
        add(QStringLiteral(
                R"svg(  <rect x="-14" y="-122" width="28" height="22" rx="5" fill="url(#metal)" stroke="#000" stroke-width="5" transform="translate(128 146) rotate(%1)"/>)svg")
                .arg(deg));
    add(QStringLiteral(
        R"svg(  <rect x="116" y="26" width="24" height="22" fill="url(#metal)" stroke="#000" stroke-width="5"/>)svg"));
    add(QStringLiteral(
        R"svg(  <rect x="96" y="4" width="64" height="26" rx="9" fill="url(#metal)" stroke="#000" stroke-width="5"/>)svg"));
    add(QStringLiteral(
        R"svg(  <circle cx="128" cy="146" r="106" fill="url(#case)" stroke="#000" stroke-width="5"/>)svg"));
    add(QStringLiteral(
        R"svg(  <circle cx="128" cy="146" r="86" fill="url(#face)" stroke="#282828" stroke-width="5"/>)svg"));
    for (int h = 0; h < 12; ++h) {
        const double a = h * M_PI / 6.0;
        add(QStringLiteral(R"svg(  <circle cx="%1" cy="%2" r="%3" fill="#dc0000"/>)svg")
                .arg(num(c.x() + 70 * std::sin(a)), num(c.y() - 70 * std::cos(a)),
                     num(h % 3 == 0 ? 8.5 : 5.5)));
    }
    auto hand = [&](double deg, double length, double tail, double width, const char *colour) {
        const double a = qDegreesToRadians(deg);
        const QPointF dir(std::sin(a), -std::cos(a));
        const QPointF from = c - dir * tail, to = c + dir * length;
        add(QStringLiteral(
                R"svg(  <line x1="%1" y1="%2" x2="%3" y2="%4" stroke="%5" stroke-width="%6" stroke-linecap="round"/>)svg")
                .arg(num(from.x()), num(from.y()), num(to.x()), num(to.y()), QLatin1String(colour),
                     num(width)));
    };
    hand((10 + 10 / 60.0) * 30, 44, 0, 13, "#000");
    hand(10 * 6, 64, 0, 9, "#000");
    hand(35 * 6, 72, 18, 3.5, "#e60000");
    add(QStringLiteral(R"svg(  <circle cx="128" cy="146" r="10" fill="#000"/>)svg"));
    add(QStringLiteral(R"svg(  <circle cx="128" cy="146" r="4.5" fill="#e60000"/>)svg"));
    add(QStringLiteral("</svg>"));
    return svg.toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2)
        fail("usage: drawpictures <resources folder>");
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const char *sub : {"pictures", "glyphs", "mediabar"})
        if (!root.mkpath(QLatin1String(sub)))
            fail("cannot create", root.filePath(QLatin1String(sub)));
    const QString pictures = root.filePath(QStringLiteral("pictures"));

    save(toPalette16(drawIcon32(), true), pictures + QStringLiteral("/icon.png"));
    for (const int size : {48, 128, 256})
        save(drawIconLarge(size), pictures + QStringLiteral("/icon%1.png").arg(size));
    {
        QFile svg(root.filePath(QStringLiteral("dawnreel.svg")));
        if (!svg.open(QIODevice::WriteOnly) || svg.write(iconSvg()) < 0)
            fail("cannot write", svg.fileName());
        std::printf("%s\n", qPrintable(svg.fileName()));
    }
    save(toPalette16(drawCd(), true), pictures + QStringLiteral("/cd.png"));
    save(drawPortrait().convertToFormat(QImage::Format_RGB32), pictures + QStringLiteral("/portrait.png"));
    save(drawStripes().convertToFormat(QImage::Format_RGB32), pictures + QStringLiteral("/stripes.png"));
    save(drawClockFace().convertToFormat(QImage::Format_RGB32), pictures + QStringLiteral("/clockface.png"));
    save(drawClockFace(2).convertToFormat(QImage::Format_RGB32),
         pictures + QStringLiteral("/clockface@2x.png"));

    const QString glyphs = root.filePath(QStringLiteral("glyphs"));
    const QImage sheets[8] = {
        glyphSheet(kHelpBook),         glyphSheet(kWasteBin),    glyphSheet(kAlarmClock, kAlarmRays),
        glyphSheet(kAlarmClock),       glyphSheet(kVideoCamera), glyphSheet(kCalendar),
        glyphSheet(kHandUp, {}, true), glyphSheet(kNotes),
    };
    for (int i = 0; i < 8; ++i)
        save(toPalette16(sheets[i], false), glyphs + QStringLiteral("/bitbtn%1.png").arg(i + 1));

    const QString mediabar = root.filePath(QStringLiteral("mediabar")) + QLatin1Char('/');
    for (const BarSymbol &b : barSymbols()) {
        const QString base = mediabar + QLatin1String(b.kind);
        for (const int scale : {1, 2}) {
            const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
            save(barPlain(b.mask, scale), base + QStringLiteral("_plain") + suffix);
            save(barGrey(b.mask, scale), base + QStringLiteral("_grey") + suffix);
            save(barColour(b.mask, b.fill, b.shade, scale), base + QStringLiteral("_colour") + suffix);
        }
    }
    return 0;
}
