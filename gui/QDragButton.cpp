/*
 * Passes an XML document from one button to another by drag and drop. m_frame picks the painted
 * image frame: 0 while dragging out, 2 while an accepted drag hovers, 1 otherwise. The source sets
 * its value to 1.0 before reading the drag document, and the target stores the drop document
 * before setting 2.0, so code reacting to the value can still supply the one and already find the
 * other.
 */
#include "gui/QDragButton.h"

#include "foundation/QGuiValue.h"
#include "gui/RzSkinLook.h"
#include "gui/RzXmlPayload.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

const char *const QDragButton::kSlotFormat = "x-slot";

QDragButton::QDragButton(QWidget *parent, const QString &fileName, QGuiValue *value)
    : QAbstractButton(parent), m_value(value)
{
    setObjectName(QStringLiteral("QDragButton"));
    loadPixmapCached(fileName, m_image);
    // The image stacks three frames: 60 by 90 pixels make a 60 by 30 button.
    setFixedSize(m_image.width(), m_image.height() / 3);
    setAcceptDrops(true);
}

bool QDragButton::acceptsDrag(const QMimeData *data, const QObject *source, const QDragButton *target)
{
    // The MIME text serves as the type mark, and the source test makes a button refuse its own
    // drag.
    return data && data->text() == QLatin1String(kSlotFormat) && source != target;
}

bool QDragButton::leftButton(const QPoint &p) const
{
    // True when p lies outside the button; the edges count as inside. At x = 10 and width 30, 40
    // is still inside and 41 is out.
    const QPoint topLeft = pos();
    return p.x() < topLeft.x() || p.y() < topLeft.y() || p.x() > topLeft.x() + width() ||
           p.y() > topLeft.y() + height();
}

void QDragButton::mousePressEvent(QMouseEvent *event)
{
    // The base class is not called, so a press starts no click handling of QAbstractButton.
    event->accept();
}

void QDragButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (!leftButton(mapToParent(event->localPos().toPoint())))
        return;
    // exec below runs an event loop, so this flag keeps further moves from starting a second drag.
    if (!m_dragActive) {
        m_dragActive = true;
        m_frame = 0;
        update();
        if (m_value) {
            m_value->setValue(1.0);
            QPointer<QDragButton> self(this);
            auto *drag = new QDrag(this);
            auto *data = new QMimeData;
            data->setText(QLatin1String(kSlotFormat));
            // m_value is tested again because it is a QPointer and turns null if the value is
            // deleted during setValue.
            const QByteArray payload =
                m_value ? m_value->documents()->dragDocument().toByteArray(1) : QByteArray();
            data->setData(QLatin1String(kSlotFormat), payload);
            drag->setMimeData(data);
            drag->exec(Qt::CopyAction);
            // The drag runs its own event loop: the button may be gone now.
            if (!self)
                return;
        }
        // Without a value nothing is dragged; the button shows its idle frame again.
        m_frame = 1;
        update();
        m_dragActive = false;
    }
    QWidget::mouseMoveEvent(event);
}

void QDragButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), m_image,
                       QRect(0, static_cast<int>(m_frame) * height(), width(), height()));
}

void QDragButton::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptsDrag(event->mimeData(), event->source(), this))
        return;
    m_dragActive = true;
    event->acceptProposedAction();
    m_frame = 2;
    update();
}

void QDragButton::dragLeaveEvent(QDragLeaveEvent *event)
{
    Q_UNUSED(event);
    m_dragActive = false;
    m_frame = 1;
    update();
}

void QDragButton::dropEvent(QDropEvent *event)
{
    if (!m_value)
        return;
    QWidget::dropEvent(event);
    event->acceptProposedAction();
    m_droppedDocument = QDomDocument();
    QDomDocument parsed;
    rzParseXmlPayload(event->mimeData()->data(QLatin1String(kSlotFormat)), true, parsed);
    m_value->documents()->setDropDocument(parsed);
    m_dragActive = false;
    m_value->setValue(2.0);
    m_frame = 1;
    update();
}
