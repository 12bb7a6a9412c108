#pragma once

#include "foundation/RzObject.h"

#include <QFile>

// A file that is also an RzObject: fixed-width readers and writers that can
// reverse the byte order, and a chunked copy that reports its progress to the
// application object.
class RzFile : public QFile, public RzObject
{
    Q_OBJECT
public:
    RzFile(const QString &fileName, RzObject *parent = nullptr);
    ~RzFile() override;

    // When set, every fixed-width value is byte-reversed between file and memory.
    void setSwapBytes(bool swap) { m_swapBytes = swap; }
    bool swapBytes() const { return m_swapBytes; }

    // Readers fill the value and answer true when the whole width was read;
    // after a short read the bytes stay as they came.
    virtual bool readInt32(qint32 *value);
    virtual bool readUInt16(quint16 *value);
    virtual bool readInt16(qint16 *value);
    virtual bool readUInt64(quint64 *value);
    virtual bool readInt64(qint64 *value);
    // What QIODevice::read answers, -1 on error.
    virtual qint64 readBytes(char *data, qint64 maxLength);
    // Writers never change the caller's value; true when the whole width was written.
    virtual bool writeUInt16(const quint16 *value);
    virtual bool writeInt16(const qint16 *value);
    virtual bool writeUInt64(const quint64 *value);
    virtual bool writeInt64(const qint64 *value);
    virtual bool writeInt32(const qint32 *value);
    // What QIODevice::write answers, -1 on error.
    virtual qint64 writeBytes(const char *data, qint64 length);

    // Copies the whole file to the destination in chunks of 64 KiB. The
    // destination is replaced only when the copy succeeds. When the file was
    // open before, it is open again afterwards in the same mode (a file open
    // for writing only continues at its end rather than being emptied).
    bool copyTo(const QString &destination);

    static constexpr qint64 CopyChunk = 65536;

private:
    bool readFixed(void *value, int width);
    bool writeFixed(const void *value, int width);

    bool m_swapBytes = false;
};
