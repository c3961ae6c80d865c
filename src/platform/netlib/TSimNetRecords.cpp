/*
 * Keeps the recordings of the simulated devices and plays the device's part in searching and
 * downloading them. A search collects rows, OpenFind stores them under a handle, and NextFind
 * hands them out one at a time until CloseFind. A download has no thread of its own: StartDownload
 * prepares it and each DownloadPos call moves it on by at most one step, writing the output file
 * as it goes, until StopDownload forgets it. Finds, downloads, own record lists and faults share
 * one state under one lock, which is released before the farm is called. Handles are valid only
 * for the family that opened them.
 */
#include "platform/netlib/TSimNetRecords.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/NetSDKRecords.h"
#include "platform/netlib/TSimNetMedia.h"
#include "platform/netlib/dh_netRecords.h"
#include "platform/netlib/hk_netRecords.h"
#include "platform/rtl/Format.h"
#include "platform/video/FFmpegPtr.h"
#include "platform/video/H264Units.h"
#include "platform/video/TH264TestPattern.h"

namespace netlib {

namespace {

// Finds and downloads count up from separate bases, so their handles stay apart for the first
// 131072 finds.
constexpr int32_t kFindHandleBase = 0x20000;
constexpr int32_t kDownloadHandleBase = 0x40000;
constexpr int kMp4Rate = 25;
constexpr int kMp4MaxSeconds = 10;
constexpr uint32_t kGrowBytesPerPoll = 4096;
constexpr uint32_t kBytesPerSecondKB = 64;  // the record plan's rate, 64 KiB a second
constexpr uint8_t kHeaderMagic[] = {'B', 'H', 'R', 'F'};

std::string Key(const std::string& address, int port) { return address + ":" + std::to_string(port); }
std::string ChannelKey(const std::string& address, int port, int32_t channel) {
    return Key(address, port) + "#" + std::to_string(channel);
}

// Both ends are inclusive, so a record that ends exactly at from still counts. A to of 0 or less
// means no upper limit.
bool Overlaps(const TSimRecordFile& r, rtl::TDateTime from, rtl::TDateTime to) {
    return !(r.End < from || (to > 0 && r.Begin > to));
}

// The key frame's parameter sets (Annex-B) of an access unit: every NAL unit before the
// first picture slice.
std::vector<uint8_t> ParameterSets(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> out;
    size_t i = 0;
    const size_t n = unit.size();
    // Finds the next 00 00 01 at or after from, or returns n when there is none, which also ends
    // the loop below.
    auto next = [&](size_t from) {
        for (size_t k = from; k + 3 <= n; ++k)
            if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1) return k;
        return n;
    };
    i = next(0);
    while (i < n) {
        const size_t body = i + 3;
        if (body >= n) break;
        const uint8_t type = video::NalType(unit[body]);
        size_t end = next(body);
        // A four-byte start code of the next unit leaves its zero behind this one.
        size_t stop = end;
        // In 68 CE 00 00 00 01 the match is at index 3, so without this step the set would end in
        // a stray zero.
        if (end < n && stop > body && unit[stop - 1] == 0) --stop;
        if (type == video::kNalSps || type == video::kNalPps) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(body),
                       unit.begin() + static_cast<std::ptrdiff_t>(stop));
        } else if (type >= 1 && type <= 5) {
            break;
        }
        i = end;
    }
    return out;
}

}  // namespace

