// The performer's audio process and the studio: value records and option
// lists out, the studio's records, connection events, sample-rate requests
// and texts in. The receiving operations run on socket threads (and the
// sample-rate request on the audio output thread); they only queue work for
// the main thread or leave it under pendingMutex for the timer.

#include "app/BivaneArtAudioProcess.h"

#include "app/BivaneStudioRecords.h"
#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"
#include "foundation/QGuiValue.h"

#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <cmath>

namespace {

// The values a new connection sends, in order.
const quint64 kSentOnConnection[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 35, 36, 37};

// The meters, in id order: sent when they change, and once where they stand
// after a new connection's values.
const quint64 kMeters[] = {BivaneArtAudioProcess::kArtistMeter,   BivaneArtAudioProcess::kInstrumentMeter,
                           BivaneArtAudioProcess::kKpxiMeter,     BivaneArtAudioProcess::kMetronomeMeter,
                           BivaneArtAudioProcess::kStudioMeter,   BivaneArtAudioProcess::kMasterMeter,
                           BivaneArtAudioProcess::kGainReduction, BivaneArtAudioProcess::kArtistMeterTimeBuffer};

} // namespace

bool BivaneArtAudioProcess::connected() const
{
    return m_syncSocket && m_hasMediaSocket && m_syncSocket->isConnected();
}

void BivaneArtAudioProcess::sendValue(QGuiValue *value, quint16 flags)
{
    if (value == nullptr || !connected() || m_introPending.load() || m_syncSocket->handshaking())
        return;
    quint8 record[BivaneStudioRecords::ValueRecordSize];
    BivaneStudioRecords::writeValue(record, value->name(), value->value(), quint32(value->id()), flags);
    m_syncSocket->sendPacket(record, sizeof record);
}

void BivaneArtAudioProcess::sendAllValues()
{
    for (quint64 id : kSentOnConnection)
        sendValue(value(id), 0);
}

void BivaneArtAudioProcess::sendMeterValues()
{
    for (quint64 id : kMeters)
        sendValue(value(id), recordFlags(id));
}

quint16 BivaneArtAudioProcess::recordFlags(quint64 id)
{
    switch (id) {
    case kArtistMeter:
    case kInstrumentMeter:
    case kStudioMeter:
    case kMasterMeter:
    case kGainReduction:
    case kArtistMeterTimeBuffer:
        return BivaneStudioRecords::MeterFlags;
    default:
        return 0;
    }
}

void BivaneArtAudioProcess::sendStringList(int id, const QString &caption, const QStringList &items,
                                           qint64 selected)
{
    if (!connected())
        return;
    QByteArray list = BivaneStudioRecords::stringList(quint32(id), caption, items, selected);
    if (list.isEmpty())
        return; // longer than the length field can state
    m_syncSocket->sendPacket(reinterpret_cast<quint8 *>(list.data()), list.size());
}

QStringList BivaneArtAudioProcess::upstreamRateNames(bool audio)
{
    return BivaneArtRules::rateCaptions(audio);
}

void BivaneArtAudioProcess::sendConfigLists()
{
    RzAudioSys *system = RzAudioSys::instance();
    RzMediaDevices *devices = RzMediaDevices::instance();
    if (!m_syncSocket || system == nullptr || devices == nullptr || !connected())
        return;
    RzAbstractAudio *driver = system->driver();
    if (driver == nullptr)
        return;
    // The captions are wire texts the studio reads as they stand, never
    // translated; of the items only the channel modes are this program's own
    // translatable texts.
    const QStringList drivers = driver->driverNames();
    sendStringList(kAudioDevice, QStringLiteral("Audio Devices"), drivers,
                   BivaneArtRules::entryIndex(drivers, driver->driverName()));
    const QStringList inputs = devices->inputBusNames(kMediaAudio, {});
    sendStringList(kMicInput, QStringLiteral("Mic Input"), inputs, BivaneArtRules::entryIndex(inputs, micInputName));
    sendStringList(kInstrInput, QStringLiteral("Instr Input"), inputs, BivaneArtRules::entryIndex(inputs, instrumentInputName));
    const QStringList outputs = devices->outputBusNames(kMediaAudio, {});
    RzAudioMixer *mixer = RzAudioMixer::instance();
    const QString output = mixer != nullptr ? mixer->defaultOutputName() : QString();
    sendStringList(kAudioOutputs, QStringLiteral("Audio Outputs"), outputs, BivaneArtRules::entryIndex(outputs, output));
    sendStringList(kArtistAudioUpstream, QStringLiteral("Audio Upstream"), upstreamRateNames(true),
                   BivaneArtRules::rateIndex(true, m_syncSocket->audioBitrate()));
    sendStringList(kArtistVideoUpstream, QStringLiteral("Video Upstream"), upstreamRateNames(false),
                   BivaneArtRules::rateIndex(false, m_syncSocket->videoBitrate()));
    sendStringList(kArtistVideoDevice, QStringLiteral("Video Device"), videoDeviceNames, videoDeviceIndex);
    sendStringList(kChannelMode, QStringLiteral("Channel Mode"), BivaneArtRules::channelModeNames(),
                   channelMode.load(std::memory_order_relaxed));
}

