#pragma once

#include <QAbstractButton>
#include <QDomDocument>
#include <QPixmap>
#include <QPointer>

class QGuiValue;
class QMimeData;

// An image button that carries an XML document by drag and drop between
// buttons of its kind. A drag out of the button sets its value to 1 and
// carries the value's drag document; a drop on it stores the payload as the
// value's drop document and sets the value to 2.
class QDragButton : public QAbstractButton
{
    Q_OBJECT
public:
    QDragButton(QWidget *parent, const QString &fileName, QGuiValue *value);

    static const char *const kSlotFormat; // "x-slot"

    QDomDocument document() const { return m_document; }
    void setDocument(const QDomDocument &document) { m_document = document; }
    QDomDocument droppedDocument() const { return m_droppedDocument; }
    qint64 frame() const { return m_frame; }
    bool isDragActive() const { return m_dragActive; }
    // Whether a drag carrying data and started by source may drop on target.
    static bool acceptsDrag(const QMimeData *data, const QObject *source, const QDragButton *target);
    // Whether a pointer at p (parent coordinates) has left the button far enough to start a drag.
    bool leftButton(const QPoint &p) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QPixmap m_image;
    qint64 m_frame = 1;
    QDomDocument m_document;
    QDomDocument m_droppedDocument;
    bool m_dragActive = false;
    QPointer<QGuiValue> m_value;
};
