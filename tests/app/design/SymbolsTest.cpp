// Tests of the symbols, named images and the icon views.
#include "app/design/OVNAssets.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNSymbols.h"
#include "tests/support/Screenshots.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace olvane {
namespace {

/// The number of pixels that are not fully transparent, and whether all of them have `color`.
struct Ink
{
    int pixels = 0;
    // Stays true when nothing is drawn at all, so a test has to check the number of pixels as
    // well.
    bool allOf = true;
};

Ink inkOf(const QImage& source, const QColor& color)
{
    // Brings every source to one format with separate alpha before the pixels are read.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0) {
                continue;
            }
            ++ink.pixels;
            // Half-transparent edge pixels count as ink, but their colour is not compared, because
            // rounding with the alpha can shift it slightly.
            if (qAlpha(pixel) == 255 &&
                qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)) != color.rgb()) {
                ink.allOf = false;
            }
        }
    }
    return ink;
}

QImage transparentRender(QWidget& widget)
{
    // The widget is never shown or laid out, so it is given its preferred size by hand.
    widget.resize(widget.sizeHint());
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The empty flags leave out the window background, which would otherwise fill the transparent
    // image and count as ink.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

TEST(SymbolsTest, KnownSymbolsAreTintedWithTheForegroundColour)
{
    const char* const names[] = {"magnifyingglass",
                                 "exclamationmark.triangle.fill",
                                 "g.circle.fill",
                                 "laptopcomputer",
                                 "checkmark",
                                 "xmark",
                                 "pc",
                                 "iphone",
                                 "ipad"};
    const QColor tint(0x12, 0x34, 0x56);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(OVNSymbols::contains(QString::fromLatin1(name)));
        const QPixmap pixmap = OVNSymbols::pixmap(QString::fromLatin1(name), 16, tint);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(16, 16));
        const Ink ink = inkOf(pixmap.toImage(), tint);
        // More than 10 of the 256 pixels must be drawn; without this an empty picture would pass
        // the colour check.
        EXPECT_GT(ink.pixels, 10);
        EXPECT_TRUE(ink.allOf);
    }
}

TEST(SymbolsTest, AnUnknownNameStillMakesASymbolThatDrawsNothing)
{
    // Besides a made-up name, the list has a path that climbs out of the symbols' folder and the
    // name of an image that exists but is no symbol. Neither may be found as a symbol.
    for (const char* name : {"no.such.symbol", "", "../images/OlvaneIcon", "Kestrel"}) {
        SCOPED_TRACE(name);
        const OVNIcon icon(name);
        EXPECT_EQ(icon.kind(), OVNIcon::Kind::system);
        EXPECT_FALSE(OVNSymbols::contains(icon.name()));
        EXPECT_TRUE(OVNSymbols::pixmap(icon.name(), 16, Qt::black).isNull());
        OVNIconView view(icon, 16);
        // The view still takes up its 16 by 16 place, so a missing symbol does not change a
        // layout.
        EXPECT_EQ(view.sizeHint(), QSize(16, 16));
        EXPECT_EQ(inkOf(transparentRender(view), Qt::black).pixels, 0);
    }
}

TEST(SymbolsTest, TheAssistantsIconIsDrawnLargerThanASymbolOfTheSameSize)
{
    OVNIconView kestrel(OVNIcon::kestrel(), 16);
    OVNIconView symbol(OVNIcon("checkmark"), 16);
    // The factor is 1.15: 16 × 1.15 = 18.4, while an ordinary symbol stays at 16.
    EXPECT_DOUBLE_EQ(kestrel.drawnSize(), 18.4);
    EXPECT_DOUBLE_EQ(symbol.drawnSize(), 16);
    EXPECT_EQ(kestrel.accessibleName(), QStringLiteral("Kestrel"));
    kestrel.setColor(OVNColor::coral());
    // Comparing with the light value alone is enough, because coral is the same in both schemes.
    const Ink ink = inkOf(transparentRender(kestrel), OVNColor::coral().light);
    EXPECT_GT(ink.pixels, 20);
    EXPECT_TRUE(ink.allOf) << "drawn as a template in the foreground colour";
}

