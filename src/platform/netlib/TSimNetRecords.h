// The simulated devices' record searches and downloads, for the three network libraries.
//
// Records. A channel's record files come from the device's record plan (TSimNetView.h), or
// from the list a test sets for it (SetRecordFiles), which then replaces the plan's files for
// that channel also for playback. Each file has a kind (record-mode bits) that every family
// turns into its own file type; a test may give a raw family type instead (a type a device
// reports that the station does not know), and a file may still be growing: each search that
// returns it moves its end on by GrowSeconds.
//
// Searches. First family: a query writes at most 104 entries of 196 bytes (the buffer's
// size decides too); a find session hands out one entry a call. Second family: a find
// session answers 1002 (busy) once, then 1000 with one entry a call, then 1003 (no more).
// Third family: a query of 92 bytes; at most the capacity is written, the count answered is
// the number of files that match (it may exceed the capacity).
//
// Downloads. A download advances by a tenth of the record at every position call (the
// station polls; nothing runs behind its back). First and second family: the file is a real
// MP4 (the channel's main stream muxed with libavformat, at most 10 seconds of it) written
// when the download completes. Third family: the file grows at every call to the record's
// size in bytes (KiB x 1,024): a 64-byte header, then Annex-B groups of pictures, each
// opening with its sequence parameter set (00 00 01 67). Faults: progress stalls at a
// percentage (third family: the file may go on growing for some calls), the library gives up
// at a percentage (first family: the position call fails; second: 101; third: -1), the third
// family's file ends short by some bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetView.h"

namespace netlib {

// A search's file type that matches every file (as does any type below it); a test's record
// whose family type comes from its kind (as does any type below it).
constexpr int32_t kSimAnyFileType = -1;
constexpr int32_t kSimTypeFromKind = -1;

// A record file of a test's list.
struct TSimOwnRecord {
    TSimRecordFile File;
    int32_t FamilyType = kSimTypeFromKind;  // the family's raw file type
    int32_t GrowSeconds = 0;                // still recording: each search that returns it moves its end on
};

struct TSimDownloadFaults {
    int StallAt = -1;        // progress stops at this percentage (-1: never)
    int GrowPolls = 0;       // third family: after the stall the file grows for this many calls
    int AbortAt = -1;        // the library gives up at this percentage (-1: never)
    int32_t ShortBytes = 0;  // third family: the file ends this many bytes short of the record
};

struct TSimSearchFaults {
    bool AlwaysMore = false;  // third family: every query reports more files than fit
};

// Third-family search query (92 bytes, zero-filled): channel, file type (0 all, 1 alarm,
// 2 motion, 3 continuous, 4 manual), begin and end as search times.
constexpr int kBhQuerySize = 92;
constexpr int kBhQueryOfsChannel = 0;
constexpr int kBhQueryOfsType = 4;
constexpr int kBhQueryOfsBegin = 8;
constexpr int kBhQueryOfsEnd = 32;
// Third-family download file header.
constexpr int kBhDownloadHeader = 64;

constexpr int kDownloadSteps = 10;
// First family: the download setting of a channel (command 19 of the configuration call, 8
// bytes: the 32-bit size 8, then a 32-bit flag).
constexpr uint32_t kDhDownloadSetting = 19;

class TSimNetRecords {
public:
    static TSimNetRecords& Instance();

    // --- control API ---------------------------------------------------------------------------
    void SetRecordFiles(const std::string& address, int port, int32_t channel, std::vector<TSimOwnRecord> files);
    void SetDownloadFaults(const std::string& address, int port, const TSimDownloadFaults& faults);
    void SetSearchFaults(const std::string& address, int port, const TSimSearchFaults& faults);
    int DownloadCount(TSimNetFamily f) const;  // downloads not yet stopped
    void ResetAll();

    // The test's files of a channel overlapping From..To (To 0: from From on), oldest first;
    // false when the channel has no list of its own.
    bool OwnFiles(const std::string& address, int port, int32_t channel, rtl::TDateTime from, rtl::TDateTime to,
                  std::vector<TSimRecordFile>& out) const;

    // --- library side ----------------------------------------------------------------------------
    // One row of a search: the file and its family type.
    struct TRow {
        TSimRecordFile File;
        int32_t Type = 0;
    };
    // Files of a channel overlapping From..To whose family type matches Type (or any); false
    // with the family's last error set when the call fails.
    bool Search(TSimNetFamily f, const char* call, const std::string& text, int32_t login, int32_t channel,
                int32_t type, rtl::TDateTime from, rtl::TDateTime to, std::vector<TRow>& rows,
                TSimSearchFaults* faults = nullptr);
    // The file of the device with exactly this name, and its channel (no call logged).
    bool FindByName(TSimNetFamily f, int32_t login, const std::string& name, int32_t& channel, TSimRecordFile& file);
    // Find sessions (first and second family): handle (the family's null on failure), next.
    int32_t OpenFind(TSimNetFamily f, std::vector<TRow> rows);
    // 1 a row, 0 no more, -1 unknown handle; Busy: the session answers busy first (once).
    int32_t NextFind(TSimNetFamily f, int32_t handle, TRow& row, bool* busy = nullptr);
    bool CloseFind(TSimNetFamily f, int32_t handle);

    // Downloads (after a search has contacted the device): the files (all of one record or
    // period) into FileName; the handle, or the family's null with its last error set.
    int32_t StartDownload(TSimNetFamily f, int32_t login, int32_t channel, const std::vector<TSimRecordFile>& files,
                          const std::string& fileName);
    // One step; Percent 0..100, total and done in KiB; false when the download failed or is
    // unknown (Percent: -1, or 101 for a second-family abort).
    bool DownloadPos(TSimNetFamily f, const char* call, int32_t handle, int32_t& percent, uint32_t& totalKB,
                     uint32_t& doneKB);
    bool StopDownload(TSimNetFamily f, const char* call, int32_t handle);
    // Second family: a download moves only once started (Start); other controls fail.
    bool ControlDownload(TSimNetFamily f, const std::string& text, int32_t handle, bool start);
    bool IsDownload(TSimNetFamily f, int32_t handle) const;
    // First family: the download setting of a channel; false for a wrong size.
    bool SetDownloadSetting(TSimNetFamily f, const char* call, int32_t login, int32_t channel, const uint8_t* in,
                            int32_t size);

    // Family file types of a kind and back.
    static int32_t TypeOfKind(TSimNetFamily f, uint8_t kind);

    struct TState;

private:
    TSimNetRecords();
    ~TSimNetRecords();
    std::unique_ptr<TState> fState;
};

inline TSimNetRecords& SimNetRecords() { return TSimNetRecords::Instance(); }

// Writes Seconds (at most 10) of Loop as an MP4 file of Width x Height at 25 pictures a
// second; false when the file cannot be written.
bool WriteMp4File(const std::string& fileName, const std::vector<video::TH264Packet>& loop, int width, int height,
                  int seconds);

}  // namespace netlib
