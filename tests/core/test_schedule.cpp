// Weekly schedules: first start, storage, assignments, deletion, slots, ids, migration.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

#include "common/SettingsStoreGuard.h"
#include "common/TestHelpers.h"
#include "core/TSchedule.h"
#include "core/TSystemTimer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Gives each test an empty settings store, message texts that echo their key and a clock under its
// control. TSchedule works on the global store and reads it in its constructor, so a test writes
// its settings before it creates one.
class Schedules : public ::testing::Test {
protected:
    void SetUp() override {
        fFolder.WriteFile("Ini/setup.ini", "");
        // Held in an optional so that it opens after the file exists and closes in TearDown, while
        // the temporary folder is still there.
        fStore.emplace(fFolder.File("Ini/setup.ini"));
        TSchedule::SetMessageTextSource([](std::string_view key) { return "T:" + std::string(key); });
        // A clock that moves 500 ms on every read: new ids never wait for long.
        fClock = std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 5, 6, 12, 0, 0, 0));
        fClock->SetAutoStep(500);
        SetClockSource(fClock);
    }
    void TearDown() override {
        // The clock and the text source are process-wide, so both are taken back before the next
        // test.
        SetClockSource(nullptr);
        TSchedule::SetMessageTextSource(nullptr);
        fStore.reset();
    }
    // Opens the same file again, so that later checks see what was saved and not values held in
    // memory.
    void Reload() {
        fStore->Open(fFolder.File("Ini/setup.ini"));
    }
    void AddChannels(int n) {
        for (int i = 0; i < n; ++i) gMemRegistry->WriteString(rtl::Format("Channel %.4d", i), "HID", rtl::Format("H%d", i));
    }
    // Returns the index of the new schedule in the edit copy, or -1 when the list is full.
    int AddNamed(TSchedule& s, const std::string& name, int kind = SCHEDULE_RECORDING) {
        TScheduleRecord r;
        r.Name = name;
        r.Kind = kind;
        return s.AddSchedule(r);
    }

    TTempProgramFolder fFolder;
    std::optional<TSettingsStoreGuard> fStore;
    std::shared_ptr<TManualClock> fClock;
};

TEST_F(Schedules, FirstStartMakesTheBuiltIns) {
    AddChannels(2);
    auto s = std::make_unique<TSchedule>();
    ASSERT_EQ(s->Count(), 2);
    EXPECT_EQ(s->ScheduleInForce(0)->Name, "T:ScheduleSysGroupCont");
    EXPECT_EQ(s->ScheduleInForce(1)->Name, "T:ScheduleSysGroupMotn");
    EXPECT_NE(s->ScheduleInForce(0)->ID, s->ScheduleInForce(1)->ID);
    // The constructor has saved the built-ins itself, so nothing is pending and the reload below
    // must find them.
    EXPECT_FALSE(s->IsModified());
    Reload();
    // A day has 96 slots of 15 minutes, each written as four hex digits with the low byte first:
    // "1000" is 0x0010 and "0200" is 0x0002.
    std::string cont, motn;
    for (int i = 0; i < 96; ++i) {
        cont += "1000";
        motn += "0200";
    }
    for (int d = 0; d < 7; ++d) {
        EXPECT_EQ(gMemRegistry->ReadString("Schedule000", rtl::Format("TimeAxis%d", d), ""), cont);
        EXPECT_EQ(gMemRegistry->ReadString("Schedule001", rtl::Format("TimeAxis%d", d), ""), motn);
    }
    for (const char* sec : {"Schedule000", "Schedule001"}) {
        // The defaults in these reads differ from the expected values, so a missing entry fails
        // instead of passing by chance.
        EXPECT_EQ(gMemRegistry->ReadInteger(sec, "Kind", -9), 0);
        EXPECT_EQ(gMemRegistry->ReadInteger(sec, "TimeBefore", -9), 5);
        EXPECT_EQ(gMemRegistry->ReadInteger(sec, "TimeAfter", -9), 10);
        EXPECT_FALSE(gMemRegistry->ReadBool(sec, "EnableSound", true));
    }
    for (const char* sec : {"Channel 0000", "Channel 0001"}) {
        EXPECT_EQ(gMemRegistry->ReadInteger(sec, "SchID", 0), -1);
        EXPECT_EQ(gMemRegistry->ReadInteger(sec, "SchIDPr", 0), -1);
    }
    // The next start reads the same two schedules.
    TSchedule again;
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.ScheduleInForce(0)->ID, s->ScheduleInForce(0)->ID);
    EXPECT_EQ(again.ScheduleInForce(1)->TimeAxis[6][95], 0x02);
}

