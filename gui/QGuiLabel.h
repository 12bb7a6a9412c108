#pragma once

#include "gui/QGuiFrame.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QMetaObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>

class QDragEnterEvent;
class QDropEvent;
class QGuiValue;
#include <QLineEdit>
class QMimeData;
class QPainter;

// The toolkit's text label: a text shortened to fit its width, with an
// optional box, shadow, image and highlight; it can be clicked, edited in
// place, dragged from and dropped on, and bound to a value whose display
// text and enabled state it follows.
class QGuiLabel : public QGuiFrame
{
    Q_OBJECT
public:
    QGuiLabel(QWidget *parent, bool textEditEnabled);
    ~QGuiLabel() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    // Binds the label to value (or none): its display text and enabled state
    // reach the label from then on; the value bound before is let go. The
    // value's current text is not copied (the caller sets the text).
    virtual void setValue(QGuiValue *value);
    QGuiValue *labelValue() const;

    void setTextEditEnabled(bool enabled);
    bool isTextEditEnabled() const { return m_textEditEnabled; }
    void setPixmap(const QString &fileName);
    QPixmap pixmap() const { return m_pixmap; }
    void setClickable(bool clickable) { m_clickable = clickable; }
    void setValueToolTip(bool on) { m_valueToolTip = on; }
    void setFitText(bool on) { m_fitText = on; }
    void setShrinkFont(bool on) { m_shrinkFont = on; }
    void setEchoMode(int mode) { m_echoMode = mode; }
    void setSelectAllOnEdit(bool on) { m_selectAllOnEdit = on; }
    void setEditOnClick(bool on) { m_editOnClick = on; }
    void setEscapeEndsEdit(bool on) { m_escapeEndsEdit = on; }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
    void setFrameColor(const QColor &color) { m_frameColor = color; }
    void setTextColor(const QColor &color);
    void setShadowColor(const QColor &color);
    void setBackgroundColor(const QColor &color);
    void showFrame();
    void setHighlighted(bool on);
    void setHoverColor(const QColor &color);
    void setDragData(QMimeData *data);
    QMimeData *dragData() const { return m_dragData; }
    void setDropFormat(const QString &format);
    // Whether a drag carrying data may drop here.
    bool acceptsDrop(const QMimeData *data) const;
    void setIndent(int indent) { m_indent = indent; }
    int indent() const { return m_indent; }
    void setOwnFont(bool on) { m_ownFont = on; }
    void setLabelFont(const QFont &font) { m_font = font; }
    QFont labelFont() const { return m_font; }
    Qt::Alignment alignment() const { return m_alignment; }
    QColor textColor() const { return m_textColor; }
    QColor shadowColor() const { return m_shadowColor; }
    QPoint pressPosition() const { return m_pressPosition; }
    QLineEdit *editor() const { return m_editor; }

    void startEdit();
    void focusAndEdit();
    bool isEditing() const;
    // The text as it is drawn with painter; may change the painter's font.
    QString fittedText(QPainter *painter);

signals:
    void labelClicked(QGuiLabel *label);
    void textChanged(QGuiLabel *label);
    void itemDropped(QMimeData *data);
    void textChangedDone();

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void textEdited();
    void textChanged(QGuiValue *value);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    // How many edits were committed; lets a subclass that also listens to the
    // editor handle each commit once.
    quint64 commitCount() const { return m_commitCount; }
    void createEditor();

    QString m_text;
    QString m_placeholderText;
    QFont m_font;
    QPixmap m_pixmap;
    QColor m_textColor;
    QColor m_shadowColor;
    QColor m_backgroundColor;
    QColor m_frameColor;
    QColor m_hoverColor;
    QPoint m_pressPosition;
    QString m_dropFormat;
    QCursor m_savedCursor;
    int m_echoMode = 0;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    QPointer<QLineEdit> m_editor;
    QMimeData *m_dragData = nullptr;
    QPointer<QGuiValue> m_value;
    int m_indent = 0;
    bool m_highlighted = false;
    bool m_textEditEnabled;
    bool m_fitText = true;
    bool m_shrinkFont = false;
    bool m_box = false;
    bool m_frame = true;
    bool m_shadow = false;
    bool m_textColorSet = false;
    bool m_ownFont = false;
    bool m_valueToolTip = false;
    bool m_clickable = true;
    bool m_selectAllOnEdit = false;
    bool m_editOnClick = false;
    bool m_escapeEndsEdit = false;
    bool m_hoverHighlight = false;
    bool m_hovered = false;

private:
    QMetaObject::Connection m_valueConnections[2];
    bool m_editOpen = false;
    quint64 m_commitCount = 0;
};
