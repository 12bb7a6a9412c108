/*
 * Builds skin panels from XML, both inline and from files, and checks which widgets come out,
 * where they sit and which values they are bound to. FakeHost stands in for the application: it
 * hands out values by name, answers conditions and records what the panel asks. WarningCatcher
 * collects Qt warnings, so a test can demand an exact number of them and not just a return value.
 * The panel's file cache is static and outlives a test, so the tests that depend on what gets read
 * clear it before and after. A host has to outlive the panels built on it, because it deletes the
 * values their controls point to.
 */
#include "GuiTestSupport.h"

#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/QGuiControl.h"
#include "foundation/QGuiValue.h"
#include "gui/QBackgroundLabel.h"
#include "gui/QGuiFaderMeter.h"
#include "gui/QGuiKnob.h"
#include "gui/QGuiLabel.h"
#include "gui/QGuiMovie.h"
#include "gui/QGuiOnOffButton.h"
#include "gui/RzGuiPanel.h"
#include "gui/RzGuiPanelFactory.h"

#include <QFile>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>

#include <sys/stat.h>

namespace {

// Answers every name with a value of its own, records what it is asked.
class FakeHost : public IGuiPanelItemHandler
{
public:
    // An empty known list means that every name is answered; otherwise names outside the list get
    // null. The conditions flag is the one answer given to all conditions.
    explicit FakeHost(bool conditions = true, QStringList known = {}) : m_conditions(conditions), m_known(known) {}
    ~FakeHost() override { qDeleteAll(m_values); }

    QGuiValue *getValue(const QString &name, qint32) override
    {
        // Null tells the panel that the host has no such value, which is how the tests reach the
        // unbound cases.
        if (!m_known.isEmpty() && !m_known.contains(name))
            return nullptr;
        if (!m_values.contains(name)) {
            // The value carries its name as object name, because movieOf finds a widget through
            // the name of its bound value. Numbers start at 1, as the size is read before the
            // insertion.
            auto *v = new QGuiValue(quint64(m_values.size() + 1));
            v->setObjectName(name);
            m_values.insert(name, v);
        }
        return m_values.value(name);
    }
    // Only the request is recorded. The empty list means that the fader-meter gets no meter values
    // from this host.
    QList<QGuiValue *> getMeterValues(const QString &name, qint32 count) override
    {
        meterRequests.append(qMakePair(name, count));
        return {};
    }
    bool checkCondition(const QString &condition) override
    {
        conditions.append(condition);
        return m_conditions;
    }

    // Public so that tests can compare a control's value with the very object handed out for a
    // name.
    QMap<QString, QGuiValue *> m_values;
    QList<QPair<QString, qint32>> meterRequests;
    QStringList conditions;

private:
    bool m_conditions;
    QStringList m_known;
};

// Collects warnings while alive.
class WarningCatcher
{
public:
    // Clearing the list here makes lines() cover the time since the newest catcher was created.
    // The list is shared by all catchers, so two of them alive together would mix their lines.
    WarningCatcher()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    // Puts back the handler that was active before. Catchers must therefore end in the reverse
    // order of their creation, which scopes ensure.
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }

private:
    // Qt takes a plain function as message handler, so this is static and so is the list it fills.
    // Messages of other types are dropped, and nothing is passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg)
            s_lines.append(text);
    }
    static QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};
QStringList WarningCatcher::s_lines;

