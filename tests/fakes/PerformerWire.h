#pragma once

// What a studio reads of every packet the performer sends, checked field by
// field against the wire tables: one table of expected fields per packet
// type (audio, Vorbis header packets, audio info, video, status reports,
// value records, option lists, texts), plus the rules that tie packets
// together (stream counters, header numbering after each audio info, the
// sample rate the audio info announced). Nothing here uses the program's
// classes.
//
// Audio and video packets are also logged with the studio's transport at
// their arrival, so that a test can hold their positions and transport flags
// against the studio's play and stop.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <vector>

namespace fake {
namespace performer {

// The studio's transport when a packet arrived.
struct Moment
{
    qint64 time = 0; // ms of the test's clock
    qint64 studioPosition = 0; // samples at 48 kHz
    bool studioPlaying = false;
    qint64 heard = -1; // frames the performer's output had played (-1: not known)
};

// An audio or video packet as logged.
struct Stamped
{
    Moment at;
    quint32 position = 0; // video: samplePosition; audio: where its first sample belongs
    quint32 transportFlags = 0;
    bool header = false; // audio: a codec header packet
};

class WireCheck
{
public:
    // Checks one whole message; a fault is remembered with the field's name.
    void check(const QByteArray &packet, const Moment &at);

    int checked(quint8 type) const;
    // Packets that broke a rule; the count per type and field, then what the
    // first three faults of each said.
    int faults() const;
    QStringList faultTexts() const;
    std::vector<Stamped> audio() const;
    std::vector<Stamped> video() const;
    int vorbisHeaders() const;
    // The sample rate the last audio info announced (0 before one).
    double announcedRate() const;
    // One line per packet type: how many were checked.
    QString summary() const;

private:
    void fault(const QByteArray &packet, const char *field, const QString &what);
    void checkAudio(const QByteArray &p, const Moment &at);
    void checkVideo(const QByteArray &p, const Moment &at);

    mutable std::mutex m_mutex;
    std::map<quint8, int> m_checked;
    int m_faults = 0;
    std::map<QString, int> m_faultsByField; // "type field" -> packets
    qint64 m_firstTime = 0;
    QStringList m_faultTexts;
    std::vector<Stamped> m_audio;
    std::vector<Stamped> m_video;
    int m_vorbisHeaders = 0;
    double m_rate = 0;
    int m_nextHeader = 0; // after an audio info: 1, 2, 3, then 0
    int m_lastAudioCounter = -1;
    int m_lastVideoCounter = -1;
    qint64 m_lastGranule = -1;
    std::map<quint32, QByteArray> m_valueNames;
    struct RateRun
    {
        quint32 rate;
        int packets;
        qint64 from; // ms after the first packet
    };
    std::vector<RateRun> m_rateRuns;
};

} // namespace performer
} // namespace fake
