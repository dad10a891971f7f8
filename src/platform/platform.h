#pragma once

class PlatformClipboard;
class SoftBrightness;
class SystemVolume;

// The desktop's pieces the views work with, made by main() and handed down (tests hand in fakes).
// Each outlives everything it is handed to.
struct Platform {
    PlatformClipboard& clipboard; // what paste reads
    SoftBrightness& brightness;   // the brightness slider's displays
    SystemVolume& volume;         // the volume slider's path
};
