// The recording pass: for every ring of the In list, keep the channel's data file open,
// decide from the record schedule and the event sources whether and under which record
// mode the channel records, reach back before an event's start, and copy whole groups of
// pictures from the ring into the file.
#include <algorithm>
#include <chrono>
#include <thread>

#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "core/TTrace.h"
#include "core/TerTypeConst.h"

using namespace archive;

namespace {

constexpr int32_t kRecordingBit = 0x200;
constexpr int kMaxFilesPerPass = 3;  // allocations of one ring in one pass

struct TEventBit {
    TRecordEvent Event;
    uint16_t Bit;
};
// The order the events are tested in, with the record mode each records under.
constexpr TEventBit kEvents[] = {
    {reAlarm, RECMODE_ALARM}, {reMotion, RECMODE_MOTION}, {reManual, RECMODE_MANUAL}, {reMotionSoft, RECMODE_MOTION}};

int64_t MsOf(rtl::TDateTime t) { return rtl::DateTimeToMs(t); }

}  // namespace

int TFileStreamSwitch::RecordStep(int& Released) {
    Released = 0;
    int wait = 1000;
    const int count = std::min(fIn.Count(), kRecordSlots);
    TRecordChannelList* channels = fChannels.load();
    for (int i = 0; i < count; ++i) {
        if (fPaused.load() == 1) fDiskProgress.store(count > 0 ? (Released + 1) * 100 / count : 100);
        TFrameBuffer* ring = fIn.GetBuffer(i);
        TRecordChannel* ch = channels && ring ? channels->ChannelOfRing(ring) : nullptr;
        bool idle = false;
        {
            // A failure in one channel's work costs that channel this pass, nothing more: the
            // lock is let go and the other rings are recorded.
            TEngineLock lock(*this);
            if (ch && fPaused.load() == 0 && !Terminated()) {
                try {
                    RecordRing(i, ring, ch, wait, idle);
                } catch (const std::exception& e) {
                    TraceLine(0, "TFileStreamSwitch.RecordStep:", e.what());
                } catch (...) {
                    TraceLine(0, "TFileStreamSwitch.RecordStep:", "unknown exception");
                }
            }
            if (fPaused.load() != 0 || Terminated()) {
                TRecordSlot& slot = fRecSlots[static_cast<size_t>(i)];
                if (slot.File) ReleaseDataFile(slot.File);
                ++Released;
            }
        }
        if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    if (fPaused.load() != 0 || Terminated()) {
        // Slots past the last ring (rings taken out without a pause) are closed as well.
        {
            TEngineLock lock(*this);
            for (int k = count; k < kRecordSlots; ++k)
                if (fRecSlots[static_cast<size_t>(k)].File) ReleaseDataFile(fRecSlots[static_cast<size_t>(k)].File);
        }
        if (Released >= count) {
            Released = count;
            ConfirmPause();
        }
    }
    return wait;
}

bool TFileStreamSwitch::OpenSlotFile(TRecordSlot& Slot, int Kind, char Disk, uint32_t FileNo) {
    if (fReader && fReader->Disk() == Disk && fReader->Number() == FileNo) CloseDataFile();
    auto* f = new TDataFileStream(Disk, FileNo, 1, fDebugDB);
    if (f->FileName().empty()) {
        delete f;
        return false;
    }
    bool ok = true;
    if (Kind == 0 || Kind == 1) {
        // The check of a file that recording continues in; the file stays marked as open
        // (its Lock Count) so that a crash while recording is repaired at the next open.
        const uint8_t locks = f->Head().LockCount;
        ok = f->RestoreUnsaved();
        f->Head().LockCount = locks;
        ok = f->WriteHead() && ok;
    }
    ok = ok && f->ReadHead();
    if (ok && f->Head().GroupCount > 0) f->SeekGroup(f->Head().GroupCount - 1);
    if (!ok) {
        delete f;
        return false;
    }
    Slot.File = f;
    Slot.HoldSeconds = 0;
    return true;
}

void TFileStreamSwitch::RecordRing(int Index, TFrameBuffer* Ring, TRecordChannel* Channel, int& Wait, bool& Idle) {
    TRecordSlot& slot = fRecSlots[static_cast<size_t>(Index)];
    TRecordScheduleInfo info;
    const bool scheduled = Channel->RecordSchedule(info);
    const int32_t number = Channel->SettingsNumber();
    // The slot follows the channel now at this place: another channel's file is let go.
    if (slot.File && slot.File->Head().ChannelID != number) ReleaseDataFile(slot.File);

    auto allocate = [&] {
        uint32_t fileNo = 0;
        char disk = 0;
        const int64_t need = 4 * int64_t(std::max<int32_t>(Ring->MaxFrameSize(), 0));
        const int kind = AllocateFile(number, need, fileNo, disk, 0);
        if (kind >= 0 && OpenSlotFile(slot, kind, disk, fileNo) && slot.File->Head().ChannelID != number)
            ReleaseDataFile(slot.File);
    };
    if (scheduled && !slot.File) allocate();
    if (!slot.File || !scheduled) {
        // Nothing is recorded: the channel must not show that it records (no file could be
        // had, or its schedule left force while it was recording).
        Channel->SetEventBit(static_cast<int32_t>(kRecordingBit | 0x80000000u));
        Idle = true;
        return;
    }

    // Decide.
    TRecordChannelList* channels = fChannels.load();
    const uint16_t slotMode = Channel->GetScheduleFlags();
    const rtl::TDateTime ft = Channel->FrameTime();
    if (TEventControl* manual = Channel->EventSource(reManual)) {
        if (channels && channels->ManualRecording() && (slotMode & RECMODE_MANUAL)) {
            if (!manual->IsActive()) {
                manual->SetEnabled(true);
                manual->BeginEvent(ft);
            }
        } else {
            manual->EndEvent(ft);
            manual->SetEnabled(false);
        }
    }
    bool holding = false;
    uint16_t mode = 0;
    for (const TEventBit& eb : kEvents) {
        TEventControl* e = Channel->EventSource(eb.Event);
        if (!e) continue;
        holding = e->InHoldTime(ft);
        // Each event is tested against the schedule slot's own value.
        if (!holding && (slotMode & eb.Bit)) {
            if (e->IsActive()) {
                TKeyFrameMarker m;
                TFrameRecordHead h;
                const uint8_t* p = nullptr;
                int32_t start = 0;
                const rtl::TDateTime from = rtl::MsToDateTime(MsOf(e->FirstTime()) - int64_t(info.TimeBefore) * 1000);
                if (Ring->SeekToKeyFrame(&fIn, true, m, h, p, start, from)) {
                    Ring->SetClientPosition(&fIn, start);
                    const int64_t secs = (MsOf(m.LatestTime) - MsOf(h.Time)) / 1000;
                    slot.HoldSeconds = static_cast<int>(std::clamp<int64_t>(secs, 0, 6));
                } else {
                    slot.HoldSeconds = 2;
                }
                holding = true;
            }
            if (e->IsFinished()) holding = e->CloseEvent(double(info.TimeAfter) + slot.HoldSeconds);
        }
        if (holding) {
            mode = eb.Bit;
            break;
        }
    }
    const bool continuous = !holding && (slotMode & RECMODE_CONTINUOUS) != 0;
    if (continuous) mode = RECMODE_CONTINUOUS;
    Channel->SetEventBit(continuous || holding ? kRecordingBit : static_cast<int32_t>(kRecordingBit | 0x80000000u));
    if (!continuous && !holding) {
        Wait = std::min(Wait, 250);
        return;
    }

    // Record; a file closed as full is followed at once by the next one.
    for (int files = 0; files < kMaxFilesPerPass; ++files) {
        bool retry = false;
        RecordGroups(slot, Ring, info, mode, Wait, retry);
        if (!retry) break;
        allocate();
        if (!slot.File) break;
    }
}

bool TFileStreamSwitch::RecordGroups(TRecordSlot& Slot, TFrameBuffer* Ring, const TRecordScheduleInfo& Info,
                                     uint16_t Mode, int& Wait, bool& Retry) {
    TDataFileStream* f = Slot.File;
    const bool sound = Info.EnableSound;
    TKeyFrameMarker m;
    TFrameRecordHead h;
    const uint8_t* payload = nullptr;
    int32_t start = 0;
    auto closeFull = [&] {
        f->EndGroup();
        f->SetFull(true);
        ReleaseDataFile(Slot.File);
        Retry = true;
    };
    while (Ring->SeekToKeyFrame(&fIn, true, m, h, payload, start, 0)) {
        // The ring's read lock is held until EndRead or SetClientPosition. Should anything
        // throw meanwhile, the lock is given back (the ring's writers would wait for good)
        // and the group of pictures stays in the ring.
        bool readHeld = true;
        auto endRead = [&] {
            readHeld = false;
            Ring->EndRead();
        };
        auto rewind = [&] {
            readHeld = false;
            Ring->SetClientPosition(&fIn, start);
        };
        try {
            const auto locked = std::chrono::steady_clock::now();
            int64_t vBytes = m.VideoBytes, vFrames = m.VideoFrames;
            int64_t aBytes = sound ? m.AudioBytes : 0, aFrames = sound ? m.AudioFrames : 0;
            // The group fits only with its frame heads and the terminator after it.
            const int64_t need =
                vBytes + aBytes + int64_t(FRAME_HEAD_SIZE) * (vFrames + aFrames) + GROUP_HEAD_SIZE;
            if (need >= f->FreeSize()) {
                if (f->Head().GroupCount == 0 && !f->HasOpenGroup()) {
                    // Larger than an empty file: it can never be stored; it is passed over.
                    endRead();
                    TraceFmt(0, "TFileStreamSwitch: group of %d bytes passed over in %s", need, f->FileName());
                    continue;
                }
                rewind();
                closeFull();
                return false;
            }
            bool ok = true;
            if (!f->HasOpenGroup()) {
                ok = f->BeginGroup(Mode);
            } else {
                const TDataGroupHead& g = f->GroupHead();
                if (g.Size > GROUP_HEAD_SIZE && (g.DTBegin > h.Time || MsOf(h.Time) - MsOf(g.DTEnd) > 3000)) {
                    f->EndGroup();
                    ok = f->BeginGroup(Mode);
                } else if (g.RecMode != Mode) {
                    f->EndGroup();
                    ok = f->BeginGroup(Mode);
                }
            }
            ok = ok && f->BeginSequence(1);
            Wait = std::min(Wait, 500);
            TFrameRecordHead fh = h;
            const uint8_t* fp = payload;
            while (ok) {
                TDataFrameHead dh;
                dh.Type = fh.Kind;
                dh.Size = fh.Size;
                dh.Time = fh.Time;
                std::copy(fh.Extra, fh.Extra + 4, dh.Carried);
                // The frames stay in the ring (under its read lock) until the whole sequence
                // goes out in one gathered write below.
                if (IsMainVideo(fh.Kind)) {
                    ok = f->QueueFrame(dh, fp);
                    --vFrames;
                    vBytes -= fh.Size;
                } else if (sound && IsAudio(fh.Kind)) {
                    ok = f->QueueFrame(dh, fp);
                    --aFrames;
                    aBytes -= fh.Size;
                }
                if (!ok || (vFrames <= 0 && aFrames <= 0)) break;
                if (!Ring->ReadNextFrame(&fIn, 0, fh, fp)) break;
            }
            // Frames first; the heads that commit them follow in EndSequence.
            ok = ok && f->FlushFrames();
            if (!ok) {
                // A failed write (disk full): the half-written sequence is dropped, the frames
                // stay in the ring for the next file, every group before stays committed.
                rewind();
                f->DropFrames();
                f->SequenceHead() = {};
                closeFull();
                return false;
            }
            endRead();
            const int64_t held =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - locked)
                    .count();
            if (held > fMaxLockMicros.load(std::memory_order_relaxed))
                fMaxLockMicros.store(held, std::memory_order_relaxed);
            if (!f->EndSequence()) {
                closeFull();
                return false;
            }
        } catch (...) {
            if (readHeld) {
                f->DropFrames();
                Ring->SetClientPosition(&fIn, start);
            }
            throw;
        }
    }
    return true;
}
