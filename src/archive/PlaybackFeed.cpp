// The playback feed: the archive engine's 16 playback slots, started and stopped on the
// main thread, fed on the engine thread. Each slot reads one record's frames from its data
// file (opened as the engine's reader, or the recording slot's object of that file while
// the channel records into it) and hands them to the channel, which passes them to its
// player. The engine lock guards the slots and the reader on both threads.
#include <algorithm>

#include "archive/ArchiveFormat.h"
#include "archive/RecordName.h"
#include "archive/TFileStreamSwitch.h"

using namespace archive;

namespace {

constexpr int kMaxQueued = 250;     // pictures the player may hold (the channel's ring of time stamps is longer)
constexpr int kFewQueued = 9;       // below this the feed tops the player up at once
constexpr int kFeedWaitMs = 10;
constexpr int kIdleWaitMs = 250;
constexpr int kNoSlotWaitMs = 1000;

// Saves the reader's state for a scope and puts it back, then lets the reader go, on every
// exit: the reader may be a recording slot's object in the middle of its own work.
class TReaderScope {
public:
    TReaderScope(TFileStreamSwitch& Engine, TDataFileStream* File) : fEngine(Engine), fFile(File) {
        fFile->SaveState();
    }
    ~TReaderScope() {
        try {
            fFile->RestoreState();
        } catch (...) {
            // The state was saved above; nothing else can be restored.
        }
        fEngine.CloseDataFile();
    }
    TReaderScope(const TReaderScope&) = delete;
    TReaderScope& operator=(const TReaderScope&) = delete;

private:
    TFileStreamSwitch& fEngine;
    TDataFileStream* fFile;
};

}  // namespace

bool TFileStreamSwitch::StartPlayback(int32_t ChannelIndex, const TRecordEntry& Entry, rtl::TDateTime Time) {
    TRecordChannelList* list = fChannels.load();
    TRecordChannel* channel = list ? list->ChannelAt(ChannelIndex) : nullptr;
    if (!channel || !(Entry.Begin <= Time && Time <= Entry.End) || !HasStatus(SW_RUNNING) || !IsRunningThread() ||
        IsPaused())
        return false;
    TEngineLock lock(*this);
    TPlaybackSlot* slot = nullptr;
    for (TPlaybackSlot& s : fPlaySlots)
        if (s.Channel == channel) slot = &s;
    for (size_t i = 0; !slot && i < fPlaySlots.size(); ++i)
        if (!fPlaySlots[i].Channel) slot = &fPlaySlots[i];
    if (!slot) return false;
    TPlaybackSlot& s = *slot;
    s = TPlaybackSlot{};
    s.Entry = Entry;
    s.Channel = channel;
    bool ok = ParseRecordName(Entry.Name.Text(), s.Disk, s.GroupPos, s.Index, s.FileNumber) &&
              OpenDataFile(s.Disk, s.FileNumber) != kReaderFailed;
    if (ok) {
        TDataFileStream* f = fReader;
        TReaderScope scope(*this, f);
        ok = f->Head().ChannelID == channel->SettingsNumber() && f->ReadIndexEntry(s.Index) &&
             f->IndexEntry().GroupPos == s.GroupPos;
        if (ok) {
            f->SetGroupPos(s.GroupPos);
            ok = f->ReadGroupHead();
        }
        // The sequence holding Time, or, when Time falls between two sequences (a sequence
        // ends with its last picture, the next begins with the picture after it), the later
        // one: a time the record covers always plays from the next picture recorded.
        bool found = false;
        int64_t pos = s.GroupPos, remaining = -1;
        while (ok && f->NextSequence(pos, remaining)) {
            if (Time <= f->SequenceHead().DTEnd) {
                found = true;
                break;
            }
        }
        ok = ok && found;
        if (ok) {
            s.SeqPos = pos;
            s.SeqRemain = remaining;
            s.FramePos = pos;
            s.FrameRemain = -1;
        }
    }
    if (ok)
        fWake.SetEvent();  // the feed starts now, not after the engine's idle sleep
    else
        s = TPlaybackSlot{};
    return ok;
}

bool TFileStreamSwitch::StopPlayback(int32_t ChannelIndex) {
    TRecordChannelList* list = fChannels.load();
    TRecordChannel* channel = list ? list->ChannelAt(ChannelIndex) : nullptr;
    if (!channel) return false;
    // Cleared in every engine state: a slot must never outlive the channel it feeds.
    TEngineLock lock(*this);
    bool found = false;
    for (TPlaybackSlot& s : fPlaySlots)
        if (s.Channel == channel) {
            s = TPlaybackSlot{};
            found = true;
        }
    return found;
}

void TFileStreamSwitch::ClearPlaybackOfRing(const TFrameBuffer* Ring) {
    TEngineLock lock(*this);
    for (TPlaybackSlot& s : fPlaySlots)
        if (s.Channel && Ring && s.Channel->Ring() == Ring) s = TPlaybackSlot{};
}

bool TFileStreamSwitch::IsPlayedFile(char Disk, uint32_t Number) const {
    for (const TPlaybackSlot& s : fPlaySlots)
        if (s.Channel && s.Disk == Disk && s.FileNumber == Number) return true;
    return false;
}

int TFileStreamSwitch::PlaybackSlotCount() {
    TEngineLock lock(*this);
    int n = 0;
    for (const TPlaybackSlot& s : fPlaySlots)
        if (s.Channel) ++n;
    return n;
}

