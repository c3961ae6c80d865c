// Turns the detector's periods with and without motion into begin and end events.
#include "channels/mh264_motion_gate.h"

// A period with hits clears the quiet count, so the end needs kQuietPeriods empty periods in a
// row: hits 5, 0, 0, 2, 0, 0, 0 return 1, 0, 0, 0, 0, 0, -1.
int TSoftMotionGate::PeriodEnded(int hits, rtl::TDateTime at, TSoftMotionSink* sink) {
    if (hits > 0) {
        fQuiet = 0;
        if (!fActive) {
            fActive = true;
            if (sink) sink->SoftMotionBegin(at);
            return 1;
        }
        return 0;
    }
    if (!fActive) return 0;
    if (++fQuiet >= kQuietPeriods) {
        fActive = false;
        fQuiet = 0;
        if (sink) sink->SoftMotionEnd(at);
        return -1;
    }
    return 0;
}

// Tells the sink of an end only while an event runs, so repeated calls report nothing more.
void TSoftMotionGate::Reset(rtl::TDateTime at, TSoftMotionSink* sink) {
    if (fActive && sink) sink->SoftMotionEnd(at);
    fActive = false;
    fQuiet = 0;
}
