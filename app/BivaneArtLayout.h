#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The main window's fixed geometry, each place relative to the widget's
// parent. Areas sized by their background image take the image's size.
namespace BivaneArtLayout {

constexpr QSize kWindow(992, 586);

// Window children.
constexpr QPoint kTopLeftArea(0, 0);   // "artistConnect.png", 643 x 85
constexpr QPoint kTopRightArea(644, 0); // "loginBack.png", 345 x 84
constexpr QPoint kInfoLine(0, 564);     // "infoline.png", 644 x 21
constexpr QRect kVideoArea(0, 84, 640, 480);
constexpr QRect kMixerArea(644, 84, 345, 496);
constexpr QRect kSetupView(0, 84, 640, 480);

// Info line: the version label stands kVersionRightInset pixels left of the
// line's right end, two pixels above it, as high as the line.
constexpr int kVersionWidth = 96;
constexpr int kVersionRightInset = 100;
constexpr int kVersionTop = -2;

// Top right area.
constexpr QPoint kLoginPanel(0, 0);

// Top left area.
constexpr QPoint kTransport(342, 26);
constexpr QRect kPositionLabel(464, 24, 80, 20);
constexpr QRect kTempoLabel(554, 24, 80, 20);
constexpr QPoint kLed(20, 32);

// Video area: the camera sits in the lower right corner.
constexpr QRect kStudioView(0, 0, 640, 480);
constexpr QSize kCameraView(160, 120);

// Mixer area: the mixer panel on top, the effects panel below it, the logo at
// the bottom; the two buttons lie on the logo.
constexpr QRect kMixerPanel(0, 0, 345, 199);
constexpr QPoint kSettingsButton(288, 15);
constexpr QPoint kManualButton(251, 15);

} // namespace BivaneArtLayout
