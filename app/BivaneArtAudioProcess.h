#pragma once

#include "app/BivaneArtRules.h"
#include "app/IRzReceiveSide.h"
#include "audio/RzAudioValueContainer.h"
#include "audio/dsp/IBaseEqFactory.h"
#include "foundation/RzSwapHandOff.h"
#include "media/RzFrameProvider.h"
#include "net/IRzMediaPacketReceiver.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QMenu;
class QSettings;
class QTimerEvent;
class RzAudioBus;
class RzCamera;
class RzFreeverb;
class RzHostAddress;
class RzMetronome;
class RzMultiEq;
class RzSimpleCompressor;
class SourceProcess;

// The performer's audio process: the only source of the mixer's "Default
// Stereo Output" channel. Each output cycle it mixes microphone and
// instrument through compressor, three-band equaliser and reverb, adds the
// talkback, the metronome and the studio's returned audio into the monitor
// mix, lays the dry inputs out in the send arrays and hands one block to the
// studio while connected. Its 41 named values are what the skin panels, the
// settings store and the studio read and change.
//
// Threads: construction, destruction, the values and the panel look-ups on
// the main thread; process and the mixing routines on the audio output
// thread, sharing the peaks through relaxed atomics.
class BivaneArtAudioProcess : public RzAudioValueContainer,
                              public RzFrameProvider,
                              public IRzMediaPacketReceiver,
                              public IBaseEqFactory
{
    Q_OBJECT

public:
    // The named values' ids (40 to 42 are not assigned).
    enum ValueId : quint64 {
        kVolume = 0,
        kArtistVolume = 1,
        kInstrumentVolume = 2,
        kKpxiVolume = 3,
        kStudioVolume = 4,
        kMetronomeVolume = 5,
        kEqBass = 6,
        kEqMid = 7,
        kEqMidFreq = 8,
        kEqHigh = 9,
        kReverbAmount = 10,
        kReverbSize = 11,
        kReverbDamp = 12,
        kReverbWidth = 13,
        kThreshold = 14,
        kRatio = 15,
        kAttack = 16,
        kRelease = 17,
        kOut = 18,
        kAudioDevice = 19,
        kMicInput = 20,
        kInstrInput = 21,
        kKpxiMenu = 22,
        kAudioOutputs = 23,
        kArtistAudioUpstream = 24,
        kArtistVideoUpstream = 25,
        kArtistVideoDevice = 26,
        kArtistMeter = 27,
        kInstrumentMeter = 28,
        kKpxiMeter = 29,
        kMetronomeMeter = 30,
        kStudioMeter = 31,
        kMasterMeter = 32,
        kGainReduction = 33,
        kArtistMeterTimeBuffer = 34,
        kInstrument = 35,
        kKpxi = 36,
        kFxToNet = 37,
        kHideView = 38,
        kConfigView = 39,
        kChannelMode = 43,
    };

    // The layout of the dry send mix.
    enum ChannelMode : int64_t { Stereo = 0, Mono = 1, DualMono = 2 };

    // Source kinds of the send layout.
    enum SourceKind : int { kMicrophoneSource = 1, kInstrumentSource = 2 };

    // The send and return arrays: never more than this many channels.
    static constexpr int kMaxBufferChannels = 16;

    // Needs the audio system, the mixer and the media-device registry; the
    // transport is optional.
    BivaneArtAudioProcess();
    ~BivaneArtAudioProcess() override;

    // Chains sourceProcess -> compressor -> equaliser -> reverb and makes this
    // process the default output channel's only source.
    void connectChain();
    // Main thread: fits the send and return arrays to the block size and
    // channel count and tells the media socket of a new format. Makes new
    // arrays only when the block size or the channel count changed and hands
    // them to the audio cycle, which swaps them in at its next block; the
    // arrays they replace come back and are freed here.
    void prepareBuffers();
    // EqBass, EqMid, EqMidFreq and EqHigh to the equaliser.
    void applyEqValues();

    bool process() override; // audio thread
    void checkAudioSettings() override;
    // Kept for the program's log (the driver wrote it to stderr already).
    void audioDeviceNotice(const QString &line) override;
    RzBaseEq *createEq() override;

    // Packet receiver (the studio's value records and option lists).
    void receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &sender) override;
    void peerConnected() override;
    void peerDisconnected() override;
    void requestSampleRate(double rate) override; // audio thread
    void showMessage(const QString &text) override;

    QList<QGuiValue *> getMeterValues(const QString &name, qint32 count) override;
    bool checkCondition(const QString &condition) override;
    QImage *currentFrame() override;

    // One source into the send arrays (when toSend) and the own block (when
    // the gain is not 0).
    void mixSource(const float *const *source, std::atomic<float> &peak, int64_t count, bool toSend, int kind,
                   float gain); // audio thread
    void mixToOutput(const float *const *source, std::atomic<float> &peak, int64_t count,
                     float gain); // audio thread
    void mixToSend(const float *const *source, std::atomic<float> &peak, int64_t count, int kind,
                   float gain); // audio thread
    // Main thread: turns a peak into the meter value (a jump up, else a fall
    // of 0.2) and resets the peak.
    void updateMeter(quint64 id, std::atomic<float> &peak);

    // The receive side (owned), or null.
    IRzReceiveSide *syncSocket() const { return m_syncSocket.get(); }
    // Whether the send side exists.
    bool hasMediaSocket() const { return m_hasMediaSocket; }

    RzCamera *camera() const { return m_camera; }
    RzMultiEq *eq() const { return m_eq; }
    RzSimpleCompressor *compressor() const { return m_compressor; }
    RzFreeverb *reverb() const { return m_reverb; }
    RzMetronome *metronome() const { return m_metronome; }
    SourceProcess *sourceProcess() const { return m_sourceProcess; }

    // Main thread: the newest send (dry) and return (studio) arrays; null
    // beyond the channel count.
    float *sendBuffer(int index) const;
    float *returnBuffer(int index) const;
    int64_t blockSize() const { return m_blockSize; }
    int64_t bufferChannels() const { return m_bufferChannels; }
    double currentSampleRate() const { return m_currentSampleRate; }
    // How often the send and return arrays were allocated.
    int64_t bufferAllocations() const { return m_bufferAllocations; }
    // Blocks played as silence because their arrays were not ready yet (a
    // block size, channel count or rate the main thread had not prepared).
    int64_t silentBlocks() const { return m_silentBlocks.load(std::memory_order_relaxed); }
    int timerId() const { return m_timerId; }

    // The camera's input names, "<no video>" first.
    QStringList videoDeviceNames;
    QString micInputName;
    QString instrumentInputName;
    // Largest absolute sample of each source since the last meter update.
    std::atomic<float> masterPeak{0.0f};
    std::atomic<float> artistPeak{0.0f};
    std::atomic<float> instrumentPeak{0.0f};
    std::atomic<float> metronomePeak{0.0f};
    std::atomic<float> studioPeak{0.0f};
    // The input buses (the device owns them); null while none is selected.
    QPointer<RzAudioProcess> micInput;
    QPointer<RzAudioProcess> instrumentInput;
    // The main window, parent of the process's boxes and menus.
    QPointer<QWidget> view;
    // ChannelMode of the send arrays; written on the main thread.
    std::atomic<int64_t> channelMode{Stereo};
    int64_t videoDeviceIndex = 0;
    // Set when the inputs were chosen anew without the displays and the
    // studio's lists following yet: the next tick refreshes them.
    bool displaysStale = false;
    // A stored input whose device or bus was absent at start, or the input
    // the performer had when the same device was rebuilt. It is saved in
    // place of the input shown, and tried first when the inputs are selected
    // anew, until it is selected again, the performer or the studio chooses
    // an input, or another device is chosen that has no input of that name.
    QString keptMicInputName;
    QString keptInstrumentInputName;

    // ---- Value exchange with the studio, settings, menus and the timer ----

    // The upstream rates offered to the studio, in kbit/s.
    static constexpr auto AudioUpstreamRates = BivaneArtRules::AudioUpstreamRates;
    static constexpr auto VideoUpstreamRates = BivaneArtRules::VideoUpstreamRates;

    // One value record for the studio (while connected).
    void sendValue(QGuiValue *value, quint16 flags);
    // The values 0 to 18, 35, 36 and 37, in that order, with flags 0.
    void sendAllValues();
    // The eight meters (27 to 34) as they stand, each with its record flags.
    void sendMeterValues();
    // The flags of a value's record: 5 for the meters the studio shows as
    // such, 0 for every other value.
    static quint16 recordFlags(quint64 id);
    // One option list (while connected; not sent above 65,535 bytes).
    void sendStringList(int id, const QString &caption, const QStringList &items, qint64 selected);
    // The eight option lists of the menu values.
    void sendConfigLists();
    // The captions of AudioUpstreamRates (audio) or VideoUpstreamRates.
    static QStringList upstreamRateNames(bool audio);

    // Reads the performer's choices from the settings store (at the end of
    // construction) and writes them back (at destruction). Main thread.
    void loadSettings();
    void saveSettings();
    // Selects the microphone's or the instrument's input bus by its input
    // name ("Device: Bus"); null when none could be opened. Main thread.
    RzAudioBus *selectMicInput(const QString &name);
    RzAudioBus *selectInstrumentInput(const QString &name);
    // An input chosen by the performer or the studio: selected as above,
    // and no stored name is kept for that input any more.
    RzAudioBus *chooseInput(quint64 valueId, const QString &name);

    // Display texts of the eight menu values, then the option lists.
    void updateDisplays();
    // The rate menu: on a choice sets index to the chosen entry and answers
    // its caption; an empty text (index untouched) when dismissed.
    QString popupMenu(qint64 *index, bool audio);

    // Received value records and option lists that were dropped: another
    // type, too short, or for an id the process does not have.
    quint64 droppedRecords() const { return m_droppedRecords.load(std::memory_order_relaxed); }

