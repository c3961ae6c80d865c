// The device check dialog over a station of a temporary program folder: the status log from
// the protocol file (cells, colours, three-state sort), clearing and erasing, and a check by
// hand of a simulated third-family device.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <chrono>
#include <thread>

#include "core/TInterface.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TZozuIPDevCheck.h"
#include "platform/netlib/TSimNetFarm.h"
#include "ui/DlgChkDev.h"
#include "ui/SetupTestSupport.h"

using namespace setuptest;
using netlib::TSimNetFamily;

namespace {

// Drives the device check dialog from inside its own modal loop and compares its lists, labels and
// buttons with a protocol log and a simulated device. A test that needs a log writes it to the
// temporary folder before Start, as the station's check state holds the log's values right after
// Start; records are added once the station runs. Show then opens the dialog, hands it to the
// test's function and closes it. The simulated network is one instance for the whole process, so
// the fixture resets it before and after a test.
netlib::TSimNetFarm& Farm() { return netlib::TSimNetFarm::Instance(); }

// The colour number holds red in its lowest byte, then green, then blue, the reverse of the usual
// RRGGBB reading. 0xFF8000 gives red 0, green 128 and blue 255.
QColor Colour(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

class CheckDialog : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        Farm().Reset();
    }
    void TearDown() override {
        StationFixture::TearDown();
        Farm().Reset();
    }
    // The sections follow the [Param] header directly, so the text must begin with its own [DevN]
    // line. Count stays 4 however many sections are given: tests with one, two or three sections
    // expect just that many rows.
    void Protocols(const std::string& sections, int resChk = 0) {
        folder.WriteFile("Zozu/ipdevchk.log",
                         "[Param]\r\nCount=4\r\nInxChk=-1\r\nResChk=" + std::to_string(resChk) + "\r\n" + sections);
    }
    // The address, port and log-in match the device that the check by hand sets up. With check
    // false the device stays out of the dialog's device list, though its record still takes a
    // place.
    void Record(const std::string& name, bool check = true) {
        TIPDeviceRecord r;
        r.Name = name;
        r.Type = 3;
        r.IPAddr = "10.0.2.1";
        r.IPPort = 34567;
        r.User = "admin";
        r.Password = "pw";
        r.Channel1x32 = 0x1;
        r.DevAutoCheck = check;
        TIPDevice_List* t = sys->IPDevices();
        t->SetRecord(t->AddRecord(), r);
    }
    static std::vector<std::string> Names(QTreeWidget* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0).toStdString());
        return out;
    }
    // Pumps the dialog's events until done or about ten seconds passed.
    template <class F>
    static bool PumpUntil(F done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // done is asked again after the loop, so a condition met in the last round still counts;
        // it must therefore stay true once it has been met.
        return done();
    }
    // The function is registered before the dialog opens, as ShowCheckDevice does not return until
    // the dialog is closed. An ASSERT failing inside act leaves only act, so the Close button is
    // still clicked and the test does not hang in the modal loop.
    int Show(std::function<void(TDlgCheckDevice*)> act, QWidget* button = nullptr) {
        WhenModal<TDlgCheckDevice>([act](TDlgCheckDevice* d) {
            act(d);
            if (d->isVisible()) d->btnClose->click();
        });
        return ShowCheckDevice(nullptr, button);
    }
};

TEST_F(CheckDialog, WithoutADeviceToCheckTheListIsEmptyAndTheOperatorIsTold) {
    Start(false);
    Record("Cam1", false);
    QPushButton anchor;
    anchor.setGeometry(700, 600, 40, 20);
    anchor.show();
    EXPECT_EQ(mrOk, Show(
                        [&](TDlgCheckDevice* d) {
                            // Its bottom-right corner lies on the button's.
                            const QRect fr = d->frameGeometry();
                            // The corner is position plus size, since QRect's right() and bottom()
                            // lie one pixel short of it. An anchor really placed at 700, 600 with
                            // a size of 40 by 20 has this corner at 740, 620.
                            const QPoint a = anchor.mapToGlobal(QPoint(anchor.width(), anchor.height()));
                            EXPECT_EQ(a, QPoint(fr.x() + fr.width(), fr.y() + fr.height()));
                            EXPECT_EQ(0, d->cbDevList->count());
                            EXPECT_FALSE(d->bbtnDevCheck->isEnabled());
                            EXPECT_EQ(0, d->lvDevStatus->topLevelItemCount());
                            EXPECT_FALSE(d->bbtnDevClearAll->isEnabled());
                            EXPECT_FALSE(d->bbtnStatusErase->isEnabled());
                            EXPECT_EQ(d->tsStatus, d->pcCheckPages->currentWidget());
                            EXPECT_TRUE(d->tmrUpdate->isActive());
                        },
                        &anchor));
    EXPECT_TRUE(SawMessage(gInterface->ReadMessageText("DlgIPDevChkNoRegistredDevice").substr(0, 20)));
    EXPECT_FALSE(DlgCheckDevice()->tmrUpdate->isActive());
}