// Everything that changes after construction. The maps own their entries, and a reference into one
// must not be used once the lock has been released, as another call may erase the entry.
struct TSimNetRecords::TState {
    mutable std::mutex Lock;                                // a leaf: no farm or view call is made while it is held
    std::map<std::string, std::vector<TSimOwnRecord>> Own;  // by channel key
    std::map<std::string, TSimDownloadFaults> DownloadFaults;
    std::map<std::string, TSimSearchFaults> SearchFaults;
    // Rows is a snapshot taken by the search, so later changes to the records do not reach an open
    // find. Next is the index of the row to give out next.
    struct TFind {
        TSimNetFamily F;
        std::vector<TRow> Rows;
        size_t Next = 0;
        bool BusyGiven = false;
    };
    std::map<int32_t, TFind> Finds;
    int32_t NextFind = kFindHandleBase;
    // Step runs from 0 to kDownloadSteps and only rises. Failed is never cleared, so a failed
    // download stays failed until it is stopped.
    struct TDownload {
        TSimNetFamily F;
        int32_t Login = 0;
        std::string File;
        uint32_t TotalKB = 0;
        uint64_t TargetBytes = 0;  // third family: the file's final size
        // Bytes of the third family's file so far, header included. It is also the offset at which
        // the next append begins.
        uint64_t Written = 0;
        int Step = 0;
        // Counts the polls answered while stalled, which limits how long the file keeps growing.
        int StallPolls = 0;
        bool Started = true;
        bool Failed = false;
        int Seconds = 0;
        int Width = 352, Height = 288;
        std::shared_ptr<const video::TH264PacketList> Loop;
        std::vector<uint8_t> Joined;  // third family: the loop as one Annex-B byte stream
        // A copy taken at the start, so SetDownloadFaults affects later downloads but not running
        // ones.
        TSimDownloadFaults Faults;
    };
    std::map<int32_t, TDownload> Downloads;
    int32_t NextDownload = kDownloadHandleBase;
};

TSimNetRecords& TSimNetRecords::Instance() {
    static TSimNetRecords records;
    return records;
}

TSimNetRecords::TSimNetRecords() : fState(std::make_unique<TState>()) {}
// Defined here, where TState is complete, because the unique_ptr needs the full type to delete it.
TSimNetRecords::~TSimNetRecords() = default;

void TSimNetRecords::SetRecordFiles(const std::string& address, int port, int32_t channel,
                                    std::vector<TSimOwnRecord> files) {
    // Sorted by start time so that searches give their rows in that order.
    std::sort(files.begin(), files.end(),
              [](const TSimOwnRecord& a, const TSimOwnRecord& b) { return a.File.Begin < b.File.Begin; });
    for (auto& f : files) f.File.Channel = channel;
    std::lock_guard<std::mutex> l(fState->Lock);
    // An empty list is stored as well: the channel then has no recordings at all, instead of
    // falling back to those of the view.
    fState->Own[ChannelKey(address, port, channel)] = std::move(files);
}

void TSimNetRecords::SetDownloadFaults(const std::string& address, int port, const TSimDownloadFaults& faults) {
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->DownloadFaults[Key(address, port)] = faults;
}

void TSimNetRecords::SetSearchFaults(const std::string& address, int port, const TSimSearchFaults& faults) {
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->SearchFaults[Key(address, port)] = faults;
}

// Finished and failed downloads count too, until StopDownload removes them.
int TSimNetRecords::DownloadCount(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    return static_cast<int>(std::count_if(fState->Downloads.begin(), fState->Downloads.end(),
                                          [f](const auto& d) { return d.second.F == f; }));
}

// The handle counters are left running, so a handle from before the reset cannot match a later
// find or download.
void TSimNetRecords::ResetAll() {
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->Own.clear();
    fState->DownloadFaults.clear();
    fState->SearchFaults.clear();
    fState->Finds.clear();
    fState->Downloads.clear();
}

// False means that no list was set for the channel. True with nothing added means that a list
// exists but none of it overlaps the range. Matches are appended, so out is not cleared first.
bool TSimNetRecords::OwnFiles(const std::string& address, int port, int32_t channel, rtl::TDateTime from,
                              rtl::TDateTime to, std::vector<TSimRecordFile>& out) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    auto it = fState->Own.find(ChannelKey(address, port, channel));
    if (it == fState->Own.end()) return false;
    for (const TSimOwnRecord& r : it->second)
        if (Overlaps(r.File, from, to)) out.push_back(r.File);
    return true;
}