private:
    // The order of remoteRequests.
    enum RequestSlot : int {
        kRequestAudioDevice,
        kRequestVideoDevice,
        kRequestMicInput,
        kRequestInstrInput,
        kRequestAudioOutputs,
        kRequestChannelMode,
        kRequestAudioUpstream,
        kRequestVideoUpstream,
        kRequestSlots
    };
    // The request slot of a menu value's id, or -1.
    static int requestSlot(quint64 id);
    void countDrop(const char *why);
    // Main thread: a studio value record for an ordinary value.
    void applyStudioValue(quint32 id, double number);
    // Main thread: the menu that a press on a menu value opens.
    void menuButton(quint64 id);
    // Main thread: carries out the studio's menu requests of one slow pass.
    void carryOutRequests(const int64_t (&requests)[kRequestSlots]);
    // The bus part of an input or output name: the text after the first ": ".
    static QString busPart(const QString &name);
    // Selects both inputs anew on a rebuilt device: the kept ones where the
    // device has them, else its first input. On another device than before
    // (`switched`), a kept name it does not have is dropped, so that the
    // input in use is the one saved.
    void selectKeptOrFirstInputs(bool switched);
    RzAudioBus *selectInput(const QString &name, QString &currentName, QPointer<RzAudioProcess> &input,
                            const QPointer<RzAudioProcess> &otherInput, quint64 valueId);
    // The receive side's send side, or null.
    bool connected() const;
    // A stored upstream rate (see BivaneArtRules::storedRate), judged against
    // the limits the audio (audio) or the video encoder publishes; an
    // unusable one is noted for the log.
    qint64 storedRate(const QSettings &store, const char *key, bool audio);
    // One line to stderr, and to the program's log from the next tick on
    // that finds logging on.
    void logLine(const QString &line);
    // Hands the kept lines to the program's log while it takes them.
    void flushLogLines();
    // Lines for the program's log written before logging was on; the timer
    // hands them on once it is.
    QStringList m_pendingLogLines;
    // Main thread: asks the audio system for the studio's rate, unless the
    // same device already could not run at it. A device that cannot is told
    // once per studio rate, in the log and to the performer.
    void askForStudioRate(double rate);
    // The device the audio system runs: the name of its output device, which
    // names the pair (the input device follows it); empty without a driver.
    static QString runningDevice();
    // The device the inputs were last chosen on.
    QString m_inputsDevice;
    // The studio's rate that the device below could not run at when asked,
    // 0 when the last ask was met; no ask is made again for that pair.
    double m_unmetStudioRate = 0.0;
    QString m_unmetDevice;
    // The studio's rate and device the performer was last told about.
    double m_toldStudioRate = 0.0;
    QString m_toldDevice;
    // Set when a connection is complete until its option lists are out, so
    // that no value record (a meter, an echo) reaches the studio before them.
    std::atomic<bool> m_introPending{false};

    std::atomic<quint64> m_droppedRecords{0};
    std::atomic<bool> m_dropLogged{false};