TEST_F(CheckDialog, StatusRowsShowCountersWithLocalizedInfosAndTheirColours) {
    // The four devices cover the row colours: errors beside a good result (red), a warning alone
    // (yellow), good results alone (green) and no counter at all (no brush). The last one's date
    // is Delphi's zero date, which the list shows as a dash.
    Protocols(
        "[Dev0]\r\nName=Cam1\r\nDateTime=2026-12-02 10:00:00\r\nCountOk=1\r\nCountErr=2\r\nInfoErr=[OpInfoTime]\r\n"
        "[Dev1]\r\nName=Cam2\r\nDateTime=2026-12-01 10:00:00\r\nCountWar=1\r\nInfoWar=[OpInfoCon]\r\n"
        "[Dev2]\r\nName=Cam3\r\nDateTime=2026-12-03 10:00:00\r\nCountOk=3\r\n"
        "[Dev3]\r\nName=Cam4\r\nDateTime=1899-12-30 00:00:00\r\n");
    Start(false);
    Record("Cam1");
    const std::string clock = gInterface->ReadLangText("DlgCheckDevice", "idpmOpInfoTime");
    ASSERT_FALSE(clock.empty());
    Show([&](TDlgCheckDevice* d) {
        QTreeWidget* l = d->lvDevStatus;
        ASSERT_EQ(4, l->topLevelItemCount());
        EXPECT_EQ("2 : " + clock, l->topLevelItem(0)->text(3).toStdString());
        EXPECT_EQ("1", l->topLevelItem(0)->text(2).toStdString());
        EXPECT_EQ("-", l->topLevelItem(0)->text(4).toStdString());
        EXPECT_EQ("2026-12-02 10:00:00", l->topLevelItem(0)->text(1).toStdString());
        EXPECT_EQ("-", l->topLevelItem(3)->text(1).toStdString());
        // The focus goes to the row without counters first, because a focused row takes a darker
        // base and would spoil the comparisons of the other three.
        l->setCurrentItem(l->topLevelItem(3));
        EXPECT_EQ(Colour(kCheckRowBase | kCheckRowRed), l->topLevelItem(0)->background(0).color());
        EXPECT_EQ(Colour(kCheckRowBase | kCheckRowYellow), l->topLevelItem(1)->background(4).color());
        EXPECT_EQ(Colour(kCheckRowBase | kCheckRowGreen), l->topLevelItem(2)->background(0).color());
        EXPECT_EQ(Qt::NoBrush, l->topLevelItem(3)->background(0).style());
        // The focused row darker.
        l->setCurrentItem(l->topLevelItem(0));
        EXPECT_EQ(Colour(kCheckRowFocusedBase | kCheckRowRed), l->topLevelItem(0)->background(0).color());
        EXPECT_TRUE(d->bbtnDevClear->isEnabled());
        // Columns fit the list.
        int sum = 0;
        for (int c = 0; c < l->columnCount(); ++c) sum += l->columnWidth(c);
        EXPECT_LE(sum, l->width());
        EXPECT_GT(sum, l->width() / 2);
    });
}

TEST_F(CheckDialog, AKeptDialogShowsTheInfosInTheLanguageInUse) {
    Protocols("[Dev0]\r\nName=Cam1\r\nDateTime=2026-12-02 10:00:00\r\nCountErr=2\r\nInfoErr=[OpInfoTime]\r\n");
    Start(false);
    Record("Cam1");
    std::vector<std::string> cells;
    auto look = [&](TDlgCheckDevice* d) {
        ASSERT_EQ(1, d->lvDevStatus->topLevelItemCount());
        cells.push_back(d->lvDevStatus->topLevelItem(0)->text(3).toStdString());
    };
    Show(look);
    // This opening with nothing changed checks that filling a kept dialog again does not spoil the
    // cell; the language changes only before the third.
    Show(look);
    const std::string english = gInterface->ReadLangText("DlgCheckDevice", "idpmOpInfoTime");
    gInterface->SetLanguage("RUS");
    const std::string russian = gInterface->ReadLangText("DlgCheckDevice", "idpmOpInfoTime");
    ASSERT_NE(english, russian);
    Show(look);
    EXPECT_EQ((std::vector<std::string>{"2 : " + english, "2 : " + english, "2 : " + russian}), cells);
}

