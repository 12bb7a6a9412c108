/*
 * Copies a file chunk by chunk through a QSaveFile while a progress dialog counts the whole chunks
 * done. A cancel, a short read or a short write ends the copy with false.
 */
#include "foundation/RzFileCopy.h"

#include <QFile>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>
#include <limits>
#include <vector>

RzFileCopy::RzFileCopy() : QObject(nullptr) {}

bool RzFileCopy::copy(const QString &source, const QString &destination, bool cancellable)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = in.size();
    if (size < 0)
        return false;

    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return false;

    const QString label = tr("Copying %1 to %2").arg(source, destination);
    const QString cancelText = cancellable ? tr("Cancel") : QString();
    // Counts whole chunks only, capped to what an int holds: 250000 bytes give 2 steps, though the
    // loop runs three times, the last for 45200 bytes.
    const int steps = static_cast<int>(std::min<qint64>(size / Chunk, std::numeric_limits<int>::max()));
    QProgressDialog dialog(label, cancelText, 0, steps, nullptr, Qt::WindowFlags());
    dialog.show();

    std::vector<char> buffer(static_cast<size_t>(Chunk));
    qint64 copied = 0;
    while (copied < size) {
        if (cancellable && dialog.wasCanceled()) {
            // Once writing is cancelled, commit() drops the temporary file instead of renaming it
            // over the destination.
            out.cancelWriting();
            out.commit();
            return false;
        }
        const qint64 chunk = std::min(Chunk, size - copied);
        if (in.read(buffer.data(), chunk) != chunk || out.write(buffer.data(), chunk) != chunk) {
            out.cancelWriting();
            out.commit();
            return false;
        }
        copied += chunk;
        dialog.setValue(static_cast<int>(std::min<qint64>(copied / Chunk, steps)));
    }
    return out.commit();
}
