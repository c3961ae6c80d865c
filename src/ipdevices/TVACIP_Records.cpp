// Remote record counts, searches and downloads of the three IP families, and the third
// family's trim of a downloaded file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/TSystemTimer.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/SysNET_DH.h"
#include "ipdevices/SysNET_HK.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "ipdevices/TIPRecords.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "ipdevices/TVACIP_HikVision.h"
#include "platform/netlib/NetRecords.h"
#include "platform/netlib/NetSDKRecords.h"
#include "platform/netlib/dh_netRecords.h"
#include "platform/netlib/hk_netRecords.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "platform/video/H264Units.h"

using netlib::GetLE32;
using netlib::PutLE32;

// --- pacing ------------------------------------------------------------------------------------------

namespace {

// Replaceable wait and clock. PollDownload and HkNextFile compare IPDownloadNowMs readings taken
// between IPDownloadWait calls, so a pacing that replaces only one of the two makes their time
// limits run on a different clock from their pauses.
TIPDownloadPacing gPacing;

// The second family's search gives this combined kind to two of its file types. The first family's
// export accepts single kinds only and throws for it.
constexpr uint16_t kKindAlarmMotion = RECMODE_ALARM | RECMODE_MOTION;

// First family.
constexpr int32_t kDhQueryBytes = 20480;
// A query that brings exactly this many entries counts as a full list and makes the first family's
// search ask again. Any smaller number ends the search.
constexpr size_t kDhQueryEntries = 104;
constexpr int32_t kDhSettingWait = 500;
// Second family.
constexpr int kHkNameChars = 65;
// Third family.
constexpr size_t kBhSearchCapacity = 111;
// The two capacities serve different questions. A count over a period pages through the list,
// using its last entry to place the next query; the question whether a day has records makes one
// query and only needs to know that something came.
constexpr size_t kBhCountCapacity = 200;
constexpr size_t kBhDayCountCapacity = 64;
constexpr int64_t kBhMinSplitSeconds = 8;
constexpr size_t kBhMaxNameChars = 63;
constexpr int32_t kBhEndExtraMs = 960;
constexpr int kBhAttempts = 6;
constexpr int kBhTries = 5;
// Poll counts for a position that stays put: the first limit holds until the position has moved
// once, the second afterwards, and the third after the file was seen to grow although the position
// stood still.
constexpr int kBhFirstStallPolls = 25;
constexpr int kBhStallPolls = 10;
constexpr int kBhGrownPolls = 25;
constexpr int kBhStopTries = 4;
constexpr int32_t kBhStopPauseMs = 250;
constexpr int64_t kBhSizeTolerance = 2048;
constexpr size_t kBhEntryNameChars = 107;

int64_t Ms(rtl::TDateTime T) { return rtl::DateTimeToMs(T); }
rtl::TDateTime AtMs(int64_t V) { return rtl::MsToDateTime(V); }
// Whole seconds, with the milliseconds cut off: 1999 ms apart gives 1.
int64_t SecondsFrom(rtl::TDateTime From, rtl::TDateTime To) { return (Ms(To) - Ms(From)) / 1000; }
rtl::TDateTime DayStart(rtl::TDateTime T) { return rtl::DateOf(T); }
// The last millisecond of the day, 23:59:59.999, so that a day's period does not reach into the
// next date.
rtl::TDateTime DayEnd(rtl::TDateTime T) { return AtMs(Ms(rtl::DateOf(T)) + rtl::MSecsPerDay - 1); }

// Messages are served only on the main thread; a search or download run from another thread just
// waits.
void Pump() {
    if (rtl::IsMainThread()) rtl::ProcessMessages();
}

bool FileSize(const std::string& Name, int64_t& Size) {
    struct stat st {};
    if (::stat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Size = static_cast<int64_t>(st.st_size);
    return true;
}

// The label's text while a search runs: the text it had, then the last entry's name.
class TSearchProgress {
public:
    // The label's text is kept here and put back by the destructor, so it returns on every way out
    // of a search, including the exceptions thrown for unknown file types or overlong names.
    TSearchProgress(TProgressBarControl* Bar, TTextControl* Label)
        : fBar(Bar), fLabel(Label), fSaved(Label ? Label->Text() : std::string()) {}
    ~TSearchProgress() {
        if (fLabel) fLabel->SetText(fSaved);
    }
    void Show(int64_t Position, const std::string& Name) {
        // Without a bar nothing is shown, the label included, and no messages are served from
        // here.
        if (!fBar) return;
        fBar->SetPosition(static_cast<int32_t>(std::clamp<int64_t>(Position, 0, INT32_MAX)));
        if (fLabel) fLabel->SetText(rtl::Format("%s : %s ", fSaved, Name));
        Pump();
    }

private:
    TProgressBarControl* fBar;
    TTextControl* fLabel;
    std::string fSaved;
};

// Polls a download until Done says it has ended; false when it stalled for 30 s or the bar's
// Tag cancelled it (Cancelled tells which).
template <class TPoll>
bool PollDownload(TProgressBarControl* Bar, bool& Cancelled, TPoll Poll) {
    Cancelled = false;
    // Starting at -1 makes a first progress of 0 count as a change, so the stall time runs from
    // the first answer of the device rather than from the call.
    int64_t last = -1;
    int64_t since = IPDownloadNowMs();
    for (;;) {
        int64_t progress = 0;
        // Poll comes before the look at the bar's Tag, so a download that ends in the same round
        // as a cancel counts as ended. True means only that polling is over: Poll also returns
        // false when the library fails, and the caller has to tell success from failure by its own
        // variables.
        if (!Poll(progress)) return true;
        if (Bar && Bar->Tag() != 0) {
            Cancelled = true;
            return false;
        }
        const int64_t now = IPDownloadNowMs();
        // Any change of the progress value restarts the stall time, not just a rise.
        if (progress != last) {
            last = progress;
            since = now;
        } else if (now - since >= kIPDownloadStallMs) {
            return false;
        }
        IPDownloadWait(kIPDownloadPollMs);
    }
}

// The third family's entry of a record (channel, size in KiB, name, begin and end).
void PutBhSysTime(uint8_t* Entry, size_t Ofs, rtl::TDateTime Time) {
    const SDK_SYSTEM_TIME t = DateTimeToBhSysTime(Time);
    // Eight 32-bit values, 32 bytes in all, with the weekday between day and hour and the
    // daylight-saving field last. The search time below has neither, so the two layouts cannot be
    // exchanged.
    const int32_t v[] = {t.year, t.month, t.day, t.wday, t.hour, t.minute, t.second, t.isdst};
    for (size_t k = 0; k < 8; ++k) PutLE32(Entry, Ofs + k * 4, static_cast<uint32_t>(v[k]));
}

void PutBhSearchTime(uint8_t* Query, size_t Ofs, rtl::TDateTime Time) {
    const H264_DVR_TIME t = DateTimeToBhTime(Time);
    const int32_t v[] = {t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond};
    for (size_t k = 0; k < 6; ++k) PutLE32(Query, Ofs + k * 4, static_cast<uint32_t>(v[k]));
}

std::vector<uint8_t> BhQuery(int32_t Channel, int32_t Type, rtl::TDateTime Begin, rtl::TDateTime End) {
    // The block starts zeroed, and whatever the four writes below do not cover goes to the device
    // as zero.
    std::vector<uint8_t> q(BH_FINDINFO_SIZE, 0);
    PutLE32(q.data(), BH_FINDINFO_OFS_CHANNEL, static_cast<uint32_t>(Channel));
    PutLE32(q.data(), BH_FINDINFO_OFS_TYPE, static_cast<uint32_t>(Type));
    PutBhSearchTime(q.data(), BH_FINDINFO_OFS_BEGIN, Begin);
    PutBhSearchTime(q.data(), BH_FINDINFO_OFS_END, End);
    return q;
}

// An entry's time; false for one the device left unfilled or impossible.
bool BhEntryTime(const SDK_SYSTEM_TIME& T, rtl::TDateTime& Out) {
    rtl::TDateTime d = 0, t = 0;
    // The fields are cut to 16 bits for the encoders, which then refuse impossible values. An
    // unfilled entry has month 0 and day 0 and is refused here; that is how the searches find the
    // end of a list.
    if (!rtl::TryEncodeDate(T.year & 0xFFFF, T.month & 0xFFFF, T.day & 0xFFFF, d) ||
        !rtl::TryEncodeTime(T.hour & 0xFFFF, T.minute & 0xFFFF, T.second & 0xFFFF, 0, t))
        return false;
    Out = d + t;
    return true;
}

uint32_t KiBToBytes(uint32_t KiB) {
    // Multiplied in 64 bits and held at the 32-bit maximum: 4,194,303 KiB gives 4,294,966,272
    // bytes, while 4,194,304 KiB would be 2^32 and wrap to 0, so it gives 4,294,967,295 instead.
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(KiB) * 1024, UINT32_MAX));
}

}  // namespace

