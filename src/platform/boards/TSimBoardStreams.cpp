// The streams the simulated channels produce and how each family delivers them.
#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/TSimBoardInternal.h"
#include "platform/boards/TSimFamilyTraits.h"

namespace boards {

// ---- streams --------------------------------------------------------------------------

void TSimBoardCore::NextPacket(TFamily& fam, TChannel& ch, TPacketRef& out) {
    // fLock held.
    if (ch.Pending.empty()) {
        // Pending is refilled only when empty, with all packets of one picture in delivery order:
        // header (first time only), main picture, second picture, audio, motion. Each call then
        // hands out one packet from the front.
        const TSimPacketTypes& t = SimFamilyTraits(fam.Id).Types;
        const uint64_t p = ch.Picture;
        // The packet points into the loop's bytes without copying them; Keep holds the loop alive
        // for as long as the packet exists.
        auto ref = [](uint32_t type, const std::shared_ptr<const TSimStreamLoop>& keep, const std::vector<uint8_t>& d) {
            TPacketRef r;
            r.Type = type;
            r.Data = d.data();
            r.Size = static_cast<uint32_t>(d.size());
            r.Keep = keep;
            return r;
        };
        if (!ch.HeaderSent) {
            ch.Pending.push_back(ref(t.Header, ch.MainLoop, ch.MainLoop->Header));
            if (ch.SecondLoop && t.SecondHeader)
                ch.Pending.push_back(ref(t.SecondHeader, ch.SecondLoop, ch.SecondLoop->Header));
            ch.HeaderSent = true;
        }
        // The key flag comes from the running picture number, not from the loop entry. The two
        // agree because a loop holds a multiple of kSimKeyInterval pictures: with 50 pictures,
        // number 75 maps to entry 25, and both are keys.
        const bool key = p % kSimKeyInterval == 0;
        const auto& mp = ch.MainLoop->Pictures[p % ch.MainLoop->Pictures.size()];
        ch.Pending.push_back(ref(key ? t.MainKey : t.MainPicture, ch.MainLoop, mp.Data));
        if (ch.SecondLoop) {
            const auto& sp = ch.SecondLoop->Pictures[p % ch.SecondLoop->Pictures.size()];
            ch.Pending.push_back(ref(key ? t.SecondKey : t.SecondPicture, ch.SecondLoop, sp.Data));
        }
        ch.Pending.push_back(ref(t.Audio, ch.MainLoop, ch.MainLoop->Audio[p % ch.MainLoop->Audio.size()]));
        if (ch.Motion && p % kMotionInterval == 0) {
            TPacketRef m;
            m.Type = t.Motion;
            // An override is sent byte for byte in place of a packet built from the cells.
            if (!ch.MotionOverride.empty()) {
                m.Own = ch.MotionOverride;
            } else {
                const int cols = SimFamilyTraits(fam.Id).MotionColumns, rows = SimFamilyTraits(fam.Id).MotionRows;
                m.Own.assign(MotionPacketSize(fam.Id), 0);
                // Cells beyond the end of MotionCells read as 0, so a short or empty grid is
                // allowed.
                auto cell = [&](int r, int c) -> uint16_t {
                    size_t i = static_cast<size_t>(r * cols + c);
                    return i < ch.MotionCells.size() ? ch.MotionCells[i] : 0;
                };
                if (fam.Id == sfHighEasy) {
                    // 16 bytes of header, then one 16-bit value per cell, row by row.
                    const int usedRows = ch.Standard == kSimNTSC ? 30 : rows;
                    // With 44 columns, row 1 column 2 is cell 46 and goes to offset 16 + 92 = 108,
                    // low byte first. In NTSC the rows from 30 on keep the zeros from assign, so
                    // the packet size does not change.
                    for (int r = 0; r < usedRows; ++r)
                        for (int c = 0; c < cols; ++c) {
                            const size_t o = 16 + static_cast<size_t>(r * cols + c) * 2;
                            const uint16_t v = cell(r, c);
                            m.Own[o] = static_cast<uint8_t>(v & 0xFF);
                            m.Own[o + 1] = static_cast<uint8_t>(v >> 8);
                        }
                } else {
                    // One 32-bit word per row; column c is bit (columns - c) mod 32.
                    for (int r = 0; r < rows; ++r) {
                        // With 22 columns, column 0 sets bit 22 and column 21 sets bit 1. The word
                        // is stored low byte first, and 18 rows fill the 72 bytes.
                        uint32_t w = 0;
                        for (int c = 0; c < cols; ++c)
                            if (cell(r, c)) w |= 1u << ((cols - c) & 31);
                        for (int k = 0; k < 4; ++k)
                            m.Own[static_cast<size_t>(r * 4 + k)] = static_cast<uint8_t>(w >> (8 * k));
                    }
                }
            }
            m.Data = m.Own.data();
            m.Size = static_cast<uint32_t>(m.Own.size());
            ch.Pending.push_back(std::move(m));
        }
        ++ch.Picture;
    }
    out = std::move(ch.Pending.front());
    ch.Pending.pop_front();
    // Data must point into the buffer that out now owns, so it is set again after the move.
    // Packets with an empty Own keep pointing into their loop.
    if (!out.Own.empty()) out.Data = out.Own.data();
    ++ch.Packets;
}

void TSimBoardCore::DeliverPacket(TFamily& fam, TChannel& ch, TPacketRef&& p) {
    // fam.Deliver held, fLock not held.
    const int number = ch.Number;
    // Both branches copy the callback and its context under fLock and call after releasing it, so
    // a callback may enter core methods that take fLock.
    if (SimFamilyTraits(fam.Id).Pulls) {
        DSP_STREAM_READ_CALLBACK cb;
        void* ctx;
        {
            std::lock_guard<std::mutex> l(fLock);
            // Checked again because fLock was free since the packet was taken, and the channel may
            // have been closed or stopped meanwhile.
            if (!ch.Open || !ch.Capturing) return;
            // A full queue loses its oldest packet, so a slow reader continues with the newest
            // data.
            if (ch.Queue.size() >= kQueueLimit) {
                ch.Queue.pop_front();
                ++ch.Dropped;
            }
            ch.Queue.push_back(std::move(p));
            cb = fam.ReadCb;
            ctx = fam.Context;
        }
        // Without a read callback the packet still stays in the queue.
        if (!cb) return;
        try {
            cb(number, ctx);
        } catch (...) {
            ++fCallbackExceptions;
        }
    } else {
        DSP_STREAM_DIRECT_READ_CALLBACK cb;
        void* ctx;
        {
            std::lock_guard<std::mutex> l(fLock);
            if (!ch.Open || !ch.Capturing) return;
            cb = fam.DirectCb;
            ctx = fam.Context;
            // There is no queue on this path, so a packet without a callback is lost and counted
            // as dropped.
            if (!cb) ++ch.Dropped;
        }
        if (!cb) return;
        try {
            // The callback must copy what it wants to keep: a packet that owns its bytes frees
            // them soon after this call.
            cb(number, const_cast<uint8_t*>(p.Data), p.Size, p.Type, ctx);
        } catch (...) {
            ++fCallbackExceptions;
        }
    }
}

void TSimBoardCore::PaintPreview(TFamily& fam, TChannel& ch) {
    // fam.Deliver held, fLock not held.
    std::shared_ptr<ISimPreviewSink> sink;
    DSP_HWND wnd;
    DSP_RECT rect;
    uint64_t no;
    DSP_DRAW_CALLBACK draw;
    void* user;
    {
        std::lock_guard<std::mutex> l(fLock);
        if (!ch.Open || !ch.Preview) return;
        // The shared pointer copy keeps this sink alive through the paint, even if fPreview is
        // replaced meanwhile.
        sink = fPreview;
        wnd = ch.Window;
        rect = ch.Rect;
        no = ch.PaintNo++;
        ++ch.Paints;
        draw = SimFamilyTraits(fam.Id).DrawsOnPreview ? ch.Draw : nullptr;
        user = ch.DrawUser;
    }
    try {
        void* dc = sink->BeginPaint(wnd, rect, fam.Id, ch.Number, no);
        if (draw && dc) {
            // The inner try keeps an exception from the draw callback away from the outer one, so
            // EndPaint still runs and the sink can release the picture.
            try {
                draw(ch.Number, dc, user);
            } catch (...) {
                ++fCallbackExceptions;
            }
        }
        sink->EndPaint(dc);
    } catch (...) {
        ++fCallbackExceptions;
    }
}

// Paints one preview picture per channel, then delivers packets until the channel's current
// picture is used up. Deliver is taken before fLock, and other code must keep that order. It is
// recursive, so a callback on this thread may itself call a stepping method.
void TSimBoardCore::Tick(TSimFamily f) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    size_t count;
    {
        std::lock_guard<std::mutex> l(fLock);
        if (!fam.Initialised) return;
        count = fam.Channels.size();
    }
    for (size_t i = 0; i < count; ++i) {
        TChannel& ch = *fam.Channels[i];
        PaintPreview(fam, ch);
        for (;;) {
            TPacketRef p;
            {
                std::lock_guard<std::mutex> l(fLock);
                if (!ch.Open || !ch.Capturing || !ch.MainLoop) break;
                NextPacket(fam, ch, p);
            }
            DeliverPacket(fam, ch, std::move(p));
            std::lock_guard<std::mutex> l(fLock);
            // An empty Pending marks the end of a picture. If StepPackets left one half delivered,
            // this tick only finishes it and does not start the next.
            if (ch.Pending.empty()) break;
        }
    }
}

void TSimBoardCore::StepPictures(TSimFamily f, int n) {
    for (int i = 0; i < n; ++i) Tick(f);
}

// Counts packets, not pictures, and paints no preview. On a fresh HighEasy channel with a second
// stream and motion on, n = 5 gives header, main key, second key, audio and motion.
void TSimBoardCore::StepPackets(TSimFamily f, int channel, int n) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    for (int i = 0; i < n; ++i) {
        TPacketRef p;
        TChannel* ch;
        {
            std::lock_guard<std::mutex> l(fLock);
            // Tested again for each packet, since the callback of the previous one may have closed
            // or stopped the channel.
            if (!fam.Initialised || channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return;
            ch = fam.Channels[static_cast<size_t>(channel)].get();
            if (!ch->Open || !ch->Capturing || !ch->MainLoop) return;
            NextPacket(fam, *ch, p);
        }
        DeliverPacket(fam, *ch, std::move(p));
    }
}

}  // namespace boards
