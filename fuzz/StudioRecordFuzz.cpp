// Feeds any bytes, as one received packet, to the performer's audio process
// (value records, option lists, short and odd packets alike), lets the main
// thread apply what was queued and runs one slow timer pass, which carries
// out any menu request the packet left. The record reader is checked on the
// same bytes.

#include "app/BivaneArtAudioProcess.h"
#include "app/BivaneStudioRecords.h"
#include "audio/RzMediaDevices.h"
#include "foundation/RzMenuRunner.h"
#include "foundation/RzUtilities.h"
#include "net/MediaPackets.h"
#include "net/RzHostAddress.h"
#include "tests/app/PerformerFakes.h"
#include "tests/audio/WholeCycleRig.h"
#include "tests/common/FakeClock.h"

#include <QApplication>
#include <QTimerEvent>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Performer
{
    Performer()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("RZ_AUDIO_BACKEND", "virtual");
        qputenv("RZ_VIDEO_BACKEND", "virtual");
        qputenv("RZ_VIRTUAL_CAMERAS", "none"); // no capture thread
        static int argc = 1;
        static char name[] = "StudioRecordFuzz";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        setMessageBoxFunction([](const RzMessageBoxRequest &) -> int { return QMessageBox::Ok; });
        RzMenuRunner::setRunner([](QMenu *) -> QAction * { return nullptr; });
        setReceiveSideFactory([this](IRzMediaPacketReceiver *) {
            auto side = std::make_unique<FakeReceiveSide>();
            side->connected = true;
            fake = side.get();
            return std::unique_ptr<IRzReceiveSide>(std::move(side));
        });
        rig = new WholeCycleRig();
        rig->start(512);
        process = new BivaneArtAudioProcess;
        // Before the library's own statics go: the process, the devices,
        // then the application.
        std::atexit([] {
            Performer *p = instance();
            p->process->release();
            delete p->rig;
            delete p->app;
        });
    }

    static Performer *instance()
    {
        static Performer *performer = new Performer;
        return performer;
    }

    QApplication *app = nullptr;
    FakeClock clock;
    WholeCycleRig *rig = nullptr;
    FakeReceiveSide *fake = nullptr;
    BivaneArtAudioProcess *process = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Performer &performer = *Performer::instance();
    static const RzHostAddress sender(QStringLiteral("127.0.0.2"), 6000, QString());

    // Exactly the received bytes on the heap, so a read beyond them is caught.
    std::vector<quint8> packet(data, data + size);
    const quint8 *bytes = packet.empty() ? nullptr : packet.data();
    quint32 id = 0;
    double value = 0;
    if (BivaneStudioRecords::readValue(bytes, qint64(size), &id, &value) == BivaneStudioRecords::ReadResult::Read
        && size < 72)
        std::abort();
    StringListPacket list;
    if (list.read(bytes, qint64(size)) && list.header.length > size)
        std::abort();

    performer.process->receivePacket(bytes, qint64(size), sender);
    QCoreApplication::processEvents();
    performer.clock.advance(101);
    QTimerEvent tick(performer.process->timerId());
    QCoreApplication::sendEvent(performer.process, &tick);
    return 0;
}