// Five templates and three objects, two of which share the name "p". Two templates carry the names
// of widget types, to show which of the two meanings an item's type gets. The items of "p" cover
// empty and missing numbers, a condition, widths below and above the template's, and a fader-meter
// with several meter values.
const char kFixture[] = R"(<xml><RzGuiPanel>
<guiObject name="QGuiKnob" type="QGuiMovie" fileName="led.png" numMaps="3" horizontal="0"/>
<guiObject name="QGuiOnOffButton" type="Unlisted"/>
<guiObject name="lab" type="QGuiLabel" width="120" height="16"/>
<guiObject name="emptyMapsT" type="QGuiMovie" numMaps=""/>
<guiObject name="missingMapsT" type="QGuiMovie"/>
<object name="p">
  <item type="QGuiKnob" x="10" y="20" value="knob"/>
  <item type="QGuiOnOffButton" x="1" y="1" value="never"/>
  <item type="QGuiMovie" value="emptyMaps" numMaps="" horizontal="0" fileName="led.png"/>
  <item type="QGuiMovie" x="5" value="missingMaps" horizontal="0" fileName="led.png"/>
  <item type="lab" x="0" y="40" width="3"/>
  <item type="lab" x="0" y="60" width="200"/>
  <item type="QGuiMovie" x="7" y="7" condition="cond" value="conditional" fileName="led.png"/>
  <item type="QGuiFaderMeter" x="0" y="80" value="meterless" numMeterValues="2" faderBack="meterBack.png" faderHandle="faderhandle.png" meter="meter.png"/>
</object>
<object name="empty"/>
<object name="p"><item type="QGuiMovie" value="second"/></object>
</RzGuiPanel></xml>)";

using GuiPanelTest = GuiTest;

// Finds a movie by the name of its bound value. Movies without a value are passed over, so on a
// panel without a host this returns null for every name.
QGuiMovie *movieOf(RzGuiPanel &panel, const QString &valueName)
{
    for (QGuiMovie *m : panel.findChildren<QGuiMovie *>())
        if (m->valueObject() && m->valueObject()->objectName() == valueName)
            return m;
    return nullptr;
}

TEST_F(GuiPanelTest, FixtureBuildsByTemplatesTypesAndConditions)
{
    // "meterless" is left out on purpose, so the fader-meter gets null from the host. "never" and
    // "second" are known, so their absence from the panel can't be blamed on a refused value.
    FakeHost host(true, {QStringLiteral("knob"), QStringLiteral("emptyMaps"), QStringLiteral("missingMaps"),
                         QStringLiteral("conditional"), QStringLiteral("never"), QStringLiteral("second")});
    RzGuiPanel panel(&host);
    EXPECT_TRUE(panel.isHidden());
    ASSERT_TRUE(panel.buildFromXml(QByteArray(kFixture), QStringLiteral("p")));
    EXPECT_FALSE(panel.isHidden());
    ASSERT_EQ(panel.templates().size(), 5);
    EXPECT_EQ(panel.templates().at(3)->frameCount, 0); // numMaps "" parses as 0
    EXPECT_EQ(panel.templates().at(4)->frameCount, 1); // missing: the default
    // The template has no horizontal attribute, so this is the default. The fixture's vertical
    // strips have to say horizontal="0".
    EXPECT_TRUE(panel.templates().at(3)->horizontal);

    // A template named like a widget type wins; one of an unlisted type builds nothing.
    QGuiMovie *knob = movieOf(panel, QStringLiteral("knob"));
    // The item's type is "QGuiKnob", but the template of that name has type QGuiMovie with 3 maps.
    // The result is a movie with 3 frames and no knob at all.
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->pos(), QPoint(10, 20));
    EXPECT_EQ(knob->frameCount(), 3);
    EXPECT_TRUE(panel.findChildren<QGuiKnob *>().isEmpty());
    EXPECT_TRUE(panel.findChildren<QGuiOnOffButton *>().isEmpty());

    // An absent x or y counts as 0: "emptyMaps" gives neither and sits at (0, 0), "missingMaps"
    // gives x="5" alone and sits at (5, 0).
    struct Case
    {
        const char *value;
        QPoint pos;
        qint64 frames;
    } cases[] = {{"emptyMaps", {0, 0}, 1} /* 0 frames: the strip counts 0 as 1 */, {"missingMaps", {5, 0}, 1}, {"conditional", {7, 7}, 1}};
    for (const Case &c : cases) {
        QGuiMovie *m = movieOf(panel, QString::fromLatin1(c.value));
        ASSERT_NE(m, nullptr) << c.value;
        EXPECT_EQ(m->pos(), c.pos) << c.value;
        EXPECT_EQ(m->frameCount(), c.frames) << c.value;
    }
    // The host would have answered "second", so null here shows that the later object named "p"
    // was not built.
    EXPECT_EQ(movieOf(panel, QStringLiteral("second")), nullptr); // the first object of the name is built
    EXPECT_EQ(host.conditions, QStringList{QStringLiteral("cond")}); // "any" never asks

    QList<int> labelWidths;
    for (QGuiLabel *l : panel.findChildren<QGuiLabel *>())
        labelWidths.append(l->width());
    // The template is 120 wide. The item asking for 3 stays at 120 and the one asking for 200 gets
    // 200, so the larger width wins in both cases.
    EXPECT_EQ(labelWidths, (QList<int>{120, 200}));

    // The fader-meter without a value gets one (its child) and asks for its meters.
    const auto meters = panel.findChildren<QGuiFaderMeter *>();
    ASSERT_EQ(meters.size(), 1);
    const auto own = meters.first()->findChildren<QGuiValue *>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(own.size(), 1);
    ASSERT_EQ(host.meterRequests.size(), 1);
    // The count is the item's numMeterValues, and the name is its value attribute, although
    // getValue returned null for it.
    EXPECT_EQ(host.meterRequests.first(), qMakePair(QStringLiteral("meterless"), 2));

    // Size: the children's bounding rectangle plus 4.
    QRect bounds;
    // Starts from a null rectangle, which takes on the first child's geometry when united with it.
    // Direct children suffice, since deeper widgets have coordinates relative to their own parent.
    for (QWidget *w : panel.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        bounds |= w->geometry();
    EXPECT_EQ(panel.size(), bounds.size() + QSize(4, 4));
}