// A kind without a case of its own ends in the last branch: alarm in the first and third family,
// manual in the second. The first family thus reports alarm with motion as plain alarm.
int32_t TSimNetRecords::TypeOfKind(TSimNetFamily f, uint8_t kind) {
    switch (f) {
        case TSimNetFamily::Dahua:
            return kind == kSimKindContinuous ? DH_RECORD_CONTINUOUS
                   : kind == kSimKindMotion   ? DH_RECORD_MOTION
                   : kind == kSimKindManual   ? DH_RECORD_MANUAL
                                              : DH_RECORD_ALARM;
        case TSimNetFamily::HikVision:
            return kind == kSimKindContinuous    ? HK_FILE_CONTINUOUS
                   : kind == kSimKindMotion      ? HK_FILE_MOTION
                   : kind == kSimKindAlarm       ? HK_FILE_ALARM
                   : kind == kSimKindAlarmMotion ? HK_FILE_ALARM_OR_MOTION
                                                 : HK_FILE_MANUAL;
        case TSimNetFamily::Brimholt:
            return kind == kSimKindMotion       ? BH_FILE_MOTION
                   : kind == kSimKindContinuous ? BH_FILE_CONTINUOUS
                   : kind == kSimKindManual     ? BH_FILE_MANUAL
                                                : BH_FILE_ALARM;
    }
    return 0;
}

// Appends the matching rows and returns true even when there are none. False means the login,
// channel or range was refused. A list set through SetRecordFiles replaces the view's records for
// that channel completely.
bool TSimNetRecords::Search(TSimNetFamily f, const char* call, const std::string& text, int32_t login, int32_t channel,
                            int32_t type, rtl::TDateTime from, rtl::TDateTime to, std::vector<TRow>& rows,
                            TSimSearchFaults* faults) {
    TSimNetFarm& farm = SimNet();
    TSimNetDeviceConfig c;
    if (!farm.ContactLogin(f, call, text, login, &c)) return false;
    if (channel < 0 || channel >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f)), false;
    if (to < from) return farm.SetError(f, farm.BadArgumentCode(f)), false;
    {
        std::lock_guard<std::mutex> l(fState->Lock);
        auto sf = fState->SearchFaults.find(Key(c.Address, c.Port));
        // Written even when the device has no faults set, so the caller never sees stale values.
        if (faults) *faults = sf != fState->SearchFaults.end() ? sf->second : TSimSearchFaults{};
        auto it = fState->Own.find(ChannelKey(c.Address, c.Port, channel));
        if (it != fState->Own.end()) {
            for (TSimOwnRecord& r : it->second) {
                if (!Overlaps(r.File, from, to)) continue;
                // A type set on the record itself wins over the one derived from its kind.
                const int32_t t = r.FamilyType > kSimTypeFromKind ? r.FamilyType : TypeOfKind(f, r.File.Kind);
                if (type > kSimAnyFileType && t != type) continue;
                rows.push_back(TRow{r.File, t});
                // Grows after the row was copied, so this search shows the old size and the next
                // one the new. With GrowSeconds 10 the end moves by 10 seconds and the size by 640
                // KB. Records filtered out above do not grow.
                if (r.GrowSeconds > 0) {
                    r.File.End = rtl::IncSecond(r.File.End, r.GrowSeconds);
                    r.File.SizeKB += static_cast<uint32_t>(r.GrowSeconds) * kBytesPerSecondKB;
                }
            }
            return true;
        }
    }
    // Reached only after the block above has released the lock, because the view must not be
    // called while it is held.
    for (TSimRecordFile& r : SimNetView().RecordFiles(c.Address, c.Port, channel, from, to)) {
        const int32_t t = TypeOfKind(f, r.Kind);
        if (type <= kSimAnyFileType || t == type) rows.push_back(TRow{std::move(r), t});
    }
    return true;
}

