// The whole toolkit at fixed places, drawn offscreen and compared with a
// reference picture made by this code. RZ_UPDATE_REFERENCE_IMAGES=1 (see
// scripts/update-reference-images) rewrites the reference instead.
#include "GuiTestSupport.h"

#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/QGuiValue.h"
#include "gui/QColorMeter.h"
#include "gui/QFlipButton.h"
#include "gui/QGuiDisabledOffOnButton.h"
#include "gui/QGuiFader.h"
#include "gui/QGuiKnob.h"
#include "gui/QGuiLabel.h"
#include "gui/QGuiOnOffButton.h"
#include "gui/QGuiProgress.h"
#include "gui/QGuiVuMeter.h"
#include "gui/RzGuiPanel.h"
#include "tests/common/ReferenceImage.h"

#include <QHash>
#include <QLineEdit>

#include <memory>

namespace {

class HalfHost : public IGuiPanelItemHandler
{
public:
    ~HalfHost() override { qDeleteAll(m_values); }
    QGuiValue *getValue(const QString &name, qint32) override
    {
        // The lookup inserts a null entry at once, so the size already counts the new name. The
        // first name gets id 1 and 1 / 4 = 0.25, the next ones 0.5, 0.75 and 1.0, and the fifth
        // starts again at 0. The values thus depend on the order in which names are first
        // requested, and a changed order changes the picture.
        QGuiValue *&v = m_values[name];
        if (v == nullptr) {
            v = new QGuiValue(quint64(m_values.size()));
            v->setValue(double(m_values.size() % 5) / 4.0);
        }
        return v;
    }
    QList<QGuiValue *> getMeterValues(const QString &name, qint32) override
    {
        // One meter value for each name, drawn from the same sequence as the others, so it too
        // moves the values of names requested later.
        return {getValue(name + QStringLiteral("Meter"), 0)};
    }
    // Accepts all conditions, so no item is left out of the picture because of one.
    bool checkCondition(const QString &) override { return true; }

private:
    QHash<QString, QGuiValue *> m_values;
};

using ScreenshotTest = GuiTest;

TEST_F(ScreenshotTest, ToolkitLooksAsItsReference)
{
    const QString folder = QStringLiteral(":/images/orbelline/");
    HalfHost host;
    // Owns the values that widgets below hold by plain pointer. A growing vector moves the
    // unique_ptrs but not the objects, so pointers handed out earlier stay valid. Being declared
    // before root, the values and the host outlive the widgets. Ids start at 100, while the host
    // counts from 1.
    std::vector<std::unique_ptr<QGuiValue>> values;
    auto value = [&](double v) {
        values.push_back(std::make_unique<QGuiValue>(quint64(values.size() + 100)));
        values.back()->setValue(v);
        return values.back().get();
    };

    QWidget root;
    // A fixed size keeps the picture's dimensions independent of the contents, as the comparison
    // with a stored image requires.
    root.setFixedSize(840, 520);
    root.setAutoFillBackground(true);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, QColor(40, 60, 80));
    root.setPalette(palette);

    int x = 0;
    int bottom = 0;
    // The panels stand side by side with 4 pixels between them, and bottom keeps the height of the
    // tallest.
    for (const char *name : {"bivaneArtistMixer", "bivaneArtistFx", "transport"}) {
        auto *panel = new RzGuiPanel(&host, &root);
        ASSERT_TRUE(panel->loadPanel(folder + QStringLiteral("skin1.xml"), QString::fromLatin1(name)));
        panel->move(x, 0);
        x += panel->width() + 4;
        bottom = qMax(bottom, panel->height());
    }
    // All later rows are placed from here, so a change in the tallest panel's height moves
    // everything below it.
    int y = bottom + 8;

