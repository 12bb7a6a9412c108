// The whole program as a user runs it: its entry function (what main calls,
// with the compiled-in resources) in a child process with a fresh home, on
// the virtual sound devices (a 1 kHz sine at -6 dBFS in, the output recorded
// to a WAV file) and the virtual camera, its settings seeded as a user would
// write them. Its sockets are shifted by 6000 so that a fake broker, relay
// and studio sit at the real ports on loopback.
//
// A driver inside the run acts only as the user does: it types the studio's
// key, clicks the switch, reads the panel's texts and the window's picture,
// and answers every box with OK, recording it. Nothing stands in for the
// program's own wiring: no test seam of the media socket is used. The fake
// studio checks every packet the performer sends against the wire tables.
// The figures the checks held against are printed as "figure:" lines.
#include "app/BivaneArtAudioProcess.h"
#include "app/BivaneArtView.h"
#include "app/RzMasterConnectView.h"
#include "app/RzStartup.h"
#include "net/RzHostAddress.h"
#include "net/RzMediaSocket.h"
#include "foundation/RzUtilities.h"
#include "foundation/QGuiValue.h"
#include "gui/QGuiMovie.h"
#include "gui/QGuiOnOffButton.h"
#include "gui/QGuiValueLabel.h"
#include "gui/QGuiValuePositionLabel.h"
#include "platform/pal/Host.h"
#include "platform/pal/VirtualHost.h"
#include "tests/app/OwnProcess.h"
#include "tests/common/ProgramRig.h"
#include "tests/common/PromisedTime.h"
#include "tests/e2e/ShippedStartUp.h"
#include "tests/fakes/BrokerServer.h"
#include "tests/fakes/FakeMedia.h"
#include "tests/fakes/FakeRecords.h"
#include "tests/fakes/FakeVideo.h"
#include "tests/fakes/FakeVp8.h"
#include "tests/fakes/PerformerWire.h"
#include "tests/fakes/StudioStream.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

const int kShift = 6000;

// Where the fakes and the program meet: loopback with the program's ports
// shifted, or a veth pair between two network namespaces at addresses of no
// private range, unshifted.
struct Network
{
    QString fakes = QStringLiteral("127.0.0.1");
    QString program = QStringLiteral("127.0.0.1");
    int shift = kShift;
    qint64 fakesNamespacePid = 0; // a process in the fakes' namespace, 0: this one
};
Network g_network;
const QByteArray kUserName = "E2E Performer";
const QByteArray kPassword = "e2e-account-password";
const QString kKey = QStringLiteral("1234 5678");
const QByteArray kStudioName = "Fake Studio";
const QColor kStudioColour(200, 40, 40);
// Bounds a wait for anything the network or the window does.
const int kGenerous = rig::kEventGuardMs;
// The studio's tempo and time signature: 7/8 has 3.5 quarter notes a bar.
const double kStudioTempo = 123.5;
const double kBeatsPerBar = 3.5;

// One figure a check held against, for the reader of the test's output.
template <typename T>
void figure(const char *what, const T &value, const char *unit = "")
{
    std::cout << "figure: " << what << " = " << value << (*unit ? " " : "") << unit << std::endl;
}

double levelDbfs(const std::vector<float> &samples, size_t from)
{
    if (samples.size() <= from)
        return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (size_t i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / double(samples.size() - from));
    // The level of a sine by its peak: rms * sqrt(2).
    return 20.0 * std::log10(rms * std::sqrt(2.0) + 1e-12);
}

// Everything the run shares between the test body, the driver and the fake
// studio's thread.
struct RunState
{
    std::unique_ptr<fake::BrokerServer> broker;
    std::unique_ptr<fake::StudioStream> studio;
    std::unique_ptr<fake::UdpPeer> relay;

    std::mutex mutex; // guards what the studio's thread writes below
    // The studio's decoder of the performer's stream; each new stream (its
    // first codec header) gets a fresh one.
    std::unique_ptr<fake::media::VorbisDecoder> decoder = std::make_unique<fake::media::VorbisDecoder>();
    std::vector<float> decodedAtStudio;
    bool audioRefused = false;
    std::vector<QByteArray> recordsAtStudio; // types 9 and 10, in arrival order

    bool studioStreamed = false; // the studio sent its tone while connected
    // Every packet the performer sends, as the studio reads it.
    fake::performer::WireCheck wire;
    // When (the test's clock, ms) the studio started and stopped playing.
    qint64 studioPlayFrom = -1;
    qint64 studioStoppedAt = -1;
    QImage firstPicture;
    bool driverDone = false;
    bool controlChecked = false; // the studio set StudioVolume and the audio upstream
    // Frames of the output heard: with the studio's StudioVolume applied and
    // its transport standing, and while it played with the metronome up; the
    // last heard at the end of the run (-1: none).
    qint64 toneFrom = -1;
    qint64 toneTo = -1;
    double toneExpected = 0; // dBFS by the peak
    qint64 clicksFrom = -1;
    qint64 clicksTo = -1;
    qint64 lastHeard = -1;
};

RunState *g_run = nullptr;

struct Box
{
    QString title;
    QString text;
};
std::vector<Box> &boxes()
{
    static std::vector<Box> b;
    return b;
}

// Every box the program shows is answered with OK, as a user would.
int answerBox(const RzMessageBoxRequest &request)
{
    boxes().push_back({request.title, request.text});
    return QMessageBox::Ok;
}

std::vector<QByteArray> recordsOfType(quint8 type)
{
    std::lock_guard<std::mutex> lock(g_run->mutex);
    std::vector<QByteArray> out;
    for (const QByteArray &r : g_run->recordsAtStudio)
        if (r.size() > 1 && quint8(r[1]) == type)
            out.push_back(r);
    return out;
}

bool studioHasText(const QByteArray &text)
{
    const auto texts = g_run->studio->texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool brokerGot(quint8 type)
{
    const auto types = g_run->broker->types();
    return std::find(types.begin(), types.end(), type) != types.end();
}

void clickSwitch(QGuiOnOffButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// The left channel of a 32-bit float WAV file and its rate; false when
// unreadable.
struct Wav
{
    int rate = 0;
    std::vector<float> left;
};

bool readWav(const QString &path, Wav *out)
{
    const QByteArray wav = rig::readFile(path);
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return false;
    auto le32 = [&wav](int at) { return quint32(quint8(wav[at])) | quint32(quint8(wav[at + 1])) << 8 |
                                        quint32(quint8(wav[at + 2])) << 16 | quint32(quint8(wav[at + 3])) << 24; };
    int at = 12, channels = 0, rate = 0, format = 0, bits = 0;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const qint64 size = le32(at + 4);
        const int body = at + 8;
        if (size < 0 || body + size > wav.size())
            break;
        if (id == "fmt " && size >= 16) {
            format = quint8(wav[body]) | quint8(wav[body + 1]) << 8;
            channels = quint8(wav[body + 2]) | quint8(wav[body + 3]) << 8;
            rate = int(le32(body + 4));
            bits = quint8(wav[body + 14]) | quint8(wav[body + 15]) << 8;
        } else if (id == "data" && format == 3 && bits == 32 && channels > 0 && rate > 0) {
            const size_t frames = size_t(size / (4 * channels));
            const float *samples = reinterpret_cast<const float *>(wav.constData() + body);
            out->rate = rate;
            out->left.resize(frames);
            for (size_t i = 0; i < frames; ++i)
                std::memcpy(&out->left[i], samples + i * size_t(channels), sizeof(float));
            return true;
        }
        at = body + int(size) + int(size & 1);
    }
    return false;
}

// The level (dBFS by the peak) of the hz component over the loudest second
// that lies within frames [from, to), seconds tried every `step` frames;
// -inf when less than a second.
double toneLevel(const Wav &wav, double hz, qint64 from, qint64 to, int step)
{
    double best = -std::numeric_limits<double>::infinity();
    const int rate = wav.rate;
    to = std::min<qint64>(to, qint64(wav.left.size()));
    for (qint64 start = std::max<qint64>(from, 0); rate > 0 && start + rate <= to; start += step) {
        double re = 0, im = 0;
        for (int i = 0; i < rate; ++i) {
            const double s = wav.left[size_t(start + i)];
            const double phase = 2 * M_PI * hz * i / rate;
            re += s * std::cos(phase);
            im += s * std::sin(phase);
        }
        const double amplitude = 2 * std::sqrt(re * re + im * im) / rate;
        best = std::max(best, 20 * std::log10(amplitude + 1e-12));
    }
    return best;
}

// The amplitude of the hz component of n samples from `at`, under a Hann
// window.
double amplitudeAt(const std::vector<float> &samples, qint64 at, int n, double hz, int rate)
{
    double re = 0, im = 0, weights = 0;
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
        const double s = samples[size_t(at + i)] * w;
        const double phase = 2 * M_PI * hz * i / rate;
        re += s * std::cos(phase);
        im += s * std::sin(phase);
        weights += w;
    }
    return 2 * std::sqrt(re * re + im * im) / weights;
}