TEST_F(Schedules, SaveLoadKeepsRecordsAndAssignments) {
    AddChannels(3);
    auto s = std::make_unique<TSchedule>();
    // Argument 0 fills the edit copies that the add, set, assign and delete calls work on.
    // Argument 1, used further down, puts the edited state into force, and saving comes after
    // that.
    s->SnapshotSchedules(0);
    int a = AddNamed(*s, "Night");
    int p = AddNamed(*s, "Show", SCHEDULE_PRESENTATION);
    TScheduleRecord r = s->GetSchedule(a);
    r.EnableSound = 1;
    r.TimeBefore = 7;
    r.ID = 12345;  // a stored ID stays
    // The corners are left 99, top 8, right 90 and bottom -3. Clamped to slots 0 to 95 and days 0
    // to 6 and then ordered, they cover slots 90 to 95 on all seven days; slot 89 below must stay
    // 0.
    TSchedule::SetSlots(r, TRect{99, 8, 90, -3}, 0x21);  // clamped and ordered
    s->SetSchedule(a, r);
    EXPECT_NE(s->GetSchedule(a).ID, 12345);
    s->AssignChannel(1, a, SCHEDULE_PRESENTATION);  // a recording schedule goes to the recording assignment
    s->AssignChannel(2, p, SCHEDULE_RECORDING);
    EXPECT_EQ(s->EditAssignment(1, SCHEDULE_RECORDING), a);
    EXPECT_EQ(s->EditAssignment(1, SCHEDULE_PRESENTATION), -1);
    EXPECT_EQ(s->EditAssignment(2, SCHEDULE_PRESENTATION), p);
    s->AssignChannel(2048, a, SCHEDULE_RECORDING);  // ignored
    // Just indexes 0 to 3 exist here, two built-ins and two added, so 9 names no schedule.
    s->AssignChannel(0, 9, SCHEDULE_RECORDING);     // ignored
    EXPECT_EQ(s->EditAssignment(0, SCHEDULE_RECORDING), -1);
    EXPECT_TRUE(s->IsModified());
    s->SnapshotSchedules(1);
    ASSERT_TRUE(s->SaveSchedules());
    Reload();
    TSchedule l;
    ASSERT_EQ(l.Count(), 4);
    const TScheduleRecord& n = *l.ScheduleInForce(a);
    EXPECT_EQ(n.Name, "Night");
    EXPECT_EQ(n.EnableSound, 1);
    EXPECT_EQ(n.TimeBefore, 7);
    EXPECT_EQ(n.TimeAxis[0][90], 0x21);
    EXPECT_EQ(n.TimeAxis[6][95], 0x21);
    EXPECT_EQ(n.TimeAxis[0][89], 0);
    EXPECT_EQ(l.LiveAssignment(1, SCHEDULE_RECORDING), a);
    EXPECT_EQ(l.LiveAssignment(2, SCHEDULE_PRESENTATION), p);
    EXPECT_EQ(l.LiveAssignment(0, SCHEDULE_RECORDING), -1);
    // With four schedules, 4 is the first index past the end. Reading and writing both raise
    // instead of clamping.
    EXPECT_THROW(l.ScheduleInForce(4), rtl::Exception);
    EXPECT_THROW(l.GetSchedule(-1), rtl::Exception);
    EXPECT_THROW(l.SetSchedule(4, n), rtl::Exception);
}