TEST_F(GuiPanelTest, LabelAlignmentFollowsTheSkin)
{
    // "left" and "right" align horizontally only; "center" centres both
    // ways; anything else keeps the label's own (centred).
    const struct
    {
        // An empty string writes align="" into the XML, while null leaves the attribute out. Both
        // must end with the same alignment.
        const char *align; // null: no attribute
        Qt::Alignment expected;
    } rows[] = {
        {"left", Qt::AlignLeft},
        {"center", Qt::AlignHCenter | Qt::AlignVCenter},
        {"right", Qt::AlignRight},
        {"Left", Qt::AlignCenter},
        {"justify", Qt::AlignCenter},
        {"", Qt::AlignCenter},
        {nullptr, Qt::AlignCenter},
    };
    // Each row is tried along two routes: on "lab" the attribute comes from the template, on
    // QBackgroundLabel from the item itself.
    for (const auto &row : rows) {
        const QByteArray align = row.align ? QByteArray(" align=\"") + row.align + "\"" : QByteArray();
        const QByteArray xml = "<xml><RzGuiPanel>"
                               "<guiObject name=\"lab\" type=\"QGuiLabel\" width=\"120\" height=\"16\"" + align + "/>"
                               "<object name=\"p\"><item type=\"lab\" x=\"0\" y=\"0\"/>"
                               "<item type=\"QBackgroundLabel\" x=\"0\" y=\"20\" width=\"60\" height=\"19\"" + align + "/>"
                               "</object></RzGuiPanel></xml>";
        RzGuiPanel panel(nullptr);
        ASSERT_TRUE(panel.buildFromXml(xml, QStringLiteral("p"))) << row.align;
        const auto labels = panel.findChildren<QGuiLabel *>(QString(), Qt::FindDirectChildrenOnly);
        // The search for QGuiLabel finds both widgets, as findChildren also returns objects of
        // derived classes.
        ASSERT_EQ(labels.size(), 2) << row.align;
        for (QGuiLabel *label : labels)
            EXPECT_EQ(int(label->alignment()), int(row.expected))
                << (row.align ? row.align : "(none)") << " on " << label->metaObject()->className();
    }
}

