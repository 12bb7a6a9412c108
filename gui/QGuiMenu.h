#pragma once

#include <QColor>
#include <QComboBox>
#include <QImage>

// A combo box drawn in the toolkit's look: the current text, an arrow image
// at the right edge and a one-pixel outline; no background of its own.
// New menus take the class-wide defaults that the main window sets once.
class QGuiMenu : public QComboBox
{
    Q_OBJECT
public:
    QGuiMenu(QWidget *parent, QString imageFile);

    void setImage(const QString &fileName);
    QImage arrowImage() const { return m_arrowImage; }
    QColor textColor() const { return m_textColor; }
    QColor frameColor() const { return m_frameColor; }
    int alignment() const { return m_alignment; }
    void setAlignment(int alignment) { m_alignment = alignment; }

    // GUI thread only; menus built before keep what they took.
    static void setDefaultTextColor(const QColor &color);
    static void setDefaultFrameColor(const QColor &color);
    static void setDefaultImage(const QString &fileName);
    static QColor defaultTextColor();
    static QColor defaultFrameColor();
    static QString defaultImage();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_arrowImage;
    QColor m_textColor;
    QColor m_frameColor;
    int m_alignment = Qt::AlignLeft;
};