// Tries the channels in ascending order and takes the first match, so a name used on two channels
// gives the lower one. On failure channel and file keep their values.
bool TSimNetRecords::FindByName(TSimNetFamily f, int32_t login, const std::string& name, int32_t& channel,
                                TSimRecordFile& file) {
    TSimNetDeviceConfig c;
    if (!SimNet().PeekLogin(f, login, &c, nullptr, nullptr)) return false;
    for (int32_t ch = 0; ch < c.Channels + c.IPChannels; ++ch)
        for (TSimRecordFile& r : SimNetView().RecordFiles(c.Address, c.Port, ch, 0, 0))
            if (r.Name == name) {
                channel = ch;
                file = std::move(r);
                return true;
            }
    return false;
}

int32_t TSimNetRecords::OpenFind(TSimNetFamily f, std::vector<TRow> rows) {
    std::lock_guard<std::mutex> l(fState->Lock);
    const int32_t h = fState->NextFind++;
    fState->Finds[h] = TState::TFind{f, std::move(rows), 0, false};
    return h;
}

// Returns -1 for an unknown handle or one of another family, 0 when the rows are used up and 1
// otherwise. With busy given, the first call returns 1 with busy set and row untouched. Two rows
// are thus read as 1 (busy), 1, 1, 0.
int32_t TSimNetRecords::NextFind(TSimNetFamily f, int32_t handle, TRow& row, bool* busy) {
    std::lock_guard<std::mutex> l(fState->Lock);
    auto it = fState->Finds.find(handle);
    if (it == fState->Finds.end() || it->second.F != f) return -1;
    TState::TFind& s = it->second;
    if (busy) {
        *busy = !s.BusyGiven;
        s.BusyGiven = true;
        if (*busy) return 1;
    }
    if (s.Next >= s.Rows.size()) return 0;
    row = s.Rows[s.Next++];
    return 1;
}

bool TSimNetRecords::CloseFind(TSimNetFamily f, int32_t handle) {
    std::lock_guard<std::mutex> l(fState->Lock);
    auto it = fState->Finds.find(handle);
    if (it == fState->Finds.end() || it->second.F != f) return false;
    fState->Finds.erase(it);
    return true;
}

// --- downloads -------------------------------------------------------------------------------------

bool WriteMp4File(const std::string& fileName, const std::vector<video::TH264Packet>& loop, int width, int height,
                  int seconds) {
    if (loop.empty()) return false;
    const std::vector<uint8_t> sets = ParameterSets(loop.front().data);
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, "mp4", fileName.c_str()) < 0 || !made) return false;
    // Freeing the output context also closes the file it opened.
    const ffmpeg::TFormatContextPtr guard(made);
    AVFormatContext* oc = guard.get();
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st) return false;
    st->time_base = AVRational{1, kMp4Rate};
    AVCodecParameters* p = st->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_H264;
    p->width = width;
    p->height = height;
    if (!sets.empty()) {
        // The stream frees this buffer, so it must come from FFmpeg's allocator. The zeroed
        // padding is there because FFmpeg's parsers may read past the end. It has to be filled
        // before the header is written.
        p->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p->extradata) return false;
        std::memcpy(p->extradata, sets.data(), sets.size());
        p->extradata_size = static_cast<int>(sets.size());
    }
    if (avio_open(&oc->pb, fileName.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(oc, nullptr) < 0) return false;
    const ffmpeg::TPacketPtr pkt(av_packet_alloc());
    if (!pkt) return false;
    const int frames = std::clamp(seconds, 1, kMp4MaxSeconds) * kMp4Rate;
    for (int i = 0; i < frames; ++i) {
        const video::TH264Packet& src = loop[static_cast<size_t>(i) % loop.size()];
        if (av_new_packet(pkt.get(), static_cast<int>(src.data.size())) < 0) return false;
        std::memcpy(pkt->data, src.data.data(), src.data.size());
        pkt->stream_index = st->index;
        pkt->pts = pkt->dts = i;
        pkt->duration = 1;
        if (src.key) pkt->flags |= AV_PKT_FLAG_KEY;
        // Needed although both rates were set to 1/25 above: writing the header may change the
        // stream's time base.
        av_packet_rescale_ts(pkt.get(), AVRational{1, kMp4Rate}, st->time_base);
        const int r = av_write_frame(oc, pkt.get());
        // Also resets the flags, so a key flag does not carry over to the next frame.
        av_packet_unref(pkt.get());
        if (r < 0) return false;
    }
    return av_write_trailer(oc) == 0;
}