// The metronome's clicks heard in frames [from, to): square waves of 25 ms,
// the accent at 880 Hz, the plain click at 440 Hz (found by its third
// harmonic, as the studio's tone is at 440 Hz too). Each click is given by
// the first 10 ms window that holds it; a neighbouring frequency that is no
// harmonic of either click tells them from the studio's broadband pulses.
struct Click
{
    qint64 frame = 0;
    bool accent = false;
};

std::vector<Click> metronomeClicks(const Wav &wav, qint64 from, qint64 to)
{
    std::vector<Click> clicks;
    const int rate = wav.rate;
    const int window = rate / 100;
    const int hop = rate / 400;
    to = std::min<qint64>(to, qint64(wav.left.size()));
    qint64 lastAccent = -rate, lastPlain = -rate;
    for (qint64 at = std::max<qint64>(from, 0); rate > 0 && at + window <= to; at += hop) {
        const double hi = amplitudeAt(wav.left, at, window, 880, rate);
        const bool accent = hi > 0.08 && hi > 4 * amplitudeAt(wav.left, at, window, 660, rate);
        // The accent's fading tail is no plain click.
        const bool nearAccent = accent || at - lastAccent <= rate / 20;
        const double third = nearAccent ? 0 : amplitudeAt(wav.left, at, window, 1320, rate);
        const bool plain = third > 0.04 && third > 4 * amplitudeAt(wav.left, at, window, 1100, rate);
        // A click lasts 25 ms; one found again within 50 ms is the same.
        if (accent && at - lastAccent > rate / 20)
            clicks.push_back({at, true});
        if (plain && at - lastPlain > rate / 20)
            clicks.push_back({at, false});
        if (accent)
            lastAccent = at;
        if (plain)
            lastPlain = at;
    }
    return clicks;
}

// The position a bars-and-beats text ("0012.3.1": bar, beat, quarter of the
// beat, all from 1) stands for, in seconds at the tempo and the beats
// (quarter notes) per bar given; NaN when it is no such text or no place in
// such a bar.
double labelSeconds(const QString &text, double tempo, double beatsPerBar)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0].size() != 4)
        return none;
    bool barOk = false, beatOk = false, quarterOk = false;
    const int bar = parts[0].toInt(&barOk);
    const int beat = parts[1].trimmed().toInt(&beatOk);
    const int quarter = parts[2].toInt(&quarterOk);
    if (!barOk || !beatOk || !quarterOk || bar < 1 || beat < 1 || quarter < 1 || quarter > 4)
        return none;
    const double inBar = (beat - 1) + (quarter - 1) / 4.0;
    if (inBar >= beatsPerBar)
        return none;
    return ((bar - 1) * beatsPerBar + inBar) * 60.0 / tempo;
}

// The frames the virtual output device has played so far: how far into the
// output WAV the user has heard; -1 without a virtual output.
qint64 framesHeard()
{
    auto host = std::dynamic_pointer_cast<pal::VirtualHost>(pal::sharedHost());
    std::vector<pal::DeviceId> ids;
    if (!host || host->deviceIds(ids) != pal::kOk)
        return -1;
    qint64 most = -1;
    for (pal::DeviceId id : ids) {
        std::vector<uint32_t> channels;
        if (host->streamChannels(id, pal::Dir::Out, channels) == pal::kOk && !channels.empty())
            most = std::max(most, qint64(host->recordedFrames(id)));
    }
    return most;
}

// Whether the picture holds a patch of the colour (each channel within 24).
bool showsColour(const QImage &picture, const QColor &colour)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int hits = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb p = line[x];
            if (std::abs(qRed(p) - colour.red()) < 24 && std::abs(qGreen(p) - colour.green()) < 24 &&
                std::abs(qBlue(p) - colour.blue()) < 24)
                ++hits;
        }
    }
    return hits > 100;
}

// Hostile packets from the studio: short, long and mislabelled records,
// non-finite numbers, bad lists, unknown types, broken fragments, and Vorbis
// and VP8 that decode to nothing.
void sendHostilePackets(fake::StudioStream &studio)
{
    using namespace fake::records;
    ValueRecord value;
    value.id = 2;
    value.name = "Hostile";
    value.value = std::numeric_limits<double>::quiet_NaN();
    studio.send(encodeValueRecord(value));
    value.value = std::numeric_limits<double>::infinity();
    studio.send(encodeValueRecord(value));
    value.value = 0.25;
    value.id = 0xFFFFFFFFu;
    studio.send(encodeValueRecord(value));
    const QByteArray record = encodeValueRecord(value);
    studio.send(record.left(20));                     // short
    studio.send(record + QByteArray(4000, '\x7f'));   // long
    QByteArray mislabelled = record;
    mislabelled[1] = char(kStringListType);
    studio.send(mislabelled);
    QByteArray lengthLies = record;
    lengthLies[2] = char(0xff);
    lengthLies[3] = char(0x7f);
    studio.send(lengthLies);
    StringList list;
    list.id = ChannelMode;
    list.items = {"Stereo", "Mono"};
    QByteArray badList = encodeStringList(list);
    badList[12] = 9; // more items than it holds
    studio.send(badList);
    for (quint8 type : {quint8(0), quint8(3), quint8(4), quint8(42), quint8(255)}) {
        QByteArray unknown(40, '\x55');
        unknown[0] = char(0xA9);
        unknown[1] = char(type);
        unknown[2] = 40;
        unknown[3] = 0;
        studio.send(unknown);
    }
    // Vorbis garbage as audio data, VP8 garbage as a picture.
    fake::media::VorbisRecord garbage;
    garbage.packet = QByteArray(300, '\x33');
    garbage.packetNo = 1000000;
    fake::media::AudioFields fields;
    studio.send(fake::media::audioPacket(fields, fake::media::encodeVorbisRecord(garbage)));
    studio.send(fake::media::videoPacket(200, 0, 0, 64, 48, QByteArray(500, '\x44')));
    // Fragments that never tile a message, straight onto the wire.
    fake::wire::Fragment broken;
    broken.id = 0x7777;
    broken.offset = 4000;
    broken.flags = fake::wire::kFlagLast;
    broken.payload = QByteArray(100, '\x11');
    const quint16 port = quint16(fake::kStudioPublicPort + g_network.shift);
    studio.socket().sendTo(fake::wire::encodeFragment(broken), g_network.program, port);
    studio.socket().sendTo(fake::wire::encodeFragment(broken, 9), g_network.program, port);
    studio.socket().sendTo(QByteArray(3, '\xB7'), g_network.program, port);
}

