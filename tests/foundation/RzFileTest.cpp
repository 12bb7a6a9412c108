/*
 * Checks a file class that reads and writes fixed-width integers with optional byte swapping and
 * copies itself, and a separate file copier. Each test works in its own temporary folder, writes
 * known bytes, runs the operation and compares the raw file contents, read back through a plain
 * QFile. Progress is observed by an application object that stores the events sent while a copy
 * runs.
 */
#include "foundation/RzFile.h"
#include "foundation/RzApplication.h"
#include "foundation/RzFileCopy.h"
#include "foundation/RzProgressEvent.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace {
// The marker text keeps a file that can't be opened apart from an empty one, which matters because
// several cases expect an empty result.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed ASSERT leaves only this helper, not the test that called it.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}

// The first term alone would repeat every 256 bytes; the second shifts it slowly, so that
// displaced or repeated blocks show. Byte 0 is 0, byte 256 is 1 and byte 65536 is 5 (261 modulo
// 256).
QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 251);
    return data;
}

// Records the progress events that reach the application.
class RecordingApplication : public RzApplication
{
public:
    // The handler owns the event it receives, so the fields are copied out before the delete.
    bool handleProgressEvent(RzProgressEvent *event) override
    {
        events.append({event->text, event->total, event->value});
        delete event;
        return false;
    }
    struct Seen
    {
        QString text;
        qint64 total, value;
    };
    QList<Seen> events;
};

struct FileFixture : ::testing::Test
{
    // Created anew for each test and removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};
} // namespace

using RzFileTest = FileFixture;

TEST_F(RzFileTest, FixedWidthValuesWithAndWithoutSwapping)
{
    // The five values laid end to end, most significant byte first: 2 + 2 + 4 + 8 + 8 = 24 bytes.
    const QByteArray bigEndian = QByteArray::fromHex("0102"
                                                     "0304"
                                                     "05060708"
                                                     "1112131415161718"
                                                     "2122232425262728");
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap);
        const QString name = path(swap ? "swapped" : "plain");
        {
            // The writer lives in an inner scope, so it is destroyed before the file is read back.
            RzFile file(name);
            file.setSwapBytes(swap);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            quint16 u16 = 0x0102;
            qint16 s16 = 0x0304;
            qint32 s32 = 0x05060708;
            quint64 u64 = 0x1112131415161718ull;
            qint64 s64 = 0x2122232425262728ll;
            EXPECT_TRUE(file.writeUInt16(&u16));
            EXPECT_TRUE(file.writeInt16(&s16));
            EXPECT_TRUE(file.writeInt32(&s32));
            EXPECT_TRUE(file.writeUInt64(&u64));
            EXPECT_TRUE(file.writeInt64(&s64));
            EXPECT_EQ(u16, 0x0102); // the caller's value is left alone
            EXPECT_EQ(s64, 0x2122232425262728ll);
        }
        const QByteArray stored = readAll(name);
        QByteArray littleEndian;
        // Each pair is offset and length of one value. Bytes are reversed within a value while the
        // values keep their order: 05060708 at offset 4 becomes 08070605.
        for (const auto &span : {std::make_pair(0, 2), {2, 2}, {4, 4}, {8, 8}, {16, 8}}) {
            QByteArray part = bigEndian.mid(span.first, span.second);
            std::reverse(part.begin(), part.end());
            littleEndian += part;
        }
        EXPECT_EQ(stored, swap ? bigEndian : littleEndian);

        // The reader needs the same swap setting as the writer; the values then come back equal in
        // both layouts.
        RzFile file(name);
        file.setSwapBytes(swap);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        quint16 u16 = 0;
        qint16 s16 = 0;
        qint32 s32 = 0;
        quint64 u64 = 0;
        qint64 s64 = 0;
        EXPECT_TRUE(file.readUInt16(&u16));
        EXPECT_TRUE(file.readInt16(&s16));
        EXPECT_TRUE(file.readInt32(&s32));
        EXPECT_TRUE(file.readUInt64(&u64));
        EXPECT_TRUE(file.readInt64(&s64));
        EXPECT_EQ(u16, 0x0102);
        EXPECT_EQ(s16, 0x0304);
        EXPECT_EQ(s32, 0x05060708);
        EXPECT_EQ(u64, 0x1112131415161718ull);
        EXPECT_EQ(s64, 0x2122232425262728ll);
    }
}

