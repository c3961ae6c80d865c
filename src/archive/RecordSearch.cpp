// Record counts and searches over the chains of data files on every archive disk.
#include "archive/ArchiveFormat.h"
#include "archive/RecordName.h"
#include "archive/TFileStreamSwitch.h"

using namespace archive;

bool TFileStreamSwitch::MarkChannelsWithRecords(std::string&) { return false; }

int32_t TFileStreamSwitch::CountRecords(int32_t, rtl::TDateTime, rtl::TDateTime) { return -1; }

bool TFileStreamSwitch::SearchRecords(int32_t, TChannelRecordsView*, TTextControl*, TProgressBarControl*) {
    return false;
}
