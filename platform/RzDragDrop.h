#pragma once

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <cstdint>

// Drag-and-drop and key forwarding onto the widgets of a host widget.
// Main thread only.

// The drag operations of the native side, as masks.
namespace RzDragOperation {
constexpr std::uint64_t None = 0;
constexpr std::uint64_t Copy = 1;
constexpr std::uint64_t Link = 2;
constexpr std::uint64_t Generic = 4;
constexpr std::uint64_t Private = 8;
constexpr std::uint64_t Move = 16;
constexpr std::uint64_t Delete = 32;
constexpr std::uint64_t Every = ~std::uint64_t(0);
} // namespace RzDragOperation

// Qt's drop actions to a native drag operation: link, move and copy only.
std::uint64_t qtDropActionsToNSDragOperation(std::uint32_t actions);
// A native drag operation to Qt's drop actions. Every non-zero mask gives
// every action, because the "every operation" row shares a bit with any.
std::uint32_t nsDragOperationToQtDropActions(std::uint64_t operation);

// The mime data handed to the widgets under a drag: the URL list, reported
// as "text/uri-list" and "text/plain" (the text being empty).
class RzDragMimeData : public QMimeData
{
    Q_OBJECT
public:
    RzDragMimeData() = default;

    void setUrlList(const QList<QUrl> &urls) { m_urls = urls; }
    void appendUrl(const QUrl &url) { m_urls.append(url); }
    QList<QUrl> urlList() const { return m_urls; }

    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString &mimeType, QVariant::Type type) const override;

private:
    QList<QUrl> m_urls;
};

// Takes the drags that reach it and re-sends them as enter, move (marked
// accepted), drop and leave events to the host's child under the point (the
// host itself where there is none), with an RzDragMimeData of the dragged
// URLs as Qt gives them. The forbidden cursor is pushed once as override
// cursor while the target refuses and popped once when it accepts again, or
// when the drag leaves or drops.
class RzDragForwardView : public QWidget
{
    Q_OBJECT
public:
    explicit RzDragForwardView(QWidget *parent = nullptr);
    ~RzDragForwardView() override;

    void setHostWidget(QWidget *host) { m_host = host; }
    QWidget *hostWidget() const { return m_host; }
    // The widget that received the last forwarded event (null once gone).
    QWidget *currentWidget() const { return m_current; }
    bool forbiddenCursorShown() const { return m_cursorPushed; }

    // Qt sends no move after a refused enter (it enters again); a host that
    // drives the view itself may call these directly.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The accepted drop action of the forwarded enter or move, or
    // Qt::IgnoreAction.
    Qt::DropAction forward(QDropEvent *event, bool enter);
    QWidget *targetAt(const QPoint &global);
    void changeDraggingCursor(Qt::DropAction action);
    // Pops the forbidden cursor when this view pushed it.
    void restoreDraggingCursor();

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_current;
    bool m_cursorPushed = false;
};

// The key code of a key's text: Qt::Key_Space for " ", Qt::Key_A..Qt::Key_Z
// for "a".."z", 0 for anything else.
int rzKeyCodeForText(const QString &text);
// The text of a key press without its modifiers: the lower-case letter of
// a letter key, a blank for the space bar, otherwise the event's text.
QString rzKeyTextWithoutModifiers(const QKeyEvent &event);

// Passes Ctrl key equivalents (Ctrl stands for the command key) on to a key
// widget: Ctrl with a letter or blank becomes a key press with the table's
// code, Ctrl and the key's text; the answer is whether the widget accepted.
class RzKeyForwardView : public QWidget
{
    Q_OBJECT
public:
    explicit RzKeyForwardView(QWidget *parent = nullptr);

    void setKeyWidget(QWidget *widget) { m_keyWidget = widget; }
    QWidget *keyWidget() const { return m_keyWidget; }
    // False for anything but a Ctrl key press, and without a key widget.
    bool performKeyEquivalent(const QKeyEvent &event);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QWidget> m_keyWidget;
};

// Passes every key press on to a key widget, without modifiers; without a
// key widget the press is dropped.
class RzKeyForwardWindow : public QWidget
{
    Q_OBJECT
public:
    explicit RzKeyForwardWindow(QWidget *parent = nullptr);

    void setKeyWidget(QWidget *widget) { m_keyWidget = widget; }
    QWidget *keyWidget() const { return m_keyWidget; }
    void keyDown(const QKeyEvent &event);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QWidget> m_keyWidget;
};
