#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

class QPixmap;
class QGuiValue;

// What the skinned faders (QGuiFader, QGuiFaderMeter, QGuiMeterFader,
// RzFaderMeter) share: the handle image, the handle's place along its track,
// the pointer-to-value mapping, the squared taper and the edit bracket of a
// drag. GUI thread only.

// The handle image of a fader through the pixmap cache: with transparent,
// a half-opaque copy cached under "transparent_" followed by the file name.
void loadFaderHandle(const QString &fileName, bool transparent, QPixmap &handle);

// The squared taper of the mixer faders: the handle stands at
// p = 1 - (1 - v)^2 for the value v; faderUntaper is its inverse.
double faderTaper(double v);
double faderUntaper(double p);

// pos clamped to 0..travel as a fraction of travel; no travel (a handle as
// long as its track, or longer) reads 0.
double faderTravelFraction(int pos, int travel);

// The top-left of a handle of size handle in a track of size track at the
// fraction p (clamped to 0..1): left to right when horizontal, bottom to top
// otherwise.
QPoint faderHandlePoint(bool horizontal, QSize track, QSize handle, double p);

// The fraction at which a handle of size handle centred under pointer stands
// in a track of size track; the inverse of faderHandlePoint.
double faderPointerFraction(bool horizontal, QSize track, QSize handle, QPoint pointer);

// With Ctrl held, sets value to resetValue and returns true; otherwise
// leaves it and returns false. value must not be null.
bool resetFaderOnControl(QGuiValue *value, double resetValue);

// Opens the value's edit once per drag (editOpen tracks it) and closes it
// on release; a missing value is skipped.
void openFaderEdit(QGuiValue *value, bool &editOpen);
void closeFaderEdit(QGuiValue *value, bool &editOpen);
