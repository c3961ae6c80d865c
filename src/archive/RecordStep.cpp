// The recording pass: for every ring of the In list, keep the channel's data file open,
// decide from the record schedule and the event sources whether and under which record
// mode the channel records, reach back before an event's start, and copy whole groups of
// pictures from the ring into the file.
#include <algorithm>
#include <chrono>
#include <thread>

#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/TVAC_Abstract.h"
#include "core/TTrace.h"
#include "core/TerTypeConst.h"

using namespace archive;

namespace {

constexpr int32_t kRecordingBit = static_cast<int32_t>(CHST_RECORDING);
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
        if (fPaused.load() == TPauseState::Asked) fDiskProgress.store(count > 0 ? (Released + 1) * 100 / count : 100);
        TFrameBuffer* ring = fIn.GetBuffer(i);
        TRecordChannel* ch = channels && ring ? channels->ChannelOfRing(ring) : nullptr;
        bool idle = false;
        {
            // A failure in one channel's work costs that channel this pass, nothing more: the
            // lock is let go and the other rings are recorded.
            TEngineLock lock(*this);
            if (ch && fPaused.load() == TPauseState::Running && !Terminated()) {
                try {
                    RecordRing(i, ring, ch, wait, idle);
                } catch (const std::exception& e) {
                    TraceLine(0, "TFileStreamSwitch.RecordStep:", e.what());
                } catch (...) {
                    TraceLine(0, "TFileStreamSwitch.RecordStep:", "unknown exception");
                }
            }
            if (fPaused.load() != TPauseState::Running || Terminated()) {
                TRecordSlot& slot = fRecSlots[static_cast<size_t>(i)];
                if (slot.File) ReleaseDataFile(slot.File);
                ++Released;
            }
        }
        if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    if (fPaused.load() != TPauseState::Running || Terminated()) {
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
    TFileError why = TFileError::None;
    std::unique_ptr<TDataFileStream> f = TDataFileStream::Open(Disk, FileNo, TDataFileMode::Record, fDebugDB, &why);
    if (!f) {
        NoteFileError(why, "data file not opened for recording:", ArchiveFileName(Disk, FileNo));
        return false;
    }
    bool ok = true;
    f->ClearLastError();
    if (Kind == kAllocContinue || Kind == kAllocNext) {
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
        NoteFileError(f->LastFileError() != TFileError::None ? f->LastFileError() : TFileError::DamagedHead,
                      "data file not opened for recording:", f->FileName());
        return false;
    }
    Slot.File = std::move(f);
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
        Channel->SetEventBit(static_cast<int32_t>(kRecordingBit | CHST_CLEAR));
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
    Channel->SetEventBit(continuous || holding ? kRecordingBit : static_cast<int32_t>(kRecordingBit | CHST_CLEAR));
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
    auto closeFull = [&] {
        TDataFileStream* f = Slot.File.get();
        f->EndGroup();
        f->SetFull(true);
        ReleaseDataFile(Slot.File);
        Retry = true;
    };
    // A group that found the last file full goes first, so the pictures keep their order.
    // It belongs to the channel it was copied for; a slot now at another channel drops it.
    if (!Slot.Held.Empty()) {
        if (Slot.Held.Channel != Slot.File->Head().ChannelID) {
            Slot.Held = {};
        } else {
            const TGroupWrite r = WriteGroup(Slot, Slot.Held, Mode, Wait);
            if (r != TGroupWrite::Full) Slot.Held = {};
            if (r == TGroupWrite::Full || r == TGroupWrite::Lost) {
                closeFull();
                return false;
            }
        }
    }
    while (CopyGroup(Ring, Info.EnableSound, fCopy)) {
        fCopy.Channel = Slot.File->Head().ChannelID;
        TGroupWrite r = TGroupWrite::Lost;
        try {
            r = WriteGroup(Slot, fCopy, Mode, Wait);
        } catch (...) {
            // The frames did not go out: the group waits in the slot for the next pass.
            if (!fCopy.Flushed) std::swap(Slot.Held, fCopy);
            throw;
        }
        if (r == TGroupWrite::Full) {
            // The file (or the disk) is full: the group goes whole into the next file.
            std::swap(Slot.Held, fCopy);
            closeFull();
            return false;
        }
        if (r == TGroupWrite::Lost) {
            closeFull();
            return false;
        }
    }
    return true;
}

bool TFileStreamSwitch::CopyGroup(TFrameBuffer* Ring, bool Sound, TGroupCopy& Group) {
    TKeyFrameMarker m;
    TFrameRecordHead h;
    const uint8_t* payload = nullptr;
    int32_t start = 0;
    if (!Ring->SeekToKeyFrame(&fIn, true, m, h, payload, start, 0)) return false;
    // The ring's read lock is held only to pin the group: its records stay in the ring,
    // unchanged, while they are copied without any lock, so the camera's WriteFrame never
    // waits for the copy (unless it has come round the whole ring to the group). Should the
    // copy throw, the group is let go and stays in the ring.
    const auto locked = std::chrono::steady_clock::now();
    const int32_t keyPos = Ring->PinGroup(&fIn, payload, m);
    const int64_t held =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - locked).count();
    struct TUnpin {
        TFrameBuffer* ring;
        const void* client;
        ~TUnpin() { ring->UnpinGroup(client); }
    };
    try {
        TUnpin unpin{Ring, &fIn};
        Group.Frames.clear();
        Group.Bytes.clear();
        Group.Flushed = false;
        Group.Time = h.Time;
        int64_t vFrames = m.VideoFrames, aFrames = Sound ? m.AudioFrames : 0;
        const int64_t bytes = int64_t(m.VideoBytes) + (Sound ? int64_t(m.AudioBytes) : 0);
        // The group fits only with its frame heads and the terminator after it.
        Group.Need = bytes + int64_t(FRAME_HEAD_SIZE) * (vFrames + aFrames) + GROUP_HEAD_SIZE;
        Group.Bytes.reserve(static_cast<size_t>(std::max<int64_t>(bytes, 0)));
        int32_t pos = keyPos;
        int64_t steps = Ring->Size() / TFrameRecordHead::kSize + 1;  // no chain is longer
        TFrameRecordHead fh;
        const uint8_t* fp = nullptr;
        while (vFrames > 0 || aFrames > 0) {
            if (--steps < 0 || !Ring->ReadPinned(pos, m.NextKeyPos, fh, fp)) break;
            const bool video = IsMainVideo(fh.Kind);
            if (video || (Sound && IsAudio(fh.Kind))) {
                TDataFrameHead dh;
                dh.Type = fh.Kind;
                dh.Size = fh.Size;
                dh.Time = fh.Time;
                std::copy(fh.Extra, fh.Extra + 4, dh.Carried);
                Group.Frames.push_back(dh);
                Group.Bytes.insert(Group.Bytes.end(), fp, fp + std::max<int32_t>(fh.Size, 0));
                --(video ? vFrames : aFrames);
            }
        }
    } catch (...) {
        Ring->RewindClient(&fIn, start);
        throw;
    }
    if (held > fMaxLockMicros.load(std::memory_order_relaxed)) fMaxLockMicros.store(held, std::memory_order_relaxed);
    fGroupLocks.fetch_add(1, std::memory_order_relaxed);
    if (held >= 1000) fLongGroupLocks.fetch_add(1, std::memory_order_relaxed);
    return true;
}

