/*
 * Tests that a change of name or activation reaches the listeners in the order in which they
 * joined, and that setting the same state again reaches nobody. The recorders of a test write into
 * one shared log, so the order across listeners can be read from it.
 */
#include "foundation/RzApplicationBase.h"
#include "foundation/IRzApplicationListener.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

struct Recorder : IRzApplicationListener
{
    Recorder(const char *name, QStringList *log) : name(name), log(log) {}
    void applicationNameChanged() override { *log << QStringLiteral("%1 name").arg(name); }
    void applicationActivationChanged() override { *log << QStringLiteral("%1 active").arg(name); }
    const char *name;
    QStringList *log;
};

} // namespace

TEST(RzApplicationBase, NameChangeNotifiesEachListenerOnceInOrder)
{
    QStringList log;
    Recorder a("a", &log), b("b", &log);
    RzApplicationBase base;
    EXPECT_TRUE(base.isActive());
    base.setApplicationName("Duolane Rozivozod"); // nobody listens yet
    base.listeners() << &a << &b;
    base.setApplicationName("Duolane Rozivozod");
    EXPECT_TRUE(log.isEmpty());
    base.setApplicationName("Other");
    EXPECT_EQ(log, QStringList({"a name", "b name"}));
    EXPECT_EQ(base.applicationName(), "Other");
}

TEST(RzApplicationBase, ActivationCallsListenersOnlyOnChangeAndReachesLateJoiners)
{
    QStringList log;
    Recorder late("late", &log);
    // Adds another listener while the base is still calling its listeners, so the list grows under
    // the running loop. The newcomer must hear the same change, after the one that added it.
    struct Joiner : Recorder
    {
        using Recorder::Recorder;
        RzApplicationBase *base = nullptr;
        Recorder *joiner = nullptr;
        void applicationActivationChanged() override
        {
            Recorder::applicationActivationChanged();
            if (joiner != nullptr)
                base->listeners().append(std::exchange(joiner, nullptr));
        }
    } first("first", &log);
    RzApplicationBase base;
    first.base = &base;
    first.joiner = &late;
    base.listeners() << &first;

    EXPECT_FALSE(base.changeActivation(true)); // already active at construction
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(base.changeActivation(false));
    EXPECT_EQ(log, QStringList({"first active", "late active"}));
    EXPECT_FALSE(base.changeActivation(false));
    EXPECT_EQ(log.size(), 2);
    EXPECT_TRUE(base.changeActivation(true));
    // Two more lines for two listeners: late was not added twice.
    EXPECT_EQ(log.size(), 4);
    EXPECT_TRUE(base.isActive());
}
