// The performer's choices kept from one run to the next: the inputs, the
// main output, the upstream rates, the user name, the camera and 21 named
// values. Read once at the end of construction, written once at destruction;
// each operation opens its own store object. Keys are set, never removed.

#include "app/BivaneArtAudioProcess.h"

#include "audio/RzAudioBus.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"
#include "foundation/QGuiValue.h"
#include "media/RzVorbisEncoder.h"
#include "media/RzVpxEncoder.h"
#include "net/RzNetConnect.h"

#include <QSettings>

namespace {

// The stored named values, in the order they are read and written, with the
// default text a missing key reads as.
const struct StoredValue
{
    const char *key;
    quint64 id;
    const char *defaultText;
} kStoredValues[] = {
    {"artist/Volume", BivaneArtAudioProcess::kVolume, ".5"},
    {"artist/ArtistVolume", BivaneArtAudioProcess::kArtistVolume, "0"},
    {"artist/InstrumentVolume", BivaneArtAudioProcess::kInstrumentVolume, ".5"},
    {"artist/KpxiVolume", BivaneArtAudioProcess::kKpxiVolume, ".5"},
    {"artist/StudioVolume", BivaneArtAudioProcess::kStudioVolume, ".5"},
    {"artist/MetronomeVolume", BivaneArtAudioProcess::kMetronomeVolume, "0"},
    {"artist/EqBass", BivaneArtAudioProcess::kEqBass, ".5"},
    {"artist/EqMid", BivaneArtAudioProcess::kEqMid, ".5"},
    {"artist/EqMidFreq", BivaneArtAudioProcess::kEqMidFreq, ".5"},
    {"artist/EqHigh", BivaneArtAudioProcess::kEqHigh, ".5"},
    {"artist/ReverbAmount", BivaneArtAudioProcess::kReverbAmount, "0"},
    {"artist/ReverbSize", BivaneArtAudioProcess::kReverbSize, ".5"},
    {"artist/ReverbDamp", BivaneArtAudioProcess::kReverbDamp, ".5"},
    {"artist/ReverbWidth", BivaneArtAudioProcess::kReverbWidth, "1."},
    {"artist/CompressorThreshold", BivaneArtAudioProcess::kThreshold, "0"},
    {"artist/CompressorRatio", BivaneArtAudioProcess::kRatio, "0"},
    {"artist/CompressorAttack", BivaneArtAudioProcess::kAttack, ".01"},
    {"artist/CompressorRelease", BivaneArtAudioProcess::kRelease, ".5"},
    {"artist/CompressorOutput", BivaneArtAudioProcess::kOut, ".25"},
    {"artist/Instrument", BivaneArtAudioProcess::kInstrument, "0"},
    {"artist/Kpxi", BivaneArtAudioProcess::kKpxi, "0"},
};

const char kOrganisation[] = "Orbelline";
const char kApplication[] = "Duolane Rozivozod";

QStringList audioInputNames()
{
    RzMediaDevices *devices = RzMediaDevices::instance();
    return devices != nullptr ? devices->inputBusNames(kMediaAudio, {}) : QStringList();
}

// The rates an encoder publishes it takes, in whole kbit/s within its
// limits in bit/s.
struct RateLimits
{
    qint64 minKbits;
    qint64 maxKbits;
};

RateLimits kbitLimits(qint64 minBits, qint64 maxBits)
{
    return {(minBits + 999) / 1000, maxBits / 1000};
}

RateLimits encoderLimits(bool audio)
{
    if (audio) {
        const RzVorbisEncoder encoder;
        return kbitLimits(encoder.minBitrate(), encoder.maxBitrate());
    }
    const RzVpxEncoder encoder;
    return kbitLimits(encoder.minBitrate(), encoder.maxBitrate());
}

} // namespace

// The stored upstream rate under key; a stored text outside the encoder's
// limits is told in one line (its first characters only), to stderr and,
// once logging is on, to the log file.
qint64 BivaneArtAudioProcess::storedRate(const QSettings &store, const char *key, bool audio)
{
    const QVariant stored = store.value(QString::fromLatin1(key));
    if (!stored.isValid())
        return BivaneArtRules::DefaultUpstreamRate;
    const RateLimits limits = encoderLimits(audio);
    const qint64 rate = BivaneArtRules::storedRate(stored, limits.minKbits, limits.maxKbits);
    bool ok = false;
    if (rate != stored.toLongLong(&ok) || !ok) {
        const QByteArray shown = stored.toString().left(24).toUtf8().toPercentEncoding(" .-+");
        const QString line = QStringLiteral("settings: %1 \"%2\" is not a rate the %3 encoder can run at; %4 kbit/s is used")
                                 .arg(QString::fromLatin1(key), QString::fromLatin1(shown),
                                      audio ? QStringLiteral("audio") : QStringLiteral("video"))
                                 .arg(rate);
        logLine(line);
    }
    return rate;
}

QString BivaneArtAudioProcess::busPart(const QString &name)
{
    QString copy = name;
    return RzMediaDevice::stripPrefix(copy);
}