TFileStreamSwitch::TGroupWrite TFileStreamSwitch::WriteGroup(TRecordSlot& Slot, TGroupCopy& Group, uint16_t Mode,
                                                             int& Wait) {
    TDataFileStream* f = Slot.File.get();
    if (Group.Need >= f->FreeSize()) {
        if (f->Head().GroupCount == 0 && !f->HasOpenGroup()) {
            // Larger than an empty file: it can never be stored; it is passed over.
            TraceFmt(0, "TFileStreamSwitch: group of %d bytes passed over in %s", Group.Need, f->FileName());
            return TGroupWrite::PassedOver;
        }
        return TGroupWrite::Full;
    }
    f->ClearLastError();  // what fails from here on says why
    try {
        bool ok = true;
        if (!f->HasOpenGroup()) {
            ok = f->BeginGroup(Mode);
        } else {
            const TDataGroupHead& g = f->GroupHead();
            if (g.Size > GROUP_HEAD_SIZE && (g.DTBegin > Group.Time || MsOf(Group.Time) - MsOf(g.DTEnd) > 3000)) {
                f->EndGroup();
                ok = f->BeginGroup(Mode);
            } else if (g.RecMode != Mode) {
                f->EndGroup();
                ok = f->BeginGroup(Mode);
            }
        }
        ok = ok && f->BeginSequence(SEQUENCE_TYPE_GOP);
        Wait = std::min(Wait, 500);
        const uint8_t* p = Group.Bytes.data();
        for (const TDataFrameHead& dh : Group.Frames) {
            if (!ok) break;
            ok = f->QueueFrame(dh, p);
            p += std::max<int32_t>(dh.Size, 0);
        }
        // Frames first; the heads that commit them follow in EndSequence.
        ok = ok && f->FlushFrames();
        if (!ok) {
            // A failed write (disk full): the half-written sequence is dropped, every group
            // before stays committed, and the group waits for the next file.
            if (f->LastFileError() != TFileError::None)
                NoteFileError(f->LastFileError(), "recording write failed:", f->FileName());
            f->DropFrames();
            f->SequenceHead() = {};
            return TGroupWrite::Full;
        }
        Group.Flushed = true;
    } catch (...) {
        if (!Group.Flushed) {
            f->DropFrames();
            f->SequenceHead() = {};
        }
        throw;
    }
    if (f->EndSequence()) return TGroupWrite::Written;
    if (f->LastFileError() != TFileError::None)
        NoteFileError(f->LastFileError(), "recording write failed:", f->FileName());
    return TGroupWrite::Lost;
}
