#pragma once

#include <QString>

class RzProgressEvent;

// Receiver of progress reports with a cancel flag.
class RzProgressHandler
{
public:
    RzProgressHandler() = default;
    virtual ~RzProgressHandler() = default;

    // Reports fraction (0..1) as a value out of 1000 with the text (when not
    // empty); returns what handleProgressEvent answers.
    virtual bool progress(const QString &text, double fraction);
    // Takes ownership of the event; answers whether the operation should stop.
    virtual bool handleProgressEvent(RzProgressEvent *event) = 0;
    virtual void setCancelled(bool cancelled) { m_cancelled = cancelled; }
    virtual bool isCancelled() const { return m_cancelled; }

protected:
    // Builds the event that progress() hands on.
    RzProgressEvent *makeProgressEvent(const QString &text, double fraction);

private:
    bool m_cancelled = false;
};
