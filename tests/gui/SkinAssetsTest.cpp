/*
 * Checks the artwork compiled into the program against the table that describes it, and the skin
 * file against the artwork. The table drives two of the tests: one reads each image from the
 * resources and compares size, format and frames with its row, the other generates all artwork
 * twice and compares the files byte for byte. The remaining tests fix properties of single images
 * that drawing relies on, and the panels, items and image names in the skin XML.
 */
#include "GuiTestSupport.h"

#include "resources/artwork/RzSkinArtwork.h"
#include "resources/artwork/RzSkinAssetTable.h"

#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QImageReader>

namespace {

using SkinAssetsTest = GuiTest;

// Cuts frame k out of a strip whose frames are stacked downwards or set side by side. A vertical
// strip of 10 x 40 with 4 frames has frames of 10 x 10, and frame 2 covers rows 20 to 29. The
// frame count must be at least 1, because it is a divisor, and k counts from 0.
QImage frameOf(const QImage &image, const RzSkinAsset &asset, int k)
{
    const int fw = asset.vertical ? asset.width : asset.width / asset.frames;
    const int fh = asset.vertical ? asset.height / asset.frames : asset.height;
    return asset.vertical ? image.copy(0, k * fh, fw, fh) : image.copy(k * fw, 0, fw, fh);
}

TEST_F(SkinAssetsTest, EveryImageMatchesItsTableRow)
{
    for (const RzSkinAsset &asset : kRzSkinAssets) {
        const QString path = QString::fromLatin1(asset.path);
        QImageReader reader(path);
        // Kept as read, because the alpha and palette checks concern the stored format, which the
        // conversion further down replaces.
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << asset.path;
        EXPECT_EQ(image.size(), QSize(asset.width, asset.height)) << asset.path;
        EXPECT_EQ(image.hasAlphaChannel(), asset.alpha) << asset.path;
        EXPECT_EQ(image.format() == QImage::Format_Indexed8, asset.palette) << asset.path;
        // Stops the test before frameOf could divide by zero.
        ASSERT_GE(asset.frames, 1);
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        if (asset.alpha) {
            // An alpha channel alone is not enough: at least one pixel must be fully transparent.
            int clear = 0;
            for (int y = 0; y < argb.height(); ++y)
                for (int x = 0; x < argb.width(); ++x)
                    clear += qAlpha(argb.pixel(x, y)) == 0;
            EXPECT_GT(clear, 0) << asset.path << ": nothing shows through";
        }
        // Neighbouring frames must differ, so a step of the control is visible. Images with a
        // single frame skip the loop, as k starts at 1.
        for (int k = 1; k < asset.frames; ++k)
            EXPECT_NE(frameOf(argb, asset, k - 1), frameOf(argb, asset, k)) << asset.path << " frame " << k;
    }
}

TEST_F(SkinAssetsTest, KnobStripHasNoPureWhite)
{
    const QImage knob = QImage(":/images/orbelline/knobfilm.png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(knob.isNull());
    int white = 0;
    // makeWhiteTransparent turns exactly this colour fully transparent, so a white pixel would
    // become a hole wherever the strip passes through it. The mask drops alpha, so transparent
    // white counts as well.
    for (int y = 0; y < knob.height(); ++y)
        for (int x = 0; x < knob.width(); ++x)
            white += (knob.pixel(x, y) & 0xffffff) == 0xffffff;
    EXPECT_EQ(white, 0);
}

TEST_F(SkinAssetsTest, LitMeterSegmentsSitThreeRowsLower)
{
    const QImage back = QImage(":/images/orbelline/meterBack.png").convertToFormat(QImage::Format_RGB32);
    const QImage lit = QImage(":/images/orbelline/meter.png").convertToFormat(QImage::Format_RGB32);
    // Row 2 of the unlit picture serves as the colour between segments. Each row of column 4 is
    // then segment or gap, and the lit picture must show the same pattern moved down by the shift.
    // The loop ends early enough for the shifted row to stay inside the picture.
    const QRgb plain = back.pixel(4, 2);
    int segments = 0;
    for (int y = 1; y + kRzMeterLitShift < back.height() - 1; ++y) {
        const bool inBack = back.pixel(4, y) != plain;
        segments += inBack;
        EXPECT_EQ(lit.pixel(4, y + kRzMeterLitShift) != plain, inBack) << "row " << y;
    }
    // The counter adds up rows, not whole segments. Without this minimum, two plain pictures would
    // pass the loop.
    EXPECT_GT(segments, 40);
    // Lit and unlit are different colours of the same ladder.
    EXPECT_NE(back.pixel(4, 130), lit.pixel(4, 130 + kRzMeterLitShift));
}

TEST_F(SkinAssetsTest, MenuArrowAnswersUnderBothPaths)
{
    EXPECT_EQ(QImage(":/images/menuarrow.png").size(), QSize(7, 5));
    EXPECT_EQ(QImage(":/images/orbelline/menuarrow.png").size(), QSize(7, 5));
    // These names must not resolve. The skin's hidden panel does name metalHide.png, which is why
    // the skin file test exempts it.
    for (const char *absent : {":/images/orbelline/metalHide.png", ":/images/orbelline/invite.png",
                               ":/images/sizegrip.png", ":/images/faderhandle.png"})
        EXPECT_FALSE(QFile::exists(QString::fromLatin1(absent))) << absent;
}

TEST_F(SkinAssetsTest, GeneratorIsDeterministic)
{
    QString reason;
    // Text in the artwork needs its font, so a missing font ends the test here with a reason
    // instead of a puzzling difference later.
    ASSERT_TRUE(skinArtFontAvailable(&reason)) << qPrintable(reason);
    const QString a = m_dir.filePath("a");
    const QString b = m_dir.filePath("b");
    ASSERT_TRUE(writeSkinArtwork(a, &reason)) << qPrintable(reason);
    ASSERT_TRUE(writeSkinArtwork(b, &reason)) << qPrintable(reason);
    int files = 0;
    for (const RzSkinAsset &asset : kRzSkinAssets) {
        // Skips the leading ":/" of the resource path: ":/images/menuarrow.png" becomes
        // "images/menuarrow.png" below the output folder.
        const QString rel = QString::fromLatin1(asset.path + 2);
        QFile fa(a + "/" + rel);
        QFile fb(b + "/" + rel);
        ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly)) << asset.path;
        EXPECT_EQ(fa.readAll(), fb.readAll()) << asset.path;
        ++files;
    }
    EXPECT_EQ(files, static_cast<int>(std::size(kRzSkinAssets)));
}

