/*
 * Draws text, an image or a coloured box, and can also be clicked, edited in place, dragged from
 * and dropped on. An edit runs from startEdit, which shows a child line editor, to textEdited,
 * which stores the text, passes it to the bound value and emits the signals. m_editOpen marks an
 * edit not yet committed or cancelled. Text set on the bound value comes back through
 * textChanged(QGuiValue *). Drawing settings are plain members that paintEvent reads each time.
 */
#include "gui/QGuiLabel.h"

#include "foundation/QGuiValue.h"
#include "foundation/RzUtilities.h"
#include "gui/RzSkinLook.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

QGuiLabel::QGuiLabel(QWidget *parent, bool textEditEnabled)
    : QGuiFrame(parent), m_font(QStringLiteral("Verdana"), 11), m_textColor(RzGuiColors::grey240),
      m_shadowColor(RzGuiColors::grey128), m_backgroundColor(RzGuiColors::grey90),
      m_frameColor(RzGuiColors::grey50), m_textEditEnabled(textEditEnabled)
{
    setObjectName(QStringLiteral("QGuiLabel"));
    m_font.setStyleStrategy(QFont::PreferAntialias);
    if (m_textEditEnabled)
        createEditor();
}

QGuiLabel::~QGuiLabel()
{
    // Drag data that was never handed to a drag still belongs to the label.
    delete m_dragData;
}

void QGuiLabel::createEditor()
{
    if (m_editor)
        return;
    m_editor = new QLineEdit(m_text, this);
    connect(m_editor.data(), &QLineEdit::editingFinished, this, &QGuiLabel::textEdited);
    m_editor->hide();
}

void QGuiLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void QGuiLabel::setValue(QGuiValue *value)
{
    // Only the label's own two connections are cut, by their saved handles, so other links between
    // the same objects survive. Passing null just unbinds.
    for (QMetaObject::Connection &c : m_valueConnections) {
        disconnect(c);
        c = QMetaObject::Connection();
    }
    m_value = value;
    if (!value)
        return;
    // The label keeps its present text until the value next reports a change; binding does not
    // copy the value's text.
    m_valueConnections[0] = connect(value, &QGuiValue::textChangedSignal, this,
                                    qOverload<QGuiValue *>(&QGuiLabel::textChanged));
    m_valueConnections[1] = connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
}

void QGuiLabel::setTextEditEnabled(bool enabled)
{
    m_textEditEnabled = enabled;
    if (!enabled) {
        if (m_editor) {
            m_editor->hide();
            // m_editor becomes null with the deletion, which lets createEditor build a new one if
            // editing is enabled again.
            delete m_editor.data();
        }
        m_editOpen = false;
    } else {
        createEditor();
    }
}

void QGuiLabel::setPixmap(const QString &fileName)
{
    QPixmap pixmap;
    loadPixmapCached(fileName, pixmap);
    m_pixmap = pixmap;
    update();
    setFixedSize(m_pixmap.size());
}

void QGuiLabel::setTextColor(const QColor &color)
{
    m_textColor = color;
    // Until this is set, text is drawn in the colour the painter's pen has at that point.
    m_textColorSet = true;
}

void QGuiLabel::setShadowColor(const QColor &color)
{
    m_shadowColor = color;
    m_shadow = true;
}

void QGuiLabel::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    // Box and bevel exclude each other: this call turns the bevel off, and showFrame turns the box
    // off.
    m_box = true;
    m_frame = false;
}

void QGuiLabel::showFrame()
{
    m_frame = true;
    m_box = false;
}

void QGuiLabel::setHighlighted(bool on)
{
    if (on == m_highlighted)
        return;
    m_highlighted = on;
    update();
}

void QGuiLabel::setHoverColor(const QColor &color)
{
    m_hoverColor = color;
    m_hoverHighlight = true;
}

// Takes ownership of data and deletes what it replaces. The check for the same pointer keeps it
// from deleting the object it is about to store.
void QGuiLabel::setDragData(QMimeData *data)
{
    if (data == m_dragData)
        return;
    delete m_dragData;
    m_dragData = data;
}

void QGuiLabel::setDropFormat(const QString &format)
{
    m_dropFormat = format;
    // An empty format turns drops off altogether.
    setAcceptDrops(!format.isEmpty());
}