    // Labels: boxed, shadowed, disabled, elided, password.
    struct LabelCase
    {
        const char *text;
        int kind;
    } labels[] = {{"Boxed", 0}, {"Shadowed", 1}, {"Disabled", 2}, {"An elided text that is far too long", 3},
                  {"secret", 4}};
    int lx = 0;
    // Kind 3 needs no setting of its own: its text is simply too long for 110 pixels. The step of
    // 116 leaves 6 pixels between labels.
    for (const LabelCase &c : labels) {
        auto *label = new QGuiLabel(&root, false);
        label->setText(QString::fromLatin1(c.text));
        label->setFixedSize(110, 18);
        label->move(lx, y);
        label->setTextColor(QColor(0xc9, 0xcb, 0xd0));
        if (c.kind == 0)
            label->setBackgroundColor(QColor(20, 30, 50));
        if (c.kind == 1)
            label->setShadowColor(Qt::black);
        if (c.kind == 2)
            label->setEnabled(false);
        if (c.kind == 4)
            label->setEchoMode(QLineEdit::Password);
        label->show();
        lx += 116;
    }
    y += 26;

    // Buttons: each kind, off and on.
    int bx = 0;
    // Each pass places three buttons, first off and then on, giving every button a value of its
    // own. Since bx runs on into the knobs, both groups share one row, and a picture of another
    // width shifts everything to its right.
    for (bool on : {false, true}) {
        auto *onOff = new QGuiOnOffButton(&root, folder + QStringLiteral("buttonLED.png"), false, true);
        onOff->setValue(value(on ? 1.0 : 0.0));
        onOff->move(bx, y);
        onOff->show();
        bx += onOff->width() + 6;
        auto *disabled = new QGuiDisabledOffOnButton(&root, folder + QStringLiteral("switch.png"));
        disabled->setValue(value(on ? 1.0 : 0.0));
        disabled->move(bx, y);
        disabled->show();
        bx += disabled->width() + 6;
        auto *flip = new QFlipButton(&root, folder + QStringLiteral("switch.png"), on);
        flip->setValue(value(on ? 1.0 : 0.0));
        flip->move(bx, y);
        flip->show();
        bx += flip->width() + 6;
    }
    // Knobs at 0, 0.5 and 1.
    for (double v : {0.0, 0.5, 1.0}) {
        auto *knob = new QGuiKnob(&root, value(v), folder + QStringLiteral("knobfilm.png"), 27, false, true);
        knob->move(bx, y);
        knob->show();
        bx += knob->width() + 6;
    }
    y += 70;

    // Faders and meters.
    int mx = 0;
    // The values in this row differ and lie strictly between 0 and 1, so none of the four widgets
    // is drawn at an end of its range.
    auto *fader = new QGuiFader(&root, folder + QStringLiteral("meterBack.png"),
                                folder + QStringLiteral("faderhandle.png"), false, QPoint(0, 0), QRect());
    fader->setValue(value(0.3));
    fader->move(mx, y);
    fader->show();
    mx += fader->width() + 8;
    auto *vu = new QGuiVuMeter(&root, folder + QStringLiteral("meterBack.png"), folder + QStringLiteral("meter.png"));
    vu->setValue(value(0.6));
    vu->move(mx, y);
    vu->show();
    mx += vu->width() + 8;
    auto *progress = new QGuiProgress(&root, folder + QStringLiteral("meterBack.png"), folder + QStringLiteral("meter.png"));
    progress->setValue(value(0.8));
    progress->move(mx, y);
    progress->show();
    mx += progress->width() + 8;
    auto *colour = new QColorMeter(&root, Qt::green, Qt::red, Qt::black, false);
    colour->setValue(value(0.7));
    // This meter is given colours and no pictures to take a size from, so its size is set here.
    colour->setFixedSize(12, 100);
    colour->move(mx, y);
    colour->show();

    root.show();
    QImage actual(root.size(), QImage::Format_RGB32);
    // A new QImage has undefined contents, and a pixel left unpainted would differ from run to
    // run.
    actual.fill(Qt::black);
    root.render(&actual);

    // QStringLiteral accepts only string literals, so both directory macros must expand to quoted
    // strings.
    rztest::expectMatchesReference(actual, QStringLiteral(RZ_GUI_REFERENCE_DIR), QStringLiteral(RZ_GUI_OUTPUT_DIR),
                                   QStringLiteral("toolkit"));
}

} // namespace
