// Skin panels: building the mixer panel from the cached skin, and one
// repaint of the mixer and effects panels after every value changed (the
// meters refresh every 50 ms).
#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/QGuiValue.h"
#include "gui/RzGuiPanel.h"

#include <QApplication>
#include <QHash>
#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>

namespace {
const QString kSkin = QStringLiteral(":/images/orbelline/skin1.xml");

class Host : public IGuiPanelItemHandler
{
public:
    // Both benchmarks declare the host before their panels, so the panels are destroyed first and
    // never outlive the values freed here.
    ~Host() override { qDeleteAll(values); }
    QGuiValue *getValue(const QString &name, qint32) override
    {
        // operator[] inserts a null entry for a new name, so size() already counts it and the
        // first value gets id 1. Asking again for a name returns the same object, which lets two
        // panels on one host share a value.
        QGuiValue *&v = values[name];
        if (v == nullptr)
            v = new QGuiValue(quint64(values.size()));
        return v;
    }
    QList<QGuiValue *> getMeterValues(const QString &name, qint32) override
    {
        // The meter value goes into the same table under its own key, so the repaint loop moves
        // meters along with the other values.
        return {getValue(name + QStringLiteral("Meter"), 0)};
    }
    bool checkCondition(const QString &) override { return true; }

    QHash<QString, QGuiValue *> values;
};

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "SkinPanelBench";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only one application object may exist per process, and both benchmarks and their repetitions
    // come through here, hence the static. It keeps references to argc and argv, so these are
    // static too. The platform variable must be set before this line.
    static QApplication app(argc, argv);
}
} // namespace

static void BM_BuildMixerFromCachedSkin(benchmark::State &state)
{
    ensureApplication();
    Host host;
    RzGuiPanel(&host).loadPanel(kSkin, QStringLiteral("bivaneArtistMixer")); // fills the caches
    for (auto _ : state) {
        RzGuiPanel panel(&host);
        benchmark::DoNotOptimize(panel.loadPanel(kSkin, QStringLiteral("bivaneArtistMixer")));
    }
}
BENCHMARK(BM_BuildMixerFromCachedSkin)->Unit(benchmark::kMillisecond)->Repetitions(5);

static void BM_RepaintMixerAndFx(benchmark::State &state)
{
    ensureApplication();
    Host host;
    auto mixer = std::make_unique<RzGuiPanel>(&host);
    auto fx = std::make_unique<RzGuiPanel>(&host);
    mixer->loadPanel(kSkin, QStringLiteral("bivaneArtistMixer"));
    fx->loadPanel(kSkin, QStringLiteral("bivaneArtistFx"));
    QImage mixerImage(mixer->size(), QImage::Format_ARGB32_Premultiplied);
    QImage fxImage(fx->size(), QImage::Format_ARGB32_Premultiplied);
    double v = 0.0;
    for (auto _ : state) {
        // The value climbs in steps of 0.037 up to 0.962, then drops to 0, so it changes on each
        // pass and stays below 1.
        v = v > 0.95 ? 0.0 : v + 0.037;
        for (QGuiValue *value : qAsConst(host.values))
            value->setValue(v);
        // An empty region means the whole widget; DrawChildren alone leaves out the window
        // background.
        mixer->render(&mixerImage, QPoint(), QRegion(), QWidget::DrawChildren);
        fx->render(&fxImage, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(mixerImage.constBits());
    }
}
BENCHMARK(BM_RepaintMixerAndFx)->Unit(benchmark::kMillisecond)->Repetitions(5);