void SetIPDownloadPacing(const TIPDownloadPacing& Pacing) { gPacing = Pacing; }

void IPDownloadWait(int32_t Ms) {
    if (gPacing.Wait) return gPacing.Wait(Ms);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    // The wait is cut into sleeps of at most 10 ms with the messages served between them, which
    // keeps the window alive and lets a cancel reach the bar's Tag. The body runs at least once,
    // so a wait of 0 still serves messages.
    do {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int32_t>(Ms, 10)));
    } while (std::chrono::steady_clock::now() < until);
}

int64_t IPDownloadNowMs() {
    if (gPacing.NowMs) return gPacing.NowMs();
    // The steady clock does not jump when the system time is set, so a clock change can neither
    // trigger nor postpone a stall.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// --- trim ----------------------------------------------------------------------------------------------

namespace {

constexpr int64_t kTrimMinSize = 1024;
constexpr size_t kTrimBlock = 1 << 20;
constexpr uint8_t kSpsNal = video::kNalHeaderSps;

// The next 00 00 01 67 of Data[From, Size) whose 0x67 lies at From + 3 or later: the offset
// of its first byte, or Size. Sixteen bytes are tested at a time for a 0x67 after a 0x01.
using TBytes16 = uint8_t __attribute__((vector_size(16)));
size_t NextSpsCode(const uint8_t* Data, size_t From, size_t Size) {
    const auto is = [&](size_t k) {
        return Data[k] == kSpsNal && Data[k - 1] == 1 && Data[k - 2] == 0 && Data[k - 3] == 0;
    };
    TBytes16 nal, one;
    std::memset(&nal, kSpsNal, sizeof nal);
    std::memset(&one, 1, sizeof one);
    // The index points at the last byte of a code, the 0x67. Starting three further on keeps the
    // look back at k - 3 inside the range.
    size_t i = From + 3;
    for (; i + 16 <= Size; i += 16) {
        TBytes16 a, b;
        std::memcpy(&a, Data + i, 16);
        // The same bytes loaded one position earlier: a lane is set in both comparisons when its
        // byte is 0x67 and the byte before it is 0x01.
        std::memcpy(&b, Data + i - 1, 16);
        const TBytes16 hit = (a == nal) & (b == one);
        uint64_t half[2];
        std::memcpy(half, &hit, 16);
        // Most blocks hold no such pair and are left here without a look at single bytes. A hit is
        // only a candidate, as the two zero bytes in front are not part of the block test; the
        // loop below checks them and finds the first real code.
        if ((half[0] | half[1]) == 0) continue;
        for (size_t k = i; k < i + 16; ++k)
            if (is(k)) return k - 3;
    }
    // The last bytes, fewer than sixteen, are tested singly, since a block load would read past
    // Size.
    for (; i < Size; ++i)
        if (is(i)) return i - 3;
    return Size;
}

class TFd {
public:
    explicit TFd(int Fd) : fFd(Fd) {}
    ~TFd() {
        if (fFd >= 0) ::close(fFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fFd; }
    bool Close() {
        // The descriptor is forgotten before it is closed, so the destructor cannot close it a
        // second time. The result matters for the written file, because a write error may be
        // reported only by close.
        const int fd = fFd;
        fFd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fFd;
};

// Copies Length bytes from offset From of In to the end of Out.
bool CopyRange(int In, int Out, int64_t From, int64_t Length, std::vector<uint8_t>& Buffer) {
    off_t at = static_cast<off_t>(From);
    while (Length > 0) {
        // The call moves the read offset itself and writes at Out's own file position, as the
        // plain write below does. Either way can therefore carry on where the other stopped.
        const ssize_t n = ::copy_file_range(In, &at, Out, nullptr, static_cast<size_t>(Length), 0);
        if (n > 0) {
            Length -= n;
            continue;
        }
        // The input ended before Length bytes were copied; a short copy counts as a failure.
        if (n == 0) return false;
        // Another file system: plain reads and writes.
        const ssize_t r = ::pread(In, Buffer.data(), std::min<size_t>(Buffer.size(), static_cast<size_t>(Length)), at);
        if (r <= 0) return false;
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = ::write(Out, Buffer.data() + done, static_cast<size_t>(r - done));
            if (w <= 0) return false;
            done += w;
        }
        at += r;
        Length -= r;
    }
    return true;
}

}  // namespace

// Cuts a download down to From..To without decoding it. Times are turned into byte offsets as if
// the data were spread evenly over Begin..End, and the cut is moved outward to start codes so that
// it begins at a parameter set. Returns 1 when the file was cut, 0 when it was left whole and -1
// on a failure.
int32_t TrimDownloadedFile(const std::string& FileName, rtl::TDateTime From, rtl::TDateTime To, rtl::TDateTime Begin,
                           rtl::TDateTime End) {
    if (From <= Begin && To >= End) return 0;
    TFd in(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) return -1;
    const int64_t size = st.st_size;
    const int64_t span = SecondsFrom(Begin, End);
    // A file this small is not worth a cut, and a span of 0 would divide by zero in target.
    if (size <= kTrimMinSize || span <= 0) return 0;
    const auto target = [&](rtl::TDateTime T) {
        // For a file of 1,000,000 bytes over 100 s, a From 25 s after Begin gives offset 250,000
        // and a To at 60 s gives 600,000.
        return rtl::Round(static_cast<double>(size) * static_cast<double>(SecondsFrom(Begin, T)) /
                          static_cast<double>(span));
    };
    const int64_t startTarget = From > Begin ? target(From) : 0;
    const bool toEnd = To >= End;
    const int64_t endTarget = toEnd ? size : target(To);
    // One pass over the file up to the cut end; a start code may straddle two blocks.
    int64_t first = -1, cutStart = -1, cutEnd = -1;
    // Three bytes of room in front of each block take the tail of the block before. A start code
    // has four bytes, so one split between two reads leaves at most three in the first, and three
    // carried bytes can never hold a whole code that would be found twice.
    std::vector<uint8_t> buf(kTrimBlock + 3);
    size_t carry = 0;
    int64_t base = 0;  // file offset of buf[carry]
    while (cutEnd < 0) {
        const ssize_t n = ::read(in.Get(), buf.data() + carry, kTrimBlock);
        if (n < 0) return -1;
        if (n == 0) break;
        const size_t have = carry + static_cast<size_t>(n);
        for (size_t from = 0;;) {
            const size_t h = NextSpsCode(buf.data(), from, have);
            if (h >= have) break;
            // The buffer begins carry bytes before base, hence the subtraction. With base
            // 1,048,576, carry 3 and a hit at 1, the code starts at file offset 1,048,574.
            const int64_t at = base - static_cast<int64_t>(carry) + static_cast<int64_t>(h);
            if (first < 0) first = at;
            // The cut start is the last code before the target, overwritten by each later one that
            // still lies before it. With codes at 0, 90,000, 240,000 and 260,000 and a target of
            // 250,000 it ends as 240,000, so the wanted moment is never cut off.
            if (startTarget == 0) cutStart = first;
            else if (at < startTarget) cutStart = at;
            // The cut end is the first code beyond the target, which keeps the whole group that
            // holds the end time. When To reaches the record's end there is no such code to look
            // for and the pass runs to the end of the file.
            if (!toEnd && at > endTarget) {
                cutEnd = at;
                break;
            }
            from = h + 1;
        }
        base += n;
        carry = std::min<size_t>(3, have);
        std::memmove(buf.data(), buf.data() + have - carry, carry);
    }
    // Without any start code there is no place to cut, and the file stays whole.
    if (first < 0) return 0;
    // No code lay before the start target: the cut begins at the first one.
    if (cutStart < 0) cutStart = first;
    if (cutEnd < 0) cutEnd = size;
    if (cutStart == first && cutEnd == size) return 0;
    // The last two characters of the name are replaced, so x.h264 is written as x.h2~~. The work
    // file lies in the same folder, hence on the same file system, which the rename needs.
    const std::string work = FileName.substr(0, FileName.size() >= 2 ? FileName.size() - 2 : 0) + "~~";
    TFd out(::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.Get() < 0) return -1;
    // Whatever precedes the first start code is copied in front of the cut part, so the file keeps
    // its beginning even when the cut starts much later.
    const bool copied = CopyRange(in.Get(), out.Get(), 0, first, buf) &&
                        CopyRange(in.Get(), out.Get(), cutStart, cutEnd - cutStart, buf);
    // The cut file replaces the download in one step; a failure keeps the download.
    if (!out.Close() || !copied || ::rename(work.c_str(), FileName.c_str()) != 0) {
        ::unlink(work.c_str());
        return -1;
    }
    return 1;
}

// --- the channel model's operations shared by the families ------------------------------------------

void TVACIP_Abstract::GetPlayerFolder(const std::string&, std::string& Folder) {
    // The folder passed in by the caller is ignored; the family's own folder takes its place.
    TVAC_Abstract::GetPlayerFolder(fFamily.PlayerFolder, Folder);
}

// Asked once, at the start of an operation. A device lost later shows itself through failing
// library calls. Any bit set in fLostMask makes the device not ready, even while it is still
// logged in.
bool TVACIP_Abstract::DeviceReady() const { return fDevice && fDevice->IsLoggedIn() && fDevice->fLostMask.load() == 0; }

int32_t TVACIP_Abstract::WaitTime() const { return fDevice ? fDevice->fConnectTimeout : 5000; }

// --- first family ------------------------------------------------------------------------------------

int32_t TVACIP_Dahua::CountRecords(rtl::TDateTime From, rtl::TDateTime To) {
    if (!DeviceReady()) return 0;
    // A To of 0 asks about the whole day of From. The answer is then 1 or 0, because the loop
    // below stops at the first file found.
    const rtl::TDateTime b = To == 0 ? DayStart(From) : From, e = To == 0 ? DayEnd(From) : To;
    const NET_TIME from = DateTimeToDhTime(b), to = DateTimeToDhTime(e);
    const int32_t h = CLIENT_FindFile(Login(), fChannelNo, 0, nullptr, &from, &to, 0, WaitTime());
    if (h == 0) return 0;
    TDH_NET_RECORDFILE_INFO_LIST entry(1);
    int32_t n = 0;
    while (CLIENT_FindNextFile(h, entry.Buffer()) == 1) {
        ++n;
        if (To == 0) break;
    }
    CheckSDKResult(CLIENT_FindClose(h));
    return n;
}

bool TVACIP_Dahua::SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption) {
    if (!TVACIP_Abstract::SearchRecords(View, Bar, Caption) || !DeviceReady()) return false;
    TSearchProgress progress(Bar, Caption);
    const rtl::TDateTime viewFrom = View->PeriodFrom(), viewTo = View->PeriodTo();
    // The list holds the 20,480 bytes the library is told of.
    TDH_NET_RECORDFILE_INFO_LIST list(kDhQueryBytes / TDH_NET_RECORDFILE_INFO_LIST::EntrySize + 1);
    rtl::TDateTime begin = viewFrom;
    while (begin <= viewTo) {
        const NET_TIME from = DateTimeToDhTime(begin), to = DateTimeToDhTime(viewTo);
        int32_t count = 0;
        if (!CheckSDKResult(CLIENT_QueryRecordFile(Login(), fChannelNo, DH_RECORD_ALL, &from, &to, nullptr,
                                                   list.Buffer(), kDhQueryBytes, &count, WaitTime(), 0)))
            break;
        const size_t n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), kDhQueryEntries);
        TRecordEntry added;
        // lastEnd stays 0 for an empty list, which is harmless here because a list that is not
        // full leaves the loop before the next begin is worked out from it.
        rtl::TDateTime lastEnd = 0;
        for (size_t i = 0; i < n; ++i) {
            uint16_t kind = 0;
            switch (list.FileType(i)) {
                case DH_RECORD_CONTINUOUS:
                    kind = RECMODE_CONTINUOUS;
                    break;
                case DH_RECORD_ALARM:
                    kind = RECMODE_ALARM;
                    break;
                case DH_RECORD_MOTION:
                case DH_RECORD_MOTION_EX:
                    kind = RECMODE_MOTION;
                    break;
                case DH_RECORD_MANUAL:
                    kind = RECMODE_MANUAL;
                    break;
                default:
                    // An unknown type ends the whole search with an exception; the entries added
                    // so far stay in the view.
                    throw rtl::Exception(rtl::Format("Unknow RecordFileType DH=%d", int(list.FileType(i))));
            }
            const rtl::TDateTime b = DhTimeToDateTime(list.BeginTime(i)), e = DhTimeToDateTime(list.EndTime(i));
            View->AddRecordInfo(fIndex, kind, b, e, std::string(), KiBToBytes(list.SizeKb(i)), added);
            lastEnd = e;
        }
        if (n > 0) progress.Show(SecondsFrom(viewFrom, lastEnd), std::string(added.Name.View()));
        if (n != kDhQueryEntries) break;
        // A full list: the next query begins a second after the last entry; one that would not
        // move on ends the search.
        const rtl::TDateTime next = rtl::IncSecond(lastEnd, 1);
        if (next <= begin) break;
        begin = next;
    }
    return true;
}

