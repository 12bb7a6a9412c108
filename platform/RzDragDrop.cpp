/*
 * Drags and key presses that reach a forwarding widget are rebuilt as new events and delivered to
 * another widget, whose answer decides what the original event reports. For drags, each enter or
 * move finds the target under the pointer, tells the previous target that the drag left, sends the
 * new event and sets the cursor from the answer; leave and drop take the cursor back. For keys,
 * the press is reduced to its bare text, and the key code is derived again from that text. Hosts,
 * targets and key widgets are held as QPointer, so one that is destroyed reads as null.
 */
#include "platform/RzDragDrop.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

// Hands a drag event straight to its target. Qt's own dispatch steers drag
// events towards the widget of the drag it tracks itself (the view), which
// would take them away from the child they are meant for.
bool deliverDragEvent(QWidget *target, QEvent *event)
{
    // QWidget::event() is protected but QObject::event() is public; the call is virtual, so the
    // target's own override still runs. It also bypasses event filters.
    return static_cast<QObject *>(target)->event(event);
}

// One pair of matching masks. Rows with toNative false are used only from native to Qt.
struct DropActionRow
{
    std::uint64_t operation;
    std::uint32_t actions;
    bool toNative;
};

// Closed by the row whose two masks are 0.
const DropActionRow kDropActionTable[] = {
    {RzDragOperation::Link, Qt::LinkAction, true},   {RzDragOperation::Move, Qt::MoveAction, true},
    {RzDragOperation::Copy, Qt::CopyAction, true},   {RzDragOperation::Generic, Qt::CopyAction, false},
    {RzDragOperation::Every, Qt::ActionMask, false}, {RzDragOperation::None, Qt::IgnoreAction, false},
};

} // namespace

std::uint64_t qtDropActionsToNSDragOperation(std::uint32_t actions)
{
    std::uint64_t operation = 0;
    // Copy and link together (1 and 4 in Qt) give 1 | 2 = 3. Without the toNative test, copy would
    // add Generic and any action would match the Every row, setting all bits.
    for (const DropActionRow *row = kDropActionTable; row->actions != 0; ++row)
        if (row->toNative && (row->actions & actions) != 0)
            operation |= row->operation;
    return operation;
}

std::uint32_t nsDragOperationToQtDropActions(std::uint64_t operation)
{
    std::uint32_t actions = 0;
    // An operation of 0 matches no row and gives 0, which is Qt::IgnoreAction.
    for (const DropActionRow *row = kDropActionTable; row->operation != 0; ++row)
        if ((row->operation & operation) != 0)
            actions |= row->actions;
    return actions;
}

// ---------------------------------------------------------------- mime data

QStringList RzDragMimeData::formats() const
{
    // QMimeData::hasUrls() looks for the uri-list name in this answer, so targets that test for
    // URLs depend on it.
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
}

QVariant RzDragMimeData::retrieveData(const QString &mimeType, QVariant::Type type) const
{
    Q_UNUSED(mimeType);
    // The text stays empty: without an answer Qt would make one of the URLs.
    if (type == QVariant::String)
        return QVariant(QString());
    // The requested type decides the answer, not the MIME type. QMimeData::urls() asks for a list;
    // a request for raw bytes gets an invalid value.
    if (type != QVariant::List && type != QVariant::Url)
        return QVariant();
    QVariantList list;
    for (const QUrl &url : m_urls)
        list.append(QVariant(url));
    return list;
}

// ---------------------------------------------------------------- drag view

RzDragForwardView::RzDragForwardView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

RzDragForwardView::~RzDragForwardView()
{
    // The override cursor is the application's: leave none behind.
    restoreDraggingCursor();
}

QWidget *RzDragForwardView::targetAt(const QPoint &global)
{
    // childAt() gives the innermost visible child at the point. m_host must not be null here; both
    // callers check it first.
    QWidget *target = m_host->childAt(m_host->mapFromGlobal(global));
    // No child there, or this view itself lying over the host.
    if (target == nullptr || target == this || isAncestorOf(target))
        target = m_host;
    return target;
}

void RzDragForwardView::changeDraggingCursor(Qt::DropAction action)
{
    if (action == Qt::IgnoreAction) {
        // Override cursors stack and moves arrive repeatedly, so the flag limits this to one push,
        // which one restore can undo.
        if (!m_cursorPushed) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::ForbiddenCursor));
            m_cursorPushed = true;
        }
    } else {
        restoreDraggingCursor();
    }
}

void RzDragForwardView::restoreDraggingCursor()
{
    if (m_cursorPushed) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorPushed = false;
    }
}

Qt::DropAction RzDragForwardView::forward(QDropEvent *event, bool enter)
{
    if (!m_host)
        return Qt::IgnoreAction;
    // The position is relative to this view; it goes through screen coordinates to become relative
    // to the target.
    const QPoint global = mapToGlobal(event->pos());
    const Qt::DropActions actions = event->possibleActions();
    QWidget *target = targetAt(global);
    if (target != m_current) {
        if (m_current) {
            QDragLeaveEvent leave;
            deliverDragEvent(m_current, &leave);
        }
        m_current = target;
    }
    // The leave may have taken the target with it.
    if (!m_current)
        return Qt::IgnoreAction;
    // This lives on the stack, so a target must copy what it needs before its handler returns.
    RzDragMimeData mime;
    if (event->mimeData() != nullptr)
        mime.setUrlList(event->mimeData()->urls());
    const QPoint local = target->mapFromGlobal(global);
    const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    Qt::DropAction answer = Qt::IgnoreAction;
    if (enter) {
        QDragEnterEvent forwarded(local, actions, &mime, buttons, modifiers);
        deliverDragEvent(target, &forwarded);
        // Qt creates drop events ignored, so an enter counts as accepted only when the target says
        // so.
        if (forwarded.isAccepted())
            answer = forwarded.dropAction();
    } else {
        QDragMoveEvent forwarded(local, actions, &mime, buttons, modifiers, QEvent::DragMove);
        // A target that does not handle moves keeps accepting.
        forwarded.setAccepted(true);
        deliverDragEvent(target, &forwarded);
        if (forwarded.isAccepted())
            answer = forwarded.dropAction();
    }
    changeDraggingCursor(answer);
    return answer;
}