// The records of a type the studio got from index `from` on.
std::vector<QByteArray> recordsOfTypeFrom(quint8 type, size_t from)
{
    std::vector<QByteArray> all = recordsOfType(type);
    if (from >= all.size())
        return {};
    return std::vector<QByteArray>(all.begin() + std::ptrdiff_t(from), all.end());
}

// Whether some value label of the window shows the text.
bool labelShows(QWidget *window, const QString &text)
{
    for (QGuiValueLabel *label : window->findChildren<QGuiValueLabel *>())
        if (label->text() == text)
            return true;
    return false;
}

// The frame the window's connection LED shows; -1 without an LED.
qint64 ledFrame(QWidget *window)
{
    auto *view = qobject_cast<BivaneArtView *>(window);
    if (view == nullptr || view->led() == nullptr)
        return -1;
    return view->led()->frameIndex(view->led()->QGuiControl::value());
}

// The audio process's values by id, the meters (ids 27-34, which follow the
// sound) left out.
std::map<quint64, double> settledValues(QWidget *window)
{
    std::map<quint64, double> out;
    auto *view = qobject_cast<BivaneArtView *>(window);
    if (view == nullptr || view->audioProcess() == nullptr)
        return out;
    for (QGuiValue *value : view->audioProcess()->values())
        if (value->id() < 27 || value->id() > 34)
            out[value->id()] = value->value();
    return out;
}

double processValue(QWidget *window, quint64 id)
{
    auto *view = qobject_cast<BivaneArtView *>(window);
    QGuiValue *value = view != nullptr && view->audioProcess() != nullptr ? view->audioProcess()->getValueById(id)
                                                                          : nullptr;
    return value != nullptr ? value->value() : std::numeric_limits<double>::quiet_NaN();
}

// The studio's control while connected: tempo and time signature, a value
// applied and echoed, a choice from an option list.
void checkStudioControl(QWidget *window)
{
    RunState &run = *g_run;
    using namespace fake::records;

    // Tempo to the window's tempo label, three decimals.
    EXPECT_FALSE(labelShows(window, QStringLiteral("123.500")));
    run.studio->send(fake::media::textPacket("tempo:123.5")); // kStudioTempo
    run.studio->send(fake::media::textPacket("timesig:7/8"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return labelShows(window, QStringLiteral("123.500")); }, kGenerous))
        << "the studio's tempo does not show in the window";
    // Out-of-range and malformed texts leave the tempo as it is.
    run.studio->send(fake::media::textPacket("tempo:0"));
    run.studio->send(fake::media::textPacket("tempo:nan"));
    run.studio->send(fake::media::textPacket("timesig:0/3"));
    QTest::qWait(500);
    EXPECT_TRUE(labelShows(window, QStringLiteral("123.500"))) << "a bad tempo text changed the tempo";

    // A studio value is applied and echoed with flags 0.
    const double before = processValue(window, 4);
    ASSERT_FALSE(std::isnan(before)) << "the window has no audio process with a StudioVolume";
    const double wanted = before == 0.75 ? 0.625 : 0.75;
    const size_t valuesBefore = recordsOfType(kValueRecordType).size();
    ValueRecord studioVolume;
    studioVolume.id = 4;
    studioVolume.name = "StudioVolume";
    studioVolume.value = wanted;
    run.studio->send(encodeValueRecord(studioVolume));
    EXPECT_TRUE(QTest::qWaitFor([&] { return processValue(window, 4) == wanted; }, kGenerous))
        << "the studio's StudioVolume was not applied";
    auto echoed = [&](quint32 id, double value, ValueRecord *found) {
        for (const QByteArray &r : recordsOfTypeFrom(kValueRecordType, valuesBefore)) {
            ValueRecord record;
            if (decodeValueRecord(r, &record) && record.id == id && record.value == value) {
                *found = record;
                return true;
            }
        }
        return false;
    };
    ValueRecord echo;
    EXPECT_TRUE(QTest::qWaitFor([&] { return echoed(4, wanted, &echo); }, kGenerous))
        << "the StudioVolume was not echoed to the studio";
    EXPECT_EQ(echo.flags, 0);
    EXPECT_EQ(echo.name, QByteArray("StudioVolume"));

    // A choice from the Audio Upstream list takes effect and comes back as a
    // fresh list with that entry selected; the menu value is never echoed.
    const size_t listsBefore = recordsOfType(kStringListType).size();
    const size_t valuesBeforeChoice = recordsOfType(kValueRecordType).size();
    ValueRecord choice;
    choice.id = ArtistAudioUpstream;
    choice.name = "ArtistAudioUpstream";
    choice.value = 2;
    run.studio->send(encodeValueRecord(choice));
    auto freshList = [&](StringList *found) {
        for (const QByteArray &r : recordsOfTypeFrom(kStringListType, listsBefore)) {
            StringList list;
            if (decodeStringList(r, &list) && list.id == ArtistAudioUpstream && list.selected == 2) {
                *found = list;
                return true;
            }
        }
        return false;
    };
    StringList upstream;
    EXPECT_TRUE(QTest::qWaitFor([&] { return freshList(&upstream); }, kGenerous))
        << "no fresh Audio Upstream list with the studio's choice";
    EXPECT_EQ(upstream.caption, QByteArray("Audio Upstream"));
    for (const QByteArray &r : recordsOfTypeFrom(kValueRecordType, valuesBeforeChoice)) {
        ValueRecord record;
        if (decodeValueRecord(r, &record)) {
            EXPECT_NE(record.id, quint32(ArtistAudioUpstream)) << "a menu value was echoed";
        }
    }
    // A choice past the list's end is dropped: any list sent meanwhile still
    // selects the studio's earlier choice.
    const size_t listsBeforeBadChoice = recordsOfType(kStringListType).size();
    choice.value = 99;
    run.studio->send(encodeValueRecord(choice));
    QTest::qWait(500);
    for (const QByteArray &r : recordsOfTypeFrom(kStringListType, listsBeforeBadChoice)) {
        StringList list;
        if (decodeStringList(r, &list) && list.id == ArtistAudioUpstream) {
            EXPECT_EQ(list.selected, 2);
        }
    }
}

// The studio sets a value and the window applies it.
void studioSets(QWidget *window, quint32 id, const QByteArray &name, double value)
{
    fake::records::ValueRecord record;
    record.id = id;
    record.name = name;
    record.value = value;
    g_run->studio->send(fake::records::encodeValueRecord(record));
    EXPECT_TRUE(QTest::qWaitFor([&] { return processValue(window, id) == value; }, kGenerous))
        << "the studio's " << name.constData() << " was not applied";
}

// Waits until the label has shown one text for `still` ms: looked at every
// 50 ms, the window's events handled in between, while the output played
// that long (the transport's position follows the output, so a run a busy
// machine holds up does not seem to stand); false when it did not settle
// within kGenerous.
bool labelSettles(QGuiValuePositionLabel *label, int still, QString *text)
{
    const double rate = g_run->wire.announcedRate();
    QElapsedTimer total;
    total.start();
    int looks = 0;
    qint64 heardAtChange = framesHeard();
    QString last = label->text();
    while (total.elapsed() < kGenerous) {
        QTest::qWait(50);
        const QString now = label->text();
        const qint64 heard = framesHeard();
        if (now != last) {
            last = now;
            looks = 0;
            heardAtChange = heard;
        } else if (++looks >= still / 50 && rate > 0 && double(heard - heardAtChange) >= rate * still / 1000.0) {
            *text = last;
            return true;
        }
    }
    return false;
}

// Whether the output has played `seconds` more since `from` frames, waiting
// for it (the window's events handled meanwhile) within the event guard.
bool outputPlays(qint64 from, double seconds)
{
    const double rate = g_run->wire.announcedRate();
    return rate > 0 && QTest::qWaitFor([&] { return double(framesHeard() - from) >= seconds * rate; },
                                       rig::kEventGuardMs);
}

