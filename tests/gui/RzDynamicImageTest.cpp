/*
 * Checks what an image view paints from a frame provider, from a still image, or from neither. A
 * fake provider supplies or withholds a picture, and grabbing the view runs its painting at once,
 * which also notes the time of the last picture. The still image comes into play when pictures
 * stop: timer ticks compare that time with a fake clock and ask for a repaint. The last test
 * covers the link between view and provider, including a notification from another thread and the
 * destruction of either side first.
 */
#include "../common/FakeClock.h"
#include "gui/RzDynamicImage.h"
#include "media/RzFrameProvider.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

class PictureProvider : public RzFrameProvider
{
public:
    QImage picture;
    bool has = true;
    // Hands out a pointer to the member, so the provider stays the owner. Clearing has simulates a
    // lost signal while the picture itself is kept.
    QImage *currentFrame() override { return has && !picture.isNull() ? &picture : nullptr; }
    void announce() { notifyFrame(nullptr); }
    ~PictureProvider() override = default;
};

// Four quadrants of distinct colours, so scaling and placement show.
QImage quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    QPainter p(&image);
    // The right and lower parts take the remainder of the division, so odd sizes are covered
    // completely: a width of 481 splits into 240 and 241 columns. A new QImage is uninitialised,
    // so a gap would show random pixels.
    p.fillRect(0, 0, w / 2, h / 2, QColor(255, 0, 0));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(0, 255, 0));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(0, 0, 255));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(255, 255, 0));
    return image;
}

QImage grabView(RzDynamicImage &view)
{
    // Grabbing paints the widget without showing it on a screen. The common RGB32 format lets
    // callers compare pixels whatever format the pixmap had.
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(RzDynamicImage, PictureGeometry)
{
    const QColor bar(0x10, 0x18, 0x20);
    struct Probe
    {
        int x, y;
        QRgb colour;
    };
    // The probes sit on both sides of each expected edge. For 640 x 360 in 640 x 480, (480 - 360)
    // / 2 = 60, so the picture fills rows 60 to 419. For width 481, (640 - 481) / 2 is 79 after
    // truncation, so it fills columns 79 to 559 and the right bar is one column wider than the
    // left. The bar colour differs from black and from the four quadrants, so a hit cannot be
    // mistaken.
    struct
    {
        const char *what;
        QSize view, picture;
        std::vector<Probe> probes;
    } const table[] = {
        {"same size: unscaled",
         {640, 480},
         {640, 480},
         {{0, 0, qRgb(255, 0, 0)}, {639, 0, qRgb(0, 255, 0)}, {0, 479, qRgb(0, 0, 255)}, {639, 479, qRgb(255, 255, 0)}}},
        {"same aspect ratio: fills the view",
         {160, 120},
         {320, 240},
         {{0, 0, qRgb(255, 0, 0)}, {159, 0, qRgb(0, 255, 0)}, {0, 119, qRgb(0, 0, 255)}, {159, 119, qRgb(255, 255, 0)}}},
        {"wide picture: 60-row bars above and below",
         {640, 480},
         {640, 360},
         {{5, 59, bar.rgb()}, {5, 60, qRgb(255, 0, 0)}, {639, 419, qRgb(255, 255, 0)}, {639, 420, bar.rgb()}, {0, 479, bar.rgb()}}},
        {"481 x 480: kept size, dx 79",
         {640, 480},
         {481, 480},
         {{78, 10, bar.rgb()}, {79, 10, qRgb(255, 0, 0)}, {559, 470, qRgb(255, 255, 0)}, {560, 470, bar.rgb()}, {0, 0, bar.rgb()}}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        PictureProvider provider;
        provider.picture = quadrants(row.picture.width(), row.picture.height());
        RzDynamicImage view(nullptr, &provider);
        view.barColor = bar;
        view.resize(row.view);
        const QImage shot = grabView(view);
        ASSERT_EQ(shot.size(), row.view);
        for (const Probe &p : row.probes)
            EXPECT_EQ(shot.pixel(p.x, p.y) & 0xffffff, p.colour & 0xffffff) << p.x << "," << p.y;
    }
}

TEST(RzDynamicImage, BlackWithoutPictureOrStillImage)
{
    PictureProvider provider;
    provider.has = false;
    RzDynamicImage view(nullptr, &provider);
    view.barColor = Qt::red; // black fills never use the bar colour
    view.resize(64, 48);
    const QImage shot = grabView(view);
    EXPECT_EQ(shot.pixel(0, 0) & 0xffffff, 0u);
    EXPECT_EQ(shot.pixel(63, 47) & 0xffffff, 0u);

    // Neither a provider nor a still image: painting must cope with having no source at all.
    RzDynamicImage orphan(nullptr, nullptr);
    orphan.resize(8, 8);
    EXPECT_EQ(grabView(orphan).pixel(4, 4) & 0xffffff, 0u);
}

TEST(RzDynamicImage, StillImageCaptionSizeFollowsTheImageHeight)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int height : {480, 30}) {
        SCOPED_TRACE(height);
        QImage grey(200, height, QImage::Format_RGB32);
        grey.fill(QColor(128, 128, 128));
        const QString file = dir.filePath(QString("still%1.png").arg(height));
        ASSERT_TRUE(grey.save(file));

        RzDynamicImage view(nullptr, nullptr);
        view.setStillImage(file, "No Signal");
        ASSERT_NE(view.stillImage(), nullptr);
        EXPECT_GT(view.timerId(), 0);

        // A white shadow one pixel right and down, the black caption centred
        // in the image less its last row and column.
        auto drawn = [&](int pixelSize) {
            // Starting from the saved file gives the same pixels and format as a freshly loaded
            // still image, which matters because QImage comparison is exact.
            QImage expected(file);
            QPainter painter(&expected);
            QFont font = painter.font();
            font.setPixelSize(pixelSize);
            painter.setFont(font);
            // Leaving out the last row and column gives the shadow, shifted by one pixel, room
            // inside the image.
            const QRect text(0, 0, 199, height - 1);
            painter.setPen(Qt::white);
            painter.drawText(text.translated(1, 1), Qt::AlignCenter, "No Signal");
            painter.setPen(Qt::black);
            painter.drawText(text, Qt::AlignCenter, "No Signal");
            return expected;
        };
        const int wanted = height == 480 ? 20 : 14;
        const int other = height == 480 ? 14 : 20;
        // The second comparison shows that the first can fail: if both font sizes drew the same
        // picture, a match would prove nothing about the size chosen.
        EXPECT_EQ(*view.stillImage(), drawn(wanted));
        EXPECT_NE(*view.stillImage(), drawn(other));
    }
}

