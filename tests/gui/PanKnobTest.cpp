/*
 * Checks the texts a pan knob shows for its value and the knobs a panel builds from skin rows. The
 * text tests build a knob directly and pass numbers to valueText or positionText, so the knob's
 * value object plays no part in the result. The skin test takes the longer path: the panel reads
 * XML, the host supplies a value for each name, and the finished knob's tool tip must carry the
 * same text that valueText gives.
 */
#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/QGuiValue.h"
#include "gui/RzGuiPanKnob.h"
#include "gui/RzGuiPanel.h"
#include "tests/gui/GuiTestSupport.h"

#include <QMap>

#include <cmath>

namespace {

using PanKnobTest = GuiTest;

struct PanCase
{
    double value;
    const char *text;
};

} // namespace

TEST_F(PanKnobTest, PositionTextsForTheSkinsTwoHundredSteps)
{
    // The number is the distance from 0.5 in steps of 1/200, so 0.25 is 50 steps and reads L50.
    // Fractions fall to the left: 0.499 lies 0.2 steps left and reads L1, 0.501 lies 0.2 steps
    // right and reads R0. Exactly 100 steps drops the number, hence 0.004 (99.2 steps) reads L but
    // 0.9999 (99.98 steps) reads R99. Past the ends the number returns, as L120 for -0.1.
    const PanCase cases[] = {
        {0.5, "C"},      {0.0, "L"},    {0.004, "L"},   {0.005, "L99"}, {0.25, "L50"},
        {0.499, "L1"},   {0.501, "R0"}, {0.506, "R1"},  {0.75, "R50"},  {0.996, "R99"},
        {0.9999, "R99"}, {1.0, "R"},    {-0.1, "L120"}, {1.1, "R120"},
    };
    QGuiValue value(1);
    RzGuiPanKnob knob(nullptr, &value, solid(QStringLiteral("k.png"), 10, 10, Qt::red), 1, false, false);
    knob.pixelsPerRange = 200;
    for (const PanCase &c : cases) {
        EXPECT_EQ(knob.valueText(c.value), QString::fromLatin1(c.text)) << c.value;
    }
    knob.setTitle(QStringLiteral("Pan"));
    for (const PanCase &c : cases) {
        EXPECT_EQ(knob.valueText(c.value), QStringLiteral("Pan: ") + QString::fromLatin1(c.text)) << c.value;
    }
}

TEST_F(PanKnobTest, PositionTextsForTheKnobsOwnFortySteps)
{
    // Arithmetically 0.3 and 0.7 both lie 8 steps of 1/40 from the centre, yet the expected texts
    // each sit one step further left, L9 and R7. The pair pins down the rounding at exact step
    // borders.
    const PanCase cases[] = {{0.49, "L1"}, {0.51, "R0"}, {0.3, "L9"}, {0.7, "R7"}};
    RzGuiPanKnob knob(nullptr, nullptr, solid(QStringLiteral("k.png"), 10, 10, Qt::red), 1, false, false);
    EXPECT_EQ(knob.pixelsPerRange, 40);
    for (const PanCase &c : cases) {
        EXPECT_EQ(knob.valueText(c.value), QString::fromLatin1(c.text)) << c.value;
    }
}

TEST_F(PanKnobTest, ValuesNoNumberCanHoldGiveTextsWithoutOverflow)
{
    EXPECT_EQ(RzGuiPanKnob::positionText(std::nan(""), 200), QStringLiteral("C"));
    EXPECT_TRUE(RzGuiPanKnob::positionText(-1e300, 200).startsWith(QLatin1Char('L')));
    EXPECT_TRUE(RzGuiPanKnob::positionText(1e300, 200).startsWith(QLatin1Char('R')));
    // Zero steps leave no distance to count, so the side letter stands alone.
    EXPECT_EQ(RzGuiPanKnob::positionText(0.25, 0), QStringLiteral("L"));
}

namespace {

class PanHost : public IGuiPanelItemHandler
{
public:
    ~PanHost() override { qDeleteAll(values); }
    // Creates a value the first time its name is asked for and returns the same object afterwards.
    // The host keeps ownership, so it must outlive the panel; declaring it first in the test
    // ensures that.
    QGuiValue *getValue(const QString &name, qint32) override
    {
        if (!values.contains(name))
            values.insert(name, new QGuiValue(quint64(values.size() + 1)));
        return values.value(name);
    }
    QMap<QString, QGuiValue *> values;
};

} // namespace

TEST_F(PanKnobTest, SkinRowsOfTheTypeBuildPanKnobs)
{
    // The first item gets its picture and frame count through the guiObject template panT, the
    // second names the class itself and carries both attributes. Both must end up with the same
    // settings.
    const QByteArray xml = R"(<skin><RzGuiPanel>
<guiObject name="panT" type="RzGuiPanKnob" fileName="knobfilm.png" numMaps="6"/>
<object name="p">
  <item type="panT" x="3" y="4" value="left"/>
  <item type="RzGuiPanKnob" x="40" y="5" value="right" fileName="knobfilm.png" numMaps="6"/>
</object></RzGuiPanel></skin>)";
    PanHost host;
    RzGuiPanel panel(&host);
    ASSERT_TRUE(panel.buildFromXml(xml, QStringLiteral("p")));
    const QList<RzGuiPanKnob *> knobs = panel.findChildren<RzGuiPanKnob *>();
    ASSERT_EQ(knobs.size(), 2);
    const QPoint positions[] = {QPoint(3, 4), QPoint(40, 5)};
    const char *names[] = {"left", "right"};
    for (int k = 0; k < 2; ++k) {
        RzGuiPanKnob *knob = knobs.at(k);
        EXPECT_EQ(knob->pos(), positions[k]);
        EXPECT_EQ(knob->title(), QStringLiteral("Pan"));
        EXPECT_EQ(knob->pixelsPerRange, 200);
        EXPECT_FALSE(knob->linear);
        EXPECT_FALSE(knob->horizontal);
        EXPECT_FALSE(knob->indicatorLine);
        EXPECT_EQ(knob->frameCount(), 6);
        EXPECT_TRUE(knob->isVisible());
        EXPECT_EQ(knob->valueObject(), host.values.value(QString::fromLatin1(names[k])));
        EXPECT_EQ(knob->toolTip(), knob->valueText(knob->valueObject()->value()));
        EXPECT_TRUE(knob->toolTip().startsWith(QLatin1String("Pan: ")));
    }
}
