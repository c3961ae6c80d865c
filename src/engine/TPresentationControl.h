// The presentation engine as the system object and the main timer hold and step it: it keeps
// the presentation state; it does not cycle channels or start scheduled playback.
#pragma once

class TPresentationControl {
public:
    void Step() {}
    bool Active() const { return false; }
};
