/*
 * Tests how a control works with the value it is bound to. Input goes through the control into the
 * value, and the value's change comes back to valueChanged, where TestControl records it. The
 * cases take the binding through its states: a placeholder, a real value, another value, none, and
 * a value destroyed while bound.
 */
#include "foundation/QGuiControl.h"
#include "foundation/QGuiBaseControl.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzNode.h"

#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

#include <thread>

namespace {

class TestControl : public QGuiControl
{
public:
    explicit TestControl(QGuiValue *value = nullptr) : QGuiControl(value) {}
    void valueChanged(double value) override { shown.append(value); }
    QList<double> shown;
};

class Owner : public RzNode
{
public:
    Owner() : RzNode(QStringLiteral("Owner")) {}
    void valueChanged(QGuiValue *) override { ++heard; }
    int heard = 0;
};

} // namespace

TEST(QGuiControl, WithoutAValueAPlaceholderTakesTheInput)
{
    TestControl control;
    EXPECT_EQ(control.id(), QGuiBaseControl::kPlaceholderId);
    EXPECT_EQ(control.id(), 123456789u);
    EXPECT_EQ(control.value(), 0.0);
    control.setValue(0.4);
    EXPECT_EQ(control.value(), 0.4);
    EXPECT_EQ(control.shown, QList<double>({0.4}));
}

TEST(QGuiControl, BindingDeletesThePlaceholderAndShowsTheNumberOnce)
{
    TestControl control;
    // A QPointer turns null when its object is deleted, so the deletion can be checked without
    // touching freed memory.
    QPointer<QGuiValue> placeholder = control.valueObject();
    ASSERT_FALSE(placeholder.isNull());
    QGuiValue real(5);
    real.setValue(0.8);

    control.setValue(&real);
    EXPECT_TRUE(placeholder.isNull());
    EXPECT_EQ(control.shown, QList<double>({0.8}));
    EXPECT_EQ(control.valueObject(), &real);
    EXPECT_EQ(control.id(), 5u);

    control.setValue(1.5); // not clamped
    EXPECT_EQ(real.value(), 1.5);
    // A change made on the value itself reaches the control just as one made through the control
    // does.
    real.setValue(0.1);
    EXPECT_EQ(control.shown, QList<double>({0.8, 1.5, 0.1}));

    Owner owner;
    control.addValueListener(&owner);
    control.setValue(0.2);
    EXPECT_EQ(owner.heard, 1);
}

TEST(QGuiControl, ADestroyedValueLeavesTheControlUnbound)
{
    auto *value = new QGuiValue(3);
    value->setValue(0.7);
    TestControl control(value);
    delete value;
    EXPECT_EQ(control.valueObject(), nullptr);
    EXPECT_EQ(control.value(), 0.0);
    // No new placeholder steps in for a destroyed value: the id is 0 here, not kPlaceholderId.
    EXPECT_EQ(control.id(), 0u);
    control.setValue(0.5); // dropped
    control.setId(4);
    control.startEdit();
    control.endEdit();
    Owner owner;
    control.addValueListener(&owner);
    // None of the calls above may bring a value into being, so the control still reads 0.0 and has
    // no value object.
    EXPECT_EQ(control.value(), 0.0);
    EXPECT_EQ(control.valueObject(), nullptr);
}

TEST(QGuiControl, RebindingDisconnectsThePreviousValue)
{
    QGuiValue a(1), b(2);
    TestControl control(&a);
    control.setValue(&b);
    control.shown.clear();

    control.setValue(0.6);
    EXPECT_EQ(b.value(), 0.6);
    EXPECT_EQ(a.value(), 0.0);
    a.setValue(0.9);
    EXPECT_EQ(control.shown, QList<double>({0.6}));

    // Binding to null releases b, so the 0.3 that follows reaches no value and b keeps its 0.6.
    control.setValue(static_cast<QGuiValue *>(nullptr));
    control.setValue(0.3);
    EXPECT_EQ(b.value(), 0.6);
    EXPECT_EQ(control.value(), 0.0);
}

TEST(QGuiControl, ANoticeQueuedFromAnotherThreadIsDroppedOnceTheValueIsGone)
{
    for (bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "value destroyed" : "control rebound");
        auto *value = new QGuiValue(1);
        QGuiValue other(2);
        TestControl control(value);
        control.shown.clear();
        // The join makes sure the worker is done with the value before it is deleted. The notice
        // then waits in this thread's queue until processEvents runs.
        std::thread([value] { value->setValue(0.4); }).join(); // queued to this thread
        if (destroy)
            delete value;
        else
            control.setValue(&other);
        // Drops what the rebinding itself showed, so only the queued notice could fill the list.
        control.shown.clear();
        QCoreApplication::processEvents();
        EXPECT_TRUE(control.shown.isEmpty());
        // In this round the value was kept alive past the event pass, so it is the rebinding that
        // has to stop the notice.
        if (!destroy)
            delete value;
    }
}
