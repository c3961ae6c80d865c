// The copy of a local record into a file: the archive engine's export, started, polled and
// stopped on behalf of a channel's ExportRecord.
#pragma once

#include <cstdint>
#include <string>

#include "channels/TChannelArchive.h"
#include "channels/TRecordEntry.h"

// Exports Record of archive channel Channel (its settings number) from From to To into
// FileName. Bar (may be nullptr) is reset, then shows the progress; its non-zero Tag stops
// the export. Between looks at the progress the call sleeps 200 ms, serving the main
// thread's events when it runs there. 0 when the export is complete; otherwise the engine's
// refusal (-1) or -1, and FileName is deleted.
int32_t ExportLocalRecord(TChannelArchive* Archive, int32_t Channel, const TRecordEntry& Record,
                          rtl::TDateTime From, rtl::TDateTime To, const std::string& FileName,
                          TProgressBarControl* Bar);
