/*
 * Tests the application object and its helpers: progress, the folder lookup, the cipher key, the
 * pending message and the garbage collector. Progress is checked on both sides: RecordingHandler
 * shows which event is made from a fraction, and the application shows what becomes of an event's
 * total, value and text. No test keeps two applications alive at once, since instance() names a
 * single one.
 */
#include "foundation/RzApplication.h"
#include "foundation/RzBlowfish.h"
#include "foundation/RzGarbageCollector.h"
#include "foundation/RzProgressEvent.h"
#include "foundation/RzUtilities.h"

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>

namespace {
// Keeps the last event handed to it.
class RecordingHandler : public RzProgressHandler
{
public:
    // Takes the event over and deletes it, so its fields are copied first. The result is the
    // cancel flag, which progress() hands back to its caller.
    bool handleProgressEvent(RzProgressEvent *event) override
    {
        total = event->total;
        value = event->value;
        text = event->text;
        type = event->type();
        sender = event->sender;
        delete event;
        return isCancelled();
    }
    qint64 total = -1, value = -1;
    QString text;
    QEvent::Type type = QEvent::None;
    RzProgressHandler *sender = nullptr;
};

// The event is made with new and not deleted by the tests, because the handler that receives it
// takes it over.
RzProgressEvent *event(RzProgressHandler *sender, qint64 total, qint64 value, const QString &text = QString())
{
    auto *e = new RzProgressEvent(sender);
    e->total = total;
    e->value = value;
    e->text = text;
    return e;
}
} // namespace

TEST(RzApplicationTest, ProgressTurnsFractionIntoThousandths)
{
    // The thousandths are cut, not rounded: 0.9999 gives 999.9 and so 999, and -0.0005 gives -0.5
    // and so 0. NaN has no integer value and has to come out as 0.
    const struct
    {
        double fraction;
        qint64 value;
    } cases[] = {{0.25, 250}, {0.9999, 999}, {0.0, 0}, {1.0, 1000}, {-0.0005, 0}, {NAN, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fraction);
        RecordingHandler handler;
        // Cancelled beforehand, so that the true returned below shows the flag coming back through
        // the handler.
        handler.setCancelled(true);
        EXPECT_TRUE(handler.progress(QStringLiteral("step"), c.fraction));
        EXPECT_EQ(handler.total, 1000);
        EXPECT_EQ(handler.value, c.value);
        EXPECT_EQ(handler.text, QStringLiteral("step"));
        EXPECT_EQ(handler.type, QEvent::Type(1001));
        EXPECT_EQ(handler.sender, &handler);
    }
}

TEST(RzApplicationTest, ProgressEventsSetValueAndStatus)
{
    RzApplication app;
    QSignalSpy changes(app.progressValue(), &QGuiValue::valueChangedSignal);
    EXPECT_EQ(RzApplication::instance(), &app);
    EXPECT_EQ(app.skinIndex(), 0);
    EXPECT_EQ(app.progressValue()->id(), 0u);
    ASSERT_NE(app.cipher(), nullptr);
    ASSERT_NE(app.garbageCollector(), nullptr);

    // One of four makes the fraction 0.25, and false means that nobody has cancelled.
    EXPECT_FALSE(app.handleProgressEvent(event(&app, 4, 1, QStringLiteral("Copying"))));
    EXPECT_DOUBLE_EQ(app.progressFraction(), 0.25);
    EXPECT_EQ(app.statusText(), QStringLiteral("Copying"));
    EXPECT_EQ(changes.count(), 1);

    // Same fraction, empty text: neither value nor status changes.
    app.handleProgressEvent(event(&app, 1000, 250));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(app.statusText(), QStringLiteral("Copying"));

    // A total of 0 counts as complete.
    app.handleProgressEvent(event(&app, 0, 0, QStringLiteral("Done")));
    EXPECT_DOUBLE_EQ(app.progressFraction(), 1.0);
    EXPECT_EQ(app.statusText(), QStringLiteral("Done"));

    // Takes the whole way through the application: 0.5 becomes 500 of 1000 and is turned back into
    // 0.5.
    EXPECT_FALSE(app.progress(QString(), 0.5));
    EXPECT_DOUBLE_EQ(app.progressFraction(), 0.5);
    app.setCancelled(true);
    EXPECT_TRUE(app.progress(QString(), 0.5));
}

TEST(RzApplicationTest, InstanceIsClearedOnDestruction)
{
    {
        RzApplication app;
        EXPECT_EQ(RzApplication::instance(), &app);
    }
    // The destructor has to reset the pointer, or later callers would be given a destroyed object.
    EXPECT_EQ(RzApplication::instance(), nullptr);
}