int32_t TVACIP_Dahua::ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To,
                                   std::string& FileName, TProgressBarControl* Bar, int32_t Flags) {
    const int32_t inherited = TVACIP_Abstract::ExportRecord(Record, From, To, FileName, Bar, Flags);
    // These flags want no download. The file name goes back as the base class left it, without the
    // extension that is added further down.
    if (Flags & (EXPORT_NAME_ONLY | EXPORT_NOTHING)) return inherited;
    if (inherited != 0 || !DeviceReady()) return -1;
    int32_t type = DH_RECORD_CONTINUOUS;
    switch (Record.Kind) {
        case RECMODE_CONTINUOUS:
            type = DH_RECORD_CONTINUOUS;
            break;
        case RECMODE_ALARM:
            type = DH_RECORD_ALARM;
            break;
        case RECMODE_MOTION:
            type = DH_RECORD_MOTION;
            break;
        case RECMODE_MANUAL:
            type = DH_RECORD_MANUAL;
            break;
        default:
            throw rtl::Exception(rtl::Format("Unsupported PLTdvr RecordFileType DH=%d", int(Record.Kind)));
    }
    FileName = rtl::Format("%s.mp4", FileName);
    uint8_t setting[DH_DOWNLOADCFG_SIZE] = {};
    PutLE32(setting, 0, DH_DOWNLOADCFG_SIZE);
    // The setting is written for both speeds, so a normal export also undoes the fast setting of
    // an export before it.
    PutLE32(setting, 4, (Flags & EXPORT_HIGH_SPEED) ? 0xFFFFFFFFu : 0u);
    if (!CheckSDKResult(
            CLIENT_SetDevConfig(Login(), DH_DEV_DOWNLOADCFG, fChannelNo, setting, DH_DOWNLOADCFG_SIZE, kDhSettingWait)))
        return -1;
    const NET_TIME from = DateTimeToDhTime(Record.Begin), to = DateTimeToDhTime(Record.End);
    const int32_t h = CLIENT_DownloadByTime(Login(), fChannelNo, type, &from, &to, FileName.c_str(), nullptr, 0);
    if (h == 0) {
        CheckSDKHandle(0);
        return -1;
    }
    int32_t total = 0, done = 0;
    // Holds whether the latest position call succeeded. Both counters start at 0, so without it a
    // first call that fails would leave them equal and pass for a finished download.
    bool polled = false, cancelled = false;
    const bool ended = PollDownload(Bar, cancelled, [&](int64_t& Progress) {
        if (!CLIENT_GetDownloadPos(h, &total, &done)) {
            polled = false;
            return false;
        }
        polled = true;
        if (done == total) return false;
        if (Bar) {
            if (Bar->Max() == 0) Bar->SetMax(total);
            Bar->SetPosition(done);
        }
        Progress = done;
        return true;
    });
    // Stopped on every outcome, and before the file of a failed download is removed.
    CLIENT_StopDownload(h);
    // A failed position call is a failed download, also before anything was counted.
    if (!ended || cancelled || !polled || done != total) {
        std::error_code ec;
        std::filesystem::remove(FileName, ec);
        return -1;
    }
    return 0;
}