// Watches the position label for 4 s of output played while the studio
// plays: it advances in bars of 7/8 at the studio's tempo, as fast as the
// output plays (the transport's clock is the output's), close behind the
// studio's position. Marks the output heard meanwhile for the metronome's
// clicks.
void watchThePlayingStudio(QGuiValuePositionLabel *label, const QString &standing)
{
    RunState &run = *g_run;
    const double rate = run.wire.announcedRate();
    ASSERT_GT(rate, 0.0) << "no audio info announced the performer's sample rate";
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->text() != standing; }, kGenerous))
        << "the position label stands while the studio plays: " << standing.toStdString();
    ASSERT_TRUE(outputPlays(framesHeard(), 1.0)) << "the output stopped playing";
    run.clicksFrom = framesHeard();
    struct Seen
    {
        double shown; // the label's position
        double studio; // the studio's
        double heard; // the output played
    };
    std::vector<Seen> seen; // in seconds
    QStringList bars;
    QString notInABar;
    QElapsedTimer watching;
    watching.start();
    const qint64 heardFrom = framesHeard();
    while (double(framesHeard() - heardFrom) < 4.0 * rate && watching.elapsed() < rig::kEventGuardMs) {
        const double studio = double(run.studio->transportPosition()) / fake::StudioStream::kSampleRate;
        const QString text = label->text();
        const qint64 heard = framesHeard();
        const double at = labelSeconds(text, kStudioTempo, kBeatsPerBar);
        if (std::isnan(at))
            notInABar = text;
        else
            seen.push_back({at, studio, double(heard) / rate});
        if (!bars.contains(text.left(4)))
            bars << text.left(4);
        QTest::qWait(100);
    }
    run.clicksTo = framesHeard();
    ASSERT_GE(double(run.clicksTo - heardFrom), 4.0 * rate) << "the output stopped playing";
    EXPECT_TRUE(notInABar.isEmpty()) << "the position label shows no place in a bar of 7/8 at "
                                     << kStudioTempo << " beats a minute: " << notInABar.toStdString();
    ASSERT_GE(seen.size(), 10u);
    bool rises = true;
    double farthest = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0 && seen[i].shown < seen[i - 1].shown)
            rises = false;
        // Behind the studio by what its audio takes to arrive and be buffered.
        farthest = std::max(farthest, std::fabs(seen[i].shown - seen[i].studio));
    }
    figure("position label's farthest distance from the studio's position (limit 1.5)", farthest, "s");
    EXPECT_TRUE(rises) << "the position label went back while the studio played";
    // As fast as the output plays (the transport shows its position every
    // 20 ms, and is read here on the same thread).
    const double advanced = seen.back().shown - seen.front().shown;
    const double span = seen.back().heard - seen.front().heard;
    figure("position label advanced", advanced, "s");
    figure("  while the output played (+-0.75)", span, "s");
    EXPECT_GT(span, 2.0);
    EXPECT_NEAR(advanced, span, 0.75) << "the position label advanced " << advanced << " s while the output played "
                                      << span << " s";
    EXPECT_LT(farthest, rig::promisedMs(rig::kFollowsStudioPositionMs) / 1000.0)
        << "the position label is " << farthest << " s away from the studio's position";
    EXPECT_GE(bars.size(), 3) << "the position label passed bars " << bars.join(QStringLiteral(", ")).toStdString();
}

// The performer's transport as its video and audio packets carry it, held
// against the studio's: while the studio plays, every video packet carries
// the bits of the audio packets of that moment, the playing bit among them,
// and positions advance with the studio's; once the studio has stopped, the
// playing bit is clear and the position stands. The performer's transport
// follows the studio's audio, so a change reaches its packets a while after
// the studio made it: from the first packet of a kind that shows it, every
// later one of that kind does. Positions and flags are held against each
// other and against the studio from when both kinds show the change, and
// not in the first seconds after it, while the transport still locates.
void checkTransportOnTheWire(qint64 endAt)
{
    using fake::performer::Stamped;
    RunState &run = *g_run;
    const double rate = run.wire.announcedRate();
    ASSERT_GT(rate, 0.0) << "no audio info announced the performer's sample rate";
    const std::vector<Stamped> video = run.wire.video();
    std::vector<Stamped> audio;
    for (const Stamped &a : run.wire.audio())
        if (!a.header)
            audio.push_back(a);
    // The newest audio packet that had arrived when `time` came.
    auto audioAt = [&audio](qint64 time) -> const Stamped * {
        const Stamped *found = nullptr;
        for (const Stamped &a : audio)
            if (a.at.time <= time)
                found = &a;
        return found;
    };
    auto playingBit = [](const Stamped &p) { return (p.transportFlags & 0x02) != 0; };
    const struct
    {
        const char *name;
        qint64 from;
        qint64 to;
        qint64 settled; // ms after both kinds show the change that the positions may take
        bool playing;
        int promised; // ms from the studio's change to both kinds showing it
    } windows[] = {
        {"while the studio plays", run.studioPlayFrom, run.studioStoppedAt, 2000, true,
         rig::kFollowsStudioStartMs},
        {"after the studio stopped", run.studioStoppedAt, endAt, 2500, false, rig::kFollowsStudioStopMs},
    };
    const struct
    {
        const char *name;
        const std::vector<Stamped> &packets;
    } kinds[] = {{"video", video}, {"audio", audio}};
    for (const auto &w : windows) {
        SCOPED_TRACE(w.name);
        // When each kind first showed the studio's state.
        qint64 turned[2] = {-1, -1};
        for (int k = 0; k < 2; ++k) {
            for (const Stamped &p : kinds[k].packets) {
                if (p.at.time >= w.from && p.at.time <= w.to && playingBit(p) == w.playing) {
                    turned[k] = p.at.time;
                    break;
                }
            }
        }
        ASSERT_GE(turned[0], 0) << "no video packet showed the studio's state";
        ASSERT_GE(turned[1], 0) << "no audio packet showed the studio's state";
        const qint64 bothTurned = std::max(turned[0], turned[1]);
        std::cout << "figure: packets " << w.name << " show it after = " << bothTurned - w.from << " ms (limit "
                  << rig::promisedMs(w.promised) << ")" << std::endl;
        EXPECT_LE(bothTurned - w.from, rig::promisedMs(w.promised))
            << "the performer's packets followed the studio's change late";
        const qint64 heldFrom = bothTurned + w.settled;
        for (int k = 0; k < 2; ++k) {
            const auto &kind = kinds[k];
            SCOPED_TRACE(std::string(kind.name) + " packets " + w.name);
            // While the transport still locates, right after the change, a
            // packet may show the state before it; from then on none may.
            int playingBitWrong = 0;
            int whileLocating = 0;
            std::vector<Stamped> in;
            for (const Stamped &p : kind.packets) {
                if (p.at.time < turned[k] || p.at.time > w.to)
                    continue;
                if (p.at.time >= heldFrom) {
                    playingBitWrong += playingBit(p) != w.playing ? 1 : 0;
                    in.push_back(p);
                } else {
                    whileLocating += playingBit(p) != w.playing ? 1 : 0;
                }
            }
            std::cout << "figure: " << kind.name << " packets " << w.name << " checked = " << in.size() << std::endl;
            std::cout << "figure: " << kind.name << " packets " << w.name
                      << " showing the state before while locating = " << whileLocating << std::endl;
            EXPECT_EQ(playingBitWrong, 0) << "packets whose playing bit is not the studio's once it settled";
            ASSERT_GE(in.size(), 10u);
            int unlikeAudio = 0;
            double farthest = 0;
            bool rises = true;
            quint32 lowest = in.front().position, highest = in.front().position;
            for (size_t i = 0; i < in.size(); ++i) {
                const Stamped &p = in[i];
                const Stamped *a = audioAt(p.at.time);
                unlikeAudio += a == nullptr || (p.transportFlags & ~0x01u) != (a->transportFlags & ~0x01u) ? 1 : 0;
                farthest = std::max(farthest, std::fabs(p.position / rate -
                                                        p.at.studioPosition / fake::StudioStream::kSampleRate));
                if (i > 0 && p.position < in[i - 1].position)
                    rises = false;
                lowest = std::min(lowest, p.position);
                highest = std::max(highest, p.position);
            }
            EXPECT_EQ(unlikeAudio, 0) << "packets whose transport flags are not the audio packets' of that moment";
            figure("  farthest from the studio's position (limit 1.5)", farthest, "s");
            EXPECT_LT(farthest, rig::promisedMs(rig::kFollowsStudioPositionMs) / 1000.0);
            if (w.playing) {
                // As fast as the output played between their arrivals: the
                // transport's clock is the output's.
                const double advanced = (double(in.back().position) - double(in.front().position)) / rate;
                const double span = double(in.back().at.heard - in.front().at.heard) / rate;
                figure("  position advanced", advanced, "s");
                figure("  while the output played (+-0.75)", span, "s");
                EXPECT_TRUE(rises) << "a position went back";
                EXPECT_GE(in.front().at.heard, 0) << "the output's frames were not known at the arrival";
                EXPECT_GT(span, 2.0);
                EXPECT_NEAR(advanced, span, 0.75);
            } else {
                figure("  positions spread over", highest - lowest, "samples");
                EXPECT_EQ(lowest, highest) << "the position moves while the studio stands";
            }
        }
    }
}

