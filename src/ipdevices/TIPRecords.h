// What the IP channels' record searches and downloads share: the pacing of the download
// polls, and the third family's trim of a downloaded file to the period asked.
//
// Downloads poll the library every 100 ms on the main thread and serve the application's
// messages while they wait, so the download dialog stays responsive and its Break sets the
// bar's Tag. A download that makes no progress for 30 s is given up. Tests install their own
// pacing (a clock they advance) so that no test waits for real.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/TDateTime.h"

struct TIPDownloadPacing {
    // Waits Ms milliseconds (nullptr: sleeps, serving messages on the main thread).
    void (*Wait)(int32_t Ms) = nullptr;
    // A monotonic clock in milliseconds (nullptr: the steady clock).
    int64_t (*NowMs)() = nullptr;
};
void SetIPDownloadPacing(const TIPDownloadPacing& Pacing);
void IPDownloadWait(int32_t Ms);
int64_t IPDownloadNowMs();

constexpr int32_t kIPDownloadPollMs = 100;
constexpr int64_t kIPDownloadStallMs = 30000;
// The first two families' search answers "busy" at most this long before the search ends.
constexpr int64_t kIPSearchBusyMs = 30000;

// Cuts the downloaded third-family file FileName of the record Begin..End down to the
// request From..To: the header part (up to the first sequence parameter set, 00 00 01 67),
// then from the last sequence parameter set before the request's start (by the file's size
// in proportion to the time) to the first one after its end. 0 when nothing is cut (the
// request covers the record, the file holds no such start code or is 1,024 bytes or less),
// 1 when the file was cut, -1 when it could not be (the downloaded file is kept). Reads the
// file once in blocks: the memory used does not grow with the file.
int32_t TrimDownloadedFile(const std::string& FileName, rtl::TDateTime From, rtl::TDateTime To, rtl::TDateTime Begin,
                           rtl::TDateTime End);