// --- second family ------------------------------------------------------------------------------------

namespace {

// Asks for the next file; a busy device is asked again (its messages served) for at most
// 30 s.
int32_t HkNextFile(int32_t Handle, uint8_t* Data) {
    const int64_t since = IPDownloadNowMs();
    for (;;) {
        const int32_t r = NET_DVR_FindNextFile(Handle, Data);
        // Callers go on only with NET_DVR_FILE_SUCCESS, so an answer that is still busy after the
        // time limit ends their loop just as the end of the list does.
        if (r != NET_DVR_ISFINDING) return r;
        Pump();
        if (IPDownloadNowMs() - since >= kIPSearchBusyMs) return r;
        IPDownloadWait(1);
    }
}

}  // namespace

int32_t TVACIP_HikVision::CountRecords(rtl::TDateTime From, rtl::TDateTime To) {
    if (!DeviceReady()) return 0;
    const rtl::TDateTime b = To == 0 ? DayStart(From) : From, e = To == 0 ? DayEnd(From) : To;
    const NET_DVR_TIME from = DateTimeToHkTime(b), to = DateTimeToHkTime(e);
    const int32_t h = NET_DVR_FindFile(Login(), DeviceChannel(), HK_FIND_ALL, &from, &to);
    // Here -1 is the failure and 0 is a valid handle, unlike the first family, where 0 is the
    // failure.
    if (h == -1) return 0;
    uint8_t data[HK_FINDDATA_SIZE] = {};
    int32_t n = 0;
    while (HkNextFile(h, data) == NET_DVR_FILE_SUCCESS) {
        ++n;
        if (To == 0) break;
    }
    CheckSDKResult(NET_DVR_FindClose(h));
    return n;
}

