#pragma once

// The performer's audio process on the manual virtual devices, with a
// receive side that records every packet sent to the studio (and the thread
// it was sent from), scripted upstream rates, a broker client that keeps a
// user name, a recording menu runner and box function, and a fake clock for
// the timer. Decoders here are written from the wire tables.

#include "app/BivaneArtAudioProcess.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzMenuRunner.h"
#include "foundation/RzUtilities.h"
#include "net/RzHostAddress.h"
#include "net/RzNetConnect.h"
#include "tests/app/PerformerFakes.h"
#include "tests/audio/WholeCycleRig.h"
#include "tests/common/FakeClock.h"
#include "tests/common/ScopedState.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QThread>
#include <QTimerEvent>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One packet as the studio would read it.
struct StudioPacket
{
    QByteArray bytes;
    bool fromMainThread = false;

    int type() const { return bytes.size() > 1 ? quint8(bytes.at(1)) : -1; }
    quint32 u32(int at) const
    {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | quint8(bytes.at(at + i));
        return v;
    }
    quint16 u16(int at) const { return quint16(quint8(bytes.at(at)) | quint8(bytes.at(at + 1)) << 8); }
    // Value records.
    double number() const
    {
        quint64 bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | quint8(bytes.at(8 + i));
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    quint32 id() const { return type() == 9 ? u32(16) : u32(8); }
    quint16 flags() const { return u16(20); }
    QString name() const { return QString::fromLatin1(bytes.constData() + 24); }
    // Option lists.
    QString caption() const { return QString::fromLatin1(bytes.constData() + 16); }
    int selected() const { return u16(14); }
    QStringList items() const
    {
        QStringList out;
        int at = 64;
        for (int i = 0; i < u16(12); ++i) {
            const int end = bytes.indexOf('\0', at);
            out << QString::fromLatin1(bytes.mid(at, end - at));
            at = end + 1;
        }
        return out;
    }
};

class FakeBroker : public RzNetConnect
{
public:
    qint64 registerUser(const RzHostAddress &, const RzHostAddress &, quint16, const QString &,
                        const QString &) override
    {
        return 127;
    }
    void unregisterUser() override {}
    qint64 connectTo(const QString &) override { return 127; }
    bool connectToAddress(const RzHostAddress &) override { return true; }
    void disconnectPeer() override {}
    QString serverText() override { return {}; }
    void receiveConnectionPacket() override {}
    bool isRegistered() override { return false; }
    bool isConnecting() override { return false; }
    QString peerName() override { return {}; }
    void setUsePassword(bool) override {}
    bool usePassword() override { return false; }
    void setUserName(const QString &name) override { user = name; }
    QString userName() override { return user; }
    bool isWaiting() override { return false; }
    QString user;
};

class StudioFake : public FakeReceiveSide
{
public:
    bool sendPacket(quint8 *packet, qint64 capacity, bool) override
    {
        const int length = packet[2] | packet[3] << 8;
        EXPECT_TRUE(capacity < 0 || length <= capacity);
        std::lock_guard<std::mutex> guard(mutex);
        sent.push_back({QByteArray(reinterpret_cast<const char *>(packet), length),
                        QThread::currentThread() == QCoreApplication::instance()->thread()});
        return true;
    }
    qint64 audioBitrate() override { return audioRate; }
    qint64 videoBitrate() override { return videoRate; }
    void setAudioBitrate(qint64 kbits) override { audioRate = kbits; }
    void setVideoBitrate(qint64 kbits) override { videoRate = kbits; }
    void encodeVideoFrame(const QImage *, qint64 position) override
    {
        ++encoded;
        encodedPosition = position;
    }
    RzNetConnect *netConnect() override { return withBroker ? &broker : nullptr; }
    double audioTimeBufferPosition() override { return bufferPosition; }
    bool logLine(const QString &text) override
    {
        if (!logging)
            return false;
        logged << text;
        return true;
    }

    std::vector<StudioPacket> takeSent()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<StudioPacket> out;
        out.swap(sent);
        return out;
    }

    std::mutex mutex;
    std::vector<StudioPacket> sent;
    qint64 audioRate = 128;
    qint64 videoRate = 128;
    int encoded = 0;
    qint64 encodedPosition = 0;
    bool withBroker = true;
    FakeBroker broker;
    double bufferPosition = 0.0;
    // The program's log: on, as the login panel switches it on.
    bool logging = true;
    QStringList logged;
};

// The boxes shown, in order.
inline std::vector<RzMessageBoxRequest> &shownBoxes()
{
    static std::vector<RzMessageBoxRequest> boxes;
    return boxes;
}

class StudioFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shownBoxes().clear();
        m_previousBox = setMessageBoxFunction([](const RzMessageBoxRequest &r) -> int {
            shownBoxes().push_back(r);
            return QMessageBox::Ok;
        });
        // Menus: recorded, then answered by `choose` (dismissed by default).
        RzMenuRunner::setRunner([this](QMenu *menu) -> QAction * {
            QStringList entries;
            collect(menu, entries);
            menus.push_back(entries);
            if (!choose)
                return nullptr;
            return find(menu, choose(entries));
        });
        m_previousFactory = setReceiveSideFactory([this](IRzMediaPacketReceiver *) {
            auto side = std::make_unique<StudioFake>();
            side->withBroker = withBroker;
            fake = side.get();
            return std::unique_ptr<IRzReceiveSide>(std::move(side));
        });
    }

    void TearDown() override
    {
        destroy();
        rig.reset();
        setReceiveSideFactory(m_previousFactory);
        RzMenuRunner::setRunner(nullptr);
        setMessageBoxFunction(m_previousBox);
    }

    // The devices (RZ_VIRTUAL_DEVICES form; empty: the defaults) and the
    // process on them.
    void start(const char *deviceList = nullptr, int frames = 512)
    {
        std::vector<pal::VirtualDeviceSpec> specs;
        if (deviceList != nullptr)
            pal::VirtualDeviceSpec::parseList(deviceList, specs);
        else
            specs = pal::VirtualDeviceSpec::defaults();
        rig = std::make_unique<WholeCycleRig>(specs);
        rig->start(frames);
    }
    void make()
    {
        if (!rig)
            start();
        process = new BivaneArtAudioProcess;
        ASSERT_NE(fake, nullptr);
    }
    void destroy()
    {
        if (process != nullptr)
            process->release();
        process = nullptr;
        fake = nullptr;
    }

    QSettings store() const { return QSettings(QStringLiteral("Orbelline"), QStringLiteral("Duolane Rozivozod")); }
    QStringList audioInputs() const { return RzMediaDevices::instance()->inputBusNames(kMediaAudio, {}); }
    QStringList audioOutputs() const { return RzMediaDevices::instance()->outputBusNames(kMediaAudio, {}); }

    QGuiValue *val(quint64 id) const { return process->getValueById(id); }
    void set(quint64 id, double v) { val(id)->setValue(v); }

    // One 56 ms tick, and one that does the slow work.
    void tick()
    {
        QTimerEvent event(process->timerId());
        QCoreApplication::sendEvent(process, &event);
    }
    void slowTick()
    {
        clock.advance(101);
        tick();
    }

    // Runs the call on a thread of its own and waits for it.
    static void onThread(std::function<void()> call)
    {
        std::unique_ptr<QThread> thread(QThread::create(std::move(call)));
        thread->start();
        thread->wait();
    }
    // Handles what was queued for the main thread.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    static QByteArray valueRecord(quint32 id, double number, qint64 statedLength = 72)
    {
        QByteArray b(72, '\0');
        b[0] = char(0xA9);
        b[1] = 9;
        b[2] = char(statedLength & 0xFF);
        b[3] = char(statedLength >> 8);
        quint64 bits;
        std::memcpy(&bits, &number, 8);
        for (int i = 0; i < 8; ++i)
            b[8 + i] = char(bits >> (8 * i));
        for (int i = 0; i < 4; ++i)
            b[16 + i] = char(id >> (8 * i));
        return b;
    }
    void receive(const QByteArray &packet, qint64 length = -1)
    {
        const QByteArray copy = packet;
        const qint64 n = length < 0 ? copy.size() : length;
        onThread([this, copy, n]() {
            process->receivePacket(reinterpret_cast<const quint8 *>(copy.constData()), n,
                                   RzHostAddress(QStringLiteral("127.0.0.2"), 6000, QString()));
        });
    }

    // The virtual video backend, for this test alone.
    ::rig::ScopedEnv videoBackend{"RZ_VIDEO_BACKEND", "virtual"};
    // The virtual cameras a test may name: back as found after it.
    ::rig::SavedEnv cameras{"RZ_VIRTUAL_CAMERAS"};
    // Held at 0, the time of the first slow pass the process waits for: the
    // process's own 56 ms timer, which runs whenever events are handled,
    // never does slow work on its own; only slowTick moves the clock on.
    FakeClock clock{0};
    std::unique_ptr<WholeCycleRig> rig;
    BivaneArtAudioProcess *process = nullptr;
    StudioFake *fake = nullptr;
    bool withBroker = true;
    std::vector<QStringList> menus;
    std::function<QString(const QStringList &)> choose;

private:
    static void collect(QMenu *menu, QStringList &entries)
    {
        for (QAction *a : menu->actions()) {
            if (a->menu() != nullptr)
                collect(a->menu(), entries);
            else
                entries << a->text();
        }
    }
    static QAction *find(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions()) {
            if (a->menu() != nullptr) {
                if (QAction *inner = find(a->menu(), text))
                    return inner;
            } else if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }

    RzReceiveSideFactory m_previousFactory;
    RzMessageBoxFunction m_previousBox = nullptr;
};
