/*
 * Drives a frame ring through writes, seeks, reads and rewinds and compares the raw bytes,
 * positions and counters with values worked out by hand or kept in a model. A write stores a
 * 24-byte head plus the payload at the head position. A key frame also gets a marker record, whose
 * counts grow until the next key of its stream closes the group. A reader registers by address,
 * seeks to a closed group, reads on under the seek's read lock and then ends the read, rewinds or
 * pins the group. Threads appear only where a test has to show who waits for whom.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "channels/TFrameBuffer.h"
#include "core/SysGlobal.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Collects the texts of the error dialog for one test.
struct DialogCapture {
    std::vector<std::string> texts;
    DialogCapture() {
        // The handler keeps a pointer to this object, so the object must neither be copied nor
        // moved while it is installed.
        SetHardwareErrorDialog([this](const std::string&, const std::string& text) { texts.push_back(text); });
    }
    // Clears the handler before the captured pointer dies. It clears it whoever set it, so
    // captures must not overlap in time.
    ~DialogCapture() { SetHardwareErrorDialog(nullptr); }
    // Looks for the message as part of a text, so a dialog that adds words around the message
    // still counts.
    bool Has(uint32_t code) const {
        for (const auto& t : texts)
            if (t.find(HardwareMessageText(code)) != std::string::npos) return true;
        return false;
    }
};

// Leaves Next alone: the position of the following record is the ring's business, and only the
// offset test sets it by hand.
TFrameRecordHead MakeHead(TFrameKind kind, int32_t size, double time) {
    TFrameRecordHead h;
    h.Kind = kind;
    h.Size = size;
    h.Time = time;
    return h;
}

// Copies the bytes instead of casting the pointer, because fields such as Size at offset 6 are not
// aligned for an int32_t.
int32_t I32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Stores a payload of one repeated byte, so a test can later tell from a single byte which write
// it came from. Both refusals of WriteFrame reach the caller: False is returned and an exception
// passes through.
bool Write(TFrameBuffer& ring, TFrameKind kind, int32_t size, double time, uint8_t fill = 0) {
    std::vector<uint8_t> data(size_t(size), fill);
    return ring.WriteFrame(data.data(), MakeHead(kind, size, time));
}

// Walks the chain from the tail; fails the test when it does not reach the head cleanly.
// Returns the record positions in chain order.
std::vector<int32_t> Chain(const TFrameBuffer& ring) {
    std::vector<int32_t> out;
    int32_t pos = ring.Tail();
    // A record takes more than its 24-byte head, so a block of 1000 bytes holds fewer than 42. A
    // walk with more steps than that is going in a circle.
    const int32_t limit = ring.Size() / 24 + 1;
    while (pos != ring.Head()) {
        const uint8_t* r = ring.Data() + pos;
        const TFrameRecordHead h = TFrameRecordHead::Load(r);
        // The sum is taken in 64 bits so that a garbage Size near the int32_t limit cannot wrap
        // round and pass as fitting. Next must leave room for a whole head and be a multiple of 4,
        // since records are padded to 4 bytes.
        if (h.Size <= 0 || int64_t(pos) + 24 + h.Size > ring.Size() || h.Kind == 0 || h.Next < 0 ||
            h.Next > ring.Size() - 24 || (h.Next & 3) != 0 || int32_t(out.size()) > limit) {
            ADD_FAILURE() << "broken record at " << pos << " kind " << h.Kind << " size " << h.Size;
            return out;
        }
        out.push_back(pos);
        pos = h.Next;
    }
    // The head is no record yet: its first four bytes, where a record keeps Next, hold -1 to mark
    // the end of the chain.
    EXPECT_EQ(-1, I32(ring.Data() + ring.Head())) << "write slot";
    return out;
}

// The ring tells clients apart by address alone; the tests leave every id at 0. A client must
// therefore stay where it is from SetClient with a mask until SetClient with 0.
struct Client {
    int id = 0;
};

}  // namespace

// Pins the byte layout. The head is packed without alignment: Next at 0, Kind in two bytes at 4
// with the low one first, Size at 6, Time at 10, and zeros from 18 to 23.
TEST(FrameRing, RecordHeadAndMarkerOffsets) {
    uint8_t b[24] = {};
    TFrameRecordHead h = MakeHead(0x1234, 0x01020304, 1.5);
    h.Next = 0x0A0B0C0D;
    h.Store(b);
    EXPECT_EQ(0x0A0B0C0D, I32(b + 0));
    EXPECT_EQ(0x34, b[4]);
    EXPECT_EQ(0x12, b[5]);
    EXPECT_EQ(0x01020304, I32(b + 6));
    double t;
    std::memcpy(&t, b + 10, 8);
    EXPECT_EQ(1.5, t);
    for (int i = 18; i < 24; ++i) EXPECT_EQ(0, b[i]);
    EXPECT_EQ(1.5, TFrameRecordHead::Load(b).Time);

    // Left uninitialised on purpose of the check: the fields read below, the zero at offset 28
    // included, can only come from Store.
    uint8_t m[32];
    TKeyFrameMarker k{10, 11, 12, 13, 2.25, 14, 0};
    k.Store(m);
    EXPECT_EQ(10, I32(m + 0));
    EXPECT_EQ(11, I32(m + 4));
    EXPECT_EQ(12, I32(m + 8));
    EXPECT_EQ(13, I32(m + 12));
    std::memcpy(&t, m + 16, 8);
    EXPECT_EQ(2.25, t);
    EXPECT_EQ(14, I32(m + 24));
    EXPECT_EQ(0, I32(m + 28));
}

TEST(FrameRing, LayoutOfAGopAndItsMarker) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(1000000, 100000));
    ASSERT_TRUE(Write(ring, FK_MAIN_KEY, 1000, 10.0));
    ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 500, 11.0));
    ASSERT_TRUE(Write(ring, 0x13, 500, 12.0));
    ASSERT_TRUE(Write(ring, FK_AUDIO, 200, 12.5));
    // Positions follow from 24 + size: the key ends at 1024, its marker of 24 + 32 bytes at 1080,
    // the two pictures at 1604 and 2128, and the audio at 2352, which becomes the head.
    EXPECT_EQ((std::vector<int32_t>{0, 1024, 1080, 1604, 2128}), Chain(ring));
    EXPECT_EQ(2352, ring.Head());
    const uint8_t* d = ring.Data();
    EXPECT_EQ(FK_KEY_MARKER, TFrameRecordHead::Load(d + 1024).Kind);
    EXPECT_EQ(32, TFrameRecordHead::Load(d + 1024).Size);
    EXPECT_EQ(10.0, TFrameRecordHead::Load(d + 1024).Time);
    TKeyFrameMarker open = TKeyFrameMarker::Load(d + 1024 + 24);
    // While the group is open there is no next key, which the marker shows as -1. Position 0 could
    // not serve for this, as a key can lie there.
    EXPECT_EQ(-1, open.NextKeyPos);

    // This key lands at 2352 and closes the first group, so the earlier marker is updated in
    // place. Its totals are 1000 + 500 + 500 = 2000 video bytes in 3 frames, the key counted in
    // and the audio kept apart.
    ASSERT_TRUE(Write(ring, FK_MAIN_KEY, 800, 13.0));
    TKeyFrameMarker m = TKeyFrameMarker::Load(d + 1024 + 24);
    EXPECT_EQ(2000, m.VideoBytes);
    EXPECT_EQ(3, m.VideoFrames);
    EXPECT_EQ(200, m.AudioBytes);
    EXPECT_EQ(1, m.AudioFrames);
    EXPECT_EQ(12.5, m.LatestTime);
    EXPECT_EQ(2352, m.NextKeyPos);
    EXPECT_EQ(0, m.Reserved);
    // The key's record takes 24 + 800 = 824 bytes, so the new marker's head is at 3176 and its
    // payload 24 bytes further. It already counts its own key: 1 frame, 800 bytes.
    TKeyFrameMarker m2 = TKeyFrameMarker::Load(d + 2352 + 824 + 24);
    EXPECT_EQ(FK_KEY_MARKER, TFrameRecordHead::Load(d + 2352 + 824).Kind);
    EXPECT_EQ(-1, m2.NextKeyPos);
    EXPECT_EQ(1, m2.VideoFrames);
    EXPECT_EQ(800, m2.VideoBytes);
    EXPECT_EQ(0, m2.AudioFrames);
    EXPECT_EQ(13.0, m2.LatestTime);
}

// Both streams have a group open at once. The second marker ends with 40 + 20 = 60 video bytes,
// the first stays at 100, and the 8 audio bytes appear in both. LatestTime stays 4.0 because the
// header at 5.0 and the data at 6.0 do not move it.
TEST(FrameRing, AudioCountsInBothOpenGopsAndSecondStreamHasItsOwnMarker) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(100000, 10000));
    Write(ring, FK_MAIN_KEY, 100, 1.0);       // 0, marker at 124
    Write(ring, FK_SECOND_KEY, 40, 2.0);      // 180, marker at 244
    Write(ring, FK_SECOND_PICTURE, 20, 3.0);  // counted in the second GOP only
    Write(ring, FK_AUDIO, 8, 4.0);            // counted in both
    Write(ring, FK_MAIN_HEADER, 8, 5.0);      // headers and data count nowhere
    Write(ring, FK_DATA_MOTION, 8, 6.0);
    const TKeyFrameMarker mm = TKeyFrameMarker::Load(ring.Data() + 124 + 24);
    const TKeyFrameMarker ms = TKeyFrameMarker::Load(ring.Data() + 244 + 24);
    EXPECT_EQ((std::vector<int32_t>{1, 100, 1, 8}), (std::vector<int32_t>{mm.VideoFrames, mm.VideoBytes, mm.AudioFrames, mm.AudioBytes}));
    EXPECT_EQ((std::vector<int32_t>{2, 60, 1, 8}), (std::vector<int32_t>{ms.VideoFrames, ms.VideoBytes, ms.AudioFrames, ms.AudioBytes}));
    EXPECT_EQ(4.0, mm.LatestTime);
    EXPECT_EQ(4.0, ms.LatestTime);
}

TEST(FrameRing, SeekWithOnlyAnOpenGopFailsAndReleasesTheLock) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(1000000, 100000));
    Client reader;
    ASSERT_TRUE(ring.SetClient(&reader, 63));
    Write(ring, FK_MAIN_KEY, 1000, 10.0);
    Write(ring, FK_MAIN_PICTURE, 500, 11.0);
    TKeyFrameMarker m;
    TFrameRecordHead h;
    const uint8_t* p = nullptr;
    int32_t start = -2;
    EXPECT_FALSE(ring.SeekToKeyFrame(&reader, true, m, h, p, start, 0));
    // A failed seek leaves the client where it was, so the same group can still be delivered once
    // a later key closes it.
    EXPECT_EQ(0, ring.ClientPosition(&reader));
    EXPECT_EQ(nullptr, p);
    // A writer on another thread goes on at once.
    auto writer = std::async(std::launch::async, [&] { return Write(ring, FK_MAIN_KEY, 100, 12.0); });
    const bool done = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(done);
    // Without this a failed check would turn into a hang: the writer would wait for the read lock
    // while get() below waits for the writer.
    if (!done) ring.EndRead();
    EXPECT_TRUE(writer.get());

    // Now the first GOP is closed: the seek holds the read lock until EndRead.
    ASSERT_TRUE(ring.SeekToKeyFrame(&reader, true, m, h, p, start, 0));
    EXPECT_EQ(0, start);
    EXPECT_EQ(FK_MAIN_KEY, h.Kind);
    EXPECT_EQ(ring.Data() + 24, p);
    // The sum comes to 1604: the key up to 1024, the marker up to 1080 and one picture of 524.
    // This is where the other thread's key frame went.
    EXPECT_EQ(2352 - 224 - 524, m.NextKeyPos);
    EXPECT_EQ(1080, ring.ClientPosition(&reader));  // after the marker
    // The same write that went through after the failed seek now has to wait. The short timeout
    // shows the lock is held, and get() after EndRead shows that nothing else was in the way.
    auto blocked = std::async(std::launch::async, [&] { return Write(ring, FK_AUDIO, 10, 13.0); });
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(std::chrono::milliseconds(50)));
    ring.EndRead();
    EXPECT_TRUE(blocked.get());
    ring.SetClient(&reader, 0);
}

// A pinned group is read without the lock: the writer goes on meanwhile, and only a writer
// that has come round the whole ring to the group waits, until the group is let go.
TEST(FrameRing, PinnedGroupIsReadWithoutTheLockAndHeldUntilLetGo) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(20000, 1000));
    Client reader;
    ASSERT_TRUE(ring.SetClient(&reader, 0xFFFF));
    Write(ring, FK_MAIN_KEY, 400, 10.0, 1);
    Write(ring, FK_AUDIO, 40, 10.1, 2);
    Write(ring, FK_MAIN_PICTURE, 200, 10.2, 3);
    Write(ring, FK_MAIN_KEY, 400, 11.0, 4);  // closes the first group
    TKeyFrameMarker m;
    TFrameRecordHead h;
    const uint8_t* p = nullptr;
    int32_t start = -1;
    ASSERT_TRUE(ring.SeekToKeyFrame(&reader, true, m, h, p, start, 0));
    // Pinning ends the read lock and moves the client on to the next key, so the group is no
    // longer covered by the client's position but by the pin. The returned position is that of the
    // key's head, 24 bytes before its payload p.
    const int32_t keyPos = ring.PinGroup(&reader, p, m);
    EXPECT_EQ(int32_t(p - ring.Data()) - 24, keyPos);
    EXPECT_EQ(m.NextKeyPos, ring.ClientPosition(&reader));
    // The lock is free: a writer that stays clear of the group goes on at once.
    auto writer = std::async(std::launch::async, [&] { return Write(ring, FK_MAIN_PICTURE, 300, 11.1, 5); });
    ASSERT_EQ(std::future_status::ready, writer.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(writer.get());
    // The group's records in order, up to the next key frame.
    std::vector<std::pair<TFrameKind, uint8_t>> seen;
    int32_t pos = keyPos;
    TFrameRecordHead f;
    const uint8_t* fp = nullptr;
    while (ring.ReadPinned(pos, m.NextKeyPos, f, fp)) seen.emplace_back(f.Kind, fp[0]);
    EXPECT_EQ(m.NextKeyPos, pos);
    // Unlike ReadNextFrame, this walk also hands out the marker record. Its payload begins with
    // VideoBytes, here 400 + 200 = 600, so its first byte is 88.
    const std::vector<std::pair<TFrameKind, uint8_t>> expected{
        {FK_MAIN_KEY, 1}, {FK_KEY_MARKER, uint8_t(m.VideoBytes & 0xFF)}, {FK_AUDIO, 2}, {FK_MAIN_PICTURE, 3}};
    EXPECT_EQ(expected, seen);
    // A writer that comes round to the group waits, and the group stays as it was.
    auto lapping = std::async(std::launch::async, [&] {
        for (int i = 0; i < 60; ++i)
            if (!Write(ring, FK_MAIN_PICTURE, 500, 12.0 + i, 6)) return false;
        return true;
    });
    EXPECT_EQ(std::future_status::timeout, lapping.wait_for(std::chrono::milliseconds(100)));
    // The first and last payload bytes of the 400-byte key still hold its fill value, although the
    // reader has no lock.
    EXPECT_EQ(1, p[0]);
    EXPECT_EQ(1, p[399]);
    ring.UnpinGroup(&reader);
    ASSERT_EQ(std::future_status::ready, lapping.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(lapping.get());
    // A group pinned and not taken is read again from where its scan began.
    Write(ring, FK_MAIN_KEY, 100, 80.0, 7);
    Write(ring, FK_MAIN_KEY, 100, 81.0, 8);
    ASSERT_TRUE(ring.SeekToKeyFrame(&reader, true, m, h, p, start, 0));
    ring.PinGroup(&reader, p, m);
    ring.UnpinGroup(&reader);
    // The pin has already given up the read lock, so the way back is RewindClient, called after
    // the unpin. The other tests step back with SetClientPosition while the seek's read is still
    // open.
    EXPECT_TRUE(ring.RewindClient(&reader, start));
    EXPECT_EQ(start, ring.ClientPosition(&reader));
    ring.SetClient(&reader, 0);
}

TEST(FrameRing, SeekSkipsGopsBeforeTheTimeAndRewindsToStartPos) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(100000, 1000));
    Client reader;
    ring.SetClient(&reader, 0x30);
    for (int g = 0; g < 4; ++g) {  // GOPs at times 10, 20, 30, 40
        Write(ring, FK_MAIN_KEY, 100, 10.0 * (g + 1));
        Write(ring, FK_MAIN_PICTURE, 50, 10.0 * (g + 1) + 5);
    }
    TKeyFrameMarker m;
    TFrameRecordHead h;
    const uint8_t* p;
    int32_t start;
    // The groups end at 15, 25, 35 and 45. A group is passed over unless its latest time is
    // greater than the one asked for, so 25.0 skips the second group and finds the one that starts
    // at 30.
    ASSERT_TRUE(ring.SeekToKeyFrame(&reader, true, m, h, p, start, 25.0));  // latest 25 is not after 25
    EXPECT_EQ(30.0, h.Time);
    EXPECT_EQ(35.0, m.LatestTime);
    const int32_t keyPos = int32_t(p - ring.Data()) - 24;
    EXPECT_EQ(keyPos, start);
    // No EndRead follows the seek on this path: SetClientPosition puts the client back and takes
    // its place.
    EXPECT_TRUE(ring.SetClientPosition(&reader, start));
    EXPECT_EQ(keyPos, ring.ClientPosition(&reader));
    // A time of 0 sets no lower limit, yet the group at 30 comes again and not the one at 10: a
    // seek starts at the client's position, not at the oldest record.
    ASSERT_TRUE(ring.SeekToKeyFrame(&reader, true, m, h, p, start, 0));
    EXPECT_EQ(30.0, h.Time);
    TFrameRecordHead f;
    const uint8_t* fp;
    // The marker after the key is stepped over, so the first read after a seek gives the picture
    // at 35.
    EXPECT_TRUE(ring.ReadNextFrame(&reader, 0, f, fp));
    EXPECT_EQ(FK_MAIN_PICTURE, f.Kind);
    EXPECT_EQ(35.0, f.Time);
    ring.EndRead();
    ring.SetClient(&reader, 0);
}

TEST(FrameRing, MaximalFrameAtTheLastPositionFitsAndWrapsWithTheWholeRecordFree) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(1000, 100));
    // Eight records of 76 + 24 bytes bring the head to 800; the next one, of 76 bytes in all,
    // brings it to 876.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 76, i));  // records of 100
    ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 52, 8));
    EXPECT_EQ(876, ring.Head());  // the last position: 876 + 24 + 100 = 1000
    ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 100, 9));
    EXPECT_EQ(0, ring.Head());
    // The tail jumped until the whole record of a maximal frame (24 + 100) is free at 0.
    EXPECT_EQ(200, ring.Tail());
    // The records at 0 and 100 are gone, as 100 lies inside the 124 bytes that must be free. Those
    // at 200 to 700, at 800 and at 876 remain, eight in all.
    EXPECT_EQ(8u, Chain(ring).size());
    // Maximal frames from there on never touch the tail's record.
    for (int i = 10; i < 40; ++i) {
        ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 100, i, 0xEE));
        ASSERT_FALSE(Chain(ring).empty());
        if (ring.Tail() > ring.Head()) {
            ASSERT_GE(ring.Tail() - ring.Head(), 124) << i;
        }
        // The payloads are full of 0xEE, so a write that ran into the oldest record would spoil
        // the Kind read here.
        ASSERT_EQ(FK_MAIN_PICTURE, TFrameRecordHead::Load(ring.Data() + ring.Tail()).Kind) << i;
    }
}

TEST(FrameRing, LargerFrameRaisesMaxAndOneThatDoesNotFitChangesNothing) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(10000, 1000));
    ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 1500, 1));
    // A frame above the maximum raises it to its size times 11 div 10, here 1500 to 1650. The
    // margin lets slightly larger frames, such as the 1651 after it by only a little, grow it
    // rarely.
    EXPECT_EQ(1650, ring.MaxFrameSize());
    ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 1001, 2));
    EXPECT_EQ(1650, ring.MaxFrameSize());
    ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 1651, 3));
    EXPECT_EQ(1816, ring.MaxFrameSize());  // 1651 * 11 div 10
    const int32_t head = ring.Head(), tail = ring.Tail();
    std::vector<uint8_t> before(ring.Data(), ring.Data() + ring.Size());
    // The payload alone would fill the block from the head to the end, so with its 24-byte head
    // the record is 24 bytes too long.
    EXPECT_THROW(Write(ring, FK_MAIN_PICTURE, 10000 - head, 4), rtl::Exception);
    try {
        Write(ring, FK_MAIN_PICTURE, 10000 - head, 4);
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ("Can't write data to Frame buffer - possibly overflow", e.what());
    }
    EXPECT_EQ(head, ring.Head());
    EXPECT_EQ(tail, ring.Tail());
    EXPECT_EQ(1816, ring.MaxFrameSize());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ring.Data()));
    // A frame larger than the reserve that fits drops the records it needs.
    Client c;
    ring.SetClient(&c, 0xFF);
    for (int i = 0; i < 20; ++i) Write(ring, FK_MAIN_PICTURE, 1000, 5 + i);
    ASSERT_LT(ring.Head(), ring.Tail());
    ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, 2500, 30));
    Chain(ring);
    // The 2500 bytes raise the maximum to 2750, so at least 2774 bytes must lie between head and
    // tail after the write, not just the room the frame itself took.
    EXPECT_GE(ring.Tail() - ring.Head(), ring.MaxFrameSize() + 24);
    ring.SetClient(&c, 0);
}

// A frame that fits before the block's end but not together with the reserve it raises would
// be overwritten at once by its own wrap: it is refused and the ring stays as it was.
TEST(FrameRing, FrameTooLargeForItsOwnReserveIsRefusedAndChangesNothing) {
    struct TCase {
        int32_t first;  // a frame written before, 0 for none
        int32_t large;
    };
    // In the first case 5000 would raise the maximum to 5500. The head would then stand at 5024,
    // and 5024 + 5524 is past 10000, so it would wrap to 0 and claim 5524 bytes there, over the
    // frame just written. The other two cases collide in the same way, at 1024 and at 100.
    for (const TCase& c : {TCase{0, 5000}, TCase{1000, 6000}, TCase{76, 8000}}) {
        TFrameBuffer ring;
        ASSERT_TRUE(ring.SetSize(10000, 1000));
        if (c.first) {
            ASSERT_TRUE(Write(ring, FK_MAIN_PICTURE, c.first, 1));
        }
        const int32_t head = ring.Head(), tail = ring.Tail(), max = ring.MaxFrameSize();
        ASSERT_LE(int64_t(head) + 24 + c.large, ring.Size());  // it would fit before the end
        // The whole block is compared and not only the positions, so a refusal that comes after
        // bytes were already written is caught too.
        std::vector<uint8_t> before(ring.Data(), ring.Data() + ring.Size());
        try {
            Write(ring, FK_MAIN_PICTURE, c.large, 2);
            ADD_FAILURE() << "accepted " << c.large << " after " << c.first;
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ("Can't write data to Frame buffer - possibly overflow", e.what());
        }
        EXPECT_EQ(head, ring.Head()) << c.large;
        EXPECT_EQ(tail, ring.Tail()) << c.large;
        EXPECT_EQ(max, ring.MaxFrameSize()) << c.large;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), ring.Data())) << c.large;
        // The ring goes on taking frames that fit.
        EXPECT_TRUE(Write(ring, FK_MAIN_PICTURE, 1000, 3));
        EXPECT_FALSE(Chain(ring).empty());
    }
}

// A position that was valid under a small maximum must stay valid when the maximum grows. The
// sequence number in the payload shows which record the client really gets.
TEST(FrameRing, ClientAfterTheLargestFrameGrewKeepsItsPlace) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(10000, 400));
    Client c;
    ring.SetClient(&c, 0xFF);
    int32_t seq = 0;
    auto write = [&](int32_t size) {
        std::vector<uint8_t> d(size_t(size), 0);
        std::memcpy(d.data(), &seq, 4);
        ASSERT_TRUE(ring.WriteFrame(d.data(), MakeHead(FK_MAIN_PICTURE, size, seq)));
        ++seq;
    };
    auto read = [&]() {
        TFrameRecordHead h;
        const uint8_t* p;
        if (!ring.ReadNextFrame(&c, 0, h, p)) return -1;
        return I32(p);
    };
    for (int i = 0; i < 47; ++i) write(176);  // records of 200 at 0 to 9200
    for (int i = 0; i < 46; ++i) ASSERT_EQ(i, read());
    for (int i = 0; i < 11; ++i) write(176);  // wrapped: the head runs at the start
    ASSERT_LT(ring.Head(), ring.Tail());
    // The 46 reads moved the client to 46 * 200 = 9200, with record 46 unread. The writer has
    // wrapped, but its reserve of 424 bytes has not come near that place.
    ASSERT_EQ(9200, ring.ClientPosition(&c));
    write(2000);  // fMaxFrameSize grows to 2200; the client's record at 9400 is still live
    EXPECT_EQ(2200, ring.MaxFrameSize());
    // With the new maximum a record could no longer start at 9200, since 9200 + 2224 is past
    // 10000. The old record there is still in the chain, so a check of the position against the
    // new limit alone would lose it.
    EXPECT_EQ(46, read());  // not a jump back to the oldest record
    Chain(ring);
    ring.SetClient(&c, 0);
}

TEST(FrameRing, OverrunClientRecoversAtTheTail) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(4000, 200));
    Client c;
    ring.SetClient(&c, 0xFF);
    for (int i = 0; i < 100; ++i) Write(ring, FK_MAIN_PICTURE, 100, i);
    EXPECT_EQ(ring.Tail(), ring.ClientPosition(&c));  // the writer moved the overrun client
    Write(ring, FK_MAIN_KEY, 10, 200);
    Write(ring, FK_MAIN_KEY, 10, 201);
    // A position off the chain (given from outside) is reset to the tail with False.
    const int32_t offChain = ring.Head() + 4;
    // Each value breaks a different rule: negative, not a multiple of 4, at the block's end, and
    // last one that is in range and aligned but where no record starts. Only a comparison with the
    // chain itself finds the last.
    for (int32_t bad : {-4, 3, ring.Size(), offChain}) {
        TKeyFrameMarker m;
        TFrameRecordHead h;
        const uint8_t* p;
        int32_t start;
        ASSERT_TRUE(ring.SeekToKeyFrame(&c, true, m, h, p, start, 0));
        ring.SetClientPosition(&c, bad);
        TFrameRecordHead f;
        const uint8_t* fp;
        EXPECT_FALSE(ring.ReadNextFrame(&c, 0, f, fp)) << bad;
        EXPECT_EQ(ring.Tail(), ring.ClientPosition(&c)) << bad;
        EXPECT_TRUE(ring.ReadNextFrame(&c, 0, f, fp)) << bad;
        EXPECT_EQ(ring.Data() + ring.Tail() + 24, fp);
        // A seek from a position off the chain starts at the tail instead of failing forever.
        ASSERT_TRUE(ring.SeekToKeyFrame(&c, true, m, h, p, start, 0));
        ring.SetClientPosition(&c, bad);
        ASSERT_TRUE(ring.SeekToKeyFrame(&c, true, m, h, p, start, 0)) << bad;
        EXPECT_EQ(200.0, h.Time);
        // The seek left the client behind the group at 200, and the group at 201 is still open.
        // Without this step the first seek of the next case would find nothing.
        ring.SetClientPosition(&c, start);  // back to the first GOP for the next case
    }
    ring.SetClient(&c, 0);
}

TEST(FrameRing, DirectWriteOffersTheReserveAndCommitsInPlace) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(10000, 1000));
    int32_t cap = -1;
    // The caller gets the payload address, 24 bytes past the head, and may fill up to the current
    // maximum. From here the ring is locked until WriteFrame is called, even when there is nothing
    // to store.
    uint8_t* slot = ring.BeginDirectWrite(&cap);
    ASSERT_EQ(ring.Data() + 24, slot);
    EXPECT_EQ(1000, cap);
    std::memset(slot, 0x5A, 300);
    EXPECT_TRUE(ring.WriteFrame(slot, MakeHead(FK_MAIN_PICTURE, 300, 1)));
    EXPECT_EQ(324, ring.Head());
    EXPECT_EQ(0x5A, ring.Data()[24 + 299]);
    // A dropped packet commits nothing and releases the lock.
    slot = ring.BeginDirectWrite(&cap);
    EXPECT_FALSE(ring.WriteFrame(nullptr, MakeHead(FK_MAIN_PICTURE, 300, 2)));
    EXPECT_EQ(324, ring.Head());
    // More than offered is refused; the lock is released all the same.
    slot = ring.BeginDirectWrite(&cap);
    EXPECT_FALSE(ring.WriteFrame(slot, MakeHead(FK_MAIN_PICTURE, cap + 1, 3)));
    // The write comes from another thread because it would wait there if the refused commit had
    // kept the lock.
    auto other = std::async(std::launch::async, [&] { return Write(ring, FK_AUDIO, 10, 4); });
    EXPECT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(other.get());
    // Without a block: no pointer, no room, False.
    TFrameBuffer empty;
    DialogCapture dlg;
    EXPECT_EQ(nullptr, empty.BeginDirectWrite(&cap));
    EXPECT_EQ(0, cap);
    EXPECT_FALSE(empty.WriteFrame(nullptr, MakeHead(FK_MAIN_PICTURE, 1, 1)));
}

TEST(FrameRing, SetSizeAndWriteChecks) {
    struct Case {
        int32_t size, maxFrame;
        bool ok, message;
    };
    // A largest frame of 250, a quarter of the block, passes silently. With 251 or 0 the ring is
    // still built but the message appears. A size of 0 fails with the message, while -8 and 16
    // fail without it.
    const Case cases[] = {
        {1000, 250, true, false}, {1000, 251, true, true}, {1000, 0, true, true},
        {0, 10, false, true},     {-8, 1, false, false},   {16, 1, false, false},
    };
    for (const Case& c : cases) {
        DialogCapture dlg;
        TFrameBuffer ring;
        EXPECT_EQ(c.ok, ring.SetSize(c.size, c.maxFrame)) << c.size << "," << c.maxFrame;
        EXPECT_EQ(c.message, dlg.Has(0x10F0)) << c.size << "," << c.maxFrame;
        EXPECT_EQ(c.ok, ring.Data() != nullptr);
        EXPECT_EQ(c.ok ? c.size : 0, ring.Size());
        EXPECT_EQ(c.ok ? c.maxFrame : 0, ring.MaxFrameSize());
    }
    TFrameBuffer ring;
    {
        DialogCapture dlg;
        EXPECT_FALSE(Write(ring, FK_MAIN_PICTURE, 10, 1));  // no block
        EXPECT_TRUE(dlg.Has(0x10F0));
    }
    ASSERT_TRUE(ring.SetSize(1000, 100));
    uint8_t b[8] = {};
    EXPECT_FALSE(ring.WriteFrame(nullptr, MakeHead(FK_MAIN_PICTURE, 8, 1)));
    EXPECT_FALSE(ring.WriteFrame(b, MakeHead(FK_MAIN_PICTURE, 0, 1)));
    EXPECT_FALSE(ring.WriteFrame(b, MakeHead(FK_NONE, 8, 1)));
    EXPECT_EQ(0, ring.Head());
    // Rebuilding empties the ring and puts clients at 0.
    Client c;
    ring.SetClient(&c, 1);
    Write(ring, FK_MAIN_PICTURE, 100, 1);
    Write(ring, FK_MAIN_PICTURE, 100, 1);
    ASSERT_TRUE(ring.SetSize(2000, 100));
    EXPECT_EQ(0, ring.Head());
    EXPECT_EQ(0, ring.ClientPosition(&c));
    // An empty ring is already closed off by -1 at its write slot.
    EXPECT_EQ(-1, I32(ring.Data()));
    ring.SetClient(&c, 0);
}

TEST(FrameRing, ClientTable) {
    TFrameBuffer ring;
    ASSERT_TRUE(ring.SetSize(1000, 100));
    std::vector<Client> cs(TFrameBuffer::kMaxClients + 1);
    for (int i = 0; i < TFrameBuffer::kMaxClients; ++i) ASSERT_TRUE(ring.SetClient(&cs[i], 0xFF));
    EXPECT_FALSE(ring.SetClient(&cs.back(), 1));  // a 257th
    EXPECT_FALSE(ring.SetClient(&cs.back(), 0));  // unknown, removal
    EXPECT_FALSE(ring.SetClient(nullptr, 1));
    EXPECT_TRUE(ring.SetClient(&cs[1], 7));       // new mask
    // Free takes the pointer by reference, hence the temporary holder. It must throw before it
    // deletes anything, since clients are registered and this ring lives on the stack.
    EXPECT_THROW(TFrameBuffer::Free(*std::make_unique<TFrameBuffer*>(&ring)), rtl::Exception);
    EXPECT_TRUE(ring.SetClient(&cs[1], 0));  // removal in the middle keeps the order
    EXPECT_EQ(TFrameBuffer::kMaxClients - 1, ring.ClientCount());
    EXPECT_EQ(-1, ring.ClientPosition(&cs[1]));
    Write(ring, FK_MAIN_PICTURE, 10, 1);
    TFrameRecordHead h;
    const uint8_t* p;
    EXPECT_TRUE(ring.ReadNextFrame(&cs[2], 0, h, p));
    // A payload of 10 makes 34 bytes, padded to 36. The read moves this client only; its neighbour
    // stays at 0, so the removal did not mix up their positions.
    EXPECT_EQ(36, ring.ClientPosition(&cs[2]));
    EXPECT_EQ(0, ring.ClientPosition(&cs[3]));
    for (auto& c : cs) ring.SetClient(&c, 0);
    EXPECT_EQ(0, ring.ClientCount());
    auto* heap = new TFrameBuffer;
    TFrameBuffer::Free(heap);
    EXPECT_EQ(nullptr, heap);
}

// The writer stores about 100,000 frames of mixed kinds and sizes (now and then larger than
// the largest so far) while two readers seek and read GOPs at irregular moments. After every
// step the chain and the markers are checked against a model of what was written.
TEST(FrameRing, RandomizedModel) {
    // The fixed seed makes a failing step come back at the same place on the next run.
    std::mt19937 rng(12345);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TFrameBuffer ring;
    const int kFrames = 100000;
    const int32_t kBlock = 256 * 1024;
    ASSERT_TRUE(ring.SetSize(kBlock, 600));

    struct Gop {
        int32_t videoFrames = 0, videoBytes = 0, audioFrames = 0, audioBytes = 0;
        double latest = 0;
        int64_t nextKey = -1;
    };
    struct Frame {
        TFrameKind kind;
        double time;
    };
    std::vector<Frame> frames;  // by sequence number
    // Indexed by frame number, with only the entries of key frames in use. Numbers are given out
    // for stored frames alone, so they stay below kFrames.
    std::vector<Gop> gops(kFrames);  // by key frame sequence number
    int64_t openMain = -1, openSecond = -1;
    std::vector<uint8_t> buf(kBlock);

    struct Reader {
        Client id;
        bool main;
        int64_t lastKey = -1;
        int gops = 0;
    };
    Reader readers[2] = {{{}, true}, {{}, false}};
    ASSERT_TRUE(ring.SetClient(&readers[0].id, FKC_MAIN | FKC_AUDIO));
    ASSERT_TRUE(ring.SetClient(&readers[1].id, FKC_SECOND | FKC_AUDIO));

    // Reads the frame number that the writer puts in the first four payload bytes. It must not be
    // used on a marker record, whose payload begins with a count.
    auto seqOf = [&](int32_t pos) {
        uint32_t s;
        std::memcpy(&s, ring.Data() + pos + 24, 4);
        return int64_t(s);
    };
    // Checks chain, payloads, markers and the reserve; returns the live key frames.
    struct LiveKey {
        int64_t seq;
        TFrameKind kind;
    };
    // Plain comparisons (no assertion macros per record): this runs after every frame.
    auto check = [&](std::vector<LiveKey>& keys) -> std::string {
        keys.clear();
        const uint8_t* d = ring.Data();
        int32_t pos = ring.Tail(), prevPos = -1;
        int64_t prev = -1;
        int guard = ring.Size() / 24 + 1;
        while (pos != ring.Head()) {
            if (--guard < 0) return "the chain does not reach the head";
            const TFrameRecordHead h = TFrameRecordHead::Load(d + pos);
            if (h.Size <= 0 || int64_t(pos) + 24 + h.Size > ring.Size() || h.Kind == 0 || h.Next < 0 ||
                h.Next > ring.Size() - 24 || (h.Next & 3) != 0)
                return "broken record at " + std::to_string(pos);
            if (h.Kind == FK_KEY_MARKER) {
                // When the writer dropped a key but not yet its marker, the chain begins with the
                // marker and there is no key left to look up in the model.
                if (prevPos >= 0) {  // else its key frame was dropped
                    const TFrameRecordHead kh = TFrameRecordHead::Load(d + prevPos);
                    if (!IsKeyFrame(kh.Kind) || h.Size != 32 || kh.Time != h.Time) return "marker not after its key frame";
                    const Gop& g = gops[size_t(seqOf(prevPos))];
                    const TKeyFrameMarker m = TKeyFrameMarker::Load(d + pos + 24);
                    if (g.videoFrames != m.VideoFrames || g.videoBytes != m.VideoBytes ||
                        g.audioFrames != m.AudioFrames || g.audioBytes != m.AudioBytes || g.latest != m.LatestTime)
                        return "marker counts differ from the frames written, key " + std::to_string(seqOf(prevPos));
                    if (g.nextKey < 0 ? m.NextKeyPos != -1
                                      : (m.NextKeyPos < 0 || TFrameRecordHead::Load(d + m.NextKeyPos).Kind != kh.Kind ||
                                         seqOf(m.NextKeyPos) != g.nextKey))
                        return "marker's next key position is wrong";
                }
            } else {
                const int64_t sq = seqOf(pos);
                // Frames are dropped at the tail only, so the numbers in the chain must run
                // without a gap; together with the test for the newest frame this fixes the whole
                // content.
                if (prev >= 0 && sq != prev + 1) return "a record lost inside the chain at " + std::to_string(sq);
                if (frames[size_t(sq)].kind != h.Kind || frames[size_t(sq)].time != h.Time) return "record head differs";
                prev = sq;
                if (IsKeyFrame(h.Kind)) keys.push_back({sq, h.Kind});
            }
            prevPos = pos;
            pos = h.Next;
        }
        if (I32(d + ring.Head()) != -1) return "write slot";
        if (!frames.empty() && prev != int64_t(frames.size()) - 1) return "the newest frame is missing";
        // The whole record of a maximal frame is free behind the head.
        const int64_t reserve = int64_t(ring.MaxFrameSize()) + 24;
        // The head must leave room for a maximal record before the block's end, and for the same
        // amount up to the tail when the tail lies ahead.
        if (ring.Head() + reserve > ring.Size()) return "no reserve before the block's end";
        if (ring.Tail() > ring.Head() && ring.Tail() - ring.Head() < reserve) return "the tail lies in the reserve";
        return {};
    };

    auto readPass = [&](Reader& r, const std::vector<LiveKey>& keys) {
        const TFrameKind keyKind = r.main ? FK_MAIN_KEY : FK_SECOND_KEY;
        const int passes = rnd(1, 4);
        for (int n = 0; n < passes; ++n) {
            double t = 0;
            if (rnd(0, 9) == 0 && !frames.empty()) t = frames[frames.size() - size_t(rnd(1, 200)) % frames.size()].time;
            // The expected GOP: the first live closed one after the last delivered key that
            // covers t or lies after it. When there is none, the closed GOPs before t are
            // passed over for good.
            int64_t expect = -1, passed = r.lastKey;
            for (const LiveKey& k : keys) {
                // Only keys still in the chain are candidates, so a reader lapped by the writer
                // needs no special case: its lost groups are simply not in the list.
                if (k.kind != keyKind || k.seq <= r.lastKey) continue;
                const Gop& g = gops.at(k.seq);
                // Only the newest group of a stream can be open, so nothing that could be
                // delivered comes after it.
                if (g.nextKey < 0) break;
                passed = k.seq;
                if (t < frames[size_t(k.seq)].time || t < g.latest) {
                    expect = k.seq;
                    break;
                }
            }
            TKeyFrameMarker m;
            TFrameRecordHead h;
            const uint8_t* p;
            int32_t start;
            const bool ok = ring.SeekToKeyFrame(&r.id, r.main, m, h, p, start, t);
            if (!ok) {
                ASSERT_EQ(-1, expect) << "no GOP found where one was expected; reader " << r.main << " last "
                                      << r.lastKey << " t " << t << " pos " << ring.ClientPosition(&r.id)
                                      << " tail " << ring.Tail() << " head " << ring.Head() << " frames " << frames.size();
                r.lastKey = passed;
                return;
            }
            int64_t key;
            std::memcpy(&key, p, 4);
            // The copy fills four of the eight bytes; the mask drops the rest before the
            // comparison.
            key &= 0xFFFFFFFF;
            ASSERT_EQ(expect, key) << "wrong GOP delivered (twice, skipped or stale)";
            const Gop& g = gops.at(key);
            ASSERT_EQ(g.videoFrames, m.VideoFrames);
            if (rnd(0, 9) == 0) {  // rewind, as pre-event recording does
                ring.SetClientPosition(&r.id, start);
                // One less than the key lets the next pass deliver the same group again. The
                // maximum keeps the mark from moving backwards.
                r.lastKey = std::max(r.lastKey, key - 1);  // the GOPs skipped for t stay skipped
                continue;
            }
            int64_t prev = key;
            // The seek has already delivered the key, hence the minus one. Headers, data and
            // markers are not handed to these readers, so the marker's two counts give the exact
            // number of reads.
            for (int i = 0; i < m.VideoFrames - 1 + m.AudioFrames; ++i) {
                TFrameRecordHead f;
                const uint8_t* fp;
                ASSERT_TRUE(ring.ReadNextFrame(&r.id, 0, f, fp));
                ASSERT_GT(f.Size, 0);
                ASSERT_LE(f.Size, ring.Size());
                uint32_t s;
                std::memcpy(&s, fp, 4);
                ASSERT_GT(int64_t(s), prev);
                ASSERT_LT(int64_t(s), g.nextKey);
                // The payload is filled with the low byte of its number, so the last byte shows
                // that Size is right and the end was not overwritten.
                ASSERT_EQ(uint8_t(s), fp[f.Size - 1]);
                prev = s;
            }
            ring.EndRead();
            r.lastKey = key;
            ++r.gops;
        }
    };

    std::vector<LiveKey> keys;
    int mainLeft = 0, secondLeft = 0, nextRead[2] = {5, 7}, grown = 0;
        for (int step = 0; step < kFrames; ++step) {
        // Choose the kind.
        TFrameKind kind;
        const int k = rnd(0, 99);
        // The countdown starts at 0, so the first frame is a main key and a main group is open
        // from then on. Second-stream pictures can come before their first key and then count in
        // no group.
        if (mainLeft <= 0) {
            kind = FK_MAIN_KEY;
            mainLeft = rnd(3, 25);
        } else if (secondLeft <= 0 && k < 30) {
            kind = FK_SECOND_KEY;
            secondLeft = rnd(3, 30);
        } else if (k < 45) {
            kind = FK_MAIN_PICTURE + TFrameKind(rnd(0, 3) == 0 ? rnd(1, 6) : 0);
            --mainLeft;
        } else if (k < 65) {
            kind = FK_AUDIO;
        } else if (k < 90) {
            kind = FK_SECOND_PICTURE + TFrameKind(rnd(0, 3));
            --secondLeft;
        } else if (k < 95) {
            kind = FK_MAIN_HEADER;
        } else {
            kind = FK_DATA_MOTION;
        }
        // Choose the size: mostly small, sometimes maximal, now and then larger.
        const int32_t maxFrame = ring.MaxFrameSize();
        int32_t size;
        const int s = rnd(0, 999);
        // About one frame in a thousand exceeds the maximum, by up to a fifth and one byte, until
        // the maximum reaches 8192. The limit keeps the reserve small against the block, so many
        // groups stay live.
        if (s == 0 && maxFrame < kBlock / 32) size = maxFrame + rnd(1, maxFrame / 5 + 1);
        else if (s < 60) size = maxFrame;
        else if (s < 300) size = rnd(8, maxFrame);
        else size = rnd(8, std::min(maxFrame, 400));
        const int64_t seq = int64_t(frames.size());
        const double time = 45000.0 + double(seq) / 86400.0;
        // A direct write offers no more than the current maximum, so a frame that is to raise it
        // has to go through the buffer.
        const bool direct = rnd(0, 9) == 0 && size <= maxFrame;
        uint8_t* data = buf.data();
        int32_t cap = 0;
        if (direct) {
            data = ring.BeginDirectWrite(&cap);
            ASSERT_NE(nullptr, data);
            ASSERT_EQ(maxFrame, cap);
        }
        std::memset(data, uint8_t(seq), size_t(size));
        const uint32_t s32 = uint32_t(seq);
        // The number goes in after the fill, which would otherwise wipe it out. Sizes start at 8,
        // so it fits and leaves bytes of the fill behind it.
        std::memcpy(data, &s32, 4);
        bool stored = false;
        try {
            stored = ring.WriteFrame(data, MakeHead(kind, size, time));
            ASSERT_TRUE(stored);
        } catch (const rtl::Exception&) {
            // A refused frame is not entered in the model and its number is used again, so the
            // check below also shows that the refusal left the chain alone.
            ASSERT_GT(size, maxFrame) << "a frame no larger than the largest must always fit";
        }
        if (stored) {
            if (size > maxFrame) ++grown;
            frames.push_back({kind, time});
            const unsigned lo = kind & 0xFF;
            auto addV = [&](int64_t g) {
                Gop& x = gops[size_t(g)];
                ++x.videoFrames;
                x.videoBytes += size;
                x.latest = std::max(x.latest, time);
            };
            if (kind == FK_MAIN_KEY || kind == FK_SECOND_KEY) {
                int64_t& open = kind == FK_MAIN_KEY ? openMain : openSecond;
                // The old group is closed before the new one opens, and the key is then counted by
                // addV below as the first frame of its own group.
                if (open >= 0) gops[size_t(open)].nextKey = seq;
                open = seq;
                gops[size_t(seq)] = Gop{};
            }
            if ((lo & FKC_MAIN) && openMain >= 0) addV(openMain);
            else if ((lo & FKC_SECOND) && openSecond >= 0) addV(openSecond);
            else if (lo & FKC_AUDIO) {
                for (int64_t g : {openMain, openSecond}) {
                    if (g < 0) continue;
                    Gop& x = gops[size_t(g)];
                    ++x.audioFrames;
                    x.audioBytes += size;
                    x.latest = std::max(x.latest, time);
                }
            }
        }
        const std::string err = check(keys);
        ASSERT_EQ("", err) << "after frame " << step;
        for (int i = 0; i < 2; ++i) {
            if (--nextRead[i] > 0) continue;
            readPass(readers[i], keys);
            // A failed assertion inside the lambda leaves only the lambda, so the test itself has
            // to stop here.
            if (HasFatalFailure()) return;
            // Irregular: mostly soon, sometimes so late that the writer laps the reader.
            nextRead[i] = rnd(0, 19) == 0 ? rnd(300, 1500) : rnd(1, 40);
        }
    }
    // These floors keep the run from passing without having tried much: the maximum must have
    // grown and both readers must have read many whole groups.
    EXPECT_GT(grown, 10);
    EXPECT_GT(readers[0].gops, 500);
    EXPECT_GT(readers[1].gops, 300);
    ring.SetClient(&readers[0].id, 0);
    ring.SetClient(&readers[1].id, 0);
}
