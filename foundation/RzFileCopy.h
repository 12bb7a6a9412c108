#pragma once

#include <QObject>

// Copies one file to another in chunks under a progress dialog.
class RzFileCopy : public QObject
{
    Q_OBJECT
public:
    RzFileCopy();

    // The destination is replaced only when the whole source was copied; a
    // cancelled or failed copy leaves it as it was. An empty source gives an
    // empty destination.
    bool copy(const QString &source, const QString &destination, bool cancellable);

    static constexpr qint64 Chunk = 102400;
};