bool TVACIP_HikVision::SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption) {
    if (!TVACIP_Abstract::SearchRecords(View, Bar, Caption) || !DeviceReady()) return false;
    TSearchProgress progress(Bar, Caption);
    const rtl::TDateTime viewFrom = View->PeriodFrom(), viewTo = View->PeriodTo();
    // Each of the six types is given a sixth of the bar. For a view of 86,400 s that is 14,400: a
    // file of type 2 that ends at noon shows 43,200 / 6 + 2 * 14,400 = 36,000.
    const int64_t sixth = SecondsFrom(viewFrom, viewTo) / 6;
    const NET_DVR_TIME from = DateTimeToHkTime(viewFrom), to = DateTimeToHkTime(viewTo);
    bool found = false;
    // The whole names belong to the latest search. A long-named record kept from an earlier search
    // is exported by its cut name unless this search finds the file again.
    fLongNames.clear();
    for (int32_t type = HK_FILE_CONTINUOUS; type < HK_FILE_TYPES; ++type) {
        // The kinds of the types HK_FILE_CONTINUOUS to HK_FILE_MANUAL.
        static constexpr uint16_t kKinds[HK_FILE_TYPES] = {RECMODE_CONTINUOUS, RECMODE_MOTION,   RECMODE_ALARM,
                                                           kKindAlarmMotion,   kKindAlarmMotion, RECMODE_MANUAL};
        const int32_t h = NET_DVR_FindFile(Login(), DeviceChannel(), type, &from, &to);
        found = h != -1;
        if (!found) continue;
        uint8_t data[HK_FINDDATA_SIZE] = {};
        while (HkNextFile(h, data) == NET_DVR_FILE_SUCCESS) {
            // The whole name: the download asks for the file by it.
            std::string name = netlib::GetText(data, HK_FINDDATA_OFS_NAME, kHkNameChars);
            NET_DVR_TIME tb{}, te{};
            // The six time fields are filled through a pointer to the first, so they must stay
            // adjacent 32-bit values in the block's order, year to second.
            int32_t* pb = &tb.dwYear;
            int32_t* pe = &te.dwYear;
            for (size_t k = 0; k < 6; ++k) {
                pb[k] = static_cast<int32_t>(GetLE32(data, HK_FINDDATA_OFS_BEGIN + k * 4));
                pe[k] = static_cast<int32_t>(GetLE32(data, HK_FINDDATA_OFS_END + k * 4));
            }
            const rtl::TDateTime b = HkTimeToDateTime(tb), e = HkTimeToDateTime(te);
            TRecordEntry added;
            View->AddRecordInfo(fIndex, kKinds[type], b, e, name, GetLE32(data, HK_FINDDATA_OFS_SIZE), added);
            // Only names that do not fit an entry are remembered. The cut form is made by the
            // entry's own name type, so it compares equal to what DeviceFileName later reads from
            // the record.
            if (name.size() > TRecordEntryName::kCapacity)
                fLongNames.push_back(TLongName{TRecordEntryName(name).Text(), b, e, name});
            progress.Show(SecondsFrom(viewFrom, e) / 6 + sixth * type, name);
        }
        CheckSDKResult(NET_DVR_FindClose(h));
    }
    return found;
}

