/*
 * Keeps the installed archive engine and records view in atomic pointers without owning them; each
 * getter gives nullptr while none is set.
 */
#include "channels/TChannelArchive.h"

#include <atomic>

namespace {
std::atomic<TChannelArchive*> gArchive{nullptr};
std::atomic<TChannelRecordsView*> gRecordsView{nullptr};
}  // namespace

void SetChannelArchive(TChannelArchive* Archive) { gArchive.store(Archive); }
TChannelArchive* ChannelArchive() { return gArchive.load(); }
void SetChannelRecordsView(TChannelRecordsView* View) { gRecordsView.store(View); }
TChannelRecordsView* ChannelRecordsView() { return gRecordsView.load(); }