TEST_F(Schedules, DeleteRenumbersAndRefuses) {
    AddChannels(2);
    TSchedule s;
    s.SnapshotSchedules(0);
    // The built-ins occupy 0 and 1, so the names S2 to S5 match the indexes and show later which
    // record moved where.
    for (int i = 2; i <= 5; ++i) ASSERT_EQ(AddNamed(s, rtl::Format("S%d", i)), i);
    s.AssignChannel(0, 5, SCHEDULE_RECORDING);
    s.AssignChannel(1, 4, SCHEDULE_RECORDING);
    // 0 and 1 are built-ins, 4 and 5 are assigned to channels, and 6, -1 and 16 do not exist. A
    // refusal must leave the count unchanged.
    for (int bad : {0, 1, 4, 5, 6, -1, 16}) EXPECT_FALSE(s.DeleteSchedule(bad)) << bad;
    EXPECT_EQ(s.EditCount(), 6);
    ASSERT_TRUE(s.DeleteSchedule(3));
    EXPECT_EQ(s.EditCount(), 5);
    // Removing index 3 moves the higher schedules down by one, and the assignments move with them:
    // channel 0 goes from 5 to 4 and still points to S5.
    EXPECT_EQ(s.EditAssignment(0, SCHEDULE_RECORDING), 4);
    EXPECT_EQ(s.GetSchedule(4).Name, "S5");
    EXPECT_EQ(s.EditAssignment(1, SCHEDULE_RECORDING), 3);
    EXPECT_EQ(s.GetSchedule(3).Name, "S4");
}

TEST_F(Schedules, AddIsLimitedAndIdsDiffer) {
    TSchedule s;
    s.SnapshotSchedules(0);
    // 100 ms per clock read: two adds fall into the same two seconds, the second waits.
    fClock->SetAutoStep(100);
    int a = AddNamed(s, "A");
    int b = AddNamed(s, "B");
    EXPECT_NE(s.GetSchedule(a).ID, s.GetSchedule(b).ID);
    EXPECT_EQ(s.GetSchedule(b).ID - s.GetSchedule(a).ID, 1);  // the next two-second step
    // Back to larger steps, so that filling the list does not need many clock reads per id.
    fClock->SetAutoStep(500);
    while (s.EditCount() < 16) ASSERT_GE(AddNamed(s, "x"), 0);
    // The limit of 16 includes the two built-ins.
    EXPECT_EQ(AddNamed(s, "y"), -1);
    // A set drops duplicates, so a size of 16 proves that all ids differ, those of the built-ins
    // included.
    std::set<int32_t> ids;
    for (int i = 0; i < 16; ++i) ids.insert(s.GetSchedule(i).ID);
    EXPECT_EQ(ids.size(), 16u);
}

TEST_F(Schedules, StoppedClockDoesNotHangNewId) {
    TSchedule s;
    s.SnapshotSchedules(0);
    // Reads no longer move the clock, so waiting for the next id value could go on forever without
    // a limit.
    fClock->SetAutoStep(0);
    fClock->Advance(10000);  // away from the built-ins' ids
    int a = AddNamed(s, "A");
    int b = AddNamed(s, "B");  // same clock value: waits a bounded time, then takes the next value
    EXPECT_NE(s.GetSchedule(a).ID, s.GetSchedule(b).ID);
    EXPECT_NE(s.GetSchedule(b).ID, 0);
}