TEST_F(CheckDialog, ColumnClicksSortGreatestFirstThenSmallestFirstThenNot) {
    // By date the rows run Cam3, Cam1, cam2 from the greatest down; by errors cam2 (12), Cam1 (1),
    // Cam3 (none). Both differ from the order of the log, so an unsorted list cannot pass for a
    // sorted one.
    Protocols(
        "[Dev0]\r\nName=Cam1\r\nDateTime=2026-12-02 10:00:00\r\nCountErr=1\r\n"
        "[Dev1]\r\nName=cam2\r\nDateTime=2026-12-01 10:00:00\r\nCountErr=12\r\n"
        "[Dev2]\r\nName=Cam3\r\nDateTime=2026-12-03 10:00:00\r\n");
    Start(false);
    Record("Cam1");
    Show([&](TDlgCheckDevice* d) {
        QTreeWidget* l = d->lvDevStatus;
        const std::string caption = l->headerItem()->text(1).toStdString();
        ASSERT_EQ(std::string::npos, caption.find('['));
        d->lvDevStatusColumnClick(1);
        EXPECT_EQ((std::vector<std::string>{"Cam3", "Cam1", "cam2"}), Names(l));
        EXPECT_EQ("[>] " + caption, l->headerItem()->text(1).toStdString());
        d->lvDevStatusColumnClick(1);
        EXPECT_EQ((std::vector<std::string>{"cam2", "Cam1", "Cam3"}), Names(l));
        EXPECT_EQ("[<] " + caption, l->headerItem()->text(1).toStdString());
        d->lvDevStatusColumnClick(1);
        EXPECT_EQ((std::vector<std::string>{"Cam1", "cam2", "Cam3"}), Names(l));
        EXPECT_EQ(caption, l->headerItem()->text(1).toStdString());
        // Another column: greatest first, by the number before the blank; names ignore case.
        d->lvDevStatusColumnClick(3);
        EXPECT_EQ((std::vector<std::string>{"cam2", "Cam1", "Cam3"}), Names(l));
        d->lvDevStatusColumnClick(0);
        // Compared by character code, the small c would rank above the capitals and put cam2
        // first.
        EXPECT_EQ((std::vector<std::string>{"Cam3", "cam2", "Cam1"}), Names(l));
        EXPECT_EQ(-1, l->headerItem()->text(3).indexOf("[")) << "Errors lost its mark";
        // Clearing keeps the order.
        l->setCurrentItem(l->topLevelItem(1));
        l->topLevelItem(1)->setSelected(true);
        // One handler serves both buttons and tells them apart by the sender it is given: the
        // first clears the selected row, the other the whole list.
        d->bbtnDevClearClick(d->bbtnDevClear);
        EXPECT_EQ((std::vector<std::string>{"Cam3", "cam2", "Cam1"}), Names(l));
        EXPECT_EQ("-", l->topLevelItem(1)->text(3).toStdString());
        EXPECT_EQ("-", l->topLevelItem(1)->text(1).toStdString());
        EXPECT_EQ("1", l->topLevelItem(2)->text(3).toStdString());
        d->bbtnDevClearClick(d->bbtnDevClearAll);
        EXPECT_EQ("-", l->topLevelItem(2)->text(3).toStdString());
    });
}