TEST(AssetsTest, NamedImagesCanBeFoundAndAMissingOneDetected)
{
    for (const char* name :
         {"OlvaneIcon", "Kestrel", "MenuBarIcon", "Olvane-Logo-Horizontal-Coral"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(OVNAssets::hasImage(QString::fromLatin1(name)));
        EXPECT_FALSE(OVNAssets::image(QString::fromLatin1(name), QSizeF(32, 32)).isNull());
    }
    // For a missing image the lookup says no and the drawing gives a null pixmap.
    EXPECT_FALSE(OVNAssets::hasImage(QStringLiteral("NoSuchImage")));
    EXPECT_TRUE(OVNAssets::image(QStringLiteral("NoSuchImage"), QSizeF(32, 32)).isNull());

    // Drawn images are kept: asked again with another tint, size or scale, each is its own.
    const QString kestrel = QStringLiteral("Kestrel");
    struct Drawn
    {
        QSizeF size;
        QColor tint;
        qreal scale;
    };
    // The second round asks for the same four pictures when they have already been drawn. The
    // second differs from the first only in tint, the third from the second only in size, and the
    // fourth from the second only in scale, so keeping pictures under too few of these would
    // return a wrong one.
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (const Drawn& drawn :
             {Drawn{QSizeF(15, 15), Qt::red, 1}, Drawn{QSizeF(15, 15), Qt::blue, 1},
              Drawn{QSizeF(20, 20), Qt::blue, 1}, Drawn{QSizeF(15, 15), Qt::blue, 2}}) {
            const QPixmap pixmap =
                OVNAssets::templateImage(kestrel, drawn.size, drawn.tint, drawn.scale);
            // The pixmap is measured in real pixels: 15 by 15 at scale 2 gives 30 by 30.
            EXPECT_EQ(pixmap.size(), (drawn.size * drawn.scale).toSize());
            const QImage image = pixmap.toImage();
            int inked = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() == 255) {
                        ++inked;
                        EXPECT_EQ(pixel.rgb(), drawn.tint.rgb());
                    }
                }
            }
            // Without an opaque pixel the colour check in the loop would never have run.
            EXPECT_GT(inked, 0);
        }
    }

    EXPECT_EQ(OVNAssets::color(QStringLiteral("BrandCoral"))->light, QColor(0xFF, 0x7A, 0x6E));
    EXPECT_TRUE(OVNAssets::color(QStringLiteral("BrandCarbon")).has_value());
    EXPECT_TRUE(OVNAssets::color(QStringLiteral("BrandGraphite")).has_value());
    EXPECT_TRUE(OVNAssets::color(QStringLiteral("BrandOffWhite")).has_value());
    // An unknown colour name gives an empty optional, not some default colour.
    EXPECT_FALSE(OVNAssets::color(QStringLiteral("BrandMauve")).has_value());
}

TEST(SymbolsTest, EverySymbolAndImageLooksAsItsReferencePicture)
{
    // The symbols are listed from the program's resources, sorted by name, so adding or removing
    // one moves those after it and the reference picture no longer matches.
    QStringList names =
        QDir(QStringLiteral(":/olvane/symbols")).entryList({QStringLiteral("*.svg")});
    for (QString& name : names) {
        // Cuts off ".svg" by length, since the names hold dots themselves: "g.circle.fill.svg"
        // becomes "g.circle.fill".
        name.chop(4);
    }
    const QStringList images = {QStringLiteral("OlvaneIcon"), QStringLiteral("Kestrel"),
                                QStringLiteral("MenuBarIcon"),
                                QStringLiteral("Olvane-Logo-Horizontal-Coral")};
    constexpr int kCell = 40;
    constexpr int kColumns = 10;
    // Rounds the symbols up to full rows and adds one row for the images: 40 names give 4 + 1 = 5
    // rows, 41 give 5 + 1 = 6.
    const int rows = (static_cast<int>(names.size()) + kColumns - 1) / kColumns + 1;
    QImage sheet(kCell * kColumns, kCell * rows, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        // Symbol 23 falls in column 3 of row 2, so it is drawn at (128, 88). The offset of 8
        // centres a 24-pixel symbol in its 40-pixel cell.
        const QPoint cell((i % kColumns) * kCell + 8, (i / kColumns) * kCell + 8);
        painter.drawPixmap(cell, OVNSymbols::pixmap(names.at(i), 24, QColor(0x11, 0x11, 0x11)));
    }
    int x = 8;
    for (const QString& image : images) {
        // The horizontal logo is wider than a cell, so this row advances by each image's own width
        // plus 16: the images start at 8, 48, 88 and 128.
        const QSizeF size =
            image.startsWith(QStringLiteral("Olvane-Logo")) ? QSizeF(99, 24) : QSizeF(24, 24);
        painter.drawPixmap(QPoint(x, (rows - 1) * kCell + 8), OVNAssets::image(image, size));
        x += static_cast<int>(size.width()) + 16;
    }
    // The painter has to let go of the sheet before the picture is compared.
    painter.end();
    // A resource folder that is missing gives an empty list; this says so plainly, apart from the
    // mismatch of the pictures.
    EXPECT_GE(names.size(), 40);
    EXPECT_TRUE(test::matchesScreenshot(sheet, QStringLiteral("symbols")));
}

} // namespace
} // namespace olvane
