/*
 * Feeds Qt application states to RzActivationListener and checks the active flag of its
 * RzApplicationBase and the calls made to registered listeners. The states are emitted by hand on
 * qGuiApp, and the results are read straight after the emit with no event loop in between.
 */
#include "platform/RzActivationListener.h"
#include "foundation/IRzApplicationListener.h"
#include "foundation/RzApplicationBase.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct Counter : IRzApplicationListener
{
    RzApplicationBase *base = nullptr;
    QList<bool> seen;
    void applicationActivationChanged() override { seen << base->isActive(); }
};

void post(Qt::ApplicationState state)
{
    emit qGuiApp->applicationStateChanged(state);
}

} // namespace

// Qt's state reports drive the flag: active sets it, every other state clears
// it, and only a change reaches the listeners.
TEST(RzActivationListener, FollowsQtsApplicationState)
{
    struct Case
    {
        const char *name;
        std::vector<Qt::ApplicationState> states;
        QList<bool> seen;
    };
    // The flag starts out true, so a first Active report is no change. Inactive followed by Hidden
    // clears it once and records a single false.
    const Case cases[] = {
        {"active right after start calls nobody", {Qt::ApplicationActive}, {}},
        {"resign once", {Qt::ApplicationInactive}, {false}},
        {"two resigns in a row", {Qt::ApplicationInactive, Qt::ApplicationHidden}, {false}},
        {"resign and back",
         {Qt::ApplicationSuspended, Qt::ApplicationActive, Qt::ApplicationActive},
         {false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RzApplicationBase base;
        Counter counter;
        counter.base = &base;
        base.listeners() << &counter;
        // Declared last and so destroyed first, while the base it points to still exists.
        RzActivationListener listener(&base);
        for (Qt::ApplicationState s : c.states)
            post(s);
        EXPECT_EQ(counter.seen, c.seen);
    }
}

TEST(RzActivationListener, EmptyListStillChangesFlagAndGoneListenerChangesNothing)
{
    RzApplicationBase base;
    auto listener = std::make_unique<RzActivationListener>(&base);
    post(Qt::ApplicationInactive);
    EXPECT_FALSE(base.isActive());
    listener.reset();
    // With the listener destroyed, this report has no way to the base, and the flag keeps the
    // false set by the Inactive report.
    post(Qt::ApplicationActive);
    EXPECT_FALSE(base.isActive());
}