int BivaneArtAudioProcess::requestSlot(quint64 id)
{
    switch (id) {
    case kAudioDevice:
        return kRequestAudioDevice;
    case kArtistVideoDevice:
        return kRequestVideoDevice;
    case kMicInput:
        return kRequestMicInput;
    case kInstrInput:
        return kRequestInstrInput;
    case kAudioOutputs:
        return kRequestAudioOutputs;
    case kChannelMode:
        return kRequestChannelMode;
    case kArtistAudioUpstream:
        return kRequestAudioUpstream;
    case kArtistVideoUpstream:
        return kRequestVideoUpstream;
    default:
        return -1;
    }
}

void BivaneArtAudioProcess::countDrop(const char *why)
{
    m_droppedRecords.fetch_add(1, std::memory_order_relaxed);
    if (!m_dropLogged.exchange(true))
        qWarning("studio record dropped (%s); further drops are only counted", why);
}

void BivaneArtAudioProcess::receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &)
{
    quint32 id = 0;
    double number = 0.0;
    switch (BivaneStudioRecords::readValue(packet, length, &id, &number)) {
    case BivaneStudioRecords::ReadResult::OtherType:
        countDrop("not a value record");
        return;
    case BivaneStudioRecords::ReadResult::TooShort:
        countDrop("value record shorter than 72 bytes");
        return;
    case BivaneStudioRecords::ReadResult::Read:
        break;
    }

    const int slot = requestSlot(id);
    if (slot >= 0) {
        // A menu value: the timer carries the request out.
        const qint64 index = BivaneArtRules::requestIndex(number);
        std::lock_guard<std::mutex> guard(pendingMutex);
        remoteRequests[slot] = index;
        return;
    }
    // Any other value is set on the main thread, in arrival order, so the
    // audio cycle and the widgets never see it change from a socket thread.
    QMetaObject::invokeMethod(
        this, [this, id, number]() { applyStudioValue(id, number); }, Qt::QueuedConnection);
}

void BivaneArtAudioProcess::applyStudioValue(quint32 id, double number)
{
    QGuiValue *target = getValueById(id);
    if (target == nullptr) {
        countDrop("unknown value id");
        return;
    }
    double applied = 0.0;
    if (!BivaneArtRules::studioNumber(number, &applied)) {
        countDrop("value not finite");
        return;
    }
    target->setValue(applied);
}

void BivaneArtAudioProcess::peerConnected()
{
    // The lists and values are main-thread state: send them from there, the
    // lists first; until then no value record goes out. A meter is sent only
    // when it changes, so one that already stands still (a steady level)
    // would never reach the studio: the meters follow the values once.
    m_introPending.store(true);
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (RzAudioSys::instance() == nullptr) {
                m_introPending.store(false);
                return;
            }
            sendConfigLists();
            m_introPending.store(false);
            sendAllValues();
            sendMeterValues();
        },
        Qt::QueuedConnection);
}

void BivaneArtAudioProcess::peerDisconnected()
{
    // Back to sending the dry channels until the performer switches it on again.
    QGuiValue *fx = value(kFxToNet);
    if (fx == nullptr)
        return;
    if (thread() == QThread::currentThread())
        fx->setValue(0.0);
    else
        QMetaObject::invokeMethod(fx, "setValue", Qt::QueuedConnection, Q_ARG(double, 0.0));
}

void BivaneArtAudioProcess::requestSampleRate(double rate)
{
    // The audio output thread never waits: while the timer or a socket
    // thread holds the mutex this report is skipped; the studio's audio
    // reports the mismatch again with the next block.
    std::unique_lock<std::mutex> guard(pendingMutex, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    if (rate != requestedSampleRate || std::isnan(rate) || std::isnan(requestedSampleRate)) {
        requestedSampleRate = rate;
        sampleRateRequested = true;
    }
}

void BivaneArtAudioProcess::showMessage(const QString &text)
{
    std::lock_guard<std::mutex> guard(pendingMutex);
    warningQueue.append(text);
}
