// Builds a skin panel from any bytes with a host that has every value and
// grants every condition, renders it and deletes it.
#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/QGuiValue.h"
#include "gui/RzGuiPanel.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
// Makes a value the first time a name is asked for, returns the same one afterwards and deletes
// them all with itself.
class AnyHost : public IGuiPanelItemHandler
{
public:
    ~AnyHost() override { qDeleteAll(m_values); }
    QGuiValue *getValue(const QString &name, qint32) override
    {
        // A new name gets a null entry, which the reference then fills; the size already counts
        // that entry, so the first id is 1.
        QGuiValue *&v = m_values[name];
        if (v == nullptr) {
            v = new QGuiValue(quint64(m_values.size()));
            v->setValue(0.5);
        }
        return v;
    }
    QList<QGuiValue *> getMeterValues(const QString &name, qint32 count) override
    {
        QList<QGuiValue *> out;
        for (qint32 i = 0; i < count; ++i)
            out.append(getValue(name + QString::number(i), 0));
        return out;
    }
    bool checkCondition(const QString &) override { return true; }

private:
    QHash<QString, QGuiValue *> m_values;
};

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QApplication &application()
{
    static int argc = 1;
    static char name[] = "SkinPanelFuzz";
    static char *argv[] = {name, nullptr};
    // Has to come before the QApplication is constructed, which picks the platform; one already
    // set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    qInstallMessageHandler(&quiet);
    static QWidget root; // never shown: the panels stay off screen

    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    // Outlives the panel's scope, so the panel is gone before the values are deleted.
    AnyHost host;
    {
        std::unique_ptr<RzGuiPanel> panel(new RzGuiPanel(&host, &root));
        // This byte is also part of the XML: '<' is 0x3C, even, so text starting with it is built
        // as "p" first.
        const QString name = size > 0 && (data[0] & 1) ? QStringLiteral("bivaneArtistFx") : QStringLiteral("p");
        panel->buildFromXml(bytes, name);
        panel->buildFromXml(bytes, QStringLiteral("bivaneArtistMixer"));
        QImage image(256, 256, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels, and DrawChildren alone paints no window
        // background.
        image.fill(Qt::black);
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return 0;
}