// Packets of both kinds that showed the studio standing from `settled` ms
// after both first did, the studio having stopped at `from`: the fewer of
// the two counts.
size_t standingPacketsSettled(qint64 from, qint64 settled)
{
    const std::vector<fake::performer::Stamped> video = g_run->wire.video();
    std::vector<fake::performer::Stamped> audio;
    for (const fake::performer::Stamped &a : g_run->wire.audio())
        if (!a.header)
            audio.push_back(a);
    auto standing = [from](const fake::performer::Stamped &p) {
        return p.at.time >= from && (p.transportFlags & 0x02) == 0;
    };
    qint64 turned = -1;
    const std::vector<fake::performer::Stamped> *kinds[] = {&video, &audio};
    for (const std::vector<fake::performer::Stamped> *packets : kinds) {
        const auto first = std::find_if(packets->begin(), packets->end(), standing);
        if (first == packets->end())
            return 0;
        turned = std::max(turned, first->at.time);
    }
    size_t counts[2] = {0, 0};
    for (const auto &p : video)
        counts[0] += standing(p) && p.at.time >= turned + settled ? 1 : 0;
    for (const auto &p : audio)
        counts[1] += standing(p) && p.at.time >= turned + settled ? 1 : 0;
    return std::min(counts[0], counts[1]);
}

// The studio's transport as the window shows it: its position label follows
// the standing studio's cursor, advances while the studio plays (the
// metronome, turned up by the studio, clicking meanwhile; its clicks are
// checked in the output after the run) and stops when the studio stops.
void checkStudioTransport(QWidget *window)
{
    RunState &run = *g_run;
    auto *label = window->findChild<QGuiValuePositionLabel *>();
    ASSERT_NE(label, nullptr) << "the window has no position label";
    auto shown = [label] { return labelSeconds(label->text(), kStudioTempo, kBeatsPerBar); };

    // Standing at 20 s.
    run.studio->setTransport(false, qint64(20 * fake::StudioStream::kSampleRate));
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::fabs(shown() - 20.0) < 0.5; }, kGenerous))
        << "the position label does not follow the standing studio to 20 s: " << label->text().toStdString();
    QString standing;
    ASSERT_TRUE(labelSettles(label, 1000, &standing)) << "the position label moves while the studio stands";

    // Playing from there with the metronome up, then standing again.
    studioSets(window, 5, "MetronomeVolume", 0.5);
    run.studioPlayFrom = QDateTime::currentMSecsSinceEpoch();
    run.studio->setTransport(true);
    watchThePlayingStudio(label, standing);
    studioSets(window, 5, "MetronomeVolume", 0.0);
    run.studioStoppedAt = QDateTime::currentMSecsSinceEpoch();
    run.studio->setTransport(false);

    // The label stops near where the studio stopped.
    QString stopped;
    ASSERT_TRUE(labelSettles(label, 1000, &stopped)) << "the position label goes on after the studio stopped";
    const double studioStopped = double(run.studio->transportPosition()) / fake::StudioStream::kSampleRate;
    EXPECT_NEAR(labelSeconds(stopped, kStudioTempo, kBeatsPerBar), studioStopped, 1.0)
        << "the label stopped at " << stopped.toStdString();
    EXPECT_TRUE(outputPlays(framesHeard(), 1.5)) << "the output stopped playing";
    EXPECT_EQ(label->text(), stopped) << "the position label moved while the studio stands";
    // Standing for a while: at least 45 packets of each kind (2.5 s of
    // pictures) showing the stop after the settling time.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return standingPacketsSettled(run.studioStoppedAt, 2500) >= 45; }, kGenerous))
        << "the packets do not show the studio standing";
    checkTransportOnTheWire(QDateTime::currentMSecsSinceEpoch());
}

// The metronome heard between two frames of the output: clicks on every
// eighth note at the studio's tempo, the accent on the first of every seven.
void checkMetronomeClicks(const Wav &wav, qint64 from, qint64 to)
{
    const double eighth = 60.0 / kStudioTempo / 2.0 * wav.rate;
    const std::vector<Click> clicks = metronomeClicks(wav, from, to);
    const double expected = double(to - from) / eighth;
    ASSERT_GE(double(clicks.size()), 0.7 * expected)
        << "the metronome's clicks are not heard: " << clicks.size() << " in " << expected << " eighth notes";
    // The grid of eighth notes from the accent that most clicks agree with.
    const double tolerance = 0.008 * wav.rate;
    size_t accents = 0;
    size_t bestFit = 0;
    for (const Click &reference : clicks) {
        if (!reference.accent)
            continue;
        ++accents;
        size_t fit = 0;
        for (const Click &click : clicks) {
            const double eighths = double(click.frame - reference.frame) / eighth;
            const long n = std::lround(eighths);
            const bool onTheGrid = std::fabs(eighths - double(n)) * eighth <= tolerance;
            const bool firstOfBar = (n % 7 + 7) % 7 == 0;
            fit += onTheGrid && click.accent == firstOfBar ? 1 : 0;
        }
        bestFit = std::max(bestFit, fit);
    }
    figure("metronome clicks heard", clicks.size());
    figure("  eighth notes in that stretch", expected);
    figure("  clicks on the grid with the accent on every seventh", bestFit);
    EXPECT_GE(accents, 2u) << "no accent on the first of each bar";
    EXPECT_GE(double(bestFit), 0.9 * double(clicks.size()))
        << "of " << clicks.size() << " clicks only " << bestFit << " lie on eighth notes at " << kStudioTempo
        << " beats a minute with the accent on every seventh";
}

// Every packet the performer sent, as the studio read it: no field broke its
// wire table, and each type the performer sends was seen.
void checkEveryPacketOnTheWire(const fake::performer::WireCheck &wire)
{
    figure("packets checked against the wire tables", wire.summary().toStdString());
    figure("packets that broke a rule", wire.faults());
    EXPECT_EQ(wire.faults(), 0) << wire.faultTexts().join(QStringLiteral("\n")).toStdString();
    const struct
    {
        quint8 type;
        const char *name;
        int least;
    } types[] = {
        {1, "audio", 100}, {2, "video", 50}, {7, "status report", 1}, {8, "audio info", 1},
        {9, "value record", 22}, {10, "option list", 8}, {11, "text", 1},
    };
    for (const auto &t : types)
        EXPECT_GE(wire.checked(t.type), t.least) << t.name << " packets checked";
    EXPECT_GE(wire.vorbisHeaders(), 3) << "Vorbis header packets checked";
}