TEST(RzApplicationTest, SpecialFolderKnowsProgramFilesOnly)
{
    RzApplication app;
    EXPECT_EQ(app.specialFolder(QStringLiteral("Program Files"), QStringLiteral("x")),
              QStringLiteral("c:/program files"));
    // The kind must match exactly, so other case, a trailing space and an empty kind all give an
    // empty result. The right name as the second argument does not help.
    for (const char *kind : {"", "program files", "Skin", "Program Files "})
        EXPECT_TRUE(app.specialFolder(QString::fromLatin1(kind), QStringLiteral("Program Files")).isEmpty());
}

TEST(RzApplicationTest, CipherKeyComesFromSettings)
{
    const quint32 plainLeft = 0x01020304, plainRight = 0x05060708;
    // Enciphers one fixed block and packs its halves into 64 bits, the left one on top, so two
    // ciphers can be compared by one number. The block is changed in place, so each call starts
    // from fresh copies.
    auto encipher = [&](RzBlowfish *cipher) {
        quint32 l = plainLeft, r = plainRight;
        cipher->encryptBlock(&l, &r);
        return (quint64(l) << 32) | r;
    };
    // The application object names the settings store it reads.
    delete new RzApplication;
    // Has to come after an application object has existed, because a QSettings made without
    // arguments uses the names set at that moment.
    QSettings settings;
    // With no key stored the application uses its default key. The result is kept as the answer
    // expected whenever a stored key is refused.
    settings.remove(QString::fromLatin1(RzApplication::CipherKeySetting));
    quint64 withDefault = 0;
    {
        RzApplication app;
        withDefault = encipher(app.cipher());
    }
    RzBlowfish own("OwnKey42");
    const struct
    {
        // Only the first key is used. The empty one, the one with a space and an exclamation mark,
        // and the one of 58 bytes, two more than the 56 Blowfish takes, all lead to the default.
        const char *key;
        quint64 expected;
    } cases[] = {
        {"OwnKey42", encipher(&own)},
        {"", withDefault},
        {"not letters!", withDefault},
        {"a123456789b123456789c123456789d123456789e123456789f1234567", withDefault}, // 58 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        settings.setValue(QString::fromLatin1(RzApplication::CipherKeySetting), QString::fromLatin1(c.key));
        // Writes the key out before this round's application is made.
        settings.sync();
        RzApplication app;
        EXPECT_EQ(encipher(app.cipher()), c.expected);
    }
    // The store outlives the process, so the last key must not be left for later runs.
    settings.remove(QString::fromLatin1(RzApplication::CipherKeySetting));
}

namespace {
// countBox reports through these two variables, which keep their contents between tests, so a test
// resets the count before it uses it.
int s_boxes = 0;
RzMessageBoxRequest s_lastBox;
// Answers at once in place of a real box, so no window waits for a click.
int countBox(const RzMessageBoxRequest &request)
{
    ++s_boxes;
    s_lastBox = request;
    return QMessageBox::Ok;
}
} // namespace

TEST(RzApplicationTest, PendingMessageIsShownOnceThenCleared)
{
    RzApplication app;
    // The replacement is not tied to app, so the previous function is kept and put back before the
    // test ends.
    const RzMessageBoxFunction previous = setMessageBoxFunction(countBox);
    s_boxes = 0;
    app.showPendingMessage();
    EXPECT_EQ(s_boxes, 0);
    app.setMessage(QStringLiteral("Disk full"));
    app.showPendingMessage();
    app.showPendingMessage();
    setMessageBoxFunction(previous);
    EXPECT_EQ(s_boxes, 1);
    EXPECT_EQ(s_lastBox.title, QStringLiteral("Message"));
    EXPECT_EQ(s_lastBox.text, QStringLiteral("Disk full"));
    EXPECT_EQ(s_lastBox.parent, nullptr);
    EXPECT_TRUE(app.pendingMessage().isEmpty());
}

TEST(RzApplicationTest, GarbageCollectorDeletesEachObjectOnce)
{
    // One object is added twice and a child is added besides its parent. A collector that held
    // plain pointers would delete both of them a second time.
    QPointer<QObject> twice = new QObject;
    QPointer<QObject> parent = new QObject;
    QPointer<QObject> child = new QObject(parent);
    QPointer<QObject> left = new QObject;
    {
        RzGarbageCollector collector;
        collector.add(twice);
        collector.add(parent);
        collector.add(twice);
        collector.add(child); // deleted with its parent first
        collector.add(nullptr);
        // Five calls make four entries: null is dropped, while the repeated object is counted
        // again.
        EXPECT_EQ(collector.count(), 4);
        collector.timerShot();
        EXPECT_EQ(collector.count(), 0);
        EXPECT_TRUE(twice.isNull());
        EXPECT_TRUE(parent.isNull());
        EXPECT_TRUE(child.isNull());

        collector.add(left);
        // No timerShot follows, so the collector's destructor has to delete the object, and only
        // once for its two entries.
        collector.add(left);
    }
    EXPECT_TRUE(left.isNull());
}
