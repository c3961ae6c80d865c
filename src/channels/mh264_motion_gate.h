// The event gate of the software motion detector: turns periods with and without motion into
// begin and end events.
#pragma once

#include "platform/rtl/TDateTime.h"

// What turns the detector's results into a software-motion event. The event begins at the
// picture's time when a fast-filter period fires inside a zone (or, without zones, inside
// the user mask) and ends after kQuietPeriods periods in a row without that.
class TSoftMotionSink {
public:
    virtual ~TSoftMotionSink() = default;
    virtual void SoftMotionBegin(rtl::TDateTime at) = 0;
    virtual void SoftMotionEnd(rtl::TDateTime at) = 0;
};

class TSoftMotionGate {
public:
    static constexpr int kQuietPeriods = 3;
    // Called after every fast-filter period with the cells it fired in zones (or the mask).
    // Returns +1 when an event began, -1 when it ended, 0 otherwise.
    int PeriodEnded(int hits, rtl::TDateTime at, TSoftMotionSink* sink);
    // Ends a running event (the port stops).
    void Reset(rtl::TDateTime at, TSoftMotionSink* sink);
    bool Active() const { return fActive; }

private:
    bool fActive = false;
    int fQuiet = 0;
};