std::string TVACIP_HikVision::DeviceFileName(const TRecordEntry& Record) const {
    // An entry of a long name holds its first characters; a time selection may have cut its
    // period down to a slice.
    for (const TLongName& n : fLongNames)
        if (Record.Name.View() == n.Cut && Record.Begin >= n.Begin && Record.End <= n.End) return n.Name;
    // No match means that the name fitted into the entry and is complete.
    return std::string(Record.Name.View());
}

int32_t TVACIP_HikVision::ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To,
                                       std::string& FileName, TProgressBarControl* Bar, int32_t Flags) {
    const int32_t inherited = TVACIP_Abstract::ExportRecord(Record, From, To, FileName, Bar, Flags);
    if (Flags & (EXPORT_NAME_ONLY | EXPORT_NOTHING)) return inherited;
    if (inherited != 0 || !DeviceReady()) return -1;
    FileName = rtl::Format("%s.mp4", FileName);
    const std::string name = DeviceFileName(Record);
    const int32_t h = NET_DVR_GetFileByName(Login(), name.c_str(), FileName.c_str());
    if (h == -1) {
        CheckSDKResult(0);
        return -1;
    }
    uint32_t out = 0;
    int32_t pos = 0;
    bool ended = false, cancelled = false;
    // Opening the file by name yields only a handle; the transfer begins with this start command.
    // If it fails, the handle is still closed below.
    if (CheckSDKResult(NET_DVR_PlayBackControl(h, NET_DVR_PLAYSTART, 0, &out))) {
        ended = PollDownload(Bar, cancelled, [&](int64_t& Progress) {
            pos = NET_DVR_GetDownloadPos(h);
            // 0 to 99 is a running download. Everything else ends the polling, but only exactly
            // 100 passes the test after it, so a negative value or one above 100 counts as a
            // failure and the file is removed.
            if (pos < 0 || pos >= 100) return false;
            if (Bar) {
                if (Bar->Max() == 0) Bar->SetMax(100);
                // Scaled to a maximum the caller may have set before: with Max 250, position 40
                // shows as 100.
                Bar->SetPosition(Bar->Max() * pos / 100);
            }
            Progress = pos;
            return true;
        });
    } else {
        pos = -1;
    }
    NET_DVR_StopGetFile(h);
    if (!ended || cancelled || pos != 100) {
        std::error_code ec;
        std::filesystem::remove(FileName, ec);
        return -1;
    }
    return 0;
}

// --- third family ---------------------------------------------------------------------------------------

void TVACIP_Brimholt::BhDownloadPosCallback(int32_t, uint32_t, uint32_t, intptr_t) {}

