/*
 * Checks a view that shows a list of values as vertical bars, and the colour ramp those bars are
 * painted in. The tests put values into the fixture's list, build a view on them, then render it,
 * send it mouse events or call it directly, and read back pixels or values. A right click opens no
 * real menu: the runner installed by SetUp hands the menu to g_choose, which a test replaces
 * before it clicks. The values belong to the fixture and not to the view, so a test can delete one
 * while the view still shows it.
 */
#include "foundation/QGuiValue.h"
#include "foundation/RzMenuRunner.h"
#include "gui/RzRainbowColors.h"
#include "gui/RzValueGroupView.h"
#include "tests/gui/GuiTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

// What the scripted menu answers; it may do anything in its place.
std::function<QAction *(QMenu *)> g_choose;

// Four (or more) values and a view of 100 pixels height over them; the
// program's menu runner answers through g_choose.
class ValueGroupViewTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        g_choose = [](QMenu *) -> QAction * { return nullptr; };
        // The lambda looks up g_choose when a menu runs, so a test can swap the answer at any time
        // without installing a runner again.
        RzMenuRunner::setRunner([](QMenu *menu) { return g_choose(menu); });
    }
    void TearDown() override
    {
        // The runner is set through a static call and would otherwise outlast this fixture.
        RzMenuRunner::setRunner(nullptr);
        GuiTest::TearDown();
    }
    void make(int count)
    {
        // Appends to the list, numbering the values from 1; owner is their parent and deletes them
        // with the fixture.
        for (int k = 0; k < count; ++k)
            values.append(new QGuiValue(quint64(k + 1), &owner));
    }
    QList<QGuiValue *> values;
    QObject owner;
};

// The tolerance of 0.01 is wider than one step of an 8-bit channel (1/255, about 0.004), so a
// colour read back from an image still matches. Alpha is not compared.
bool near(const QColor &a, double r, double g, double b)
{
    return std::fabs(a.redF() - r) < 0.01 && std::fabs(a.greenF() - g) < 0.01 &&
           std::fabs(a.blueF() - b) < 0.01;
}

void press(QWidget *w, Qt::MouseButton button, const QPoint &at, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::mousePress(w, button, mods, at);
    QTest::mouseRelease(w, button, Qt::NoModifier, at);
}

} // namespace

TEST_F(ValueGroupViewTest, RampRunsFromBlackThroughBlueAndGreenToRed)
{
    // Positions below 0 count as 0, those above 1 as 1, and a NaN gives black. In between the ramp
    // has three legs of one third each.
    RzRainbowColors ramp(4);
    EXPECT_TRUE(near(ramp.colorAt(-0.5), 0, 0, 0));
    EXPECT_TRUE(near(ramp.colorAt(1.0 / 3), 0, 0, 1));
    EXPECT_TRUE(near(ramp.colorAt(2.0 / 3), 0, 1, 0));
    EXPECT_TRUE(near(ramp.colorAt(1.0), 1, 0, 0));
    EXPECT_TRUE(near(ramp.colorAt(1.5), 1, 0, 0));
    EXPECT_TRUE(near(ramp.colorAt(std::nan("")), 0, 0, 0));
    // Four colours per cycle, then back to the start.
    const double expected[][3] = {{0, 0, 0}, {0, 0, 0.75}, {0, 0.5, 0.5}, {0.25, 0.75, 0}, {0, 0, 0}};
    // Four colours per cycle means positions 0, 1/4, 1/2 and 3/4. 1/4 is three quarters along the
    // first leg, so blue 0.75; 1/2 is halfway from blue to green; 3/4 is a quarter along the last
    // leg, so red 0.25 and green 0.75.
    for (const auto &e : expected)
        EXPECT_TRUE(near(ramp.nextColor(), e[0], e[1], e[2]));
}

TEST_F(ValueGroupViewTest, BarsStartEveryTenPixelsInRampColours)
{
    make(4);
    // Full bars cover the sampled row 70 in every column; a low value would leave background
    // there.
    for (int k = 0; k < 4; ++k)
        values[k]->setValue(1.0);
    RzValueGroupView view(values, nullptr);
    view.resize(60, 100);
    const QImage image = render(&view);
    // The middle of each bar's column, well inside the outline.
    const double expected[][3] = {{0, 0, 0}, {0, 0, 0.75}, {0, 0.5, 0.5}, {0.25, 0.75, 0}};
    for (int k = 0; k < 4; ++k) {
        const QColor got = image.pixelColor(k * 10 + 5, 70);
        EXPECT_TRUE(near(got, expected[k][0], expected[k][1], expected[k][2]))
            << k << " " << qPrintable(got.name());
    }
    // Beyond the bars: the background gradient and the middle line.
    EXPECT_EQ(image.pixelColor(55, 50), QColor(Qt::black));
    // Four bars end at x = 40, so column 55 is bare: row 50 is the middle line of a view 100 high,
    // row 70 lies in the gradient.
    EXPECT_NE(image.pixelColor(55, 70), QColor(Qt::black));
}