void RzDragForwardView::dragEnterEvent(QDragEnterEvent *event)
{
    const Qt::DropAction action = forward(event, true);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // The target's chosen action goes back into the original event, so the drag source learns what
    // the child will do.
    event->setDropAction(action);
    event->accept();
}

void RzDragForwardView::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action = forward(event, false);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void RzDragForwardView::dragLeaveEvent(QDragLeaveEvent *event)
{
    Q_UNUSED(event);
    // An override cursor stays on every window of the application until it is
    // restored: a refused drag that leaves takes its forbidden cursor along.
    restoreDraggingCursor();
    // m_current is kept after the leave, so currentWidget() still names the last receiver.
    if (m_current) {
        QDragLeaveEvent leave;
        deliverDragEvent(m_current, &leave);
    }
}

void RzDragForwardView::dropEvent(QDropEvent *event)
{
    // The drag ends here whatever the target answers.
    restoreDraggingCursor();
    if (!m_host) {
        event->ignore();
        return;
    }
    const QPoint global = mapToGlobal(event->pos());
    // The target is looked up afresh at the drop point, not taken from the last move.
    QWidget *target = targetAt(global);
    m_current = target;
    RzDragMimeData mime;
    if (event->mimeData() != nullptr)
        mime.setUrlList(event->mimeData()->urls());
    QDropEvent forwarded(QPointF(target->mapFromGlobal(global)), event->possibleActions(), &mime,
                         QGuiApplication::mouseButtons(), QGuiApplication::keyboardModifiers(), QEvent::Drop);
    deliverDragEvent(target, &forwarded);
    if (forwarded.isAccepted()) {
        event->setDropAction(forwarded.dropAction());
        event->accept();
    } else {
        event->ignore();
    }
}

// ---------------------------------------------------------------- keys

int rzKeyCodeForText(const QString &text)
{
    if (text.size() != 1)
        return 0;
    const QChar c = text.at(0);
    if (c == QLatin1Char(' '))
        return Qt::Key_Space;
    // The letter codes are consecutive: "c" gives Key_A + 2 = Key_C. Upper-case letters give 0.
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        return Qt::Key_A + (c.unicode() - 'a');
    return 0;
}

QString rzKeyTextWithoutModifiers(const QKeyEvent &event)
{
    const int key = event.key();
    // Letters come from the key code, so C with Shift or Ctrl held still gives "c", which
    // rzKeyCodeForText() can map.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(char16_t('a' + (key - Qt::Key_A))));
    if (key == Qt::Key_Space)
        return QStringLiteral(" ");
    // With Ctrl held the text holds a control character: not the key's text.
    const QString text = event.text();
    if (text.size() == 1 && text.at(0).unicode() < 0x20)
        return QString();
    return text;
}

namespace {

bool sendKey(QWidget *receiver, const QKeyEvent &event, Qt::KeyboardModifiers modifiers)
{
    const QString text = rzKeyTextWithoutModifiers(event);
    // The code comes from the text, not from the original event: the key "1" arrives as code 0
    // with text "1", and Return, whose text is a control character, as code 0 with no text.
    QKeyEvent forwarded(QEvent::KeyPress, rzKeyCodeForText(text), modifiers, text, false, 1);
    // Qt creates events accepted. Starting ignored makes the answer true only when a receiver
    // accepts the press.
    forwarded.setAccepted(false);
    QCoreApplication::sendEvent(receiver, &forwarded);
    return forwarded.isAccepted();
}

} // namespace

RzKeyForwardView::RzKeyForwardView(QWidget *parent) : QWidget(parent)
{
    // A plain QWidget takes no focus, and key presses go to the widget that has it.
    setFocusPolicy(Qt::StrongFocus);
}

bool RzKeyForwardView::performKeyEquivalent(const QKeyEvent &event)
{
    // Other modifiers may be held too, but they are not passed on: Ctrl+Shift+C arrives as Ctrl
    // with "c".
    if (event.type() != QEvent::KeyPress || !(event.modifiers() & Qt::ControlModifier))
        return false;
    if (!m_keyWidget)
        return false;
    return sendKey(m_keyWidget, event, Qt::ControlModifier);
}

void RzKeyForwardView::keyPressEvent(QKeyEvent *event)
{
    if (performKeyEquivalent(*event))
        event->accept();
    else
        event->ignore();
}

RzKeyForwardWindow::RzKeyForwardWindow(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void RzKeyForwardWindow::keyDown(const QKeyEvent &event)
{
    if (m_keyWidget)
        sendKey(m_keyWidget, event, Qt::NoModifier);
}

void RzKeyForwardWindow::keyPressEvent(QKeyEvent *event)
{
    keyDown(*event);
    // Accepted whatever the key widget answered, so the press does not travel on to the parent.
    event->accept();
}
