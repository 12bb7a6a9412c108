#pragma once

#include <QWidget>

// The plain base of the labels. When framed it paints a one-pixel bevel
// (light top and left, dark right and bottom) around the frame gradient;
// otherwise it paints nothing of its own.
class QGuiFrame : public QWidget
{
    Q_OBJECT
public:
    explicit QGuiFrame(QWidget *parent = nullptr);

    bool isFramed() const { return m_framed; }
    void setFramed(bool framed);

public slots:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_framed = false;
};
