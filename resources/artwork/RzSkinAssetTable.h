#pragma once

// The skin's compiled-in images: one row per file, shared by the artwork
// generator and the test that checks the shipped files against it.
struct RzSkinAsset
{
    const char *path;   // resource path; the file lies at resources/<path without ":/">
    int width;
    int height;
    int frames;         // frames in the strip (1 for a single image)
    bool vertical;      // frames one above the other
    bool alpha;         // the image carries its own transparency
    bool palette;       // saved as an 8-bit palette image
};

inline constexpr RzSkinAsset kRzSkinAssets[] = {
    {":/images/orbelline/knobfilm.png", 38, 1026, 27, true, true, false},
    {":/images/orbelline/roundMeter.png", 32, 1024, 32, true, true, false},
    {":/images/orbelline/led.png", 21, 63, 3, true, true, false},
    {":/images/orbelline/buttonLED.png", 61, 50, 2, true, true, false},
    {":/images/orbelline/playInfo.png", 51, 44, 2, true, false, false},
    {":/images/orbelline/recInfo.png", 51, 44, 2, true, false, false},
    {":/images/orbelline/faderhandle.png", 21, 40, 1, true, true, false},
    {":/images/orbelline/meterBack.png", 23, 142, 1, true, false, false},
    {":/images/orbelline/meter.png", 23, 142, 1, true, false, false},
    {":/images/orbelline/mixerBack.png", 345, 199, 1, true, false, false},
    {":/images/orbelline/fxBack.png", 345, 250, 1, true, false, false},
    {":/images/orbelline/videoLogo.png", 640, 480, 1, true, false, false},
    {":/images/menuarrow.png", 7, 5, 1, true, true, false},
    {":/images/orbelline/artistConfBack.png", 345, 250, 1, true, false, false},
    {":/images/orbelline/artistConfInstr.png", 333, 28, 1, true, false, false},
    {":/images/orbelline/artistConnect.png", 643, 85, 1, true, false, false},
    {":/images/orbelline/connectBack.png", 345, 84, 1, true, false, false},
    {":/images/orbelline/infoBack.png", 345, 84, 1, true, false, false},
    {":/images/orbelline/loginBack.png", 345, 84, 1, true, false, false},
    {":/images/orbelline/infoline.png", 644, 21, 1, true, false, false},
    {":/images/orbelline/logo.png", 345, 51, 1, true, false, true},
    {":/images/orbelline/manual.png", 25, 50, 2, true, true, false},
    {":/images/orbelline/prefs.png", 25, 50, 2, true, true, false},
    {":/images/orbelline/switch.png", 37, 47, 2, true, true, false},
};

// Rows a lit meter image is drawn lower than its unlit background: the
// mixer places the lit meter 3 pixels above the fader's top.
inline constexpr int kRzMeterLitShift = 3;
