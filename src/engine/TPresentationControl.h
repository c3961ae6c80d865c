// The presentation engine. It cycles no channels and plays no schedule:
// the system object and the main timer hold and step this object.
#pragma once

class TPresentationControl {
public:
    void Step() {}
    bool Active() const { return false; }
};
