/*
 * Checks an object that is both a tree node and a container of named, numbered values. Strip
 * stands for such an owner: the container reports value changes to it, and it passes its XML
 * properties on to the container, so that toXml and readXml of the node carry the values. The
 * editor test registers a FakePanelFactory, which records the skins asked for and decides which of
 * them load. That registration is static and shared by all containers, so the test clears it at
 * its end.
 */
#include "foundation/RzValueContainer.h"
#include "foundation/IRzSkinPanelFactory.h"
#include "foundation/QGuiControl.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzNode.h"

#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A node that is also a value container, as the engine's processes are.
class Strip : public RzNode, public RzValueContainer
{
public:
    // RzNode is the first base and so is already built when this object is handed to the container
    // as its owner.
    Strip() : RzNode(QStringLiteral("RzChannelStrip")), RzValueContainer(this) {}
    void valueChanged(QGuiValue *value) override { heard.append(qMakePair(value->id(), value->value())); }
    // Without this override and the one below, the node's own versions would run and the
    // container's values would not be taken from or put into the properties element.
    bool writeProperties(const QDomNode &node, QDomElement &props) override
    {
        return RzValueContainer::writeProperties(node, props);
    }
    bool readProperties(const QDomNode &node, const QDomElement &props) override
    {
        return RzValueContainer::readProperties(node, props);
    }
    QList<QPair<quint64, double>> heard;
};

class FakePanelFactory : public IRzSkinPanelFactory
{
public:
    QWidget *createPanel(IGuiPanelItemHandler *h) override
    {
        handler = h;
        panel = new QWidget;
        return panel;
    }
    bool loadPanel(QWidget *, const QString &file, const QString &name) override
    {
        // The request is noted before the answer, so refused skins appear in the list as well.
        loads.append(file + "#" + name);
        return accept.contains(name);
    }
    IGuiPanelItemHandler *handler = nullptr;
    // A QPointer turns null when the widget is deleted, which lets the test see that a rejected
    // panel was not leaked.
    QPointer<QWidget> panel;
    QStringList loads;
    QStringList accept;
};

class TestControl : public QGuiControl
{
public:
    explicit TestControl(QGuiValue *v) : QGuiControl(v) {}
};

} // namespace

TEST(RzValueContainer, OwnerHearsNoInitialNumberAndOneNoticePerChange)
{
    Strip strip;
    QGuiValue *volume = strip.createValue("Volume", 3, 0.8, true, false);
    EXPECT_EQ(volume->value(), 0.8);
    EXPECT_EQ(volume->defaultValue(), 0.8);
    EXPECT_EQ(volume->id(), 3u);
    EXPECT_EQ(volume->title(), QStringLiteral("Volume"));
    EXPECT_TRUE(strip.heard.isEmpty());
    volume->setValue(0.5);
    // Setting the number it already has is no change, so three calls give two notices.
    volume->setValue(0.5);
    volume->setValue(0.25);
    EXPECT_EQ(strip.heard, (QList<QPair<quint64, double>>{{3, 0.5}, {3, 0.25}}));

    QGuiValue *pan = strip.createValue("Pan", "Balance", "Mix", 4, 0.5, false, true);
    EXPECT_EQ(pan->title(), QStringLiteral("Balance"));
    EXPECT_EQ(pan->group(), QStringLiteral("Mix"));
    EXPECT_FALSE(pan->isEnabled());
    EXPECT_TRUE(pan->spareFlag());
    QGuiValue *label = strip.createTextValue(0, "Label", 5, "-3 dB", 0.1, true);
    EXPECT_EQ(label->text(), QStringLiteral("-3 dB"));
    EXPECT_EQ(label->value(), 0.1);
    EXPECT_FALSE(strip.createValue("Mute", 6, 0.0, true)->spareFlag());
    // The three values created since then added no notices either.
    EXPECT_TRUE(strip.heard.size() == 2);
}

TEST(RzValueContainer, LookUpsByNameAndId)
{
    Strip strip;
    QGuiValue *first = strip.createValue("Gain", 1, 0.0, true, false);
    QGuiValue *second = strip.createValue("Gain", 2, 0.0, true, false);
    // The second argument does not pick among values of the same name: no value has the id 7, and
    // the first one created is returned. The name must match in case, as the next check shows.
    EXPECT_EQ(strip.getValue("Gain", 7), first);
    EXPECT_EQ(strip.getValue("gain", 0), nullptr);
    EXPECT_EQ(strip.getValueById(2), second);
    EXPECT_EQ(strip.getValueById(99), nullptr);
    EXPECT_EQ(strip.values(), QList<QGuiValue *>({first, second}));
    // The panel questions other than values keep their defaults.
    IGuiPanelItemHandler &handler = strip;
    EXPECT_TRUE(handler.getMeterValues("Meter", 2).isEmpty());
    EXPECT_FALSE(handler.handleItem(QDomElement()));
    EXPECT_FALSE(handler.checkCondition("stereo"));
}

