/*
 * Checks how RzAudioValueContainer looks up values through a delegate and stores them as XML
 * attributes. Effect supplies two parameters and counts valueChanged calls, which shows which
 * container a change is reported to.
 */
#include "audio/RzAudioValueContainer.h"
#include "GraphFixture.h"
#include "foundation/QGuiValue.h"

#include <QDomDocument>

namespace {

// A process with two parameters that counts the changes it hears.
class Effect : public RzAudioValueContainer
{
public:
    Effect() : RzAudioValueContainer(nullptr, nullptr)
    {
        setBusType(kBusTypeStereo);
        createValue("Gain", 1, 0.5, true, false);
        createValue("Mix", 2, 0.25, true, false);
    }
    void valueChanged(QGuiValue *) override { ++changes; }
    int changes = 0;
};

using ValueContainerFixture = GraphFixture;

TEST_F(ValueContainerFixture, LookUpsFollowALivingDelegate)
{
    Effect own;
    EXPECT_EQ(own.getValue("Gain")->id(), 1u);
    EXPECT_EQ(own.getValue("Nothing"), nullptr);

    auto *other = new Effect;
    // From here on look-ups return the other container's objects, so the tests compare pointers,
    // not contents.
    own.setValueDelegate(other);
    EXPECT_EQ(own.getValueById(2), other->getValueById(2));
    EXPECT_EQ(own.values(), other->values());
    EXPECT_EQ(own.getValue("Gain"), other->getValue("Gain"));
    other->setValueDelegate(&own);
    EXPECT_EQ(other->valueDelegate(), nullptr) << "a delegate chain that leads back is refused";

    own.getValueById(1)->setValue(0.9);
    EXPECT_EQ(own.changes, 0) << "the delegate's values report to the delegate";
    EXPECT_EQ(other->changes, 1);

    // Deleting the delegate must detach it, otherwise the next look-up would use a dead object.
    delete other;
    EXPECT_EQ(own.valueDelegate(), nullptr);
    // The qualified call skips the delegation and names the container's own value.
    EXPECT_EQ(own.getValue("Gain"), own.RzValueContainer::getValue("Gain"));
}

TEST_F(ValueContainerFixture, PropertiesHoldTheProcessAttributesThenTheValues)
{
    Effect effect;
    QDomDocument doc;
    QDomElement properties = doc.createElement("p");
    EXPECT_TRUE(effect.writeProperties(properties, properties));
    QStringList names;
    for (int i = 0; i < properties.attributes().count(); ++i)
        names << properties.attributes().item(i).nodeName();
    // Attribute order is not defined. Sorting by character code puts capitals before small
    // letters.
    names.sort();
    EXPECT_EQ(names, QStringList({"Gain", "Mix", "busType", "iD", "x", "y"}));

    Effect copy;
    copy.setBusType(kBusTypeMono);
    properties.setAttribute("Mix", "0.75");
    EXPECT_TRUE(copy.readProperties(properties, properties));
    EXPECT_EQ(copy.getValue("Mix")->value(), 0.75);
    EXPECT_EQ(copy.busType(), uint32_t(kBusTypeStereo));
    // Gain is read back as the 0.5 it already has, while Mix goes from 0.25 to 0.75, so one change
    // is counted.
    EXPECT_EQ(copy.changes, 1) << "only the changed value is heard";
}

} // namespace