TEST(RzDynamicImage, UnloadableStillImageStaysEmptyAndShowsNothingNew)
{
    PictureProvider provider;
    provider.has = false;
    RzDynamicImage view(nullptr, &provider);
    view.setStillImage("/nonexistent/still.png", "No Signal");
    // A failed load leaves a null image behind a valid pointer, whereas a null pointer means that
    // no still image is set. Code using stillImage() has to test both.
    ASSERT_NE(view.stillImage(), nullptr);
    EXPECT_TRUE(view.stillImage()->isNull());
    EXPECT_GT(view.timerId(), 0);
    view.resize(32, 24);
    grabView(view); // paints nothing, and does not crash
}

TEST(RzDynamicImage, FallbackRepaintAfter2000MsWithoutPictures)
{
    // Declared first, so the clock outlives the view that is timed by it.
    FakeClock clock;
    QTemporaryDir dir;
    QImage still(64, 48, QImage::Format_RGB32);
    still.fill(Qt::darkCyan);
    const QString file = dir.filePath("still.png");
    ASSERT_TRUE(still.save(file));

    PictureProvider provider;
    provider.picture = quadrants(64, 48);
    RzDynamicImage view(nullptr, &provider);
    view.resize(64, 48);
    view.setStillImage(file, QString());
    QSignalSpy requests(&view, &RzDynamicImage::updateRequest);

    grabView(view); // a picture: the time is noted
    EXPECT_EQ(view.lastPictureTime(), clock.now());
    provider.has = false;

    // Ticks are delivered by hand, so the test needs no real waiting. The event takes its id from
    // the view and must therefore be made after setStillImage has started the timer.
    QTimerEvent tick(view.timerId());
    clock.advance(2000);
    view.timerEvent(&tick);
    // The limit is exclusive: at exactly 2000 ms nothing happens, at 2001 ms one repaint is
    // requested. The later tick at 2501 ms adds none, so an absence of pictures causes one request
    // and not one for each tick.
    EXPECT_EQ(requests.count(), 0);
    clock.advance(1);
    view.timerEvent(&tick);
    EXPECT_EQ(requests.count(), 1);
    clock.advance(500);
    view.timerEvent(&tick);
    EXPECT_EQ(requests.count(), 1);

    // The repaint shows the still image.
    EXPECT_EQ(grabView(view).pixel(10, 10), QColor(Qt::darkCyan).rgb());

    // An empty name stops the timer; without a picture the view turns black.
    view.setStillImage(QString(), QString());
    EXPECT_EQ(view.timerId(), -1);
    EXPECT_EQ(view.stillImage(), nullptr);
    EXPECT_EQ(grabView(view).pixel(10, 10) & 0xffffff, 0u);
}

TEST(RzDynamicImage, NotificationsPostARepaintAndProvidersComeAndGo)
{
    auto provider = std::make_unique<PictureProvider>();
    RzDynamicImage view(nullptr, provider.get());
    EXPECT_EQ(provider->receiverCount(), 1);
    QSignalSpy requests(&view, &RzDynamicImage::updateRequest);
    std::thread other([&] { provider->announce(); });
    other.join();
    // QSignalSpy records in the emitting thread, so no event loop has to run before counting. The
    // join makes sure the other thread has finished with the list.
    EXPECT_EQ(requests.count(), 1);

    provider.reset(); // tells the view
    EXPECT_EQ(view.provider(), nullptr);

    PictureProvider second;
    {
        // The opposite order of destruction: the view goes first and must take itself off the
        // provider's list, or the provider would later notify a dead object.
        RzDynamicImage leaving(nullptr, &second);
        EXPECT_EQ(second.receiverCount(), 1);
    }
    EXPECT_EQ(second.receiverCount(), 0);
}
