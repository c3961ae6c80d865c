/*
 * Answers record searches and downloads of an archive as C functions over the store behind
 * SimNetRecords(). The three calls that search go through Rows, which converts the two time
 * records and runs the search. From there the rows take one of three ways: CLIENT_QueryRecordFile
 * writes them into the caller's buffer at once, CLIENT_FindFile hands them to a find session that
 * is read and closed by its handle, and CLIENT_DownloadByTime filters them into a download that is
 * polled and stopped by its handle.
 */
#include "platform/netlib/dh_netRecords.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/netlib/NetTime.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/rtl/Format.h"

using netlib::kSimAnyFileType;
using netlib::SimNet;
using netlib::SimNetRecords;
using netlib::TSimNetFamily;
using netlib::TSimNetRecords;

namespace {

constexpr auto F = TSimNetFamily::Dahua;
constexpr size_t kOfsSize = 132;
constexpr size_t kOfsBegin = 136;
constexpr size_t kOfsEnd = 160;
constexpr size_t kOfsType = 192;

// Writes one entry at e, which must have room for DH_RECORDFILE_SIZE bytes. The block is cleared
// first because only five fields are filled, and the bytes between them must not keep old contents
// of the caller's buffer.
void PutEntry(uint8_t* e, const TSimNetRecords::TRow& r) {
    std::memset(e, 0, DH_RECORDFILE_SIZE);
    netlib::PutLE32(e, 0, static_cast<uint32_t>(r.File.Channel));
    netlib::PutLE32(e, kOfsSize, r.File.SizeKB);
    netlib::PutTimeFields(e, kOfsBegin, r.File.Begin);
    netlib::PutTimeFields(e, kOfsEnd, r.File.End);
    e[kOfsType] = static_cast<uint8_t>(r.Type);
}
// The rows of a search, or false with the last error set.
bool Rows(const char* call, const std::string& text, int32_t login, int32_t channel, int32_t type, const NET_TIME* from,
          const NET_TIME* to, std::vector<TSimNetRecords::TRow>& rows) {
    rtl::TDateTime b = 0, e = 0;
    // Search is not reached when a time cannot be converted, so this branch has to log the call
    // and set the error by itself.
    if (!netlib::TimeRecordToDateTime(from, b) || !netlib::TimeRecordToDateTime(to, e)) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, SimNet().BadArgumentCode(F)), false;
    }
    // Type 0 is both DH_RECORD_ALL and DH_RECORD_CONTINUOUS, and here it means every file, so a
    // search cannot ask for continuous files alone. Type 2 goes on as 2.
    return SimNetRecords().Search(F, call, text, login, channel, type == DH_RECORD_ALL ? kSimAnyFileType : type, b, e,
                                  rows);
}

}  // namespace

extern "C" {

int32_t CLIENT_QueryRecordFile(int32_t lLoginID, int32_t nChannelId, int32_t nRecordFileType, const NET_TIME* tmStart,
                               const NET_TIME* tmEnd, const char*, uint8_t* nriFileinfo, int32_t maxlen,
                               int32_t* filecount, int32_t, int32_t) {
    const std::string text = rtl::Format("%s(%d, %d, %d, %s, %s, %d)", __func__, lLoginID, nChannelId, nRecordFileType,
                                         netlib::TimeRecordArg(tmStart), netlib::TimeRecordArg(tmEnd), maxlen);
    // Cleared before the checks, so that each failure return below leaves a count of 0.
    if (filecount) *filecount = 0;
    // The size check also turns away a negative maxlen, which would become a huge number in the
    // size_t conversion below.
    if (!nriFileinfo || !filecount || maxlen < DH_RECORDFILE_SIZE) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, SimNet().BadArgumentCode(F)), 0;
    }
    std::vector<TSimNetRecords::TRow> rows;
    if (!Rows(__func__, text, lLoginID, nChannelId, nRecordFileType, tmStart, tmEnd, rows)) return 0;
    // The smallest of three limits wins: with 250 rows and maxlen 19600 the buffer holds 19600 /
    // 196 = 100 entries, so 100 are written, below the cap of 104. The rows left over are dropped
    // without an error.
    const size_t n = std::min({rows.size(), size_t(DH_QUERY_MAX_ENTRIES), size_t(maxlen / DH_RECORDFILE_SIZE)});
    for (size_t i = 0; i < n; ++i) PutEntry(nriFileinfo + i * DH_RECORDFILE_SIZE, rows[i]);
    *filecount = static_cast<int32_t>(n);
    // A search that finds nothing is a success too, with a count of 0.
    return 1;
}