// Several records become one download whose sizes and lengths are added up. All the slow work,
// loading the media and creating the file, happens before the lock is taken.
int32_t TSimNetRecords::StartDownload(TSimNetFamily f, int32_t login, int32_t channel,
                                      const std::vector<TSimRecordFile>& files, const std::string& fileName) {
    TSimNetFarm& farm = SimNet();
    TSimNetDeviceConfig c;
    if (!farm.PeekLogin(f, login, &c, nullptr, nullptr)) return farm.SetError(f, farm.BadHandleCode(f));
    if (channel < 0 || channel >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f));
    if (files.empty() || fileName.empty()) return farm.SetError(f, farm.BadArgumentCode(f));
    TState::TDownload d;
    d.F = f;
    d.Login = login;
    d.File = fileName;
    // The second family's download waits for ControlDownload. Until then polling it reports 0
    // percent.
    d.Started = f != TSimNetFamily::HikVision;
    for (const TSimRecordFile& r : files) {
        d.TotalKB += r.SizeKB;
        // Whole seconds for each record, so one of 1999 ms adds 1.
        d.Seconds += static_cast<int>(rtl::MilliSecondsBetween(r.End, r.Begin) / 1000);
    }
    auto it = c.MainOf.find(channel);
    const TSimNetStream s = it != c.MainOf.end() ? it->second : c.Main;
    d.Width = s.Width;
    d.Height = s.Height;
    if (!s.MediaFile.empty()) {
        std::string error;
        // A media file that cannot be loaded is no error here: Loop stays null and the test
        // pattern takes its place.
        d.Loop = LoadH264Media(s.MediaFile, error);
    }
    try {
        if (!d.Loop) d.Loop = video::TH264TestPattern::Get(s.Width, s.Height, channel);
    } catch (const std::exception&) {
        return farm.SetError(f, farm.NoChannelCode(f));
    }
    if (f == TSimNetFamily::Brimholt) d.Joined = video::TH264TestPattern::Join(*d.Loop);
    // AppendBhBytes takes a remainder by the size of Joined and WriteMp4File by that of the loop,
    // so neither may be empty.
    if (d.Loop->empty() || (f == TSimNetFamily::Brimholt && d.Joined.empty()))
        return farm.SetError(f, farm.NoChannelCode(f));
    // Proves that the path can be written and empties an existing file. The third family later
    // appends to it, so leftover bytes would shift all its offsets.
    std::FILE* out = std::fopen(fileName.c_str(), "wb");
    if (!out) return farm.SetError(f, farm.BadArgumentCode(f));
    std::fclose(out);
    std::lock_guard<std::mutex> l(fState->Lock);
    auto fit = fState->DownloadFaults.find(Key(c.Address, c.Port));
    if (fit != fState->DownloadFaults.end()) d.Faults = fit->second;
    // Widened before multiplying, as 4194304 KB would already overflow 32 bits.
    const uint64_t bytes = uint64_t(d.TotalKB) * 1024;
    // A negative ShortBytes counts as 0 and one larger than the file gives an empty target. 2 KB
    // with ShortBytes 100 gives 1948.
    d.TargetBytes =
        bytes > uint64_t(std::max(d.Faults.ShortBytes, 0)) ? bytes - uint64_t(std::max(d.Faults.ShortBytes, 0)) : 0;
    const int32_t h = fState->NextDownload++;
    fState->Downloads[h] = std::move(d);
    return h;
}

