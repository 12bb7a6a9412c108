#pragma once

// Compares a picture drawn offscreen with a reference picture made by this
// code. RZ_UPDATE_REFERENCE_IMAGES=1 (see scripts/update-reference-images)
// rewrites the reference instead of comparing.
#include <QDir>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace rztest {

// The largest difference of one colour channel between two pixels.
inline int colourDistance(QRgb a, QRgb b)
{
    return qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

// Expects `actual` to match `referenceDir`/`name`.png: at most 0.5 % of the
// pixels (glyph edges) may differ by more than 16 in a channel. On a mismatch
// `outputDir`/`name`-actual.png and `name`-difference.png are written (white:
// a large difference, red: a small one).
inline void expectMatchesReference(const QImage &actual, const QString &referenceDir, const QString &outputDir,
                                   const QString &name)
{
    const QString reference = referenceDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (qEnvironmentVariableIntValue("RZ_UPDATE_REFERENCE_IMAGES") == 1) {
        QDir().mkpath(referenceDir);
        ASSERT_TRUE(actual.save(reference, "PNG"));
        return;
    }
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << "no reference " << qPrintable(reference)
                                    << " (scripts/update-reference-images makes it)";
    ASSERT_EQ(expected.size(), actual.size());
    QImage difference(actual.size(), QImage::Format_RGB32);
    difference.fill(Qt::black);
    int large = 0;
    int worst = 0;
    for (int py = 0; py < actual.height(); ++py)
        for (int px = 0; px < actual.width(); ++px) {
            const int d = colourDistance(actual.pixel(px, py), expected.pixel(px, py));
            worst = qMax(worst, d);
            if (d > 16) {
                ++large;
                difference.setPixel(px, py, qRgb(255, 255, 255));
            } else if (d > 0) {
                difference.setPixel(px, py, qRgb(d * 8, 0, 0));
            }
        }
    const int allowed = actual.width() * actual.height() / 200; // 0.5 %: glyph edges
    if (large > allowed) {
        actual.save(outputDir + QLatin1Char('/') + name + QStringLiteral("-actual.png"), "PNG");
        difference.save(outputDir + QLatin1Char('/') + name + QStringLiteral("-difference.png"), "PNG");
    }
    EXPECT_LE(large, allowed) << "worst difference " << worst << "; actual and difference images in "
                              << qPrintable(outputDir);
}

} // namespace rztest