TEST_F(GuiPanelTest, ConditionsWithoutHostAndMissingObjects)
{
    {
        // This host knows every name, so only the refused condition can keep the movie out.
        FakeHost host(false);
        RzGuiPanel panel(&host);
        ASSERT_TRUE(panel.buildFromXml(QByteArray(kFixture), QStringLiteral("p")));
        EXPECT_EQ(movieOf(panel, QStringLiteral("conditional")), nullptr);
    }
    {
        RzGuiPanel panel(nullptr);
        ASSERT_TRUE(panel.buildFromXml(QByteArray(kFixture), QStringLiteral("p")));
        // Without a host nothing is bound and the conditional item is skipped.
        int movies = panel.findChildren<QGuiMovie *>().size();
        // The three are the knob template's movie, "emptyMaps" and "missingMaps". They are built
        // without a value; only the item with a condition needs a host to let it in.
        EXPECT_EQ(movies, 3);
    }
    {
        RzGuiPanel panel(nullptr);
        EXPECT_TRUE(panel.buildFromXml(QByteArray(kFixture), QStringLiteral("empty")));
        // With no children the bounding rectangle is empty, and the extra 4 in each direction are
        // all that is left.
        EXPECT_EQ(panel.size(), QSize(4, 4));
    }
    {
        RzGuiPanel panel(nullptr);
        EXPECT_FALSE(panel.buildFromXml(QByteArray(kFixture), QStringLiteral("nothing")));
        // XML that parses but lacks the object returns false and still shows the panel at its
        // empty size. A file that can't be loaded leaves it hidden, as the cache test checks with
        // none.xml.
        EXPECT_FALSE(panel.isHidden());
        EXPECT_EQ(panel.size(), QSize(4, 4));
    }
}

TEST_F(GuiPanelTest, OnlyTheFirstFileReadIsCached)
{
    // An earlier test may have loaded a file already, and then first.xml would not be the first
    // one read.
    RzGuiPanel::clearFileCacheForTesting();
    const QString first = m_dir.filePath(QStringLiteral("first.xml"));
    const QString other = m_dir.filePath(QStringLiteral("other.xml"));
    // The object's name is the only content that differs, so whether loading "a" works tells which
    // version of a file was used. An ASSERT in here leaves just the lambda, not the test.
    auto write = [](const QString &path, const char *objectName) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("<xml><RzGuiPanel><object name=\"") + objectName + "\"/></RzGuiPanel></xml>");
    };
    write(first, "a");
    write(other, "a");
    RzGuiPanel p1(nullptr);
    EXPECT_TRUE(p1.loadPanel(first, QStringLiteral("a")));
    EXPECT_EQ(RzGuiPanel::cachedFileName(), first);
    write(first, "b");
    RzGuiPanel p2(nullptr);
    // The file on disk now holds "b" alone. Finding "a" shows that the content came from the cache
    // and that a change on disk goes unnoticed until the cache is cleared.
    EXPECT_TRUE(p2.loadPanel(first, QStringLiteral("a"))); // from the cache
    EXPECT_TRUE(RzGuiPanel(nullptr).loadPanel(other, QStringLiteral("a")));
    write(other, "b");
    // other.xml held "a" when it was loaded a moment ago. Now "a" is gone and "b" is found, so the
    // second file was not kept.
    EXPECT_FALSE(RzGuiPanel(nullptr).loadPanel(other, QStringLiteral("a"))); // read again
    EXPECT_TRUE(RzGuiPanel(nullptr).loadPanel(other, QStringLiteral("b")));
    RzGuiPanel missing(nullptr);
    EXPECT_FALSE(missing.loadPanel(m_dir.filePath(QStringLiteral("none.xml")), QStringLiteral("a")));
    EXPECT_TRUE(missing.isHidden());
    // Leaves no path from this test's temporary folder in the static cache for the tests that
    // follow.
    RzGuiPanel::clearFileCacheForTesting();
}

QByteArray repeated(const QByteArray &part, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += part;
    return out;
}