int32_t CLIENT_FindFile(int32_t lLoginID, int32_t nChannelId, int32_t nRecordFileType, const char*,
                        const NET_TIME* time_start, const NET_TIME* time_end, int32_t, int32_t) {
    const std::string text = rtl::Format("%s(%d, %d, %d, %s, %s)", __func__, lLoginID, nChannelId, nRecordFileType,
                                         netlib::TimeRecordArg(time_start), netlib::TimeRecordArg(time_end));
    std::vector<TSimNetRecords::TRow> rows;
    if (!Rows(__func__, text, lLoginID, nChannelId, nRecordFileType, time_start, time_end, rows)) return 0;
    // The whole result moves into the session, so the search runs once, here, and not again for
    // each file read.
    return SimNetRecords().OpenFind(F, std::move(rows));
}

int32_t CLIENT_FindNextFile(int32_t lFindHandle, uint8_t* lpRecordFile) {
    SimNet().LogCall(F, rtl::Format("%s(%d)", __func__, lFindHandle));
    TSimNetRecords::TRow row;
    const int32_t r = SimNetRecords().NextFind(F, lFindHandle, row);
    // A negative result stands for a bad handle; 0 and 1 are passed on to the caller as they are.
    if (r < 0) return SimNet().SetError(F, SimNet().BadHandleCode(F)), -1;
    // Without a buffer the answer is still 1, but nothing is written.
    if (r == 1 && lpRecordFile) PutEntry(lpRecordFile, row);
    return r;
}

int32_t CLIENT_FindClose(int32_t lFindHandle) {
    SimNet().LogCall(F, rtl::Format("%s(%d)", __func__, lFindHandle));
    if (!SimNetRecords().CloseFind(F, lFindHandle)) return SimNet().SetError(F, SimNet().BadHandleCode(F)), 0;
    return 1;
}

int32_t CLIENT_DownloadByTime(int32_t lLoginID, int32_t nChannelId, int32_t nRecordFileType, const NET_TIME* tmStart,
                              const NET_TIME* tmEnd, const char* sSavedFileName, void*, intptr_t) {
    const std::string file = sSavedFileName ? sSavedFileName : "";
    const std::string text = rtl::Format("%s(%d, %d, %d, %s, %s, %s)", __func__, lLoginID, nChannelId, nRecordFileType,
                                         netlib::TimeRecordArg(tmStart), netlib::TimeRecordArg(tmEnd), file);
    std::vector<TSimNetRecords::TRow> rows;
    // Asks for type 0, every file, and leaves the choice to the loop below. The requested type
    // cannot go to the search, where 0 would mean all files, while a download of type 0 takes
    // continuous ones only.
    if (!Rows(__func__, text, lLoginID, nChannelId, 0, tmStart, tmEnd, rows)) return 0;
    rtl::TDateTime b = 0, e = 0;
    // Rows has already converted these same records, so the results need no second check.
    netlib::TimeRecordToDateTime(tmStart, b);
    netlib::TimeRecordToDateTime(tmEnd, e);
    // The files of the type with something inside the period (one that only touches it has none).
    std::vector<netlib::TSimRecordFile> files;
    // For a motion request (2), files of type 4 count as well. With a period from 10:00 to 11:00,
    // a file from 9:00 to 10:00 is left out because its end equals b, while one from 9:30 to 10:30
    // is taken with its own times, not cut to the period.
    for (auto& r : rows)
        if ((r.Type == nRecordFileType || (nRecordFileType == DH_RECORD_MOTION && r.Type == DH_RECORD_MOTION_EX)) &&
            r.File.End > b && r.File.Begin < e)
            files.push_back(r.File);
    return SimNetRecords().StartDownload(F, lLoginID, nChannelId, files, file);
}

int32_t CLIENT_GetDownloadPos(int32_t lFileHandle, int32_t* nTotalSize, int32_t* nDownLoadSize) {
    // Zeros here give the two outputs defined values even if the call below fills nothing in. The
    // percentage is not handed to the caller.
    int32_t percent = 0;
    uint32_t total = 0, done = 0;
    const bool ok = SimNetRecords().DownloadPos(F, __func__, lFileHandle, percent, total, done);
    if (nTotalSize) *nTotalSize = static_cast<int32_t>(total);
    if (nDownLoadSize) *nDownLoadSize = static_cast<int32_t>(done);
    return ok ? 1 : 0;
}

int32_t CLIENT_StopDownload(int32_t lFileHandle) {
    return SimNetRecords().StopDownload(F, __func__, lFileHandle) ? 1 : 0;
}
}