// The driver's part once the login panel is found. Returns when the run is over.
void driveLoggedInRun(QWidget *window, RzMasterConnectView *panel)
{
    RunState &run = *g_run;
    const QList<QLineEdit *> fields = panel->findChildren<QLineEdit *>();
    auto *button = panel->findChild<QGuiOnOffButton *>();
    ASSERT_GE(fields.size(), 2) << "the login panel has no name and key fields";
    ASSERT_NE(button, nullptr) << "the login panel has no switch";
    QLineEdit *nameField = fields[0];
    QLineEdit *keyField = fields[1];
    if (nameField->text().isEmpty())
        QTest::keyClicks(nameField, QString::fromLatin1(kUserName));
    keyField->setFocus();
    QTest::keyClicks(keyField, kKey);
    // Once connected the field shows the studio's name, which may be before
    // the broker's packets are read below.
    const QByteArray typedName = nameField->text().toLatin1();
    clickSwitch(button);

    // Login: registration with the configured password, then the key as typed.
    ASSERT_TRUE(QTest::qWaitFor([] { return brokerGot(2); }, kGenerous)) << "no start request reached the broker";
    const auto packets = run.broker->received();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, 1) << "the first packet to the broker is not a registration";
    EXPECT_EQ(packets[0].text1, typedName);
    EXPECT_EQ(packets[0].text2, kPassword);
    EXPECT_EQ(packets[0].flags & 1, 1) << "the registration does not say a password is present";
    const auto start = std::find_if(packets.begin(), packets.end(), [](const auto &p) { return p.type == 2; });
    ASSERT_NE(start, packets.end());
    EXPECT_EQ(start->text2, kKey.toLatin1());

    // The studio completes the handshake; the status names it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->connectedShown(); }, kGenerous))
        << "not connected; status: " << panel->statusText().toStdString();
    EXPECT_TRUE(studioHasText("hello version 28"));
    EXPECT_TRUE(panel->statusText().contains(QString::fromLatin1(kStudioName))) << panel->statusText().toStdString();

    // Option lists before values.
    EXPECT_TRUE(QTest::qWaitFor([] { return !recordsOfType(9).empty(); }, kGenerous))
        << "no value record reached the studio after the connection";
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        const auto firstList = std::find_if(run.recordsAtStudio.begin(), run.recordsAtStudio.end(),
                                            [](const QByteArray &r) { return quint8(r[1]) == 10; });
        const auto firstValue = std::find_if(run.recordsAtStudio.begin(), run.recordsAtStudio.end(),
                                             [](const QByteArray &r) { return quint8(r[1]) == 9; });
        EXPECT_TRUE(firstList < firstValue) << "a value record reached the studio before the option lists";
    }

    // Audio both ways: the studio streams its tone meanwhile.
    run.studio->setMode(fake::StudioStream::Audio);
    run.studioStreamed = true;
    const bool audioArrives = QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(run.mutex);
            return run.decodedAtStudio.size() > 3 * 44100;
        },
        kGenerous);
    EXPECT_TRUE(audioArrives) << "no decodable audio reached the studio";
    if (audioArrives) {
        std::lock_guard<std::mutex> lock(run.mutex);
        EXPECT_FALSE(run.audioRefused);
        const double level = levelDbfs(run.decodedAtStudio, run.decodedAtStudio.size() - 44100);
        figure("the performer's sine at the studio (expected -6 +-1)", level, "dBFS");
        EXPECT_NEAR(level, -6.0, 1.0) << "the sine's level at the studio";
    }

    // Video both ways.
    // The camera's test pattern carries a rising frame number.
    auto countersAtStudio = [&run] {
        std::vector<quint32> counters;
        for (const fake::StudioStream::Seen &seen : run.studio->seen())
            if (seen.type == fake::media::Video && seen.picture == fake::Vp8Decoder::Read)
                counters.push_back(seen.pictureCounter);
        return counters;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return countersAtStudio().size() > 5; }, kGenerous))
        << "no readable test-pattern picture reached the studio";
    {
        const std::vector<quint32> counters = countersAtStudio();
        figure("readable camera pictures at the studio", counters.size());
        EXPECT_TRUE(!counters.empty() && std::is_sorted(counters.begin(), counters.end()) &&
                    counters.front() < counters.back())
            << "the camera's frame numbers do not rise at the studio";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsColour(window->grab().toImage(), kStudioColour); }, kGenerous))
        << "the studio's picture does not show in the window";

    // The LED shows frame 1 while connected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ledFrame(window) == 1; }, kGenerous))
        << "the LED shows frame " << ledFrame(window) << " while connected";

    checkStudioControl(window);
    run.controlChecked = true;

    // The studio's tone as heard with the StudioVolume it set: a stretch of
    // the output, its level checked after the run. A gain is twice its value.
    // Marked by the output played, so that the stretch is 3 s long however
    // slowly the machine plays it.
    EXPECT_TRUE(outputPlays(framesHeard(), 1.0)) << "the output stopped playing";
    run.toneFrom = framesHeard();
    run.toneExpected = 20 * std::log10(fake::StudioStream::kToneAmplitude * 2 * processValue(window, 4) *
                                       2 * processValue(window, 0));
    EXPECT_TRUE(outputPlays(run.toneFrom, 3.0)) << "the output stopped playing";
    run.toneTo = framesHeard();

    checkStudioTransport(window);

    // Hostile packets change nothing: still connected, no box, no value
    // changed, audio goes on.
    const size_t boxesBefore = boxes().size();
    const std::map<quint64, double> valuesBefore = settledValues(window);
    EXPECT_EQ(valuesBefore.size(), 33u) << "the audio process's values";
    sendHostilePackets(*run.studio);
    QTest::qWait(1500);
    EXPECT_TRUE(panel->connectedShown()) << "hostile packets ended the connection";
    EXPECT_EQ(boxes().size(), boxesBefore) << "hostile packets raised a box";
    const std::map<quint64, double> valuesAfter = settledValues(window);
    EXPECT_EQ(valuesAfter.size(), valuesBefore.size());
    for (const auto &entry : valuesBefore) {
        const auto after = valuesAfter.find(entry.first);
        ASSERT_NE(after, valuesAfter.end());
        EXPECT_EQ(after->second, entry.second) << "hostile packets changed the value with id " << entry.first;
    }
    if (audioArrives) {
        size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            before = run.decodedAtStudio.size();
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(run.mutex);
                return run.decodedAtStudio.size() > before + 44100;
            },
            kGenerous))
            << "the audio to the studio stopped after hostile packets";
    }

    // Logout by the switch.
    clickSwitch(button);
    EXPECT_TRUE(QTest::qWaitFor([] { return studioHasText("disconnect"); }, kGenerous)) << "no disconnect text";
    EXPECT_TRUE(QTest::qWaitFor([] { return brokerGot(8); }, kGenerous)) << "no unregistration at the broker";
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->statusText() == QStringLiteral("Not connected."); }, kGenerous))
        << panel->statusText().toStdString();
    EXPECT_FALSE(panel->connectedShown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ledFrame(window) == 0; }, kGenerous))
        << "the LED shows frame " << ledFrame(window) << " after logout";

    // The studio vanishes: about 10 s later the program logs out by itself
    // and says so in a box.
    run.studio->setMode(fake::StudioStream::Quiet);
    clickSwitch(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->connectedShown(); }, kGenerous)) << "no second login";
    run.studio->setAnswerHello(false);
    const size_t boxesBeforeVanish = boxes().size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->connectedShown(); }, rig::kEventGuardMs))
        << "still connected " << rig::kEventGuardMs << " ms after the studio vanished";
    // From the studio's last datagram (both clocks are the real one here):
    // never before the 10 s without one, and within the promise after them.
    // (A millisecond for the two clocks' rounding.)
    const qint64 after = QDateTime::currentMSecsSinceEpoch() - run.studio->lastSendTime();
    const qint64 latest = RzMediaSocket::ReceiveTimeoutMs + rig::promisedMs(rig::kSilentStudioNoticedMs);
    figure("logout after the studio's last datagram", after, "ms");
    figure("  limits", std::to_string(RzMediaSocket::ReceiveTimeoutMs) + ".." + std::to_string(latest), "ms");
    EXPECT_GE(after, RzMediaSocket::ReceiveTimeoutMs - 1) << "logged out too early";
    EXPECT_LE(after, latest) << "logged out too late";
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes().size() > boxesBeforeVanish; }, kGenerous))
        << "no box told of the lost studio";
}

