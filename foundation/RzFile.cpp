/*
 * Moves fixed-width integers between memory and an open file, and copies whole files. The typed
 * readers and writers only reject a null pointer and pass their width to readFixed or writeFixed,
 * where the swap flag decides whether the bytes are reversed. The copy ignores that flag: it moves
 * raw chunks, reports each one to the application object and, once its loop has run, reopens the
 * file if it was open before.
 */
#include "foundation/RzFile.h"

#include "foundation/RzApplication.h"
#include "foundation/RzProgressEvent.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
void reverseBytes(unsigned char *bytes, int width)
{
    std::reverse(bytes, bytes + width);
}

void reportProgress(const QString &text, qint64 total, qint64 value)
{
    RzApplication *application = RzApplication::instance();
    if (!application)
        return;
    auto *event = new RzProgressEvent(application);
    event->text = text;
    event->total = total;
    event->value = value;
    application->handleProgressEvent(event);
}
} // namespace

RzFile::RzFile(const QString &fileName, RzObject *parent) : QFile(fileName), RzObject(parent)
{
    setClassName("RzFile");
}

RzFile::~RzFile() = default;

// Bytes land straight in the caller's value and are reversed only after a full read. With swapping
// on, the file bytes 12 34 end up as 34 12 in memory.
bool RzFile::readFixed(void *value, int width)
{
    unsigned char *bytes = static_cast<unsigned char *>(value);
    if (read(reinterpret_cast<char *>(bytes), width) != width)
        return false;
    if (m_swapBytes)
        reverseBytes(bytes, width);
    return true;
}

bool RzFile::writeFixed(const void *value, int width)
{
    // The reversal works on this copy, so the caller's value stays intact. Its size limits width
    // to 8 bytes.
    unsigned char copy[8];
    std::memcpy(copy, value, static_cast<size_t>(width));
    if (m_swapBytes)
        reverseBytes(copy, width);
    return write(reinterpret_cast<const char *>(copy), width) == width;
}

bool RzFile::readInt32(qint32 *value)
{
    return value && readFixed(value, 4);
}

bool RzFile::readUInt16(quint16 *value)
{
    return value && readFixed(value, 2);
}

bool RzFile::readInt16(qint16 *value)
{
    return value && readFixed(value, 2);
}

bool RzFile::readUInt64(quint64 *value)
{
    return value && readFixed(value, 8);
}

bool RzFile::readInt64(qint64 *value)
{
    return value && readFixed(value, 8);
}

qint64 RzFile::readBytes(char *data, qint64 maxLength)
{
    if (!data || maxLength < 0)
        return -1;
    return read(data, maxLength);
}

bool RzFile::writeUInt16(const quint16 *value)
{
    return value && writeFixed(value, 2);
}

bool RzFile::writeInt16(const qint16 *value)
{
    return value && writeFixed(value, 2);
}

bool RzFile::writeUInt64(const quint64 *value)
{
    return value && writeFixed(value, 8);
}

bool RzFile::writeInt64(const qint64 *value)
{
    return value && writeFixed(value, 8);
}

bool RzFile::writeInt32(const qint32 *value)
{
    return value && writeFixed(value, 4);
}

qint64 RzFile::writeBytes(const char *data, qint64 length)
{
    if (!data || length < 0)
        return -1;
    return write(data, length);
}

bool RzFile::copyTo(const QString &destination)
{
    // The mode must be saved before close(), which resets it to NotOpen. Closing also flushes
    // buffered writes, so the copy includes them, and reopening starts at the beginning of the
    // file.
    const OpenMode previousMode = openMode();
    close();
    if (!open(QIODevice::ReadOnly))
        return false;

    // Written beside the destination and renamed over it only on success.
    QSaveFile target(destination);
    if (!target.open(QIODevice::WriteOnly))
        return false;

    const qint64 total = size();
    const QString text = tr("Copying to ") + QFileInfo(destination).baseName();
    std::vector<char> chunk(static_cast<size_t>(CopyChunk));
    qint64 copied = 0;
    qint64 remaining = total;
    bool failed = false;
    while (remaining > 0) {
        // A read may return less than asked, and the loop then goes on with the rest. A file of
        // 150000 bytes normally goes as 65536, 65536 and 18928.
        const qint64 wanted = std::min(remaining, CopyChunk);
        const qint64 got = read(chunk.data(), wanted);
        if (got <= 0) {
            failed = true;
            break;
        }
        const qint64 written = target.write(chunk.data(), got);
        if (written != got) {
            failed = true;
            break;
        }
        copied += got;
        remaining -= got;
        reportProgress(text, total, copied);
    }
    // A source that grew while copying would leave a partial copy behind.
    if (!failed && !atEnd())
        failed = true;

    if (failed)
        target.cancelWriting();
    // After cancelWriting() this discards the temporary file and returns false, so the old
    // destination survives.
    const bool committed = target.commit();
    if (!failed && !committed)
        failed = true;

    close();
    if (previousMode != QIODevice::NotOpen) {
        // Opening for writing alone would empty the file just copied: it
        // opens again without truncation, writing on after its content.
        OpenMode mode = previousMode & ~QIODevice::Truncate;
        if ((mode & QIODevice::ReadWrite) == QIODevice::WriteOnly)
            mode |= QIODevice::Append;
        open(mode);
    }

    // The closing report gives the full total even after a failure; for an empty file it is the
    // only report.
    reportProgress(text + (failed ? tr(" error!") : tr(" ready.")), total, total);
    return !failed;
}
