#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/TFrameBufferList.h"
#include "core/SysGlobal.h"
#include "platform/rtl/SysUtils.h"

namespace {

struct DialogLog {
    std::vector<std::string> texts;
    DialogLog() {
        SetHardwareErrorDialog([this](const std::string&, const std::string& text) { texts.push_back(text); });
    }
    ~DialogLog() { SetHardwareErrorDialog(nullptr); }
    bool Has(uint32_t code) const {
        for (const auto& t : texts)
            if (t.find(HardwareMessageText(code)) != std::string::npos) return true;
        return false;
    }
};

// Channel rings owned outside the list, as in the recording list.
struct Rings {
    std::vector<std::unique_ptr<TFrameBuffer>> r;
    explicit Rings(int n) {
        for (int i = 0; i < n; ++i) {
            r.push_back(std::make_unique<TFrameBuffer>());
            r.back()->SetSize(4000, 1000);
        }
    }
    TFrameBuffer* operator[](int i) { return r[size_t(i)].get(); }
};

}  // namespace

TEST(FrameRingList, AddIndexAndRemoveKeepOrder) {
    Rings rings(3);
    {
        TFrameBufferList list;
        EXPECT_EQ(TFrameBufferList::kReferRings, list.Mode());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(i, list.AddBuffer(rings[i]));
        EXPECT_EQ(1, list.AddBuffer(rings[1]));  // already held: its index, no second client
        EXPECT_EQ(1, rings[1]->ClientCount());
        EXPECT_EQ(0, rings[1]->ClientPosition(&list));
        EXPECT_EQ(2, list.IndexOf(rings[2]));
        EXPECT_EQ(-1, list.IndexOf(nullptr));
        EXPECT_EQ(-1, list.AddBuffer(nullptr));

        EXPECT_TRUE(list.RemoveBuffer(rings[0]));
        EXPECT_EQ(2, list.Count());
        EXPECT_EQ(rings[1], list.GetBuffer(0));
        EXPECT_EQ(rings[2], list.GetBuffer(1));
        EXPECT_EQ(nullptr, list.GetBuffer(2));  // mode 1 creates nothing
        EXPECT_EQ(-1, list.IndexOf(rings[0]));
        EXPECT_EQ(0, rings[0]->ClientCount());  // the list left the ring it no longer holds
        EXPECT_FALSE(list.RemoveBuffer(rings[0]));
        EXPECT_TRUE(list.IsValidIndex(1));
        EXPECT_FALSE(list.IsValidIndex(2));
        EXPECT_FALSE(list.IsValidIndex(-1));

        list.SetClientMask(0, 63);
        TFrameRecordHead h;
        h.Kind = FK_AUDIO;
        h.Size = 4;
        uint8_t b[4] = {};
        rings[1]->WriteFrame(b, h);
        const uint8_t* p;
        EXPECT_TRUE(rings[1]->ReadNextFrame(&list, 0, h, p));  // $21 shares bits with 63
        list.SetClientMask(0, 0);                               // ignored
        list.SetClientMask(5, 1);                               // ignored
        EXPECT_EQ(1, rings[1]->ClientCount());
    }
    // The list's destructor leaves the rings it still held; they can be freed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, rings[i]->ClientCount());
}

TEST(FrameRingList, FullListRefusesTheNextRing) {
    Rings rings(TFrameBufferList::kMaxBuffers + 1);
    TFrameBufferList list;
    for (int i = 0; i < TFrameBufferList::kMaxBuffers; ++i) ASSERT_EQ(i, list.AddBuffer(rings[i]));
    EXPECT_EQ(-1, list.AddBuffer(rings[TFrameBufferList::kMaxBuffers]));
    EXPECT_EQ(0, rings[TFrameBufferList::kMaxBuffers]->ClientCount());
    EXPECT_EQ(TFrameBufferList::kMaxBuffers - 1, list.IndexOf(rings[TFrameBufferList::kMaxBuffers - 1]));
}

TEST(FrameRingList, ModeZeroCreatesOwnsAndFreesRings) {
    TFrameBufferList list;
    {
        DialogLog dlg;
        EXPECT_TRUE(list.Configure(TFrameBufferList::kOwnRings, 8000, 2000));  // empty list: the mode may change
        EXPECT_FALSE(dlg.Has(0x10F1));
    }
    EXPECT_EQ(nullptr, list.GetBuffer(200));
    TFrameBuffer* a = list.GetBuffer(7);  // lands at the end, whatever was asked
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0, list.IndexOf(a));
    EXPECT_EQ(a, list.GetBuffer(0));
    EXPECT_EQ(8000, a->Size());
    EXPECT_EQ(2000, a->MaxFrameSize());
    EXPECT_EQ(&list, a->Owner());
    EXPECT_EQ(1, a->ClientCount());
    TFrameBuffer* b = list.GetBuffer(1);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, list.IndexOf(b));

    // Another reader still on the ring: it is not freed.
    int reader = 0;
    a->SetClient(&reader, 1);
    EXPECT_THROW(list.RemoveBuffer(a), rtl::Exception);
    try {
        list.RemoveBuffer(a);
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ("Can't remove Frame buffer with assigned clients", e.what());
    }
    EXPECT_EQ(0, list.IndexOf(a));
    a->SetClient(&reader, 0);
    EXPECT_TRUE(list.RemoveBuffer(a));  // freed (the sanitizer sees a leak or a double free)
    EXPECT_EQ(0, list.IndexOf(b));

    // A failed build gives nil and leaves nothing behind.
    DialogLog dlg;
    list.Configure(TFrameBufferList::kOwnRings, 0, 0);
    EXPECT_EQ(nullptr, list.GetBuffer(3));
    EXPECT_EQ(1, list.Count());
}

TEST(FrameRingList, ConfigureSwitchesModeWithMessageAndGrowsRings) {
    Rings rings(2);
    rings[1]->SetSize(100000, 1000);
    TFrameBufferList list;
    list.AddBuffer(rings[0]);
    list.AddBuffer(rings[1]);
    TFrameRecordHead h;
    h.Kind = FK_AUDIO;
    h.Size = 4;
    uint8_t b[4] = {};
    rings[1]->WriteFrame(b, h);
    {
        DialogLog dlg;
        EXPECT_TRUE(list.Configure(TFrameBufferList::kReferRings, 8000, 1500));
        EXPECT_FALSE(dlg.Has(0x10F1));
    }
    EXPECT_EQ(8000, rings[0]->Size());
    EXPECT_EQ(1500, rings[0]->MaxFrameSize());
    EXPECT_EQ(100000, rings[1]->Size());  // grown to the larger of each pair, emptied
    EXPECT_EQ(1500, rings[1]->MaxFrameSize());
    EXPECT_EQ(0, rings[1]->Head());
    {
        DialogLog dlg;
        EXPECT_FALSE(list.Configure(TFrameBufferList::kOwnRings, 8000, 1500));
        EXPECT_TRUE(dlg.Has(0x10F1));
    }
    EXPECT_EQ(TFrameBufferList::kOwnRings, list.Mode());
    EXPECT_EQ(8000, list.DefaultSize());
    EXPECT_EQ(1500, list.DefaultMaxFrame());
    // Rings owned elsewhere are only dropped from the list, never freed by it.
    EXPECT_TRUE(list.RemoveBuffer(rings[0]));
    EXPECT_EQ(4000 * 2, rings[0]->Size());
}