namespace {

// Appends the third family's file bytes [From, To): the header, then the loop's groups over
// and over.
bool AppendBhBytes(const std::string& file, const std::vector<uint8_t>& joined, uint64_t from, uint64_t to) {
    if (to <= from) return true;
    std::FILE* out = std::fopen(file.c_str(), "ab");
    if (!out) return false;
    std::vector<uint8_t> chunk;
    chunk.reserve(static_cast<size_t>(std::min<uint64_t>(to - from, 1 << 20)));
    bool ok = true;
    for (uint64_t p = from; p < to && ok;) {
        chunk.clear();
        while (p < to && chunk.size() < (1u << 20)) {
            if (p < static_cast<uint64_t>(kBhDownloadHeader)) {
                chunk.push_back(p < sizeof(kHeaderMagic) ? kHeaderMagic[p] : uint8_t{0});
                ++p;
                continue;
            }
            // With 1000 joined bytes, an offset 2500 past the header reads from 500, and n stops
            // at the end of the loop so that the next round wraps to 0.
            const uint64_t at = (p - kBhDownloadHeader) % joined.size();
            const uint64_t n = std::min<uint64_t>({to - p, joined.size() - at, (1u << 20) - chunk.size()});
            chunk.insert(chunk.end(), joined.begin() + static_cast<std::ptrdiff_t>(at),
                         joined.begin() + static_cast<std::ptrdiff_t>(at + n));
            p += n;
        }
        ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
    }
    // Closing flushes buffered data, so a full disk may show up only here.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

// Each successful poll is what drives the download. An unknown handle sets percent to -1 and
// leaves both KB values untouched. A failed download still fills them in.
bool TSimNetRecords::DownloadPos(TSimNetFamily f, const char* call, int32_t handle, int32_t& percent, uint32_t& totalKB,
                                 uint32_t& doneKB) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    percent = -1;
    std::unique_lock<std::mutex> l(fState->Lock);
    auto it = fState->Downloads.find(handle);
    if (it == fState->Downloads.end() || it->second.F != f) {
        l.unlock();
        return farm.SetError(f, farm.BadHandleCode(f)), false;
    }
    TState::TDownload& d = it->second;
    // Copied because d must not be used after the unlock. The farm is asked about the login with
    // the lock free.
    const int32_t login = d.Login;
    l.unlock();
    const bool alive = farm.PeekLogin(f, login, nullptr, nullptr, nullptr);
    l.lock();
    // The download may have been stopped in the gap, so it is looked up again. The family needs no
    // second check because handles are not reused.
    it = fState->Downloads.find(handle);
    if (it == fState->Downloads.end()) return false;
    TState::TDownload& dl = it->second;
    if (!alive) dl.Failed = true;
    const auto pctOf = [](int step) { return step * 100 / kDownloadSteps; };
    if (!dl.Failed && dl.Started && dl.Step < kDownloadSteps) {
        const int next = dl.Step + 1;
        // Tested against the coming step, so the position never passes AbortAt. If there were 10
        // steps and AbortAt were 45, 40 would be the last position reported. A negative value
        // turns the fault off.
        if (dl.Faults.AbortAt >= 0 && pctOf(next) > dl.Faults.AbortAt) {
            dl.Failed = true;
        } else if (dl.Faults.StallAt >= 0 && pctOf(dl.Step) >= dl.Faults.StallAt) {
            // Stalled: the position stays; the third family's file may still grow.
            if (f == TSimNetFamily::Brimholt && dl.StallPolls < dl.Faults.GrowPolls) {
                // Adds up to 4096 bytes for each of the first GrowPolls stalled polls, but never
                // goes beyond the target size.
                const uint64_t to = std::min<uint64_t>(dl.Written + kGrowBytesPerPoll, dl.TargetBytes);
                if (AppendBhBytes(dl.File, dl.Joined, dl.Written, to)) dl.Written = to;
            }
            ++dl.StallPolls;
        } else {
            dl.Step = next;
            if (f == TSimNetFamily::Brimholt) {
                // Multiplied before dividing, so the last step lands exactly on TargetBytes.
                const uint64_t to = dl.TargetBytes * static_cast<uint64_t>(dl.Step) / kDownloadSteps;
                if (to > dl.Written) {
                    if (!AppendBhBytes(dl.File, dl.Joined, dl.Written, to)) dl.Failed = true;
                    else dl.Written = to;
                }
            } else if (dl.Step == kDownloadSteps) {
                // The other families' file stays empty until the last step and is then written in
                // one go. The lock is held meanwhile, so StopDownload cannot remove dl during the
                // write.
                if (!WriteMp4File(dl.File, *dl.Loop, dl.Width, dl.Height, dl.Seconds)) dl.Failed = true;
            }
        }
    }
    totalKB = dl.TotalKB;
    doneKB = static_cast<uint32_t>(uint64_t(dl.TotalKB) * static_cast<uint64_t>(dl.Step) / kDownloadSteps);
    if (dl.Failed) {
        // The second family signals failure through the position 101 and sets no error. The others
        // give -1 with an error, which is set after the unlock.
        percent = f == TSimNetFamily::HikVision ? 101 : -1;
        l.unlock();
        if (f != TSimNetFamily::HikVision) farm.SetError(f, farm.BadHandleCode(f));
        return false;
    }
    percent = pctOf(dl.Step);
    return true;
}

// Works at any stage of a download. What has been written so far stays on disk.
bool TSimNetRecords::StopDownload(TSimNetFamily f, const char* call, int32_t handle) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    std::unique_lock<std::mutex> l(fState->Lock);
    auto it = fState->Downloads.find(handle);
    if (it == fState->Downloads.end() || it->second.F != f) {
        l.unlock();
        return farm.SetError(f, farm.BadHandleCode(f)), false;
    }
    fState->Downloads.erase(it);
    return true;
}

