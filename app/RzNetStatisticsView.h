#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>

class QColorMeter;
class QLabel;
class QTimerEvent;
class RzMediaSocket;

// What the statistics view reads of a media connection's receive side: its
// media socket (null once gone) and how full its two time buffers are. The
// view holds the source through a guarded pointer, so a source that is a
// child of the receive side goes away with it.
class RzNetStatisticsSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual RzMediaSocket *mediaSocket() = 0;
    virtual double audioTimeBufferFill() = 0; // 0..1
    virtual double videoTimeBufferFill() = 0; // 0..1
};

// A diagnostic panel of a media connection: the message layer's error and
// loss counters with the send and receive rates, five bars for how full the
// media buffers and send queues are, and a warning when messages go missing
// too often. Refreshes every 250 ms.
class RzNetStatisticsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int BarCount = 5;
    static constexpr qint64 WarningIntervalMs = 30000;
    // More misses per second than this count as a bad connection.
    static constexpr qint64 MissesPerSecondLimit = 9;

    RzNetStatisticsView(QWidget *parent, RzNetStatisticsSource *receiveSide);
    ~RzNetStatisticsView() override;

    // Adds one named bar at y, advances y and returns the bar.
    QColorMeter *addBar(qint64 &y, const QString &name);

    // Whether a bad connection opens a warning box (off unless set).
    void setWarningsEnabled(bool on) { m_warningsEnabled = on; }
    bool warningsEnabled() const { return m_warningsEnabled; }

    QLabel *textLabel() const { return m_text; }
    QColorMeter *bar(int index) const { return index >= 0 && index < BarCount ? m_bars[size_t(index)] : nullptr; }
    int timerId() const { return m_timerId; }

    // One refresh, as on every timer event.
    void refresh();

public slots:
    void timerEvent(QTimerEvent *event) override;

private:
    QPointer<RzNetStatisticsSource> m_receiveSide;
    QLabel *m_text = nullptr;
    std::array<QColorMeter *, BarCount> m_bars{};
    qint64 m_lastWarningTime = 0;
    bool m_warningsEnabled = false;
    int m_timerId = 0;
};