// Each case must give exactly one warning, however many items are affected. Broken structure,
// document types and exceeded limits refuse the whole file, while oversized numbers are clamped
// and the panel is still built.
TEST_F(GuiPanelTest, HostileSkinsAreRefusedOrBoundedWithOneWarning)
{
    RzGuiPanel::clearFileCacheForTesting();
    const QByteArray head("<xml><RzGuiPanel><object name=\"p\">");
    const QByteArray tail("</object></RzGuiPanel></xml>");
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    // Opening a fifo for reading normally blocks until a writer appears. The loader has to look at
    // the file type before it opens the path, or this test would hang.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case
    {
        const char *name;
        QByteArray bytes; // written to a file unless path is given
        QString path;
        bool result;
        // A fragment the single warning has to contain, so that a file refused for a different
        // reason fails the case.
        const char *warning;
    } cases[] = {
        {"external entity",
         "<!DOCTYPE xml [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><xml><RzGuiPanel><object name=\"p\">&e;"
         "</object></RzGuiPanel></xml>",
         {}, false, "document type"},
        {"nested entities",
         "<!DOCTYPE xml [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><xml><RzGuiPanel>"
         "<object name=\"p\">&b;</object></RzGuiPanel></xml>",
         {}, false, "document type"},
        {"40 levels", head + repeated("<g>", 40) + repeated("</g>", 40) + tail, {}, false, "deeper than 32"},
        {"5000 items", head + repeated("<item type=\"none\"/>", 5000) + tail, {}, false, "more than 4096"},
        {"2 MiB", head + QByteArray(2 * 1024 * 1024, ' ') + tail, {}, false, "larger than"},
        {"truncated", QByteArray(head + "<item type=\"QGuiMovie\""), {}, false, "ill-formed XML at line 1"},
        {"invalid UTF-8", head + "<item type=\"\xff\xfe\x80\"/>" + tail, {}, false, "ill-formed"},
        {"numMeterValues 1e9",
         head + "<item type=\"QGuiFaderMeter\" value=\"v\" numMeterValues=\"1000000000\"/>" + tail, {}, true,
         "1 numbers clamped"},
        {"x 1e12", head + "<item type=\"QGuiMovie\" x=\"1000000000000\" value=\"v\"/>" + tail, {}, true,
         "1 numbers clamped"},
        {"fifo", {}, fifo, false, "not a regular file"},
    };
    for (const Case &c : cases) {
        QString path = c.path;
        // Cases without a path get a file named after the case, such as "40 levels.xml". The fifo
        // already exists and must not be opened for writing here.
        if (path.isEmpty()) {
            path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".xml"));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        FakeHost host;
        RzGuiPanel panel(&host);
        // Created just before the load, so warnings from setting up the case are not counted.
        WarningCatcher catcher;
        EXPECT_EQ(panel.loadPanel(path, QStringLiteral("p")), c.result) << c.name;
        const QStringList lines = WarningCatcher::lines();
        ASSERT_EQ(lines.size(), 1) << c.name << ": " << qPrintable(lines.join(QLatin1Char('|')));
        EXPECT_TRUE(lines.first().contains(QLatin1String(c.warning))) << c.name << ": " << qPrintable(lines.first());
        if (!c.result) {
            EXPECT_TRUE(panel.isHidden()) << c.name;
        }
        // Runs after each case, so that none of them finds a file kept from the one before.
        RzGuiPanel::clearFileCacheForTesting();
    }
}

// A missing picture does not fail the load: the button is built with size 0 x 0, and the one
// warning names the file.
TEST_F(GuiPanelTest, ShippedHiddenPanelBuildsAButtonWithoutImage)
{
    FakeHost host;
    RzGuiPanel panel(&host);
    WarningCatcher catcher;
    EXPECT_TRUE(panel.loadPanel(QStringLiteral(":/images/orbelline/skin1.xml"), QStringLiteral("bivaneArtistHidden")));
    const auto buttons = panel.findChildren<QGuiOnOffButton *>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.first()->size(), QSize(0, 0));
    ASSERT_EQ(WarningCatcher::lines().size(), 1);
    EXPECT_TRUE(WarningCatcher::lines().first().contains(QLatin1String("metalHide.png")));
}

