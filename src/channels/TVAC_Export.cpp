/*
 * Runs an export as one blocking call: the archive engine is started, its progress is polled while
 * ExportRunning holds, then it is stopped and the outcome decides whether the target file stays.
 * On the main thread events are served between polls, so the progress bar can repaint and its stop
 * can be pressed.
 */
#include "channels/TVAC_Export.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/rtl/MainThread.h"

namespace {
constexpr unsigned kPollMs = 200;
}

int32_t ExportLocalRecord(TChannelArchive* Archive, int32_t Channel, const TRecordEntry& Record,
                          rtl::TDateTime From, rtl::TDateTime To, const std::string& FileName,
                          TProgressBarControl* Bar) {
    if (Bar) {
        Bar->SetPosition(0);
        Bar->SetMax(0);
    }
    if (!Archive) return -1;
    const int32_t started = Archive->StartExport(Channel, Record, FileName, From, To);
    if (started != 0) return started;
    if (Bar) Bar->SetMax(kExportDone);
    int32_t progress = Archive->GetExportProgress();
    const bool onMain = rtl::IsMainThread();
    while (ExportRunning(progress)) {
        if (onMain) rtl::ProcessMessages();
        if (Bar) {
            Bar->SetPosition(progress);
            if (onMain) rtl::ProcessMessages();
            if (Bar->Tag() != 0) {
                progress = kExportNone;  // the operator's stop
                break;
            }
        }
        // The poll always waits: without a bar the loop would spin on the engine lock.
        if (onMain) rtl::SleepServing(kPollMs);
        else std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        progress = Archive->GetExportProgress();
    }
    const int32_t last = Archive->StopExport();
    // The result of StopExport replaces the polled value, except after kExportNone: an operator's
    // stop stays a failure even if the engine reports completion.
    if (progress != kExportNone) progress = last;
    if (progress == kExportDone) {
        if (Bar) Bar->SetPosition(kExportDone);
        return 0;
    }
    std::remove(FileName.c_str());
    return -1;
}
