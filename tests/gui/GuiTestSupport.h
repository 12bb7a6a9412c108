#pragma once

#include "gui/RzSkinLook.h"

#include <QColor>
#include <QImage>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

// Per test: an empty pixmap cache, a temporary folder for fixture images and
// the skin's font mapping.
class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QPixmapCache::clear();
        installSkinFontSubstitutions();
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { QPixmapCache::clear(); }

    // Distinct, never white colour of frame k.
    static QColor frameColour(int k, int count)
    {
        return QColor(QColor::fromHsv((k * 359) / qMax(1, count), 255, 200).rgb());
    }

    // A strip of `count` frames of w x h, each filled with frameColour.
    QString strip(const QString &name, int w, int h, int count, bool vertical)
    {
        QImage image(vertical ? w : w * count, vertical ? h * count : h, QImage::Format_RGB32);
        for (int k = 0; k < count; ++k) {
            const QRect r = vertical ? QRect(0, k * h, w, h) : QRect(k * w, 0, w, h);
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    image.setPixel(x, y, frameColour(k, count).rgb());
        }
        return save(name, image);
    }

    // A single solid image.
    QString solid(const QString &name, int w, int h, const QColor &colour)
    {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        return save(name, image);
    }

    QString save(const QString &name, const QImage &image)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // The widget rendered over a known colour.
    static QImage render(QWidget *widget, const QColor &ground = QColor(1, 2, 3))
    {
        QImage image(widget->size(), QImage::Format_ARGB32);
        image.fill(ground);
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    QTemporaryDir m_dir;
};
