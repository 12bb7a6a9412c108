#pragma once

#include <QPointer>
#include <QWidget>

// A view of one audio channel; it draws nothing of its own.
class RzAudioChannelView : public QWidget
{
public:
    RzAudioChannelView(QObject *channel, QWidget *parent = nullptr) : QWidget(parent), m_channel(channel) {}
    QObject *channel() const { return m_channel; }

private:
    QPointer<QObject> m_channel;
};