TEST_F(ValueGroupViewTest, ValuesNoNumberOrFarOutsidePaintWithoutHarm)
{
    make(3);
    // Converting a NaN or 1e300 straight to an integer pixel height is undefined in C++, so such
    // values have to be bounded before they reach the painter.
    values[0]->setValue(std::nan(""));
    values[1]->setValue(-1e300);
    values[2]->setValue(1e300);
    RzValueGroupView view(values, nullptr);
    view.resize(40, 50);
    const QImage image = render(&view);
    // The first bar paints as 0 (no bar), the third fills the whole height.
    EXPECT_NE(image.pixelColor(5, 40), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(25, 10).alpha(), 255);
}

TEST_F(ValueGroupViewTest, LeftClickSetsTheBarUnderThePointer)
{
    make(4);
    RzValueGroupView view(values, nullptr);
    view.resize(60, 100);
    // The value is 1 - y / 100 held within 0 and 1, so y = 75 gives 0.25; the bar is x / 10. x =
    // -5 still means bar 0, as truncating division yields. A modifier replaces the height: Control
    // gives 0.5, Shift 1, Alt 0, and Control wins over Shift.
    const struct
    {
        QPoint at;
        Qt::KeyboardModifiers mods;
        int bar;
        double value;
    } cases[] = {
        {QPoint(5, 0), Qt::NoModifier, 0, 1.0},
        {QPoint(5, 100), Qt::NoModifier, 0, 0.0},
        {QPoint(15, 130), Qt::NoModifier, 1, 0.0},
        {QPoint(15, -20), Qt::NoModifier, 1, 1.0},
        {QPoint(35, 75), Qt::NoModifier, 3, 0.25},
        {QPoint(-5, 40), Qt::NoModifier, 0, 0.6},
        {QPoint(25, 90), Qt::ControlModifier, 2, 0.5},
        {QPoint(25, 90), Qt::ShiftModifier, 2, 1.0},
        {QPoint(25, 10), Qt::AltModifier, 2, 0.0},
        {QPoint(25, 10), Qt::ControlModifier | Qt::ShiftModifier, 2, 0.5},
    };
    for (const auto &c : cases) {
        // 0.123 is no expected result in the table, so a bar changed by mistake shows up.
        for (QGuiValue *v : values)
            v->setValue(0.123);
        if (c.at.x() < 0 || c.at.y() < 0 || c.at.y() > 100) {
            // Outside the widget: as a drag with the button held.
            QTest::mousePress(&view, Qt::LeftButton, c.mods, QPoint(59, 50));
            // The press that starts the drag is undone here, so the result depends on the move
            // alone.
            for (QGuiValue *v : values)
                v->setValue(0.123);
            // A move names no causing button; the held one is reported in the buttons argument.
            QMouseEvent move(QEvent::MouseMove, c.at, Qt::NoButton, Qt::LeftButton, c.mods);
            QApplication::sendEvent(&view, &move);
            QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(59, 50));
        } else {
            press(&view, Qt::LeftButton, c.at, c.mods);
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(values[k]->value(), k == c.bar ? c.value : 0.123)
                << "at " << c.at.x() << "," << c.at.y() << " bar " << k;
    }
    // x = -10 lies left of every bar.
    for (QGuiValue *v : values)
        v->setValue(0.123);
    // Called directly, without a mouse event. At y = 0 a hit would store 1.0; x = 60 lies past the
    // last bar, which ends at 40.
    view.setValueAt(QPoint(-10, 0));
    view.setValueAt(QPoint(60, 0));
    for (QGuiValue *v : values)
        EXPECT_DOUBLE_EQ(v->value(), 0.123);
}

