#pragma once

// Layout code passed with each raw capture buffer (rows tightly packed).
enum CameraPixelFormat : int {
    kCameraRgb24 = 1,    // R, G, B: 3 x width bytes a row
    kCameraArgb32 = 2,   // A, R, G, B: 4 x width bytes a row
    kCameraI420 = 3,     // Y, U, V planes back to back as a contiguous I420Frame
    kCameraBgra32 = 5,   // B, G, R, A: 4 x width bytes a row
    kCameraPlanar420 = 6 // planar 4:2:0 as the capture layer delivers it; first plane
};