TEST_F(Schedules, SlotValueAtWeekEdges) {
    AddChannels(1);
    TSchedule s;
    s.SnapshotSchedules(0);
    TScheduleRecord r = s.GetSchedule(0);
    r.TimeAxis[0][0] = 0x11;
    r.TimeAxis[0][1] = 0x22;
    r.TimeAxis[6][95] = 0x33;
    s.SetSchedule(0, r);
    s.AssignChannel(0, 0, SCHEDULE_RECORDING);
    // Slot values are taken from the schedules in force, so the edits have to be applied first.
    s.SnapshotSchedules(1);
    int16_t v = -1;
    // 2024-03-03 is a Sunday, 2024-03-09 a Saturday.
    EXPECT_EQ(s.SlotValueAt(0, SCHEDULE_RECORDING, v, rtl::EncodeDateTime(2024, 3, 3, 0, 14, 59, 999)), 0);
    EXPECT_EQ(v, 0x11);
    // The slot changes exactly on the quarter hour: 00:14:59.999 is still slot 0 and 00:15:00.000
    // is slot 1.
    EXPECT_EQ(s.SlotValueAt(0, SCHEDULE_RECORDING, v, rtl::EncodeDateTime(2024, 3, 3, 0, 15, 0, 0)), 0);
    EXPECT_EQ(v, 0x22);
    // Sunday is day 0 and Saturday day 6. 23:59 is minute 1439, and 1439 / 15 rounds down to 95,
    // the last slot of the week.
    EXPECT_EQ(s.SlotValueAt(0, SCHEDULE_RECORDING, v, rtl::EncodeDateTime(2024, 3, 9, 23, 59, 0, 0)), 0);
    EXPECT_EQ(v, 0x33);
    struct Bad {
        int channel, kind;
    } bad[] = {{0, SCHEDULE_PRESENTATION},
               {1, SCHEDULE_RECORDING},
               {-1, SCHEDULE_RECORDING},
               {2048, SCHEDULE_RECORDING},
               {0, SCHEDULE_PRESENTATION + 1}};  // no such kind
    for (const auto& b : bad) {
        // Set to a non-zero value first, to show that a failed call clears the output and does not
        // just leave it alone.
        v = 5;
        EXPECT_EQ(s.SlotValueAt(b.channel, b.kind, v, rtl::EncodeDateTime(2024, 3, 3, 0, 0, 0, 0)), -1);
        EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(TSchedule::ReadSlot(s.ScheduleInForce(0), 6, 95), 0x33);
}

TEST_F(Schedules, OneBuiltInMissingRebuildsFromBuiltIns) {
    AddChannels(1);
    {
        TSchedule s;
        s.SnapshotSchedules(0);
        AddNamed(s, "Extra");
        s.AssignChannel(0, 2, SCHEDULE_RECORDING);
        s.SnapshotSchedules(1);
        ASSERT_TRUE(s.SaveSchedules());
    }
    // Leaves Schedule000 and Schedule002 in the store. With a built-in missing, the whole set is
    // rebuilt, so "Extra" is dropped and channel 0, which pointed to it, becomes unassigned.
    gMemRegistry->EraseKey("Schedule001");
    TSchedule s;
    EXPECT_EQ(s.Count(), 2);
    EXPECT_FALSE(gMemRegistry->KeyExists("Schedule002"));
    EXPECT_EQ(gMemRegistry->ReadInteger("Channel 0000", "SchID", 0), -1);
    EXPECT_EQ(s.LiveAssignment(0, SCHEDULE_RECORDING), -1);
}

TEST_F(Schedules, LoadingStopsAtEmptyNameOrMissingId) {
    { TSchedule first; }
    gMemRegistry->WriteString("Schedule002", "Name", "");
    gMemRegistry->WriteInteger("Schedule002", "ID", 5);
    // A complete record behind the broken one. The count stays 2 because loading ends at the first
    // unusable section and does not skip it.
    gMemRegistry->WriteString("Schedule003", "Name", "Later");
    gMemRegistry->WriteInteger("Schedule003", "ID", 6);
    TSchedule s;
    EXPECT_EQ(s.Count(), 2);
    gMemRegistry->WriteString("Schedule002", "Name", "NoId");
    gMemRegistry->DeleteKey("Schedule002", "ID");
    TSchedule t;
    EXPECT_EQ(t.Count(), 2);
}

TEST_F(Schedules, MigratesTheOldChannelLayout) {
    gMemRegistry->WriteString("Channels", "ID0", "hid-zero");
    gMemRegistry->WriteString("Channels", "ID1", "hid-one");
    // ID2 is missing, so the migration ends after ID1 and this entry is not carried over. It still
    // goes away with the old section.
    gMemRegistry->WriteString("Channels", "ID3", "after-gap");
    gMemRegistry->WriteString("Channels\\Channel 000", "X", "1");
    gMemRegistry->WriteString("Channels\\Channel 001", "X", "1");
    TSchedule s;
    Reload();
    EXPECT_EQ(gMemRegistry->ReadString("Channel 0000", "HID", ""), "hid-zero");
    EXPECT_EQ(gMemRegistry->ReadString("Channel 0001", "HID", ""), "hid-one");
    EXPECT_FALSE(gMemRegistry->KeyExists("Channel 0003"));
    EXPECT_FALSE(gMemRegistry->KeyExists("Channels"));
    EXPECT_FALSE(gMemRegistry->KeyExists("Channels\\Channel 000"));
    EXPECT_FALSE(gMemRegistry->KeyExists("Channels\\Channel 001"));
}

// Records what a fill does to a list. The attached flag is false between BeginFill and EndFill, so
// a fill that forgot to end would be visible.
struct TFakeList : TScheduleListView {
    void BeginFill() override {
        items.clear();
        ++fills;
        attached = false;
    }
    void AddItem(const std::string& c, bool checked, int32_t data) override { items.push_back({c, checked, data}); }
    void SelectItem(int i) override { selected = i; }
    void EndFill() override { attached = true; }
    struct Item {
        std::string caption;
        bool checked;
        int32_t data;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
    // -2 means SelectItem was not called, which keeps it apart from -1, a call that selects
    // nothing.
    int selected = -2, fills = 0;
    bool attached = true;
};

TEST_F(Schedules, FillLists) {
    AddChannels(4);
    gMemRegistry->WriteString("Channel 0000", "SysName", "Cam A");
    gMemRegistry->WriteString("Channel 0001", "SysName", "Cam B");
    // Channel 0002 has no SysName; 0003 is free with a SysName.
    gMemRegistry->WriteString("Channel 0003", "SysName", "Cam D");
    TSchedule s;
    // Presence is decided by SysName: A and D count as present, B does not, and channel 2 has no
    // name to ask for.
    s.SetChannelPresentQuery([](const std::string& n) { return n == "Cam A" || n == "Cam D"; });
    s.SnapshotSchedules(0);
    int p = AddNamed(s, "Show", SCHEDULE_PRESENTATION);
    s.AssignChannel(0, 1, SCHEDULE_RECORDING);
    s.AssignChannel(1, 1, SCHEDULE_RECORDING);
    s.AssignChannel(2, 1, SCHEDULE_RECORDING);
    TFakeList list;
    // The return value counts the channels assigned to the schedule, 0, 1 and 2, whatever the list
    // shows. With all three flags off, just the named, present channel appears.
    EXPECT_EQ(s.FillChannelList(1, &list, false, false, false), 3);
    EXPECT_EQ(list.items, (std::vector<TFakeList::Item>{{"Cam A", true, 0}}));
    EXPECT_TRUE(list.attached);
    EXPECT_EQ(s.FillChannelList(1, &list, true, true, true), 3);
    // With all flags on, the absent and the nameless channel appear as well, the latter under a
    // message text, and so does the unassigned channel 3, unchecked. The last field is the channel
    // number.
    EXPECT_EQ(list.items, (std::vector<TFakeList::Item>{{"Cam A", true, 0},
                                                        {"Cam B", true, 1},
                                                        {"T:DlgSysSetSct_UnDefChannel", true, 2},
                                                        {"Cam D", false, 3}}));
    // Without a list the call still counts, so the number can be had without filling a view.
    EXPECT_EQ(s.FillChannelList(1, nullptr, false, false, false), 3);
    EXPECT_EQ(s.FillScheduleList(&list, SCHEDULE_PRESENTATION), 1);
    // The data field is the schedule's index in the full list, not its row, so it stays right when
    // the kind filter hides other schedules.
    EXPECT_EQ(list.items, (std::vector<TFakeList::Item>{{"Show", false, p}}));
    EXPECT_EQ(list.selected, 0);
    // -1 lists both kinds. The unknown kind 7 below matches none, which empties the list and sets
    // the selection to -1.
    EXPECT_EQ(s.FillScheduleList(&list, -1), 3);
    EXPECT_EQ(s.FillScheduleList(&list, 7), 0);
    EXPECT_EQ(list.selected, -1);
}

}  // namespace
