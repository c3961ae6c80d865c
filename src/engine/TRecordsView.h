// The archive view model. Archive playback in the archive window is not built yet; the
// system object holds this object and the main timer steps it.
#pragma once

class TRecordsView {
public:
    void PlaybackTick() {}
};
