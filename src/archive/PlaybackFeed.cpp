// The playback feed: the archive engine's 16 playback slots, started and stopped on the
// main thread, fed on the engine thread.
#include "archive/ArchiveFormat.h"
#include "archive/RecordName.h"
#include "archive/TFileStreamSwitch.h"

using namespace archive;

bool TFileStreamSwitch::StartPlayback(int32_t, const TRecordEntry&, rtl::TDateTime) { return false; }

bool TFileStreamSwitch::StopPlayback(int32_t) { return false; }

bool TFileStreamSwitch::IsPlayedFile(char Disk, uint32_t Number) const {
    for (const TPlaybackSlot& s : fPlaySlots)
        if (s.Channel && s.Disk == Disk && s.FileNumber == Number) return true;
    return false;
}

bool TFileStreamSwitch::FeedSlot(TPlaybackSlot&, int&) { return true; }

int TFileStreamSwitch::FeedPlayback() { return 1000; }
