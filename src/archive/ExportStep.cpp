// The export of one local record: started, polled and stopped on the main thread, copied a
// piece at a time by the engine thread (the third duty of its loop), so that recording and
// playback go on. One export runs at a time; its data file is not recycled meanwhile. The
// engine lock guards the export state and the reader on both threads.
//
// Export file: a 32-bit zero, then the payloads of the record's frames from the sequence
// holding the start time on, in file order, without any head.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archive/ArchiveFormat.h"
#include "archive/RecordName.h"
#include "archive/TFileStreamSwitch.h"
#include "core/TTrace.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

namespace {

constexpr int kExportIdleMs = 1000;
constexpr int kExportStepMs = 100;
constexpr int64_t kStepBytes = 1048576;
constexpr int64_t kFrameRoom = 102400000;
// The highest progress of a running export: done is only said when the copy has ended.
constexpr int32_t kLastRunning = kExportDone - 1;

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Holds the reader's state for a scope (SaveState ... RestoreState), also on an exception.
class TReaderState {
public:
    explicit TReaderState(TDataFileStream* f) : fFile(f) { fFile->SaveState(); }
    ~TReaderState() {
        try {
            fFile->RestoreState();
        } catch (...) {
        }
    }
    TReaderState(const TReaderState&) = delete;
    TReaderState& operator=(const TReaderState&) = delete;

private:
    TDataFileStream* fFile;
};

}  // namespace

void TFileStreamSwitch::ClearExport() {
    fExport = TExportState{};
    SetExportFile(0, 0);
}

int32_t TFileStreamSwitch::StartExport(int32_t Channel, const TRecordEntry& Entry, const std::string& FileName,
                                       rtl::TDateTime StartTime, rtl::TDateTime EndTime) {
    if (FileName.empty() || !HasStatus(SW_RUNNING) || !IsRunningThread() || PauseState() != TPauseState::Running)
        return -1;
    TEngineLock lock(*this);
    if (!fExport.FileName.empty() && ExportRunning(fExport.Progress)) return -1;
    if (!fWorkBuffer) return -1;
    ClearExport();
    fExport.FileName = FileName;
    fExport.Progress = kExportNone;
    fExport.Entry = Entry;
    fExport.EndTime = EndTime == 0 ? Entry.End : std::min(EndTime, Entry.End);

    bool found = false;
    char disk = 0;
    int64_t groupPos = 0;
    int32_t index = -1;
    uint32_t number = 0;
    if (ParseRecordName(Entry.Name.Text(), disk, groupPos, index, number) &&
        OpenDataFile(disk, number) != kReaderFailed) {
        TDataFileStream* r = fReader;
        {
            TReaderState keep(r);
            const rtl::TDateTime start =
                StartTime >= Entry.Begin && StartTime < Entry.End ? StartTime : Entry.Begin;
            if (r->Head().ChannelID == Channel && r->ReadIndexEntry(index) && r->IndexEntry().GroupPos == groupPos) {
                r->SetGroupPos(groupPos);
                if (r->ReadGroupHead()) {
                    int64_t spos = groupPos, srem = -1;
                    while (r->NextSequence(spos, srem)) {
                        const TDataSequenceHead& s = r->SequenceHead();
                        if (s.DTBegin <= start && start <= s.DTEnd) {
                            fExport.SeqPos = spos;
                            found = true;
                            break;
                        }
                    }
                }
            }
        }
        CloseDataFile();
    }
    if (found) {
        // Created anew: an older file of that name is replaced.
        int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const uint8_t zero[4] = {0, 0, 0, 0};
        found = fd >= 0 && WriteAll(fd, zero, sizeof zero);
        if (fd >= 0 && ::close(fd) != 0) found = false;
    }
    if (!found) {
        ClearExport();
        return -1;
    }
    fExport.Channel = Channel;
    fExport.Disk = disk;
    fExport.FileNumber = number;
    fExport.Index = index;
    fExport.GroupPos = groupPos;
    fExport.Written = 4;
    fExport.Progress = 0;  // running, nothing copied yet
    SetExportFile(disk, number);
    TraceLine(0, "TFileStreamSwitch.StartExport", Entry.Name.Text() + " -> " + FileName);
    return 0;
}

int32_t TFileStreamSwitch::GetExportProgress() {
    TEngineLock lock(*this);
    return fExport.Progress;
}

int32_t TFileStreamSwitch::StopExport() {
    TEngineLock lock(*this);
    const int32_t p = fExport.Progress;
    ClearExport();
    return p;
}

int TFileStreamSwitch::ExportStep() {
    TEngineLock lock(*this);
    TExportState& x = fExport;
    if (x.FileName.empty() || !x.Disk || !x.FileNumber || !ExportRunning(x.Progress)) return kExportIdleMs;
    bool failed = false;
    int fd = ::open(x.FileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || OpenDataFile(x.Disk, x.FileNumber) == kReaderFailed) {
        failed = true;
    } else {
        TDataFileStream* r = fReader;
        TReaderState keep(r);
        // The group's size is read again: the record may be the one being recorded.
        r->SetGroupPos(x.GroupPos);
        if (r->Head().ChannelID != x.Channel || !r->ReadGroupHead()) {
            failed = true;
        } else {
            const int64_t groupEnd = x.GroupPos + GROUP_HEAD_SIZE + r->GroupHead().Size;
            int64_t stepBytes = 0;
            uint8_t* buf = fWorkBuffer.get();
            while (!failed && x.Progress < kExportDone && stepBytes <= kStepBytes) {
                // The next sequence of the group; none left ends the record.
                if (x.SeqPos + SEQUENCE_HEAD_SIZE > groupEnd) {
                    if (x.Copied) x.Progress = kExportDone;  // everything there was is copied
                    else failed = true;
                    break;
                }
                int64_t fpos = x.SeqPos, frem = -1, n;
                rtl::TDateTime last = 0;
                bool first = true;
                while ((n = r->ReadFrame(fpos, frem, kFrameRoom, buf)) > 0) {
                    if (first) {
                        const TDataSequenceHead& s = r->SequenceHead();
                        if (x.SeqPos + SEQUENCE_HEAD_SIZE + s.SeqSize > groupEnd) {
                            failed = true;
                            break;
                        }
                        first = false;
                    }
                    if (!WriteAll(fd, buf, static_cast<size_t>(n))) {
                        failed = true;
                        break;
                    }
                    x.Written += n;
                    stepBytes += n;
                    x.Copied = true;
                    last = r->FrameHead().Time;
                }
                // A frame that does not read (or does not fit) inside the sequence breaks it.
                if (!failed && (n == 0 || (n < 0 && frem >= FRAME_HEAD_SIZE) || first)) failed = true;
                if (failed) break;
                x.SeqPos += SEQUENCE_HEAD_SIZE + r->SequenceHead().SeqSize;
                const int64_t size = static_cast<int64_t>(x.Entry.Size);
                if ((size > 0 && x.Written >= size) || last >= x.EndTime) x.Progress = kExportDone;
                else if (size > 0)
                    x.Progress = static_cast<int32_t>(std::min<int64_t>(100 * x.Written / size, kLastRunning));
                else x.Progress = kLastRunning;
            }
        }
    }
    if (fd >= 0) ::close(fd);
    CloseDataFile();
    if (failed) {
        TraceLine(0, "TFileStreamSwitch.ExportStep", "failed: " + x.FileName);
        ClearExport();
        fExport.Progress = kExportFailed;
    }
    return kExportStepMs;
}