void BivaneArtAudioProcess::loadSettings()
{
    if (!m_syncSocket)
        return;
    QSettings store(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));

    if (RzNetConnect *broker = m_syncSocket->netConnect())
        broker->setUserName(store.value(QStringLiteral("net/userName")).toString());

    // Only chooses the default microphone input.
    const double instrument = BivaneArtRules::storedNumber(store.value(QStringLiteral("artist/Instrument"), "0"), 0.0);

    const QString mic = store.value(QStringLiteral("audio/micInput")).toString();
    // A stored input that cannot be opened now (its device is unplugged, its
    // bus gone) stays the performer's choice for the next start.
    if (!mic.isEmpty()) {
        if (selectMicInput(mic) == nullptr)
            keptMicInputName = mic;
    } else {
        const QString first = BivaneArtRules::defaultMicInput(audioInputNames(), instrument);
        if (!first.isEmpty())
            selectMicInput(first);
    }
    const QString instr = store.value(QStringLiteral("audio/instrInput")).toString();
    if (!instr.isEmpty()) {
        if (selectInstrumentInput(instr) == nullptr)
            keptInstrumentInputName = instr;
    } else {
        const QString first = BivaneArtRules::defaultInstrumentInput(audioInputNames());
        if (!first.isEmpty())
            selectInstrumentInput(first);
    }

    const QString output = store.value(QStringLiteral("audio/mainOutput")).toString();
    if (!output.isEmpty()) {
        if (RzAudioMixer *mixer = RzAudioMixer::instance())
            mixer->connectDefaultOutput(output);
    }

    // A rate within the encoder's published limits passes as stored, whether
    // the menus offer it or not (a performer on a slow line may set 64 by
    // hand) and whatever rate the device runs at this start: where the
    // encoder cannot open at that rate, the sender tries again at the next
    // format change, and the performer's choice is saved back unchanged. No
    // number, 0 or below, or a rate outside the limits counts as missing.
    m_syncSocket->setAudioBitrate(storedRate(store, "net/audioUpstream", true));
    m_syncSocket->setVideoBitrate(storedRate(store, "net/videoUpstream", false));

    for (const StoredValue &stored : kStoredValues) {
        QGuiValue *target = value(stored.id);
        if (target == nullptr)
            continue;
        // A stored text that is no number, or a number that is not finite,
        // gives the value's default; any other is limited to 0..1, as the
        // studio's are.
        target->setValue(BivaneArtRules::storedNumber(
            store.value(QString::fromLatin1(stored.key), QString::fromLatin1(stored.defaultText)),
            target->defaultValue()));
    }

    const qint64 camera =
        BivaneArtRules::cameraRequest(store.value(QStringLiteral("video/videoDeviceName")).toString(), videoDeviceNames);
    if (camera >= 0) {
        std::lock_guard<std::mutex> guard(pendingMutex);
        remoteRequests[kRequestVideoDevice] = camera;
    }
}

void BivaneArtAudioProcess::saveSettings()
{
    if (!m_syncSocket)
        return;
    QSettings store(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));

    RzAudioMixer *mixer = RzAudioMixer::instance();
    store.setValue(QStringLiteral("audio/mainOutput"), mixer != nullptr ? mixer->defaultOutputName() : QString());
    store.setValue(QStringLiteral("audio/micInput"), keptMicInputName.isEmpty() ? micInputName : keptMicInputName);
    store.setValue(QStringLiteral("audio/instrInput"),
                   keptInstrumentInputName.isEmpty() ? instrumentInputName : keptInstrumentInputName);
    if (videoDeviceIndex >= 0 && videoDeviceIndex < videoDeviceNames.size())
        store.setValue(QStringLiteral("video/videoDeviceName"), videoDeviceNames.at(int(videoDeviceIndex)));
    store.setValue(QStringLiteral("net/audioUpstream"), m_syncSocket->audioBitrate());
    store.setValue(QStringLiteral("net/videoUpstream"), m_syncSocket->videoBitrate());
    if (RzNetConnect *broker = m_syncSocket->netConnect())
        store.setValue(QStringLiteral("net/userName"), broker->userName());
    for (const StoredValue &stored : kStoredValues) {
        if (QGuiValue *source = value(stored.id))
            store.setValue(QString::fromLatin1(stored.key), source->value());
    }
}

RzAudioBus *BivaneArtAudioProcess::selectMicInput(const QString &name)
{
    return selectInput(name, micInputName, micInput, instrumentInput, kMicInput);
}

RzAudioBus *BivaneArtAudioProcess::selectInstrumentInput(const QString &name)
{
    return selectInput(name, instrumentInputName, instrumentInput, micInput, kInstrInput);
}

RzAudioBus *BivaneArtAudioProcess::chooseInput(quint64 valueId, const QString &name)
{
    if (valueId == kMicInput) {
        keptMicInputName.clear();
        return selectMicInput(name);
    }
    keptInstrumentInputName.clear();
    return selectInstrumentInput(name);
}

RzAudioBus *BivaneArtAudioProcess::selectInput(const QString &name, QString &currentName,
                                               QPointer<RzAudioProcess> &input,
                                               const QPointer<RzAudioProcess> &otherInput, quint64 valueId)
{
    // The caller may pass the current name itself, which changes below.
    const QString wanted = name;
    if (wanted == currentName && !input.isNull())
        return qobject_cast<RzAudioBus *>(input.data());
    currentName = tr("(NO INPUT)");
    if (wanted.isEmpty())
        return nullptr;
    RzMediaDevices *devices = RzMediaDevices::instance();
    if (devices == nullptr)
        return nullptr;
    // The device hands out the bus already open for that record again.
    RzAudioBus *bus = qobject_cast<RzAudioBus *>(devices->openInputBus(kMediaAudio, wanted));
    if (bus == nullptr)
        return nullptr; // the old bus stays, although the name reads "(NO INPUT)"
    if (input.data() == bus) {
        currentName = wanted;
        return bus;
    }
    // Open first, then swap and close under the lock, so no pass runs with a
    // half-changed input.
    lock();
    RzAudioProcess *old = input.data();
    if (old != nullptr && old != otherInput.data())
        devices->closeBus(old);
    input = bus;
    unlock();
    currentName = wanted;
    if (QGuiValue *shown = value(valueId))
        shown->setText(busPart(wanted));
    return bus;
}