void drive(QWidget *window)
{
    RunState &run = *g_run;
    [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kGenerous)) << "the window was not shown";
        run.firstPicture = window->grab().toImage();
        EXPECT_EQ(run.firstPicture.size(), QSize(992, 586));
        EXPECT_TRUE(boxes().empty()) << "a box at start: " << boxes().front().text.toStdString();
        RzMasterConnectView *panel = window->findChild<RzMasterConnectView *>();
        ASSERT_NE(panel, nullptr) << "the performer's window has no login panel";
        ASSERT_NE(panel->findChild<QGuiOnOffButton *>(), nullptr) << "the login panel has no switch";
        driveLoggedInRun(window, panel);
    }();
    run.driverDone = true;
    run.lastHeard = framesHeard();
    window->close(); // as the user closes it
}

// The program's own window maker, wrapped: the driver starts once it exists.
RzGenericPlugView *createDrivenWindow(RzObject *parent)
{
    RzGenericPlugView *window = BivaneArtView::create(parent);
    QTimer::singleShot(0, window, [window] { drive(window); });
    return window;
}

void seedSettingsAsAUser(const QString &home)
{
    ASSERT_TRUE(rig::writeFile(rig::settingsPath(home),
                               rig::loginSettings(g_network.fakes.toLatin1(), kPassword, kUserName)));
}


// The run in the child.
void runAgainstTheFakes();

// Its waits in a row, each for what does come and bounded by the event
// guard: the fakes' ports, the window, the login (the broker's start request,
// the connection, the first value record), audio, the camera's pictures, the
// studio's picture and the LED; the studio's control (tempo, StudioVolume
// applied and echoed, the fresh list) and the output's two marks; the
// studio's transport (standing at 20 s and settled, the metronome up, the
// label moving, the output, the 4 s watched, the metronome down, the label
// settled again, the output and the standing packets); audio after the
// hostile packets; the logout (its text, the unregistration, the status,
// the LED); the second login, the vanished studio noticed and its box.
constexpr int kRunWaits = 9 + 6 + 10 + 1 + 4 + 3;
// Across the veth pair the child first makes it: the first end, the second
// namespace's start, its ends set up, and the move.
constexpr int kVethWaits = 4;

} // namespace

TEST(InProcessRun, LoginAudioVideoControlHostilePacketsLogoutAndVanishingStudio)
{
    RZ_OWN_PROCESS_WITH(rig::childRunEnvironment(kShift), ownProcessLimitMs(kRunWaits));
    runAgainstTheFakes();
}

namespace {

// Whether `program` runs and ends with 0 (within the event guard).
bool runs(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(rig::kEventGuardMs) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (output != nullptr)
        *output = process.readAll();
    return ok;
}

// Inside the new user and network namespace: a veth pair, this end at
// 198.51.100.2, the other end moved into a second namespace at
// 198.51.100.1. Both are documentation addresses, of no private range. The
// second namespace is held by a shell that sets its own end up once the end
// arrives, then sleeps. Returns the holder's pid, 0 on failure.
qint64 buildVethPair(QProcess *holder, QString *why)
{
    QByteArray output;
    if (!runs("sh", {"-c", "ip link set lo up && ip link add name rz0 type veth peer name rz1 && "
                           "ip addr add 198.51.100.2/24 dev rz0 && ip link set rz0 up"},
              &output)) {
        *why = "cannot make the veth pair: " + QString::fromLocal8Bit(output);
        return 0;
    }
    holder->setProcessChannelMode(QProcess::MergedChannels);
    holder->start("unshare", {"-n", "sh", "-c",
                              "echo made; i=0; while ! ip link show rz1 >/dev/null 2>&1; do "
                              "i=$((i+1)); [ $i -gt 2000 ] && exit 1; sleep 0.01; done; "
                              "ip link set lo up && ip addr add 198.51.100.1/24 dev rz1 && ip link set rz1 up && "
                              "echo ready && exec sleep 600"});
    if (!holder->waitForStarted(kGenerous)) {
        *why = QStringLiteral("cannot start the second namespace");
        return 0;
    }
    const qint64 pid = holder->processId();
    // unshare runs the shell once its namespace is made: wait for that.
    QByteArray said;
    QDeadlineTimer deadline(kGenerous);
    while (!said.contains("made") && !deadline.hasExpired() && holder->state() == QProcess::Running) {
        holder->waitForReadyRead(100);
        said += holder->readAll();
    }
    if (!said.contains("made")) {
        *why = "the second namespace was not made: " + QString::fromLocal8Bit(said);
        return 0;
    }
    if (!runs("sh", {"-c", "ip link set rz1 netns " + QString::number(pid)}, &output)) {
        *why = "cannot move the veth end into the second namespace: " + QString::fromLocal8Bit(output);
        return 0;
    }
    while (!said.contains("ready") && !deadline.hasExpired() && holder->state() == QProcess::Running) {
        holder->waitForReadyRead(100);
        said += holder->readAll();
    }
    if (!said.contains("ready")) {
        *why = "the second namespace did not set its veth end up: " + QString::fromLocal8Bit(said);
        return 0;
    }
    return pid;
}

} // namespace

// The whole run again, with every check of the run on loopback, with the
// fakes in a second network namespace behind a veth pair, at addresses of no
// private range and the real ports, unshifted. Needs user and network
// namespaces (unshare -Urn) and the ip tool: only where the machine lacks
// one of these is it skipped, saying which.
TEST(InProcessRun, WholeRunAcrossAVethPairInASecondNamespace)
{
    if (qEnvironmentVariableIsEmpty("RZ_E2E_IN_NAMESPACE")) {
        QByteArray output;
        if (!runs("unshare", {"-Urn", "true"}, &output))
            GTEST_SKIP() << "unprivileged network namespaces are not available here (unshare -Urn: "
                         << output.trimmed().constData() << ")";
        if (!runs("sh", {"-c", "command -v ip"}))
            GTEST_SKIP() << "the ip tool is missing";
        QProcessEnvironment env = rig::childRunEnvironment(kShift);
        env.remove(QStringLiteral("RZ_NET_LOCAL_PORT_SHIFT"));
        env.insert(QStringLiteral("RZ_E2E_IN_NAMESPACE"), QStringLiteral("1"));
        RZ_OWN_PROCESS_LAUNCHED(env, ownProcessLimitMs(kRunWaits + kVethWaits),
                                QStringList({QStringLiteral("unshare"), QStringLiteral("-Urn")}));
    }
    qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
    QProcess holder;
    QString why;
    const qint64 pid = buildVethPair(&holder, &why);
    ASSERT_NE(pid, 0) << why.toStdString();
    g_network.fakes = QStringLiteral("198.51.100.1");
    g_network.program = QStringLiteral("198.51.100.2");
    g_network.shift = 0;
    g_network.fakesNamespacePid = pid;
    runAgainstTheFakes();
    g_network = Network();
    holder.kill();
    holder.waitForFinished(5000);
}

