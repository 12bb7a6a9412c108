/*
 * Paints the combo box by hand and keeps the class-wide look in function-local statics, built on
 * first use. The constructor copies both colours and loads the arrow from the given or default
 * name. paintEvent works from these per-menu copies alone.
 */
#include "gui/QGuiMenu.h"

#include <QAbstractItemView>
#include <QPainter>

namespace {
QColor &defaultText()
{
    static QColor colour(QStringLiteral("#000000"));
    return colour;
}
QColor &defaultFrame()
{
    static QColor colour(QStringLiteral("#000000"));
    return colour;
}
QString &defaultImageName()
{
    static QString name;
    return name;
}
} // namespace

QGuiMenu::QGuiMenu(QWidget *parent, QString imageFile)
    : QComboBox(parent), m_textColor(defaultText()), m_frameColor(defaultFrame())
{
    if (imageFile.isEmpty())
        imageFile = defaultImageName();
    setImage(imageFile);
    view()->setMinimumWidth(100);
}

void QGuiMenu::setImage(const QString &fileName)
{
    // An empty name keeps the present image; in a new menu without a default name that is a null
    // image, and no arrow is drawn.
    if (!fileName.isEmpty())
        m_arrowImage = QImage(fileName);
}

void QGuiMenu::setDefaultTextColor(const QColor &color) { defaultText() = color; }
void QGuiMenu::setDefaultFrameColor(const QColor &color) { defaultFrame() = color; }
void QGuiMenu::setDefaultImage(const QString &fileName) { defaultImageName() = fileName; }
QColor QGuiMenu::defaultTextColor() { return defaultText(); }
QColor QGuiMenu::defaultFrameColor() { return defaultFrame(); }
QString QGuiMenu::defaultImage() { return defaultImageName(); }

void QGuiMenu::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setPen(m_textColor);
    painter.drawText(QRect(1, 1, w, h), m_alignment, currentText());
    if (!m_arrowImage.isNull())
        painter.drawImage(QPoint(w - m_arrowImage.width(), 1), m_arrowImage);
    if (hasFrame()) {
        painter.setPen(QPen(m_frameColor, 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen covers one pixel more than the given width, so a 100-pixel menu passes
        // 99 to outline columns 0 to 99.
        painter.drawRect(0, 0, w - 1, h - 1);
    }
}
