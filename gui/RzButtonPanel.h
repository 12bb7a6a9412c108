#pragma once

class QAbstractButton;
class QPixmap;

// Paints a multi-frame button: the style's push-button panel (sunken while
// the button is held), then the band of image that starts frameTop pixels
// down, as large as the button. A null image leaves the bare panel.
// GUI thread only, from the button's paint event.
void paintButtonPanelFrame(QAbstractButton *button, const QPixmap &image, int frameTop);
