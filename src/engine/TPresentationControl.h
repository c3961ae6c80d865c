// The presentation engine. Its cycling of channels and scheduled playback is not built yet;
// the system object and the main timer hold and step this object.
#pragma once

class TPresentationControl {
public:
    void Step() {}
    bool Active() const { return false; }
};
