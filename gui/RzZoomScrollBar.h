#pragma once

#include <QScrollBar>

class QPushButton;

// A scroll bar with "-" and "+" buttons inside its arrow buttons; pressing
// or holding them emits zoomOutPressed / zoomInPressed. The style sheet keeps
// 34 pixels free at each end for the arrow and the button.
class RzZoomScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    RzZoomScrollBar(Qt::Orientation orientation, QWidget *parent);

    QPushButton *zoomInButton() const { return m_zoomIn; }
    QPushButton *zoomOutButton() const { return m_zoomOut; }

signals:
    void zoomInPressed();
    void zoomOutPressed();

public slots:
    void resizeEvent(QResizeEvent *event) override;
    void zoomIn();
    void zoomOut();

private:
    QPushButton *m_zoomIn;
    QPushButton *m_zoomOut;
};