namespace {

void runAgainstTheFakes()
{
    // From here on: the child, with a fresh home. Settings live where a
    // user's do, not in the test folder.
    QStandardPaths::setTestModeEnabled(false);
    const QString home = QDir::homePath();
    qputenv("RZ_VIRTUAL_OUTPUT", ("wav:" + home + "/out.wav").toLocal8Bit());
    seedSettingsAsAUser(home);

    RunState run;
    g_run = &run;
    // The real ports on loopback may be held a while by another run of
    // network tests on this machine: wait for them. In a namespace of their
    // own the fakes' sockets are made on a thread that joined it.
    const QString at = g_network.fakes;
    auto makeFakes = [&run, at] {
        run.studio.reset();
        run.relay.reset();
        run.broker.reset();
        run.broker = std::make_unique<fake::BrokerServer>(at);
        run.relay = std::make_unique<fake::UdpPeer>(at, fake::kRelayPort);
        run.studio = std::make_unique<fake::StudioStream>(at, fake::kStudioPublicPort, [] {
            return QDateTime::currentMSecsSinceEpoch();
        });
    };
    QElapsedTimer waitingForPorts;
    waitingForPorts.start();
    do {
        if (g_network.fakesNamespacePid != 0) {
            bool joined = false;
            std::thread maker([&] {
                const QByteArray path = "/proc/" + QByteArray::number(g_network.fakesNamespacePid) + "/ns/net";
                const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
                joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
                if (fd >= 0)
                    ::close(fd);
                if (joined)
                    makeFakes();
            });
            maker.join();
            ASSERT_TRUE(joined) << "cannot join the fakes' network namespace";
        } else {
            makeFakes();
        }
        if (run.broker->isBound() && run.relay->isBound() && run.studio->isBound())
            break;
        QTest::qSleep(200);
    } while (waitingForPorts.elapsed() < 60000);
    ASSERT_TRUE(run.broker->isBound() && run.relay->isBound() && run.studio->isBound())
        << "a fake's port stayed taken for 60 s";
    run.broker->setStudio(at, fake::kStudioPublicPort, fake::kStudioPublicPort, kStudioName);

    fake::video::Vp8Encoder encoder(160, 120);
    std::vector<QByteArray> frames;
    for (int i = 0; i < 18; ++i)
        frames.push_back(encoder.encode(kStudioColour, i == 0));
    run.studio->setVideoFrames(frames, 160, 120);
    run.studio->setAudioTap([&run](const QByteArray &packet) {
        fake::media::AudioFields fields;
        QByteArray bytes;
        fake::media::VorbisRecord record;
        if (!fake::media::readAudioPacket(packet, &fields, &bytes) ||
            !fake::media::decodeVorbisRecord(bytes, &record))
            return;
        std::lock_guard<std::mutex> lock(run.mutex);
        if (fields.headerIndex == 1)
            run.decoder = std::make_unique<fake::media::VorbisDecoder>();
        if (!run.decoder->push(record, &run.decodedAtStudio))
            run.audioRefused = true;
    });
    run.studio->setPacketTap([&run](const QByteArray &packet) {
        fake::performer::Moment at;
        at.time = QDateTime::currentMSecsSinceEpoch();
        at.studioPosition = run.studio->transportPosition();
        at.studioPlaying = run.studio->transportPlaying();
        at.heard = framesHeard();
        run.wire.check(packet, at);
        if (packet.size() < 2)
            return;
        const quint8 type = quint8(packet[1]);
        std::lock_guard<std::mutex> lock(run.mutex);
        if (type == 9 || type == 10)
            run.recordsAtStudio.push_back(packet);
    });
    run.broker->start();
    run.studio->start();

    boxes().clear();
    const int exitCode = runShippedStartUp(&createDrivenWindow, &answerBox);
    run.studio->stop();
    run.broker->stop();
    g_run = nullptr;

    EXPECT_TRUE(run.driverDone) << "the window closed before the driver was done";
    EXPECT_EQ(exitCode, 0);
    // The user's network settings are read, never written.
    QSettings settings(rig::settingsPath(home), QSettings::IniFormat);
    EXPECT_EQ(settings.value("net/brokerHost").toString(), g_network.fakes);
    EXPECT_EQ(settings.value("net/relayAddress").toString(), g_network.fakes);
    EXPECT_EQ(settings.value("net/accountPassword").toString(), QString::fromLatin1(kPassword));
    EXPECT_EQ(settings.value("view/showInformationPrivacy").toString(), QStringLiteral("No"));
    EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
    // The performer's values at exit are a clean run's but for what the
    // studio set: hostile packets stored nothing.
    EXPECT_TRUE(run.controlChecked) << "the run ended before the studio's control was checked";
    if (run.controlChecked) {
        const std::vector<std::pair<const char *, double>> cleanRun = {
            {"artist/Volume", 0.5},          {"artist/ArtistVolume", 0},     {"artist/InstrumentVolume", 0.5},
            {"artist/KpxiVolume", 0.5},      {"artist/MetronomeVolume", 0},  {"artist/EqBass", 0.5},
            {"artist/EqMid", 0.5},           {"artist/EqMidFreq", 0.5},      {"artist/EqHigh", 0.5},
            {"artist/ReverbAmount", 0},      {"artist/ReverbSize", 0.5},     {"artist/ReverbDamp", 0.5},
            {"artist/ReverbWidth", 1},       {"artist/Instrument", 0},       {"artist/Kpxi", 0},
        };
        for (const auto &key : cleanRun) {
            bool ok = false;
            const double stored = settings.value(QLatin1String(key.first)).toString().toDouble(&ok);
            EXPECT_TRUE(ok && stored == key.second)
                << key.first << " at exit: " << settings.value(QLatin1String(key.first)).toString().toStdString();
        }
        bool ok = false;
        const double studioVolume = settings.value("artist/StudioVolume").toString().toDouble(&ok);
        EXPECT_TRUE(ok && studioVolume == 0.75) << "the StudioVolume the studio set is not stored";
    }
    // The studio's tone (440 Hz) was heard in the output.
    EXPECT_TRUE(run.studioStreamed) << "the run ended before the studio streamed";
    if (run.studioStreamed) {
        Wav wav;
        if (!readWav(home + "/out.wav", &wav)) {
            ADD_FAILURE() << "the output WAV holds no readable audio";
        } else {
            const qint64 all = qint64(wav.left.size());
            const double loudest = toneLevel(wav, fake::StudioStream::kToneHz, 0, all, wav.rate / 2);
            figure("the studio's 440 Hz tone in the output, loudest second (above -40)", loudest, "dBFS");
            EXPECT_GT(loudest, -40.0) << "the studio's tone is not in the output";
            // The marks hold for this file only when the output ran on.
            EXPECT_GE(run.lastHeard, run.clicksTo) << "the output started afresh during the run";
            EXPECT_GE(all, run.lastHeard);
            EXPECT_TRUE(run.toneFrom >= 0 && run.toneTo > run.toneFrom) << "no stretch of the output was marked";
            if (run.toneFrom >= 0 && run.toneTo > run.toneFrom) {
                const double level =
                    toneLevel(wav, fake::StudioStream::kToneHz, run.toneFrom, run.toneTo, wav.rate / 4);
                figure("the studio's tone at its StudioVolume in the output", level, "dBFS");
                figure("  expected from StudioVolume and Volume (+-1)", run.toneExpected, "dBFS");
                EXPECT_NEAR(level, run.toneExpected, 1.0)
                    << "the studio's tone is not at the level its StudioVolume and the Volume set";
            }
            EXPECT_TRUE(run.clicksFrom >= 0 && run.clicksTo > run.clicksFrom)
                << "no stretch of the output was marked for the metronome";
            if (run.clicksFrom >= 0 && run.clicksTo > run.clicksFrom)
                checkMetronomeClicks(wav, run.clicksFrom, run.clicksTo);
        }
    }
    // Nothing went to the relay: the studio was reached directly.
    fake::Datagram stray;
    EXPECT_FALSE(run.relay->receive(&stray, 0)) << "a datagram reached the relay";

    checkEveryPacketOnTheWire(run.wire);
}

} // namespace