public:
public slots:
    void valueChanged(QGuiValue *value) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void createValues();
    // Makes every effect parameter equal to its value, changed or not.
    void forceEffectValues();
    // The value of this process with that id (never null for the table's ids).
    QGuiValue *value(quint64 id) const;
    double number(quint64 id) const; // audio thread
    // The send and return arrays of one block layout, in one allocation.
    struct BufferSet
    {
        BufferSet(int64_t frames, int64_t channels);
        int64_t frames = 0;
        int64_t channels = 0;
        std::unique_ptr<float[]> storage;
        float *send[kMaxBufferChannels] = {};
        float *returned[kMaxBufferChannels] = {};
    };
    // The arrays that fit this block, swapped in when the main thread has
    // prepared them; null when they are not ready. audio thread
    BufferSet *buffersForBlock(int64_t frames, int64_t channels, double rate);
    // Sets the effect value that a value of the mapping drives; false for
    // other ids.
    bool applyEffectValue(quint64 id, double v, bool force);

    std::unique_ptr<IRzReceiveSide> m_syncSocket;
    bool m_hasMediaSocket = false;
    RzCamera *m_camera = nullptr;
    RzMultiEq *m_eq = nullptr;
    RzSimpleCompressor *m_compressor = nullptr;
    RzFreeverb *m_reverb = nullptr;
    RzMetronome *m_metronome = nullptr;
    SourceProcess *m_sourceProcess = nullptr;
    // Made and freed on the main thread, used by the audio cycle.
    RzSwapHandOff<BufferSet> m_buffers;
    // The rate the media socket and the equaliser were last set up for.
    std::atomic<double> m_preparedRate{0.0};
    // Set by the cycle when its block does not fit the prepared arrays; the
    // timer then prepares them.
    std::atomic<bool> m_buffersWanted{false};
    std::atomic<int64_t> m_silentBlocks{0};
    // The cycle's arrays, as of the current pass.
    float *const *m_cycleSend = nullptr;
    int64_t m_blockSize = 0;
    int64_t m_bufferChannels = 0;
    double m_currentSampleRate = 0.0;
    int64_t m_bufferAllocations = 0;
    int m_timerId = 0;
    int64_t m_nextSlowTick = 0;

    // Guards what a socket thread or the audio thread leaves for the timer.
    std::mutex pendingMutex;
    QStringList warningQueue;
    int64_t remoteRequests[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    double requestedSampleRate = 0.0;
    bool sampleRateRequested = false;

    // The cycle's own block, as of the current pass.
    int64_t m_frames = 0;
    int64_t m_channels = 0;
    // The part of the block that the send and return arrays hold.
    int64_t m_sendFrames = 0;
    int64_t m_sendChannels = 0;
    // Frames of the source being mixed.
    int64_t m_sourceFrames = 0;
};
