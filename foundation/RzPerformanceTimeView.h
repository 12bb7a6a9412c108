/*
 * A widget that remembers its meter without owning it. QWidget stays the first base because Qt's
 * meta-object compiler requires that.
 */
#pragma once

#include "foundation/RzObject.h"

#include <QWidget>

// Placeholder view of the load meter.
class RzPerformanceTimeView : public QWidget, public RzObject
{
    Q_OBJECT

public:
    RzPerformanceTimeView(RzObject *meter, QWidget *parent = nullptr);

    RzObject *meter() const { return m_meter; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RzObject *m_meter;
};