int32_t TVACIP_Brimholt::CountRecords(rtl::TDateTime From, rtl::TDateTime To) {
    if (fSource == SOURCE_LOCAL) return TVACIP_Abstract::CountRecords(From, To);
    if (fSource != SOURCE_DEVICE || !DeviceReady()) return 0;
    // A day later than tomorrow is answered without asking the device. One day is left open, so
    // tomorrow's date is still asked.
    if (DayStart(From) > DayStart(GetNow()) + 1) return 0;
    const bool day = To == 0;
    const rtl::TDateTime end = day ? DayEnd(From) : To;
    rtl::TDateTime begin = day ? DayStart(From) : From;
    const size_t capacity = day ? kBhDayCountCapacity : kBhCountCapacity;
    TBHNet_H264_DVR_FILE_DATA_LIST_v3_054 list(capacity);
    int64_t n = 0;
    for (;;) {
        std::vector<uint8_t> query = BhQuery(fChannelNo, BH_FILE_ALL, begin, end);
        int32_t count = 0;
        if (!H264_DVR_FindFile(fDevice->fLoginHandle, query.data(), list.Buffer(), static_cast<int32_t>(capacity),
                               &count, WaitTime()))
            break;
        if (count <= 0) break;
        n += count;
        if (day) break;
        rtl::TDateTime last = 0;
        if (!BhEntryTime(list.EndTime(std::min<size_t>(static_cast<size_t>(count), capacity) - 1), last)) break;
        const rtl::TDateTime next = rtl::IncSecond(last, 1);
        // Stops when the last entry does not move the begin forward, which would repeat the same
        // query for ever, or when the period is used up.
        if (next <= begin || next > end) break;
        begin = next;
    }
    // A day answers whether it has records.
    return day ? (n > 0 ? 1 : 0) : static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

bool TVACIP_Brimholt::SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption) {
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::SearchRecords(View, Bar, Caption);
    if (!TVACIP_Abstract::SearchRecords(View, Bar, Caption) || !DeviceReady()) return false;
    TSearchProgress progress(Bar, Caption);
    const rtl::TDateTime viewFrom = View->PeriodFrom(), viewTo = View->PeriodTo();
    // The bar is divided by five while the types run from 1 to 4, so the first type starts at one
    // fifth and the last can reach the full length of the view.
    const int64_t fifth = SecondsFrom(viewFrom, viewTo) / 5;
    TBHNet_H264_DVR_FILE_DATA_LIST_v3_054 list(kBhSearchCapacity);
    // The kinds of the types BH_FILE_ALARM to BH_FILE_MANUAL.
    static constexpr uint16_t kKinds[] = {0, RECMODE_ALARM, RECMODE_MOTION, RECMODE_CONTINUOUS, RECMODE_MANUAL};
    bool haveLast = false;
    rtl::TDateTime lastBegin = 0;
    int32_t lastChannel = -1;
    for (int32_t type = BH_FILE_ALARM; type <= BH_FILE_MANUAL; ++type) {
        rtl::TDateTime qBegin = viewFrom, qEnd = viewTo;
        for (;;) {
            list.SetLength(kBhSearchCapacity);
            std::vector<uint8_t> query = BhQuery(fChannelNo, type, qBegin, qEnd);
            int32_t count = 0;
            if (!H264_DVR_FindFile(fDevice->fLoginHandle, query.data(), list.Buffer(),
                                   static_cast<int32_t>(kBhSearchCapacity), &count, WaitTime()))
                break;
            size_t n = static_cast<size_t>(std::max(count, 0));
            bool forced = false;
            if (n > kBhSearchCapacity) {
                // The device reports more entries than the list holds, so the period is halved
                // from its begin and asked again. A day of 86,400 s can shrink in thirteen steps
                // to 10 s; half of that is below the minimum of 8 s, and the entries that fit are
                // then taken as they are.
                const int64_t half = SecondsFrom(qBegin, qEnd) / 2;
                if (half >= kBhMinSplitSeconds) {
                    qEnd = rtl::IncSecond(qBegin, half);
                    continue;
                }
                // The span cannot shrink any more: the entries that came are taken.
                n = kBhSearchCapacity;
                forced = true;
            }
            // Unfilled entries end the list.
            size_t valid = 0;
            rtl::TDateTime tb = 0, te = 0;
            while (valid < n && BhEntryTime(list.BeginTime(valid), tb) && BhEntryTime(list.EndTime(valid), te)) ++valid;
            n = valid;
            // A file still being recorded comes again with only its size grown.
            if (n == 1 && haveLast && BhEntryTime(list.BeginTime(0), tb) && tb == lastBegin &&
                list.Channel(0) == lastChannel)
                n = 0;
            if (n == 0) {
                // Nothing came of a query the device overfills: the begin cannot move on.
                if (forced) break;
                // An empty answer for a shortened period says nothing about the rest of the view.
                // If 0..3600 s was cut to 0..1800 s and that is empty, the search goes on with
                // 1800..3600 s. Only an empty answer that reaches to the view's end finishes the
                // type.
                if (qEnd != viewTo) {
                    qBegin = qEnd;
                    qEnd = viewTo;
                    continue;
                }
                break;
            }
            rtl::TDateTime lastEnd = 0;
            TRecordEntry added;
            for (size_t i = 0; i < n; ++i) {
                const std::string name = list.FileName(i);
                if (name.size() > kBhMaxNameChars)
                    throw rtl::Exception(rtl::Format("PLWdvr filename is longer for string size ->\r\n%s", name));
                // Both times were accepted while the valid entries were counted, so the results
                // are not tested again.
                BhEntryTime(list.BeginTime(i), tb);
                BhEntryTime(list.EndTime(i), te);
                // The device gives whole seconds. An end of 10:00:59 is stored as 10:00:59.960,
                // which nearly closes the gap to a record starting at 10:01:00 without overlapping
                // it. lastEnd keeps the time without the addition, so the next query still starts
                // at 10:01:00.
                View->AddRecordInfo(fIndex, kKinds[type], tb, AtMs(Ms(te) + kBhEndExtraMs), name,
                                    KiBToBytes(list.SizeKb(i)), added);
                haveLast = true;
                lastBegin = tb;
                lastChannel = list.Channel(i);
                lastEnd = te;
            }
            progress.Show(SecondsFrom(viewFrom, lastEnd) / 5 + fifth * type, std::string(added.Name.View()));
            const rtl::TDateTime next = rtl::IncSecond(lastEnd, 1);
            // A query that does not move the begin on ends the type.
            if (next <= qBegin || next > viewTo) break;
            qBegin = next;
            // The end goes back to the view's end after each success, so a period halved for one
            // crowded stretch does not keep the later queries short.
            qEnd = viewTo;
        }
    }
    return true;
}