bool TFileStreamSwitch::FeedSlot(TPlaybackSlot& s, int& Wait) {
    TRecordChannel* ch = s.Channel;
    const int64_t bufferSize = ch->PlayBufferSize();
    int64_t room = std::min<int64_t>(static_cast<int64_t>(kWorkBufferSize), -int64_t(ch->PlayBackInput(nullptr, 0, 0, 0)));
    int64_t chunk = bufferSize / 20;
    if (const int32_t largest = ch->LargestFrame(); largest > 0) chunk = std::min<int64_t>(chunk, largest);
    auto queued = [ch] { return ch->FedFrames() - ch->ShownFrames(); };
    // The player has enough: come back when it has shown some.
    if (room < chunk || (queued() > kFewQueued && bufferSize - room >= chunk)) {
        Wait = std::min(Wait, kIdleWaitMs);
        return false;
    }
    if (OpenDataFile(s.Disk, s.FileNumber) == kReaderFailed) return true;
    TDataFileStream* f = fReader;
    TReaderScope scope(*this, f);
    if (f->Head().ChannelID != ch->SettingsNumber()) return true;
    Wait = std::min(Wait, kFeedWaitMs);
    if (!f->PlaceSequence(s.SeqPos)) return true;
    if (s.FrameRemain >= 0) {
        if (!f->PlaceFrame(s.FramePos)) return true;
        s.FrameSize = f->FrameHead().Size;
    }
    uint8_t* buffer = fWorkBuffer.get();
    if (!buffer) return true;
    for (;;) {
        if (s.FrameRemain == 0) {
            int64_t pos = s.SeqPos, remaining = s.SeqRemain;
            if (!f->NextSequence(pos, remaining)) return true;
            s.SeqPos = pos;
            s.SeqRemain = remaining;
            s.FramePos = pos;
            s.FrameRemain = -1;
        }
        // The sequence's frames from the cursor on, read in one block of at most what the
        // player can take, then handed over one by one.
        int64_t first, remaining;
        if (s.FrameRemain < 0) {
            first = s.SeqPos + SEQUENCE_HEAD_SIZE;
            remaining = f->SequenceHead().SeqSize;
        } else {
            first = s.FramePos + FRAME_HEAD_SIZE + s.FrameSize;
            remaining = s.FrameRemain;
        }
        if (room <= chunk || queued() >= kMaxQueued) return false;
        const int64_t length = std::min(remaining, std::min<int64_t>(room + FRAME_HEAD_SIZE, kWorkBufferSize));
        if (length < FRAME_HEAD_SIZE || first + length > f->FileSize() || !f->ReadAt(first, buffer, size_t(length))) {
            s.FrameRemain = 0;  // no further frame in this sequence: the next one
            continue;
        }
        for (int64_t off = 0; s.FrameRemain != 0;) {
            if (room <= chunk || queued() >= kMaxQueued) return false;
            const int64_t left = remaining - off;
            if (left < FRAME_HEAD_SIZE) {
                s.FrameRemain = 0;
                break;
            }
            if (off + FRAME_HEAD_SIZE > length) return false;  // the block ended: the next turn reads on
            TDataFrameHead head;
            UnpackFrameHead(std::span<const uint8_t>(buffer + off, static_cast<size_t>(length - off)), head);
            if (head.Type == FK_NONE || head.Size <= 0 || head.Size > left - FRAME_HEAD_SIZE) {
                // A damaged frame ends the sequence's walk.
                s.FrameRemain = 0;
                break;
            }
            const int64_t end = off + FRAME_HEAD_SIZE + head.Size;
            if (head.Size >= room) {
                // Larger than the player's free room: wait for room (the cursor stays),
                // unless the player is empty and the frame can never fit; then it is passed
                // over and the walk reads on after it.
                if (bufferSize - room > 0) return false;
                s.FramePos = first + off;
                s.FrameSize = head.Size;
                s.FrameRemain = remaining - end;
                break;
            }
            if (end > length) return false;  // the block ended: the next turn reads on
            s.FramePos = first + off;
            s.FrameSize = head.Size;
            s.FrameRemain = remaining - end;
            const uint8_t* payload = buffer + off + FRAME_HEAD_SIZE;
            off = end;
            if (s.FrameRemain == 0 && s.SeqRemain == 0) {
                // The record's last frame: it stands for the rest of the record and goes to
                // the player up to three times, so the player shows it to the end.
                rtl::TDateTime t = head.Time;
                const rtl::TDateTime recordEnd = ch->PlayEnd();
                if (recordEnd > t) t = recordEnd;
                room = ch->PlayBackInput(payload, head.Type, t, head.Size);
                for (int k = 0; k < 2 && head.Size < room && queued() < kMaxQueued; ++k)
                    room = ch->PlayBackInput(payload, head.Type, t, head.Size);
                return true;
            }
            room = ch->PlayBackInput(payload, head.Type, head.Time, head.Size);
            if (room <= 0) return false;
        }
    }
}

int TFileStreamSwitch::FeedPlayback() {
    const int64_t started = ThreadCpuMicros();
    int result = kNoSlotWaitMs;
    for (size_t i = 0; i < fPlaySlots.size(); ++i) {
        TEngineLock lock(*this);
        TPlaybackSlot& s = fPlaySlots[i];
        if (!s.Channel || !s.Disk) continue;
        const uint8_t state = s.Channel->PlayState();
        if (state != 2 && state != 4) continue;
        int wait = kNoSlotWaitMs;
        bool over = true;
        try {
            over = FeedSlot(s, wait);
        } catch (...) {
            // A file that cannot be read ends the record rather than the engine's loop.
            over = true;
        }
        result = std::min(result, wait);
        if (over) {
            // The end of data goes to the channel while the lock still keeps the slot's
            // channel from being taken away.
            s.Channel->PlayBackInput(nullptr, 0, 0, -1);
            s = TPlaybackSlot{};
        }
    }
    fFeedMicros.fetch_add(ThreadCpuMicros() - started);
    return result;
}