TEST_F(GuiPanelTest, ShippedSkinBuildsTheThreePanels)
{
    // The instrument flag is the host's answer to every condition. The mixer is built with both
    // answers and has 4 or 5 fader-meters, so one of them is conditional.
    struct Expect
    {
        const char *panel;
        bool instrument;
        int faderMeters;
        int knobs;
        int buttons;
        int movies;
        int backgrounds;
    } cases[] = {
        {"bivaneArtistMixer", false, 4, 0, 2, 0, 1},
        {"bivaneArtistMixer", true, 5, 0, 2, 0, 1},
        {"bivaneArtistFx", true, 0, 13, 0, 1, 1},
        {"transport", true, 0, 0, 2, 0, 0},
    };
    for (const Expect &e : cases) {
        FakeHost host(e.instrument);
        RzGuiPanel panel(&host);
        WarningCatcher catcher;
        ASSERT_TRUE(panel.loadPanel(QStringLiteral(":/images/orbelline/skin1.xml"), QString::fromLatin1(e.panel)));
        // The shipped panels in this table must load without a single warning, unlike the hidden
        // panel tested above.
        EXPECT_TRUE(WarningCatcher::lines().isEmpty()) << qPrintable(WarningCatcher::lines().join(QLatin1Char('|')));
        EXPECT_EQ(panel.findChildren<QGuiFaderMeter *>().size(), e.faderMeters) << e.panel;
        EXPECT_EQ(panel.findChildren<QGuiKnob *>().size(), e.knobs) << e.panel;
        EXPECT_EQ(panel.findChildren<QGuiOnOffButton *>().size(), e.buttons) << e.panel;
        EXPECT_EQ(panel.findChildren<QGuiMovie *>().size(), e.movies) << e.panel;
        EXPECT_EQ(panel.findChildren<QBackgroundLabel *>().size(), e.backgrounds) << e.panel;
        // An empty panel is 4 wide, so anything larger means that children were measured.
        EXPECT_GT(panel.width(), 4);
    }
    FakeHost host(false);
    RzGuiPanel mixer(&host);
    ASSERT_TRUE(mixer.loadPanel(QStringLiteral(":/images/orbelline/skin1.xml"), QStringLiteral("bivaneArtistMixer")));
    QGuiOnOffButton *fx = nullptr;
    // The mixer has two buttons of the same class, so this one is picked by its position in the
    // skin.
    for (QGuiOnOffButton *b : mixer.findChildren<QGuiOnOffButton *>())
        if (b->pos() == QPoint(262, 112))
            fx = b;
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->toolTip(), QStringLiteral("Remote Monitor"));
    EXPECT_FALSE(fx->isEnabled());
    EXPECT_EQ(fx->valueObject(), host.m_values.value(QStringLiteral("FxToNet")));
}

} // namespace

