#pragma once

#include <QEvent>
#include <QString>

class RzProgressHandler;

// One progress report: value out of total, with an optional status text.
class RzProgressEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(QEvent::User + 1);

    explicit RzProgressEvent(RzProgressHandler *sender);

    QString text;
    qint64 total = 0;
    qint64 value = 0;
    RzProgressHandler *sender;
};
