/*
 * Tests two labels bound to a QGuiValue: one shows the number and lets the user type a new one,
 * the other shows it as a time. Values are changed either from outside, through setValue, or by
 * typing into the label's editor with the commit helper. The text is then compared with what the
 * label should show, including after refused input and while the label has keyboard focus.
 */
#include "GuiTestSupport.h"

#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"
#include "gui/QGuiValueLabel.h"
#include "gui/QGuiValuePositionLabel.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

using ValueLabelTest = GuiTest;

// Types into the label's editor and reports the end of editing twice, so the label has to cope
// with a second report after the first has been handled.
void commit(QGuiLabel &label, const QString &typed)
{
    label.startEdit();
    label.editor()->setText(typed);
    QTest::keyClick(label.editor(), Qt::Key_Return);
    emit label.editor()->editingFinished(); // the second report Qt sends on focus loss
}

TEST_F(ValueLabelTest, ShowsTheValueWithItsDecimals)
{
    QGuiValue value(1);
    value.setValue(0.25);
    QGuiValueLabel label(nullptr, &value);
    EXPECT_EQ(label.text(), QStringLiteral("0.25000"));
    // Changing the decimals rewrites the text at once; five are shown until then.
    label.setDecimals(3);
    EXPECT_EQ(label.text(), QStringLiteral("0.250"));
    value.setValue(-2);
    label.setDecimals(0);
    EXPECT_EQ(label.text(), QStringLiteral("-2"));
}

TEST_F(ValueLabelTest, TakesTypedFiniteNumbersOnly)
{
    // Refused input leaves the value at 0.25 and the typed text in the label. A comma is no
    // decimal point here, blanks around a number are ignored, and nan and inf are refused although
    // they can be parsed as doubles.
    struct Case
    {
        const char *typed;
        double value;
        const char *shown;
    } cases[] = {{"1,5", 0.25, "1,5"}, {"1.5", 1.5, "1.50000"}, {" 2 ", 2.0, "2.00000"},
                 {"5", 5.0, "5.00000"}, {"nan", 0.25, "nan"},   {"inf", 0.25, "inf"}};
    for (const Case &c : cases) {
        QWidget window;
        QGuiValue value(1);
        value.setValue(0.25);
        // Declared after its parent window, the label is destroyed first and leaves the parent's
        // child list, so the window doesn't delete a stack object.
        QGuiValueLabel label(&window, &value);
        label.resize(80, 20);
        window.show();
        QSignalSpy changes(&value, &QGuiValue::valueChangedSignal);
        commit(label, QString::fromLatin1(c.typed));
        EXPECT_EQ(value.value(), c.value) << c.typed;
        EXPECT_EQ(label.text(), QString::fromLatin1(c.shown)) << c.typed;
        // The label's own commit sets 1.0 only on its own binding, which is unused here.
        EXPECT_LE(changes.count(), 1) << c.typed;
    }
}

TEST_F(ValueLabelTest, PositionLabelShowsTheTransportTime)
{
    RzTransport transport;
    QGuiValue seconds(1);
    QGuiValuePositionLabel clock(nullptr, false, nullptr);
    QGuiValuePositionLabel bars(nullptr, true, nullptr);
    // Placeholder texts, shown before a value is bound.
    EXPECT_EQ(clock.text(), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(bars.text(), QStringLiteral("ABCDEFGHIJKLMN"));
    clock.setValue(&seconds);
    bars.setValue(&seconds);
    struct Case
    {
        // 3725.5 seconds are 1 hour, 2 minutes, 5 seconds and 50 hundredths.
        double seconds;
        const char *clock;
    } cases[] = {{0.99, "00:00:00:99"}, {3725.5, "01:02:05:50"}};
    for (const Case &c : cases) {
        seconds.setValue(c.seconds);
        EXPECT_EQ(clock.text(), QString::fromLatin1(c.clock));
        EXPECT_EQ(bars.text(), transport.formatTime(c.seconds, true, false, false));
    }
}

TEST_F(ValueLabelTest, FocusedPositionLabelDoesNotFollow)
{
    RzTransport transport;
    QWidget window;
    QGuiValue seconds(1);
    QGuiValuePositionLabel label(&window, false, nullptr);
    label.setValue(&seconds);
    label.setFocusPolicy(Qt::StrongFocus);
    window.show();
    // Focus takes effect only in the active window. Without it the label would follow the value,
    // so the assertion below ends the test early.
    QApplication::setActiveWindow(&window);
    label.setFocus();
    ASSERT_TRUE(label.hasFocus());
    seconds.setValue(3725.5);
    EXPECT_EQ(label.text(), QStringLiteral("00:00:00:00"));
    label.clearFocus();
    // The change made during focus was not shown; the next one after focus is lost is.
    seconds.setValue(0.99);
    EXPECT_EQ(label.text(), QStringLiteral("00:00:00:99"));
}

} // namespace
