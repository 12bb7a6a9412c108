/*
 * Tests a value's number, text, enabled and edit state and how they travel, from a leader down to
 * its followers and from a value to the owner it is attached to. RecordingValue notes the calls
 * that reach a follower, and Owner notes the notices that reach an owner. Signals are counted
 * apart from those calls, because the two follow different rules: an unchanged number emits
 * nothing but is still passed on. A change made on another thread reaches the owner only once this
 * thread processes its events.
 */
#include "foundation/QGuiValue.h"
#include "foundation/RzNode.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records every setValue that reaches it, changed or not.
class RecordingValue : public QGuiValue
{
public:
    explicit RecordingValue(quint64 id = 0) : QGuiValue(id) {}
    void setValue(double v) override
    {
        received.append(v);
        QGuiValue::setValue(v);
    }
    QList<double> received;
};

// An owner that notes which values reached it and on which thread.
class Owner : public RzNode
{
public:
    Owner() : RzNode(QStringLiteral("Owner")) {}
    // Reads the value during the call, so the value must still be alive when a queued notice is
    // delivered.
    void valueChanged(QGuiValue *value) override
    {
        ids.append(value->id());
        numbers.append(value->value());
        threads.append(QThread::currentThread());
    }
    QList<quint64> ids;
    QList<double> numbers;
    QList<QThread *> threads;
};

// NaN is unequal even to itself, so a plain comparison would fail the NaN cases. Two NaNs count as
// the same number here.
bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Processes this thread's events until cond holds or the time is up. The condition is asked once
// more at the end, so one that came true in the last pass still counts.
template <class Cond> bool waitFor(Cond cond, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!cond() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return cond();
}

} // namespace