TEST_F(ValueGroupViewTest, MenuPatternsFillTheValuesInListOrder)
{
    make(4);
    // Descending is 0.75 * (1 - k / 4) and Ascending 0.75 * k / 4 for position k of four, so
    // position 1 gets 0.5625 and 0.1875. The entries must equal the menu texts.
    const struct
    {
        const char *entry;
        double values[4];
    } cases[] = {
        {"Default", {0.5, 0.5, 0.5, 0.5}},
        {"All zero", {0, 0, 0, 0}},
        {"All full", {1, 1, 1, 1}},
        {"Each 2nd A", {0, 0.5, 0, 0.5}},
        {"Each 2nd B", {0.5, 0, 0.5, 0}},
        {"1-2", {0, 0, 0.5, 0.5}},
        {"2-1", {0.5, 0.5, 0, 0}},
        {"Descending", {0.75, 0.5625, 0.375, 0.1875}},
        {"Ascending", {0, 0.1875, 0.375, 0.5625}},
    };
    RzValueGroupView view(values, nullptr);
    view.resize(60, 100);
    for (const auto &c : cases) {
        // No pattern produces 0.9, so a value the pattern left out is noticed.
        for (QGuiValue *v : values)
            v->setValue(0.9);
        QStringList offered;
        // Captures this round's locals by reference, so it has to be replaced before the round's
        // variables are gone and another menu runs.
        g_choose = [&](QMenu *menu) -> QAction * {
            QAction *chosen = nullptr;
            for (QAction *a : menu->actions()) {
                offered << a->text();
                if (a->text() == QLatin1String(c.entry))
                    chosen = a;
            }
            return chosen;
        };
        press(&view, Qt::RightButton, QPoint(5, 5));
        EXPECT_EQ(offered, RzValueGroupView::patternNames());
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(values[k]->value(), c.values[k]) << c.entry << " " << k;
    }
    // No choice changes nothing, and no menu stays behind.
    g_choose = [](QMenu *) -> QAction * { return nullptr; };
    press(&view, Qt::RightButton, QPoint(5, 5));
    // Ascending ran last and left the first value at 0.
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.0);
    EXPECT_TRUE(view.findChildren<QMenu *>().isEmpty());
}

TEST_F(ValueGroupViewTest, SameValueTwiceUsesItsFirstPositionForAlternatingPatterns)
{
    make(2);
    const QList<QGuiValue *> list{values[0], values[1], values[0]};
    RzValueGroupView view(list, nullptr);
    view.applyPattern(RzValueGroupView::EachSecondA);
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.0);
    EXPECT_DOUBLE_EQ(values[1]->value(), 0.5);
    view.applyPattern(RzValueGroupView::EachSecondB);
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.5);
    // "1-2" sets the shared value twice: last by the third position (0.5).
    view.applyPattern(RzValueGroupView::OneTwo);
    // With three positions the halves meet at 1.5: positions 0 and 1 get 0, position 2 gets 0.5.
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.5);
    EXPECT_DOUBLE_EQ(values[1]->value(), 0.0);
}

TEST_F(ValueGroupViewTest, VanishedValuesAndAVanishedViewAreSkipped)
{
    make(3);
    auto *view = new RzValueGroupView(values, nullptr);
    view->resize(60, 100);
    // The view keeps its three bars, while the fixture's list closes the gap: values[1] is now the
    // value of the third bar.
    delete values.takeAt(1);
    // A click on the vanished value's bar, a pattern and a paint pass it by.
    press(view, Qt::LeftButton, QPoint(15, 0));
    view->applyPattern(RzValueGroupView::AllFull);
    EXPECT_DOUBLE_EQ(values[0]->value(), 1.0);
    EXPECT_DOUBLE_EQ(values[1]->value(), 1.0);
    render(view);

    // The view goes away while its menu runs: nothing is touched after.
    values[0]->setValue(0.3);
    // The action is fetched before the delete, because the menu may go with the view. Were the
    // choice still applied, the values would change from 0.3.
    g_choose = [&](QMenu *menu) -> QAction * {
        QAction *first = menu->actions().first();
        delete view;
        return first;
    };
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    // The handler is called directly, since the press helper would send a release to the deleted
    // view.
    view->mousePressEvent(&right);
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.3);
}

TEST_F(ValueGroupViewTest, EmptyListPaintsTheBackgroundAndIgnoresClicks)
{
    // With no values, even x = 5 has no bar behind it, so the click must not index the list.
    RzValueGroupView view({}, nullptr);
    view.resize(30, 40);
    const QImage image = render(&view);
    EXPECT_EQ(image.pixelColor(10, 0), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(10, 20), QColor(Qt::black));
    EXPECT_NE(image.pixelColor(10, 10), QColor(Qt::black));
    press(&view, Qt::LeftButton, QPoint(5, 5));
}