int32_t TVACIP_Brimholt::ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To,
                                      std::string& FileName, TProgressBarControl* Bar, int32_t Flags) {
    const int32_t inherited = TVACIP_Abstract::ExportRecord(Record, From, To, FileName, Bar, Flags);
    if (fSource != SOURCE_DEVICE || (Flags & (EXPORT_NAME_ONLY | EXPORT_NOTHING))) return inherited;
    if (!DeviceReady()) return -1;
    // The request has the form of a one-entry list, filled from the record as the search once
    // received it.
    TBHNet_H264_DVR_FILE_DATA_LIST_v3_054 entry(1);
    uint8_t* e = entry.Buffer();
    PutLE32(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsChannel, static_cast<uint32_t>(fChannelNo));
    // Back to KiB, the reverse of KiBToBytes: 5,120,000 bytes give 5000.
    PutLE32(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsSize, Record.Size / 1024);
    const std::string name(Record.Name.View());
    netlib::PutText(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsFileName, kBhEntryNameChars,
                    name.substr(0, kBhEntryNameChars));
    PutBhSysTime(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsBegin, Record.Begin);
    PutBhSysTime(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsEnd, Record.End);
    FileName = rtl::Format("%s.h264", FileName);
    int32_t answer = -1;
    bool cancelled = false;
    // An attempt covers opening, polling and the size check. Any failure leads to the next one;
    // success or a cancel ends the loop.
    for (int attempt = 0; attempt < kBhAttempts && answer != 0 && !cancelled; ++attempt) {
        int32_t h = 0;
        for (int t = 1; t <= kBhTries && h < 1; ++t) {
            // Each try waits one poll interval longer than the one before, 15 intervals in all
            // before the attempt is given up. The callback handed over does nothing, as the
            // position is polled below.
            IPDownloadWait(kIPDownloadPollMs * t);
            h = H264_DVR_GetFileByName(fDevice->fLoginHandle, e, FileName.c_str(), &BhDownloadPosCallback, 0);
        }
        if (h < 1) {
            CheckSDKHandle(0);
            Pump();
            continue;
        }
        if (Bar) {
            Bar->SetMax(100);
            Bar->SetMin(0);
            Bar->SetPosition(0);
        }
        IPDownloadWait(kIPDownloadPollMs);
        // Poll until 100, a failure or a cancel; a value that stays put looks at the file.
        int32_t value = 0, last = -1;
        bool changed = false;
        int same = 0, limit = kBhFirstStallPolls;
        int64_t mark = 0;
        FileSize(FileName, mark);
        for (;;) {
            value = H264_DVR_GetDownloadPos(h);
            if (Bar && Bar->Tag() != 0) {
                cancelled = true;
                // A cancel overrides whatever the device answered, even 100, so the attempt counts
                // as failed and its file is removed.
                value = -1;
            }
            if (value >= 0 && value <= 100 && Bar) Bar->SetPosition(value);
            if (value < 0 || value >= 100) break;
            if (value != last) {
                // The first reading only replaces the initial -1 and is no movement. A download
                // that stands at its first value therefore keeps the longer limit, since a device
                // may need time before it sends.
                if (last >= 0) changed = true;
                last = value;
                same = 0;
                limit = changed ? kBhStallPolls : kBhFirstStallPolls;
                FileSize(FileName, mark);
            } else if (++same >= limit) {
                int64_t size = 0;
                FileSize(FileName, size);
                // A position that stands still is forgiven while the file grows beyond the size
                // last noted. Otherwise the attempt ends here with a value below 100, which skips
                // the size check and leads to a new attempt.
                if (size <= mark) break;
                mark = size;
                same = 0;
                limit = kBhGrownPolls;
            }
            IPDownloadWait(kIPDownloadPollMs);
        }
        bool stopped = false;
        if (value >= 100) {
            // After 100 the file may still be being written, so its size is compared up to four
            // times, 250 ms apart. The stop call is repeated only until it succeeds once.
            for (int k = 0; k < kBhStopTries && answer != 0; ++k) {
                IPDownloadWait(kBhStopPauseMs);
                if (!stopped) stopped = H264_DVR_StopGetFile(h) != 0;
                int64_t size = 0;
                // The size must lie within 2048 bytes of the record's: for 5,120,000 bytes a file
                // of 5,121,500 is accepted and one of 5,123,000 is not. This has to come before
                // the trim, which changes the size.
                if (FileSize(FileName, size) && size > 0 &&
                    std::llabs(size - static_cast<int64_t>(Record.Size)) <= kBhSizeTolerance)
                    answer = 0;
            }
        }
        // Covers the attempts that never reached 100 and those whose stop calls all failed, so the
        // handle is not left open for the next attempt.
        if (!stopped) H264_DVR_StopGetFile(h);
        if (answer != 0) {
            std::error_code ec;
            // Removed before the next attempt, which would otherwise take the old file's size as
            // its starting mark and not notice the new one growing.
            std::filesystem::remove(FileName, ec);
        }
    }
    // The trim's result does not change the answer: if it fails, the whole download stays in place
    // and the export still counts as done.
    if (answer == 0) TrimDownloadedFile(FileName, From, To, Record.Begin, Record.End);
    return answer;
}
