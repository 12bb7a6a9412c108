// Draws the skin's images into a folder: skingen <resources folder>.
// The images under resources/images are made by this program.
#include "resources/artwork/RzSkinArtwork.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    QString reason;
    if (!writeSkinArtwork(QString::fromLocal8Bit(argv[1]), &reason)) {
        std::fprintf(stderr, "skingen: %s\n", qPrintable(reason));
        return 1;
    }
    return 0;
}