TEST_F(SkinAssetsTest, SkinFileHoldsTheTemplatesAndPanels)
{
    QFile file(":/images/orbelline/skin1.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument doc(QStringLiteral("panel"));
    ASSERT_TRUE(doc.setContent(&file, false));
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("xml"));
    const QDomElement panel = doc.documentElement().firstChildElement("RzGuiPanel");
    ASSERT_FALSE(panel.isNull());
    EXPECT_EQ(panel.elementsByTagName("guiObject").count(), 5);
    const QDomNodeList objects = panel.elementsByTagName("object");
    // Must stop on a wrong count, since the loop below indexes four entries. elementsByTagName
    // returns document order, so the order of the panels in the skin is checked too.
    ASSERT_EQ(objects.count(), 4);
    const struct
    {
        const char *name;
        int items;
    } expected[] = {{"bivaneArtistMixer", 8}, {"bivaneArtistHidden", 1}, {"bivaneArtistFx", 15}, {"transport", 2}};
    for (int i = 0; i < 4; ++i) {
        const QDomElement object = objects.at(i).toElement();
        EXPECT_EQ(object.attribute("name"), QLatin1String(expected[i].name));
        EXPECT_EQ(object.elementsByTagName("item").count(), expected[i].items) << expected[i].name;
    }
    // Every image the skin names is compiled in, except the one the hidden panel names.
    const QDomNodeList items = panel.elementsByTagName("item");
    for (int i = 0; i < items.count(); ++i) {
        const QDomElement item = items.at(i).toElement();
        for (const char *attr : {"fileName", "faderBack", "faderHandle", "meter"}) {
            const QString name = item.attribute(QString::fromLatin1(attr));
            // A missing attribute reads as an empty string, so items are checked only for the
            // images they name.
            if (!name.isEmpty() && name != QLatin1String("metalHide.png")) {
                EXPECT_TRUE(QFile::exists(":/images/orbelline/" + name)) << qPrintable(name);
            }
        }
    }
}

} // namespace
