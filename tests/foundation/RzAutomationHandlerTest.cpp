/*
 * Tests a handler that keeps a mirror for each value added to it. A mirror follows its target, and
 * changes made to the target between startEdit and endEdit are reported through the handler's
 * virtual methods, which RecordingHandler writes down as lines. In the other direction applyValue
 * on the mirror drives the target, except during an edit.
 */
#include "foundation/RzAutomationHandler.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzAutomationValue.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// Writes every reported gesture as a line.
class RecordingHandler : public RzAutomationHandler
{
public:
    void beginEdit(int id) override { log << QStringLiteral("begin %1").arg(id); }
    void recordValue(int id, float value) override
    {
        log << QStringLiteral("record %1 %2").arg(id).arg(value);
    }
    void endEdit(int id) override { log << QStringLiteral("end %1").arg(id); }
    QStringList log;
};

// gain carries a name, title, group, default and number for a mirror to copy. pan shares its group
// and mute has none, which the group numbering needs.
struct RzAutomationHandlerTest : ::testing::Test
{
    RzAutomationHandlerTest() : gain(7), pan(8), mute(9)
    {
        gain.setName(QStringLiteral("Gain"));
        gain.setTitle(QStringLiteral("Gain title"));
        gain.setGroup(QStringLiteral("A"));
        gain.setDefaultValue(0.75);
        gain.setValue(0.5);
        pan.setGroup(QStringLiteral("A"));
    }
    QGuiValue gain, pan, mute;
    RecordingHandler handler;
};
} // namespace

TEST_F(RzAutomationHandlerTest, MirrorsCopyTheValueAndNumberTheGroups)
{
    EXPECT_EQ(handler.addValue(&gain), 0);
    EXPECT_EQ(handler.addValue(&mute), 1);
    EXPECT_EQ(handler.addValue(&pan), 2);
    EXPECT_EQ(handler.addValue(nullptr), -1);
    ASSERT_EQ(handler.count(), 3);
    EXPECT_EQ(handler.groups(), QStringList{QStringLiteral("A")});
    // Group numbers start at 1, and -1 stands for no group. gain and pan both get 1 although mute
    // was added between them.
    const int expectedGroups[] = {1, -1, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handler.value(i)->groupIndex(), expectedGroups[i]);
        // A mirror's id is its index in the handler, not the 7, 9 or 8 of its target.
        EXPECT_EQ(handler.value(i)->id(), quint64(i));
    }
    RzAutomationValue *mirror = handler.value(0);
    EXPECT_EQ(mirror->name(), QStringLiteral("Gain"));
    EXPECT_EQ(mirror->title(), QStringLiteral("Gain title"));
    EXPECT_EQ(mirror->value(), 0.5);
    EXPECT_EQ(mirror->defaultValue(), 0.75);
    EXPECT_EQ(handler.value(3), nullptr);
    EXPECT_EQ(handler.value(-1), nullptr);
    EXPECT_TRUE(handler.log.isEmpty());
}

TEST_F(RzAutomationHandlerTest, RecordsOnlyDuringAnEdit)
{
    // mute takes index 0, so the reports for gain must carry the id 1.
    handler.addValue(&mute);
    handler.addValue(&gain);
    QSignalSpy mirrorChanges(handler.value(1), &QGuiValue::valueChangedSignal);

    gain.setValue(0.25); // no edit: the mirror only follows
    EXPECT_EQ(handler.value(1)->value(), 0.25);
    EXPECT_TRUE(handler.log.isEmpty());

    gain.startEdit();
    gain.setValue(0.3);
    gain.setValue(0.3); // unchanged: nothing recorded
    gain.setValue(0.4);
    gain.endEdit();
    gain.setValue(0.9);
    EXPECT_EQ(handler.log, (QStringList{"begin 1", "record 1 0.3", "record 1 0.4", "end 1"}));
    // The mirror follows silently: gain changed four times, and the mirror's own signal was not
    // emitted once.
    EXPECT_EQ(mirrorChanges.count(), 0);
}

TEST_F(RzAutomationHandlerTest, ApplyValueDrivesTheTargetOutsideAnEdit)
{
    handler.addValue(&gain);
    RzAutomationValue *mirror = handler.value(0);

    mirror->applyValue(0.8);
    EXPECT_EQ(gain.value(), 0.8);
    EXPECT_TRUE(handler.log.isEmpty());

    gain.startEdit();
    // The applied number stays in the mirror and does not reach gain while the edit lasts.
    mirror->applyValue(0.1);
    EXPECT_EQ(mirror->value(), 0.1);
    EXPECT_EQ(gain.value(), 0.8); // the user's edit wins
    gain.endEdit();

    // Both directions move to the new target: applied numbers go to pan, and changes of gain no
    // longer reach the mirror.
    handler.retarget(0, &pan);
    mirror->applyValue(0.6);
    EXPECT_EQ(pan.value(), 0.6);
    EXPECT_EQ(gain.value(), 0.8);
    gain.setValue(0.2); // the old target no longer leads
    EXPECT_EQ(mirror->value(), 0.6);
}

TEST_F(RzAutomationHandlerTest, ClearReleasesMirrorsAndKeepsGroups)
{
    handler.addValue(&gain);
    QPointer<RzAutomationValue> mirror = handler.value(0);
    handler.clear();
    EXPECT_TRUE(mirror.isNull());
    EXPECT_EQ(handler.count(), 0);
    // clear() drops the mirrors but not the list of groups.
    EXPECT_EQ(handler.groups().size(), 1);
    EXPECT_TRUE(gain.followers().isEmpty());
    gain.setValue(0.1); // no dangling follower
}