TEST_F(RzFileTest, ShortReadsFail)
{
    writeFile(path("short"), QByteArray("abc"));
    RzFile file(path("short"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qint32 value = 0;
    // Three bytes are there but four are wanted: the call fails, yet it has used up the three
    // bytes. The reads below therefore start at the end of the file and find nothing.
    EXPECT_FALSE(file.readInt32(&value));
    EXPECT_EQ(std::memcmp(&value, "abc", 3), 0); // what was read stays
    qint16 small = 0;
    EXPECT_FALSE(file.readInt16(&small));
    char bytes[4];
    EXPECT_EQ(file.readBytes(bytes, sizeof bytes), 0);
    // A negative length gives -1, distinct from the 0 reported at the end of the file.
    EXPECT_EQ(file.readBytes(bytes, -1), -1);
    EXPECT_EQ(file.className(), QByteArray("RzFile"));
}

TEST_F(RzFileTest, CopyToReportsEveryChunk)
{
    const struct
    {
        int size;
        // 65537 bytes give one event at 65536, one for the last byte and a closing one that
        // repeats the total. An empty file gives only the closing event.
        QList<qint64> values; // value of each event; total is always the size
    } cases[] = {{0, {0}}, {65537, {65536, 65537, 65537}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // A new application for each case starts with an empty event list.
        RecordingApplication app;
        const QByteArray data = pattern(c.size);
        writeFile(path("source.dat"), data);
        RzFile file(path("source.dat"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The copy has to hold the whole file even when the read position is not at the start.
        ASSERT_TRUE(file.seek(5 < c.size ? 5 : 0));
        EXPECT_TRUE(file.copyTo(path("copy.take.dat")));
        EXPECT_EQ(readAll(path("copy.take.dat")), data);
        EXPECT_EQ(file.openMode(), QIODevice::ReadWrite); // open again as before

        ASSERT_EQ(app.events.size(), c.values.size());
        for (int i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(app.events[i].total, c.size);
            EXPECT_EQ(app.events[i].value, c.values[i]);
        }
        EXPECT_EQ(app.events.first().text.left(15), QStringLiteral("Copying to copy"));
        // The text names the destination only up to its first dot: copy.take.dat appears as
        // "copy".
        EXPECT_EQ(app.events.last().text, QStringLiteral("Copying to copy ready."));
    }
}

TEST_F(RzFileTest, CopyToKeepsTheSourceOfAFileOpenForWriting)
{
    const QByteArray data = pattern(100);
    RzFile file(path("written"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
    // The source is still open for writing here, so the 100 bytes just written must reach the
    // copy, and reopening must not truncate them.
    EXPECT_TRUE(file.copyTo(path("written.copy")));
    EXPECT_EQ(readAll(path("written.copy")), data);
    EXPECT_TRUE(file.isWritable());
    EXPECT_EQ(file.write("!", 1), 1); // writing goes on after what was there
    file.close();
    EXPECT_EQ(readAll(path("written")), data + "!");
}

TEST_F(RzFileTest, FailedCopiesKeepTheOldDestination)
{
    writeFile(path("old"), QByteArray("old contents"));
    RecordingApplication app;

    RzFile missing(path("missing"));
    // The source does not exist, and the destination must not be emptied before that is noticed.
    EXPECT_FALSE(missing.copyTo(path("old")));
    EXPECT_FALSE(RzFileCopy().copy(path("missing"), path("old"), false));
    EXPECT_EQ(readAll(path("old")), QByteArray("old contents"));

    // A destination that cannot be written: a folder of that name.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    writeFile(path("source"), pattern(10));
    RzFile source(path("source"));
    EXPECT_FALSE(source.copyTo(path("folder")));
    EXPECT_FALSE(RzFileCopy().copy(path("source"), path("folder"), true));
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
}

TEST_F(RzFileTest, FileCopyCopiesWholeFiles)
{
    // Sizes at and just past 102400, and 250000 = 2 * 102400 + 45200, so full blocks of that size
    // are tried with and without a remainder.
    for (int size : {0, 102400, 102401, 250000}) {
        SCOPED_TRACE(size);
        const QByteArray data = pattern(size);
        writeFile(path("in"), data);
        // The destination already has contents; with the empty source, bytes left over from it
        // would show in the comparison.
        writeFile(path("out"), QByteArray("previous, longer contents than the empty source"));
        EXPECT_TRUE(RzFileCopy().copy(path("in"), path("out"), true));
        EXPECT_EQ(readAll(path("out")), data);
    }
}