TEST_F(CheckDialog, EraseAnsweredNoChangesNothingAndYesErasesEveryProtocol) {
    Protocols("[Dev0]\r\nName=Cam1\r\nCountOk=1\r\n[Dev1]\r\nName=Cam2\r\nCountErr=1\r\n", 5);
    Start(false);
    Record("Cam1");
    // The log is read after Start, so anything the station writes while starting is already part
    // of the comparison.
    const std::string before = folder.ReadFile("Zozu/ipdevchk.log");
    ASSERT_EQ(5, sys->IPDevCheck()->ResChk());
    Show([&](TDlgCheckDevice* d) {
        answers = {mrNo};
        d->bbtnStatusErase->click();
        EXPECT_EQ(2, d->lvDevStatus->topLevelItemCount());
        EXPECT_EQ(before, folder.ReadFile("Zozu/ipdevchk.log"));
        answers = {mrYes};
        d->bbtnStatusErase->click();
        EXPECT_EQ(0, d->lvDevStatus->topLevelItemCount());
        EXPECT_FALSE(d->bbtnStatusErase->isEnabled());
        EXPECT_EQ(0, sys->IPDevCheck()->ResChk());
        EXPECT_EQ(-1, sys->IPDevCheck()->FindDevice("Cam1"));
    });
}

TEST_F(CheckDialog, ACheckByHandDisablesCheckUntilItEndsThenTheListsRefresh) {
    netlib::TSimNetDeviceConfig c;
    c.Family = TSimNetFamily::Brimholt;
    c.Address = "10.0.2.1";
    c.Port = 34567;
    c.Accounts = {{"admin", "pw"}};
    Farm().Configure(c);
    // With a 300 ms delay the check lasts long enough for the 10 ms polling to see the device's
    // name in the label; an instant answer could end between two looks.
    Farm().SetFaults(c.Address, c.Port, netlib::TSimNetDeviceFaults{.SlowMs = 300});
    Start(false);
    TSystemParam p = sys->Params();
    p.EnAll = true;
    p.EnCon = true;
    sys->SetParams(p);
    // This device takes place 0 but is not offered, so row 0 of the combo box stands for place 1.
    // Code that took the row for the place would check the wrong device.
    Record("Off", false);
    Record("Cam1");
    Show([&](TDlgCheckDevice* d) {
        ASSERT_EQ(1, d->cbDevList->count());
        EXPECT_EQ(-1, d->cbDevList->currentIndex());
        EXPECT_FALSE(d->bbtnDevCheck->isEnabled());
        d->cbDevList->setCurrentIndex(0);
        // QComboBox sends its activated signal only for a user's choice, so after the index is set
        // from code the handler is called by hand.
        d->cbDevListSelect();
        EXPECT_EQ(1, d->fDevPlace);
        ASSERT_TRUE(d->bbtnDevCheck->isEnabled());
        d->bbtnDevCheck->click();
        EXPECT_FALSE(d->bbtnDevCheck->isEnabled());
        EXPECT_TRUE(PumpUntil([&] { return d->lblValDevNowCheck->text() == "Cam1"; }));
        EXPECT_FALSE(d->bbtnDevCheck->isEnabled());
        // The operation row marks the end of the check: by the time it is seen, the label is back
        // at a dash and the button is free again.
        EXPECT_TRUE(PumpUntil([&] { return d->lvDevCheck->topLevelItemCount() > 0; }));
        EXPECT_EQ("-", d->lblValDevNowCheck->text().toStdString());
        EXPECT_TRUE(d->bbtnDevCheck->isEnabled());
        EXPECT_EQ("1", d->lblValDevNum->text().toStdString());
        ASSERT_EQ(1, d->lvDevCheck->topLevelItemCount());
        QTreeWidgetItem* op = d->lvDevCheck->topLevelItem(0);
        EXPECT_EQ(gInterface->ReadLangText("DlgCheckDevice", "idpmOpTypeCont"), op->text(0).toStdString());
        EXPECT_EQ(gInterface->ReadLangText("DlgCheckDevice", "idpmOpResOk"), op->text(1).toStdString());
        EXPECT_EQ(Colour(kCheckRowBase | kCheckRowGreen), op->background(0).color());
        ASSERT_EQ((std::vector<std::string>{"Cam1"}), Names(d->lvDevStatus));
        // A double click on the status row shows its operations.
        d->pcCheckPages->setCurrentWidget(d->tsStatus);
        // The choice is taken away first, so that the device name found below can only have been
        // set by the double click.
        d->cbDevList->setCurrentIndex(-1);
        d->cbDevListSelect();
        d->lvDevStatusDblClick(d->lvDevStatus->topLevelItem(0));
        EXPECT_EQ(d->tsCheck, d->pcCheckPages->currentWidget());
        EXPECT_EQ("Cam1", d->cbDevList->currentText().toStdString());
        EXPECT_EQ(1, d->lvDevCheck->topLevelItemCount());
    });
}

}  // namespace
