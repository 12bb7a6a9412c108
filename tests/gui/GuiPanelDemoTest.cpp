// The three shipped panels rendered offscreen and probed against pictures
// composed here from the skin's own images.
#include "GuiTestSupport.h"

#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/QGuiValue.h"
#include "gui/RzGuiPanel.h"

#include <QHash>
#include <QPainter>

namespace {

// The performer's values at their first-start defaults.
class DefaultsHost : public IGuiPanelItemHandler
{
public:
    explicit DefaultsHost(QHash<QString, double> defaults) : m_defaults(std::move(defaults)) {}
    // The host owns every value it hands out. expectPanel declares the host before the panel, so
    // the panel is destroyed first and the values outlive its controls.
    ~DefaultsHost() override { qDeleteAll(m_values); }
    QGuiValue *getValue(const QString &name, qint32) override
    {
        // operator[] inserts a null pointer for a new name, so size() below already counts the new
        // entry and the first value gets number 1. A repeated name returns the same object.
        QGuiValue *&v = m_values[name];
        if (v == nullptr) {
            v = new QGuiValue(quint64(m_values.size()));
            v->setValue(m_defaults.value(name, 0.0));
        }
        return v;
    }
    // Refusing every condition leaves a panel's conditional items out.
    bool checkCondition(const QString &) override { return false; }

private:
    QHash<QString, double> m_defaults;
    QHash<QString, QGuiValue *> m_values;
};

struct Probe
{
    const char *image;
    int frames;      // frames in a vertical strip
    int frame;       // the frame expected
    QPoint at;       // panel coordinates
    double opacity;  // 0.5 for disabled controls
};

const QString kFolder = QStringLiteral(":/images/orbelline/");
const QColor kGround(20, 200, 40);

// Every pixel of every probe's rectangle compared with the composed picture.
void expectPanel(const char *panel, const char *background, const std::vector<Probe> &probes,
                 const QHash<QString, double> &defaults)
{
    DefaultsHost host(defaults);
    RzGuiPanel p(&host);
    ASSERT_TRUE(p.loadPanel(kFolder + QStringLiteral("skin1.xml"), QString::fromLatin1(panel)));
    QImage actual(p.size(), QImage::Format_ARGB32);
    actual.fill(kGround);
    // DrawChildren without DrawWindowBackground leaves the panel's own background unpainted, so
    // kGround must show wherever no control draws.
    p.render(&actual, QPoint(), QRegion(), QWidget::DrawChildren);

    QImage expected(p.size(), QImage::Format_ARGB32);
    expected.fill(kGround);
    QPainter painter(&expected);
    if (background)
        painter.drawImage(QPoint(0, 0), QImage(kFolder + QString::fromLatin1(background)));
    std::vector<QRect> rects;
    std::vector<QImage> masks; // where a probe's own pixels must show (others lie over what is under it)
    if (background) {
        const QImage back(kFolder + QString::fromLatin1(background));
        rects.push_back(QRect(5, 5, 1, 1)); // a background pixel no control covers
        masks.push_back(QImage());
        ASSERT_FALSE(back.isNull());
    }
    // Probes are painted in list order over the background, so a later probe covers an earlier one
    // where they overlap.
    for (const Probe &probe : probes) {
        const QImage strip(kFolder + QString::fromLatin1(probe.image));
        ASSERT_FALSE(strip.isNull()) << probe.image;
        const int h = strip.height() / probe.frames;
        painter.setOpacity(probe.opacity);
        painter.drawImage(probe.at, strip, QRect(0, probe.frame * h, strip.width(), h));
        rects.push_back(QRect(probe.at, QSize(strip.width(), h)));
        // A null mask makes the loop below compare the whole rectangle. A fully opaque probe keeps
        // its frame as the mask, so its transparent pixels are passed over; a half-opaque one
        // blends with what lies under it and is compared in full.
        masks.push_back(probe.opacity < 1.0 ? QImage() : strip.copy(0, probe.frame * h, strip.width(), h));
    }
    painter.end();

    for (size_t i = 0; i < rects.size(); ++i) {
        int bad = 0;
        int compared = 0;
        QString first;
        // Clipping keeps the pixel reads inside the picture when a probe reaches past the panel's
        // edge. The mask lookup subtracts the unclipped corner, so its coordinates stay right.
        const QRect r = rects[i] & actual.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QImage &mask = masks[i];
                if (!mask.isNull() && qAlpha(mask.pixel(x - rects[i].left(), y - rects[i].top())) < 255)
                    continue;
                ++compared;
                const QColor a = actual.pixelColor(x, y);
                const QColor e = expected.pixelColor(x, y);
                // Each channel may differ by up to 3, which leaves room for rounding in the
                // blending.
                if (qAbs(a.red() - e.red()) > 3 || qAbs(a.green() - e.green()) > 3 || qAbs(a.blue() - e.blue()) > 3) {
                    if (bad++ == 0)
                        first = QStringLiteral("(%1, %2) is %3, expected %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(a.name())
                                    .arg(e.name());
                }
            }
        // A probe wholly outside the panel or wholly transparent compares nothing and must not
        // pass.
        EXPECT_GT(compared, 0) << panel << " probe " << i;
        EXPECT_EQ(bad, 0) << panel << " probe " << i << ": " << qPrintable(first);
    }
}

using GuiPanelDemoTest = GuiTest;

TEST_F(GuiPanelDemoTest, MixerShowsBackgroundHandlesAndLeds)
{
    expectPanel("bivaneArtistMixer", "mixerBack.png",
                {{"faderhandle.png", 1, 0, {132, 54}, 1.0},
                 {"faderhandle.png", 1, 0, {33, 131}, 1.0},
                 {"buttonLED.png", 2, 0, {262, 112}, 0.5}},
                {{QStringLiteral("Volume"), 0.5}, {QStringLiteral("ArtistVolume"), 0.0}});
}

TEST_F(GuiPanelDemoTest, EffectsShowKnobFramesAndGainReduction)
{
    // With 27 frames a value v shows frame v * 26: EqBass 0.5 gives 13, Out 6/26 gives 6 and
    // ReverbWidth 1.0 gives 26. Threshold at 0.0 shows frame 0.
    expectPanel("bivaneArtistFx", "fxBack.png",
                {{"knobfilm.png", 27, 13, {33, 19}, 1.0},
                 {"knobfilm.png", 27, 0, {33, 99}, 1.0},
                 {"knobfilm.png", 27, 6, {273, 99}, 1.0},
                 {"knobfilm.png", 27, 26, {213, 179}, 1.0},
                 {"roundMeter.png", 32, 0, {278, 21}, 1.0}},
                {{QStringLiteral("EqBass"), 0.5}, {QStringLiteral("Threshold"), 0.0},
                 {QStringLiteral("Out"), 6.0 / 26.0}, {QStringLiteral("ReverbWidth"), 1.0}});
}

TEST_F(GuiPanelDemoTest, TransportShowsPlayDisabled)
{
    // With no background the first rectangle is the button itself, drawn half-opaque over kGround.
    expectPanel("transport", nullptr, {{"playInfo.png", 2, 0, {0, 0}, 0.5}}, {});
}

} // namespace
