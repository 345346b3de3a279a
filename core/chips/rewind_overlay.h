#pragma once

// What the VIC-II's rewind overlay draws. The rewind history fills it
// whenever it changes; the chip only reads it when it finishes a frame.
struct RewindOverlay {
    // A rewind is in effect or animating: the frame is darkened and labelled.
    bool shown = false;
    // How far the picture stands behind the newest point; 0 at the newest.
    double seconds_back = 0.0;
};