bool QGuiLabel::acceptsDrop(const QMimeData *data) const
{
    return data && !m_dropFormat.isEmpty() && data->hasFormat(m_dropFormat);
}

void QGuiLabel::startEdit()
{
    if (!m_textEditEnabled || !m_editor)
        return;
    // Kept so that textEdited can put the cursor back.
    m_savedCursor = cursor();
    m_editor->setFixedSize(width(), qMax(0, height() - 2));
    m_editor->move(0, 0);
    // The editor starts from the current text each time, so what a cancelled edit left behind is
    // not shown again.
    m_editor->setText(m_text);
    m_editor->setFocus(Qt::OtherFocusReason);
    m_editor->setAlignment(m_alignment);
    m_editor->setEchoMode(static_cast<QLineEdit::EchoMode>(m_echoMode));
    if (m_selectAllOnEdit)
        m_editor->selectAll();
    m_editOpen = true;
    m_editor->show();
}

void QGuiLabel::focusAndEdit()
{
    setFocus(Qt::OtherFocusReason);
    startEdit();
}

bool QGuiLabel::isEditing() const
{
    return m_editor && m_editor->isVisible();
}

void QGuiLabel::textEdited()
{
    // The editor reports the end of an edit again when it loses the focus
    // on being hidden; only the first report commits.
    if (!m_editor || !m_editOpen)
        return;
    // Cleared before the editor is hidden, because hiding makes it report once more and would
    // commit the text twice.
    m_editOpen = false;
    ++m_commitCount;
    setText(m_editor->text());
    m_editor->hide();
    update();
    emit textChanged(this);
    if (m_value) {
        m_value->setText(m_text);
        // Checked again because slots run by setText may have destroyed the value; m_value is then
        // null.
        if (m_value)
            m_value->setValue(1.0);
    }
    setFocus(Qt::MouseFocusReason);
    setCursor(m_savedCursor);
    emit textChangedDone();
    // The pointer may have left while the editor covered the label, so the hover state is worked
    // out from the cursor's position.
    if (m_hoverHighlight && !QRect(0, 0, width(), height()).contains(mapFromGlobal(QCursor::pos()))) {
        m_hovered = false;
        update();
    }
}

void QGuiLabel::textChanged(QGuiValue *value)
{
    // A queued change may arrive after its value is gone: read only the one
    // still bound and alive.
    if (!value || value != m_value.data())
        return;
    setText(value->text());
    update();
}

// Shrinks the font a point at a time down to 7, if allowed, and then shortens the text in the
// middle until it fits. A text of 20 characters is first cut with a limit of 18, then 17, down to
// 6; after that it is returned even if still too wide. Changes the painter's font as it goes.
QString QGuiLabel::fittedText(QPainter *painter)
{
    if (!m_fitText)
        return m_text;
    const int room = width() - 4;
    // m_font keeps the size of the last paint, so without this a label that grew wider would stay
    // small.
    if (m_shrinkFont)
        m_font.setPointSize(11);
    painter->setFont(m_font);
    QString candidate = m_text;
    qint64 limit = static_cast<qint64>(m_text.length()) - 1;
    for (;;) {
        const QRect bounds = painter->boundingRect(QRect(0, 0, 0, 0), Qt::TextSingleLine, candidate);
        if (bounds.width() <= room)
            return candidate;
        if (m_shrinkFont && m_font.pointSize() > 7) {
            m_font.setPointSize(m_font.pointSize() - 1);
            painter->setFont(m_font);
            continue;
        }
        --limit;
        if (limit <= 5)
            return candidate;
        candidate = elideMiddle(candidate, limit);
    }
}

void QGuiLabel::mousePressEvent(QMouseEvent *event)
{
    // Exactly one of the two flags must be set; with both or neither the press goes on to the
    // parent.
    if (m_clickable && !m_editOnClick) {
        event->accept();
        if (event->button() == Qt::LeftButton)
            m_pressPosition = event->localPos().toPoint();
        emit labelClicked(this);
    } else if (!m_clickable && m_editOnClick) {
        startEdit();
        event->accept();
    } else {
        event->ignore();
    }
}

void QGuiLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    startEdit();
}

void QGuiLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragData || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint d = event->localPos().toPoint() - m_pressPosition;
    // A shorter move is still a click, not a drag.
    if (d.manhattanLength() < QApplication::startDragDistance())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(m_dragData);
    // The drag owns the data from here on, so the label must let go of it or would delete it a
    // second time. Another drag needs a new setDragData.
    m_dragData = nullptr;
    const Qt::DropAction action =
        (event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
    drag->exec(action);
}

void QGuiLabel::keyPressEvent(QKeyEvent *event)
{
    if (m_escapeEndsEdit && event->key() == Qt::Key_Escape) {
        if (m_editor) {
            // Cleared first, so that the report caused by hiding the editor finds no open edit and
            // the typed text is dropped.
            m_editOpen = false;
            m_editor->hide();
            setFocus(Qt::MouseFocusReason);
        }
        event->accept();
        return;
    }
    event->ignore();
}

void QGuiLabel::enterEvent(QEvent *event)
{
    Q_UNUSED(event);
    if (m_value && m_valueToolTip) {
        setToolTip(m_value->text());
        QToolTip::showText(QCursor::pos(), m_value->text(), this);
    }
    if (m_hoverHighlight) {
        m_hovered = true;
        update();
    }
}

void QGuiLabel::leaveEvent(QEvent *event)
{
    Q_UNUSED(event);
    if (QToolTip::isVisible())
        QToolTip::hideText();
    if (m_hoverHighlight) {
        m_hovered = false;
        update();
    }
}

// Paints from back to front: bevel, box, image, shadow, text, highlight. Later steps rely on the
// pen and opacity left by earlier ones, so their order matters.
void QGuiLabel::paintEvent(QPaintEvent *event)
{
    if (m_frame)
        QGuiFrame::paintEvent(event);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    if (m_ownFont)
        painter.setFont(m_font);
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (m_box) {
        const QColor fill = (m_hoverHighlight && m_hovered && m_hoverColor.isValid()) ? m_hoverColor
                                                                                      : m_backgroundColor;
        painter.fillRect(QRect(0, 0, w, h), fill);
        painter.setPen(QPen(m_frameColor, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(1, 1), QPoint(w - 2, h - 2)));
        painter.drawLine(2, 2, w - 4, 2);
        painter.drawLine(2, 2, 2, h - 4);
    }
    if (!m_pixmap.isNull())
        painter.drawPixmap(0, 0, m_pixmap);
    QString t = fittedText(&painter);
    // Read before the shadow changes the pen.
    const QColor foreground = painter.pen().color();
    // A password is starred before anything draws it, the shadow included.
    if (m_echoMode == QLineEdit::Password)
        t = QString(t.length(), QLatin1Char('*'));
    if (m_shadow) {
        painter.setPen(m_shadowColor);
        painter.drawText(QRect(m_indent + 1, 1, w, h), static_cast<int>(m_alignment), t);
    }
    painter.setPen(m_textColorSet ? m_textColor : foreground);
    // Swapped in after the shadow step, so the placeholder has no shadow and is drawn at half
    // strength.
    if (t.isEmpty() && !m_placeholderText.isEmpty()) {
        t = m_placeholderText;
        painter.setOpacity(0.5);
    }
    painter.drawText(QRect(m_indent, 0, w, h), static_cast<int>(m_alignment), t);
    if (m_highlighted) {
        // The placeholder may have lowered the opacity, so it is set afresh for the outline.
        painter.setOpacity(isEnabled() ? 1.0 : 0.5);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, w - 1, h - 1);
    }
}

void QGuiLabel::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
}

void QGuiLabel::dropEvent(QDropEvent *event)
{
    if (!acceptsDrop(event->mimeData()))
        return;
    event->acceptProposedAction();
    // The event's data does not outlive the drop, so the one accepted format is copied into a new
    // object for the receivers of itemDropped. The label keeps no pointer to it.
    auto *data = new QMimeData;
    data->setData(m_dropFormat, event->mimeData()->data(m_dropFormat));
    emit itemDropped(data);
}

QGuiValue *QGuiLabel::labelValue() const
{
    return m_value.data();
}
