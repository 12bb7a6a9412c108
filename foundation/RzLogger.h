#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTextEdit>
#include <QTextStream>

#include <memory>

// One message waiting to be written: its text and the millisecond clock when
// it was logged.
struct RzLogEntry
{
    QString text;
    qint64 time;
};

// The program's log: a text window that also writes every line to a file in
// the data folder. Any thread may log; a 333 ms timer on the logger's own
// (main) thread writes the queued lines in the order they were logged.
//
// File format, each line ended by CR LF:
//   first line: the start time, e.g. "Tue Mar 5 14:07:09 2013"
//   then:       "dd-MMM-yyyy hh:mm:ss.zzz: <text>"
// Dates always use English names. Stamps follow the monotonic clock from the
// start time, so wall-clock changes during the run do not disturb them.
//
// The window keeps the newest MaxWindowLines lines and no edit history.
// The file is new for each logger (an old file of the name is replaced) and
// readable by its owner only. Lines still queued when the logger is destroyed
// are written before the file closes. Writers on other threads stop logging
// before the logger is destroyed.
class RzLogger : public QTextEdit
{
    Q_OBJECT

public:
    // The window shows at most this many of the newest lines (the file keeps
    // them all), so a long session does not grow with its log.
    static constexpr int MaxWindowLines = 5000;

    // An empty file name means "log.txt".
    RzLogger(QWidget *parent, const QString &fileName);
    ~RzLogger() override;

    // Any thread: queues the text with the current time.
    void log(const QString &text);

    // Full path of the log file; empty when the data folder is unknown.
    QString filePath() const { return m_path; }

    static QString startText(const QDateTime &startTime);
    static QString stampText(const QDateTime &startTime, qint64 elapsedMs);

public slots:
    // Writes the queued lines (on every timer event of the logger's own timer,
    // or when called directly with a null event).
    void timerEvent(QTimerEvent *event) override;

private:
    void writeQueued(bool toView);
    void appendLine(const QString &line);

    QList<RzLogEntry> m_queue; // guarded by m_queueMutex
    QMutex m_queueMutex;
    QDateTime m_startTime;
    std::unique_ptr<QFile> m_file;
    QTextStream m_stream;
    qint64 m_startMark = 0;
    QString m_path;
    int m_timerId = 0;
};