TEST(RzValueContainer, PersistentValuesAreWrittenAndReadBack)
{
    Strip strip;
    QGuiValue *half = strip.createValue("Half", 1, 0.5, true, false);
    QGuiValue *fine = strip.createValue("Fine", 2, 0.123456789, true, false);
    QGuiValue *scratch = strip.createValue("Scratch", 3, 0.9, true, false);
    scratch->setPersistent(false);

    QDomDocument doc;
    const QDomElement element = strip.toXml(doc);
    const QDomElement props = element.firstChildElement("properties");
    EXPECT_EQ(props.attribute("Half"), QStringLiteral("0.5"));
    // Numbers are written with six significant digits, so 0.123456789 is stored rounded. The
    // comparison with the stored element below still has to hold, although the live value has more
    // digits.
    EXPECT_EQ(props.attribute("Fine"), QStringLiteral("0.123457"));
    EXPECT_FALSE(props.hasAttribute("Scratch"));
    EXPECT_TRUE(strip.equalsStored(QDomNode(), props));

    half->setValue(0.0);
    fine->setValue(0.0);
    EXPECT_FALSE(strip.equalsStored(QDomNode(), props));
    strip.heard.clear();
    ASSERT_TRUE(strip.readXml(element, nullptr));
    EXPECT_EQ(half->value(), 0.5);
    EXPECT_EQ(fine->value(), 0.123457);
    EXPECT_EQ(scratch->value(), 0.9); // absent from the element: left as it was
    // Reading back notifies the owner like any other change, once for Half and once for Fine.
    EXPECT_EQ(strip.heard.size(), 2);
    EXPECT_TRUE(strip.equalsStored(QDomNode(), props));

    QDomElement bad = props.cloneNode().toElement();
    bad.setAttribute("Half", "loud");
    strip.readProperties(QDomNode(), bad);
    // Text that is no number is read as 0; the value does not keep its earlier 0.5.
    EXPECT_EQ(half->value(), 0.0);
}

TEST(RzValueContainer, DestroyingTheContainerDeletesItsValues)
{
    // Made with new because release below destroys it.
    auto *strip = new Strip;
    QPointer<QGuiValue> v = strip->createValue("Volume", 1, 0.7, true, false);
    TestControl control(v);
    EXPECT_EQ(control.value(), 0.7);
    strip->release();
    EXPECT_TRUE(v.isNull());
    // The control outlives its value: it must drop the pointer when the value is deleted and
    // answer 0.0 from then on.
    EXPECT_EQ(control.valueObject(), nullptr);
    EXPECT_EQ(control.value(), 0.0);
}

TEST(RzValueContainer, EditorIsMadeThroughTheRegisteredFactory)
{
    Strip strip;
    strip.setName("Mixer");
    QString file;
    strip.openEditor(file); // no factory registered: nothing opens
    // The default file name is filled in from the node's name even when no editor can be made.
    EXPECT_EQ(file, QStringLiteral("Mixer.xml"));
    EXPECT_EQ(strip.editor(), nullptr);

    FakePanelFactory factory;
    RzValueContainer::setSkinPanelFactory(&factory);

    // Neither the owner's name nor its class name is in the skin.
    file.clear();
    strip.openEditor(file);
    // The owner's name is tried first, then its class name. When both are refused, the panel
    // already created is deleted and no editor is kept.
    EXPECT_EQ(factory.loads, QStringList({"Mixer.xml#Mixer", "Mixer.xml#RzChannelStrip"}));
    EXPECT_EQ(strip.editor(), nullptr);
    EXPECT_TRUE(factory.panel.isNull());

    factory.loads.clear();
    factory.accept = QStringList({"RzChannelStrip"});
    // A file name given by the caller is used as it is; the default applies only to an empty one.
    file = QStringLiteral("skin.xml");
    strip.openEditor(file);
    EXPECT_EQ(factory.handler, static_cast<IGuiPanelItemHandler *>(&strip));
    ASSERT_NE(strip.editor(), nullptr);
    EXPECT_EQ(strip.editor(), factory.panel.data());
    EXPECT_EQ(strip.editor()->windowTitle(), QStringLiteral("Mixer"));
    EXPECT_TRUE(strip.editor()->isVisible());
    EXPECT_EQ(factory.loads, QStringList({"skin.xml#Mixer", "skin.xml#RzChannelStrip"}));

    QPointer<QWidget> panel = strip.editor();
    strip.closeEditor();
    EXPECT_EQ(strip.editor(), nullptr);
    // The panel is hidden but still exists at this point, although the container has already let
    // go of it.
    EXPECT_FALSE(panel->isVisible());

    factory.loads.clear();
    strip.showEditor();
    // Without a local skin, showEditor takes the skin from the program's resources; with it, the
    // file is named after the owner.
    EXPECT_EQ(factory.loads.first(), QStringLiteral(":/images/orbelline/DuolaneVovovuriz.xml#Mixer"));
    strip.setUseLocalSkin(true);
    EXPECT_TRUE(strip.useLocalSkin());
    factory.loads.clear();
    strip.showEditor();
    EXPECT_EQ(factory.loads.first(), QStringLiteral("Mixer.xml#Mixer"));
    // The factory is a local of this test, so the static pointer to it must be cleared before it
    // goes.
    RzValueContainer::setSkinPanelFactory(nullptr);
}