// Only checks the block and stores nothing. It must be 8 bytes: its own size, then the flag, both
// little-endian. 08 00 00 00 01 00 00 00 carries flag 1.
bool TSimNetRecords::SetDownloadSetting(TSimNetFamily f, const char* call, int32_t login, int32_t channel,
                                        const uint8_t* in, int32_t size) {
    TSimNetFarm& farm = SimNet();
    // Read ahead of the checks because the logged text contains it, hence the guard of its own
    // against short or null input.
    const uint32_t flag = in && size >= 8 ? GetLE32(in, 4) : 0;
    TSimNetDeviceConfig c;
    if (!farm.ContactLogin(
            f, call,
            rtl::Format("%s(%d, %u, %d, %d, %d)", call, login, kDhDownloadSetting, channel, int32_t(flag), size), login,
            &c))
        return false;
    if (!in || size != 8 || GetLE32(in, 0) != 8) return farm.SetError(f, farm.BadArgumentCode(f)), false;
    if (channel < 0 || channel >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f)), false;
    return true;
}

// Only start is accepted. Anything else is a bad argument, even with an unknown handle, and leaves
// the download as it is. Starting twice changes nothing.
bool TSimNetRecords::ControlDownload(TSimNetFamily f, const std::string& text, int32_t handle, bool start) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, text);
    std::unique_lock<std::mutex> l(fState->Lock);
    auto it = fState->Downloads.find(handle);
    if (it == fState->Downloads.end() || it->second.F != f || !start) {
        l.unlock();
        return farm.SetError(f, start ? farm.BadHandleCode(f) : farm.BadArgumentCode(f)), false;
    }
    it->second.Started = true;
    return true;
}

bool TSimNetRecords::IsDownload(TSimNetFamily f, int32_t handle) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    auto it = fState->Downloads.find(handle);
    return it != fState->Downloads.end() && it->second.F == f;
}

}  // namespace netlib
