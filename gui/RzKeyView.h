#pragma once

#include <QList>

class QKeyEvent;

// A view that takes part in key forwarding: it keeps itself in a process-wide
// list of key views while enabled. The class-wide deliverKeyEvent hands a key
// event to whichever widget has the keyboard. Main thread only.
class RzKeyView
{
public:
    RzKeyView() = default;
    // Leaves the list alone; the owner calls disableKeyView first.
    virtual ~RzKeyView();

    RzKeyView(const RzKeyView &) = delete;
    RzKeyView &operator=(const RzKeyView &) = delete;

    // Removes every entry of this view from the list when registered.
    virtual void disableKeyView();
    // Appends this view to the list (again when already there).
    virtual void enableKeyView();

    void registerKeyView();
    void unregisterKeyView();
    bool isKeyViewRegistered() const { return m_registered; }

    // The active pop-up's focus widget (or the pop-up), else the keyboard
    // grabber, else the focus widget receives the event synchronously; the
    // answer is the event's accepted flag afterwards. Without a receiver the
    // event is left untouched and the answer is false.
    static bool deliverKeyEvent(QKeyEvent *event);

    // The process-wide list of key views, in registration order.
    static const QList<RzKeyView *> &keyViews();

private:
    bool m_registered = false;
};