namespace {

// Every item of the shipped panels: class, place, size, tool tip and value.
TEST_F(GuiPanelTest, ShippedSkinItemsAreWhereTheSkinSays)
{
    const QString folder = QStringLiteral(":/images/orbelline/");
    // Frames are stacked vertically, so the width is the image's and the height is divided by the
    // frame count. Reading the sizes from the images keeps pixel numbers out of the table.
    auto frameSize = [&](const char *file, int frames) {
        const QImage image(folder + QString::fromLatin1(file));
        return QSize(image.width(), image.height() / frames);
    };
    struct Item
    {
        const char *panel;
        const char *cls;
        QPoint pos;
        // A default QSize is -1 x -1 and thus invalid, so {} in the table skips the check.
        QSize size; // invalid: not checked
        const char *toolTip; // null: the widget's own (the fader-meters show their gain)
        // An empty string skips the value check, as for the backgrounds and the fader-meters.
        const char *value;
    };
    std::vector<Item> items = {
        {"bivaneArtistMixer", "QBackgroundLabel", {0, 0}, frameSize("mixerBack.png", 1), "", ""},
        {"bivaneArtistMixer", "QGuiFaderMeter", {32, 29}, {}, nullptr, ""},
        {"bivaneArtistMixer", "QGuiFaderMeter", {81, 28}, {}, nullptr, ""},
        {"bivaneArtistMixer", "QGuiFaderMeter", {131, 28}, {}, nullptr, ""},
        {"bivaneArtistMixer", "QGuiFaderMeter", {181, 28}, {}, nullptr, ""},
        {"bivaneArtistMixer", "QGuiFaderMeter", {231, 28}, {}, nullptr, ""},
        {"bivaneArtistMixer", "QGuiOnOffButton", {262, 32}, frameSize("buttonLED.png", 2),
         "Off: Vocalist, on: add. Instrument input", "Instrument"},
        {"bivaneArtistMixer", "QGuiOnOffButton", {262, 112}, frameSize("buttonLED.png", 2), "Remote Monitor", "FxToNet"},
        {"bivaneArtistFx", "QBackgroundLabel", {0, 0}, frameSize("fxBack.png", 1), "", ""},
        {"bivaneArtistFx", "QGuiMovie", {278, 21}, frameSize("roundMeter.png", 32), "", "GainReduction"},
        {"transport", "QGuiOnOffButton", {0, 0}, frameSize("playInfo.png", 2), "Start playback", "Play"},
        {"transport", "QGuiOnOffButton", {60, 0}, frameSize("recInfo.png", 2), "Record", "Record"},
    };
    // One row of names per row of knobs, with nullptr ending the rows that have four instead of
    // five.
    const char *knobs[3][5] = {{"EqBass", "EqMid", "EqMidFreq", "EqHigh", nullptr},
                               {"Threshold", "Attack", "Release", "Ratio", "Out"},
                               {"ReverbAmount", "ReverbSize", "ReverbDamp", "ReverbWidth", nullptr}};
    const int rows[3] = {19, 99, 179};
    // Knobs stand 60 apart starting at x 33. "Out" is column 4 of the middle row: 33 + 60 * 4 =
    // 273 at y 99. This adds 4 + 5 + 4 = 13 items to the 12 above.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 5 && knobs[r][k]; ++k)
            items.push_back({"bivaneArtistFx", "QGuiKnob", {33 + 60 * k, rows[r]}, frameSize("knobfilm.png", 27), "",
                             knobs[r][k]});

    // Accepting conditions brings in the fifth fader-meter listed above. All three panels share
    // this host, so its map holds the values of each of them.
    FakeHost host(true);
    QMap<QString, RzGuiPanel *> panels;
    for (const char *name : {"bivaneArtistMixer", "bivaneArtistFx", "transport"}) {
        auto *panel = new RzGuiPanel(&host);
        ASSERT_TRUE(panel->loadPanel(folder + QStringLiteral("skin1.xml"), QString::fromLatin1(name)));
        panels.insert(QString::fromLatin1(name), panel);
    }
    int total = 0;
    for (RzGuiPanel *panel : panels)
        total += panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size();
    // The count closes the gap the loop below leaves: the loop shows that each listed item exists,
    // the equal total of 25 that the panels hold no further widgets.
    EXPECT_EQ(total, int(items.size()));
    for (const Item &item : items) {
        QWidget *found = nullptr;
        // The class name is compared exactly, so a widget of a derived class would not match.
        for (QWidget *w : panels.value(QString::fromLatin1(item.panel))->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w->pos() == item.pos && QLatin1String(w->metaObject()->className()) == QLatin1String(item.cls))
                found = w;
        ASSERT_NE(found, nullptr) << item.panel << " " << item.cls << " at " << item.pos.x() << "," << item.pos.y();
        if (item.size.isValid()) {
            EXPECT_EQ(found->size(), item.size) << item.cls << " at " << item.pos.x() << "," << item.pos.y();
        }
        if (item.toolTip) {
            EXPECT_EQ(found->toolTip(), QString::fromUtf8(item.toolTip)) << item.cls;
        }
        if (*item.value) {
            // The search yields plain QWidget pointers, and the bound value is reached through
            // QGuiControl. The comparison is by pointer: the control must hold the very object the
            // host made for that name.
            auto *control = dynamic_cast<QGuiControl *>(found);
            ASSERT_NE(control, nullptr) << item.cls;
            EXPECT_EQ(control->valueObject(), host.m_values.value(QString::fromLatin1(item.value))) << item.value;
        }
    }
    // The panels have no parent to delete them. They go before the host leaves its scope and
    // deletes the values they are bound to.
    qDeleteAll(panels);
}

TEST_F(GuiPanelTest, UnusableImagesAreLeftOutWithAWarningEach)
{
    const QString notImage = m_dir.filePath(QStringLiteral("text.png"));
    {
        QFile f(notImage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image");
    }
    // 4097 is one pixel over the limit of 4096 that the warning mentions.
    const QString huge = save(QStringLiteral("huge.png"), QImage(4097, 1, QImage::Format_RGB32));
    const QString good = strip(QStringLiteral("good.png"), 8, 8, 2, true);
    // Four image attributes, three of them unusable: a text file, the oversized image and a
    // directory. The valid handle in the second item must add no warning.
    const QByteArray xml = "<xml><RzGuiPanel><object name=\"p\">"
                           "<item type=\"RzFaderMeter\" faderHandle=\"" + notImage.toUtf8() + "\" activeMeter=\"" +
                           huge.toUtf8() + "\"/>"
                           "<item type=\"RzFaderMeter\" faderHandle=\"" + good.toUtf8() + "\" activeMeter=\"" +
                           m_dir.path().toUtf8() + "\"/>"
                           "</object></RzGuiPanel></xml>";
    RzGuiPanel panel(nullptr);
    WarningCatcher catcher;
    // Bad images do not fail the build; they cost a warning each.
    EXPECT_TRUE(panel.buildFromXml(xml, QStringLiteral("p")));
    const QStringList lines = WarningCatcher::lines();
    ASSERT_EQ(lines.size(), 3) << qPrintable(lines.join(QLatin1Char('|')));
    // The warnings come in the order of the items, with the handle before the active meter.
    EXPECT_TRUE(lines[0].contains(QLatin1String("not decodable"))) << qPrintable(lines.join(QLatin1Char('|')));
    EXPECT_TRUE(lines[1].contains(QLatin1String("4096")));
    EXPECT_TRUE(lines[2].contains(QLatin1String("not a regular file")));
}

} // namespace

namespace {

TEST_F(GuiPanelTest, FactoryMakesHiddenSkinPanels)
{
    FakeHost host;
    // The panel is created without a parent, so the caller owns it and unique_ptr deletes it. It
    // is declared after the host and therefore goes first.
    std::unique_ptr<QWidget> panel(RzGuiPanelFactory::instance().createPanel(&host));
    ASSERT_NE(qobject_cast<RzGuiPanel *>(panel.get()), nullptr);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(panel->parent(), nullptr);
    EXPECT_TRUE(RzGuiPanelFactory::instance().loadPanel(panel.get(), QStringLiteral(":/images/orbelline/skin1.xml"),
                                                        QStringLiteral("transport")));
    QWidget plain;
    // The factory accepts any QWidget pointer but loads only into a skin panel; other widgets get
    // false, even for a valid file and panel name.
    EXPECT_FALSE(RzGuiPanelFactory::instance().loadPanel(&plain, QStringLiteral(":/images/orbelline/skin1.xml"),
                                                         QStringLiteral("transport")));
}

TEST_F(GuiPanelTest, LongTextsAreCutAndHostItemsSkipped)
{
    class TakingHost : public FakeHost
    {
    public:
        // Returning true claims the item for the host, and the panel then builds no widget for it.
        // An item without the attribute reads as an empty string and is left to the panel.
        bool handleItem(const QDomElement &item) override { return item.attribute(QStringLiteral("take")) == "1"; }
    } host;
    const QByteArray tip(5000, 'x');
    const QByteArray xml = "<xml><RzGuiPanel><object name=\"p\">"
                           "<item type=\"QGuiMovie\" value=\"a\" toolTip=\"" + tip + "\"/>"
                           "<item type=\"QGuiMovie\" value=\"b\" take=\"1\"/>"
                           "</object></RzGuiPanel></xml>";
    RzGuiPanel panel(&host);
    WarningCatcher catcher;
    ASSERT_TRUE(panel.buildFromXml(xml, QStringLiteral("p")));
    const auto movies = panel.findChildren<QGuiMovie *>();
    // Item "b" was claimed by the host, so the movie left is "a" with the long tool tip.
    ASSERT_EQ(movies.size(), 1);
    // The text is cut to exactly the limit and not dropped, and the item is still built.
    EXPECT_EQ(movies.first()->toolTip().size(), RzGuiPanel::kMaxAttributeChars);
    ASSERT_EQ(WarningCatcher::lines().size(), 1);
    EXPECT_TRUE(WarningCatcher::lines().first().contains(QLatin1String("1 attribute values cut")));
}

} // namespace