TEST(QGuiValue, SetValueSignalsOnlyChangesButAlwaysPassesOn)
{
    struct Case
    {
        const char *what;
        double initial;
        bool locked;
        double set;
        int emitted;
        double stored;
        // Follows the lock, not the signal: setting 0.5 over 0.5 emits nothing and still calls the
        // follower, while a locked leader does neither.
        bool followerCalled;
    };
    // NaN over NaN counts as a change, since a comparison of the two numbers never finds them
    // equal.
    const Case cases[] = {
        {"same number", 0.5, false, 0.5, 0, 0.5, true},
        {"new number", 0.5, false, 0.7, 1, 0.7, true},
        {"NaN over NaN", kNaN, false, kNaN, 1, kNaN, true},
        {"number over NaN", kNaN, false, 0.2, 1, 0.2, true},
        {"unclamped", 0.0, false, 1.7, 1, 1.7, true},
        {"locked", 0.5, true, 0.7, 0, 0.5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QGuiValue leader(1);
        leader.setValue(c.initial);
        RecordingValue follower(2);
        follower.addLeader(&leader);
        ASSERT_EQ(follower.received.size(), 1); // a new follower takes the leader's number
        // Forgets the call made by the linking, so that only the leader's next setValue is
        // counted.
        follower.received.clear();
        // The lock comes after the initial number is stored, because a locked value would not take
        // it.
        leader.setLocked(c.locked);

        QSignalSpy spy(&leader, &QGuiValue::valueChangedSignal);
        leader.setValue(c.set);
        EXPECT_EQ(spy.count(), c.emitted);
        if (c.emitted > 0) {
            EXPECT_EQ(spy.at(0).at(0).value<QGuiValue *>(), &leader);
        }
        EXPECT_TRUE(sameNumber(leader.value(), c.stored));
        if (c.followerCalled) {
            ASSERT_EQ(follower.received.size(), 1);
            EXPECT_TRUE(sameNumber(follower.received.first(), c.set));
        } else {
            EXPECT_TRUE(follower.received.isEmpty());
        }
    }
}

TEST(QGuiValue, NumberHelpers)
{
    QGuiValue v(0);
    struct Case
    {
        double set;
        double clamped;
        // Only an exact 0.0 toggles to 1.0. The stored number decides, not the clamped one: -0.2
        // clamps to 0.0 but still toggles to 0.0.
        double afterToggle;
    };
    for (const Case &c : {Case{1.7, 1.0, 0.0}, Case{-0.2, 0.0, 0.0}, Case{0.0, 0.0, 1.0}, Case{0.3, 0.3, 0.0},
                          Case{1.0, 1.0, 0.0}}) {
        v.setValue(c.set);
        EXPECT_EQ(v.value(), c.set);
        EXPECT_EQ(v.clampedValue(), c.clamped);
        v.toggle();
        EXPECT_EQ(v.value(), c.afterToggle) << c.set;
    }
    v.setValueFromString(QStringLiteral("0.25"));
    EXPECT_EQ(v.value(), 0.25);
    // Text that is no number gives 0.0 and does not leave the earlier 0.25 in place.
    v.setValueFromString(QStringLiteral("abc"));
    EXPECT_EQ(v.value(), 0.0);

    // From here setValue(0.0) would be silent for two reasons: the value is locked and it already
    // holds 0.0.
    v.setLocked(true);
    QSignalSpy spy(&v, &QGuiValue::valueChangedSignal);
    v.forceValue(0.0); // ignores the lock and the change test
    EXPECT_EQ(spy.count(), 1);
}

TEST(QGuiValue, TextEnabledAndEditsPassDownButNotUp)
{
    QGuiValue leader(1), follower(2);
    follower.addLeader(&leader);
    QSignalSpy text(&leader, &QGuiValue::textChangedSignal);
    QSignalSpy followerText(&follower, &QGuiValue::textChangedSignal);
    leader.setText(QStringLiteral("-3 dB"));
    EXPECT_EQ(follower.text(), QStringLiteral("-3 dB"));
    follower.setText(QStringLiteral("mine"));
    leader.setText(QStringLiteral("-3 dB")); // unchanged: nothing, followers keep theirs
    EXPECT_EQ(text.count(), 1);
    // One signal came from the leader's first text and one from the follower's own. The leader's
    // repeated text added none.
    EXPECT_EQ(followerText.count(), 2);
    EXPECT_EQ(follower.text(), QStringLiteral("mine"));

    QSignalSpy enabled(&follower, &QGuiValue::valueChangedEnabled);
    leader.setEnabled(true); // unchanged, still announced and passed on
    EXPECT_EQ(enabled.count(), 1);

    QSignalSpy start(&follower, &QGuiValue::startEditSignal);
    leader.startEdit();
    EXPECT_TRUE(follower.isEditing());
    leader.endEdit();
    EXPECT_FALSE(follower.isEditing());
    // Counted after endEdit, so it also shows that ending an edit announces no second start.
    EXPECT_EQ(start.count(), 1);

    // Unlike the enabled and edit states, the lock is not handed to followers.
    leader.setLocked(true);
    EXPECT_FALSE(follower.isLocked());
    // Unlocked again to give the last check its meaning, since a locked leader would keep 0.0
    // whatever the follower did.
    leader.setLocked(false);
    follower.setValue(0.9);
    EXPECT_EQ(leader.value(), 0.0);
}

TEST(QGuiValue, LinksAreUndoneWhenEitherSideIsDestroyed)
{
    QGuiValue leader(1);
    leader.setValue(0.6);
    auto *follower = new QGuiValue(2);
    follower->addLeader(&leader);
    EXPECT_EQ(follower->value(), 0.6);
    EXPECT_EQ(leader.followers(), QList<QGuiValue *>({follower}));
    delete follower;
    EXPECT_TRUE(leader.followers().isEmpty());
    leader.setValue(0.1); // no stale follower reached

    auto *dying = new QGuiValue(3);
    QGuiValue a(4), b(5);
    // One link is made from the follower's side and the next from the leader's, so the destructor
    // has to undo both kinds. An entry left in either list would point to a destroyed value.
    a.addLeader(dying);
    dying->addFollower(&b); // the leader's side alone still links both ways
    EXPECT_EQ(b.leaders(), QList<QGuiValue *>({dying}));
    delete dying;
    EXPECT_TRUE(a.leaders().isEmpty());
    EXPECT_TRUE(b.leaders().isEmpty());

    QGuiValue c(6);
    c.addLeader(&leader);
    // Removing the link from the follower's side has to clear the entries on both sides.
    c.removeLeader(&leader);
    EXPECT_TRUE(leader.followers().isEmpty());
    EXPECT_TRUE(c.leaders().isEmpty());
}

TEST(QGuiValue, LinksThatWouldCloseACycleAreRefused)
{
    QGuiValue a(1), b(2), c(3);
    // A value linked to itself is the shortest cycle, and it is tried from both ends.
    a.addLeader(&a);
    a.addFollower(&a);
    EXPECT_TRUE(a.followers().isEmpty());
    EXPECT_TRUE(a.leaders().isEmpty());

    b.addLeader(&a); // a -> b
    c.addLeader(&b); // b -> c
    // This call and the next ask for the same link, c to a, from its two ends. The third asks for
    // b to a, which would close a shorter ring.
    a.addLeader(&c); // c -> a would close the ring
    c.addFollower(&a);
    b.addFollower(&a);
    EXPECT_TRUE(a.leaders().isEmpty());
    EXPECT_TRUE(c.followers().isEmpty());
    EXPECT_EQ(b.followers(), QList<QGuiValue *>({&c}));

    // In a ring this would go round without end, because a value passes its number on even when
    // nothing changed.
    a.setValue(0.4); // terminates, reaches the whole chain
    EXPECT_EQ(c.value(), 0.4);
}

TEST(QGuiValue, OwnerHearsAWorkerThreadsChangeQueuedOnItsOwnThread)
{
    Owner owner;
    QGuiValue value(7);
    // The id given to attach replaces the 7 from the constructor, and it is the one the owner sees
    // later.
    value.attach(&owner, 9);
    EXPECT_EQ(value.id(), 9u);

    std::thread worker([&value] { value.setValue(0.25); });
    // After the join the change has been made, so an empty list below means that the notice is
    // queued, not that the worker is late.
    worker.join();
    EXPECT_TRUE(owner.ids.isEmpty()); // queued, not called on the worker
    ASSERT_TRUE(waitFor([&] { return !owner.ids.isEmpty(); }));
    EXPECT_EQ(owner.ids, QList<quint64>({9}));
    EXPECT_EQ(owner.numbers, QList<double>({0.25}));
    EXPECT_EQ(owner.threads.first(), QThread::currentThread());
}

TEST(QGuiValue, AQueuedNoticeOfADestroyedValueNeverReachesTheOwner)
{
    Owner owner;
    auto *value = new QGuiValue(7);
    value->attach(&owner, 9);
    std::thread([value] { value->setValue(0.25); }).join();
    // The notice is already queued at this point. If it were still delivered, the owner would read
    // the id and number of a destroyed value.
    delete value;
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.ids.isEmpty());
}

TEST(QGuiValue, NewValueDefaults)
{
    QGuiValue v(42);
    EXPECT_EQ(v.className(), QByteArray("QGuiValue"));
    EXPECT_EQ(v.id(), 42u);
    EXPECT_TRUE(v.isEnabled());
    EXPECT_TRUE(v.isPersistent());
    EXPECT_FALSE(v.isLocked());
    EXPECT_FALSE(v.isEditing());
    // An assertion that ends the test, because the lines below go through this pointer.
    ASSERT_NE(v.documents(), nullptr);
    QDomDocument drag;
    drag.setContent(QStringLiteral("<drag/>"));
    v.documents()->setDragDocument(drag);
    EXPECT_EQ(v.documents()->dragDocument().documentElement().tagName(), QStringLiteral("drag"));
    EXPECT_TRUE(v.documents()->dropDocument().isNull());
}
