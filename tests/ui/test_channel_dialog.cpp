// The channel settings dialog: picture parameters, name, pan-tilt-zoom, motion reactions,
// rights, the closing rules, and its motion setup page over a running detector.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <set>

#include "ChannelDialogTestSupport.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/rtl/SysUtils.h"

using namespace chdlgtest;

namespace {

// The page is looked up by its widget, so the order of the tabs does not matter. A page that is
// not in the control has index -1 and counts as not shown.
bool TabShown(TDlgSetChParam* d, QWidget* page) {
    return d->pcChannelParam->isTabVisible(d->pcChannelParam->indexOf(page));
}

// Qt emits activated only when the user chooses, not on setCurrentIndex, so it is sent by hand.
// The index is set first because the handler may change it again, as it does when it turns a
// choice down.
void Choose(QComboBox* cb, int index) {
    cb->setCurrentIndex(index);
    emit cb->activated(index);
}

// A mouse event on the drawing overlay at the centre of a cell.
void MouseAtCell(TDlgSetChParam* d, QEvent::Type type, int col, int row) {
    // The half added to column and row hits the middle of the cell. On an overlay of 320 by 240
    // with 40 by 30 cells, column 2 and row 3 give 2.5 * 8 = 20 and 3.5 * 8 = 28.
    QWidget* o = d->DrawOverlay();
    const QSize g = d->GridSize();
    const QPointF at((col + 0.5) * o->width() / g.width(), (row + 0.5) * o->height() / g.height());
    // Qt's rules for mouse events: the held buttons are those after the event, so a release has
    // none, and a move names no button as its cause.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, o->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(o, &e);
}

// Presses on the first cell, moves over the others and releases on the last one. The list must not
// be empty, as its first and last elements are read unchecked.
void Drag(TDlgSetChParam* d, std::initializer_list<QPoint> cells) {
    auto it = cells.begin();
    MouseAtCell(d, QEvent::MouseButtonPress, it->x(), it->y());
    for (++it; it != cells.end(); ++it) MouseAtCell(d, QEvent::MouseMove, it->x(), it->y());
    MouseAtCell(d, QEvent::MouseButtonRelease, (cells.end() - 1)->x(), (cells.end() - 1)->y());
}

// The set cells of a zone as pairs of column and row. The mask is stored row by row, so with 40
// columns cell (5, 1) is found at 1 * 40 + 5 = 45. Zone 0 is the user mask and the motion zones
// count from 1.
std::set<std::pair<int, int>> SetCells(const TMotionDetector& det, int zone) {
    TMotionDetector::TCells cells(TMotionDetector::kCellStorage);
    det.GetZoneMask(zone, cells.data());
    std::set<std::pair<int, int>> out;
    for (int r = 0; r < det.Rows(); ++r)
        for (int c = 0; c < det.Columns(); ++c)
            if (cells[static_cast<size_t>(r * det.Columns() + c)]) out.insert({c, r});
    return out;
}

// Both corners belong to the block: Rect(2, 1, 5, 3) holds 4 * 3 = 12 cells.
std::set<std::pair<int, int>> Rect(int c0, int r0, int c1, int r1) {
    std::set<std::pair<int, int>> out;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) out.insert({c, r});
    return out;
}

class ChannelDialog : public ChannelDialogFixture {};

TEST_F(ChannelDialog, ShowsTheSupportedParametersWithTheChannelsRanges) {
    struct TCase {
        std::vector<int> supported;
        bool extraPage;
    };
    // Brightness and contrast alone need no extra page; the third case shows that the page also
    // appears when neither of them is supported.
    const TCase cases[] = {
        {{vpBrightness, vpContrast}, false},
        {{vpBrightness, vpContrast, vpSaturation, vpHue, vpGain, vpWhiteBalance, vpSharpHorizontal, vpSharpVertical},
         true},
        {{vpHue, vpSharpVertical}, true}};
    for (const TCase& c : cases) {
        // The channel is shared by all cases, so the flags of the case before are cleared first.
        for (auto& v : channel->fVideoParams) v.Supported = 0;
        for (int i : c.supported) channel->fVideoParams[static_cast<size_t>(i)].Supported = 1;
        channel->fVideoParams[vpBrightness].Min = -20;
        channel->fVideoParams[vpBrightness].Max = 60;
        int shown = -1;
        bool extra = false;
        const int r = Open([&](TDlgSetChParam* d) {
            // Set to 0 only here, so a dialog that never opened leaves -1 and fails the count
            // below.
            shown = 0;
            for (int i = 0; i < vpCount; ++i) {
                // isHidden asks whether the control itself was hidden. isVisible would also be
                // false for controls on a page that is not in front.
                const bool on = !d->tbVideo[static_cast<size_t>(i)]->isHidden();
                EXPECT_EQ(on, !d->lblVideo[static_cast<size_t>(i)]->isHidden());
                EXPECT_EQ(on, !d->btnDef[static_cast<size_t>(i)]->isHidden());
                shown += on;
            }
            EXPECT_EQ(d->tbBrightness->minimum(), -20);
            EXPECT_EQ(d->tbBrightness->maximum(), 60);
            EXPECT_EQ(d->tbHue->value(), 103);
            extra = TabShown(d, d->tsExtVideo);
            d->btnCancel->click();
        });
        EXPECT_EQ(r, mrCancel);
        EXPECT_EQ(shown, static_cast<int>(c.supported.size()));
        EXPECT_EQ(extra, c.extraPage);
    }
}

// An IP channel whose device has two video inputs; it counts its configuration rereads.
class TFakeIPChannel : public TVACIP_Abstract {
public:
    TFakeIPChannel() : TVACIP_Abstract(nullptr, 0, BhFamily()) {}
    // The device belongs to the test, so the pointer is dropped before the base class is
    // destroyed.
    ~TFakeIPChannel() override { fDevice = nullptr; }
    void InitMotionParams() override {}
    uint8_t DoPreview(uint8_t mode) override { return mode; }
    bool ReadStream() override { return true; }
    // Counts the call and reports success in one expression.
    bool RefreshConfig() override { return ++refreshes, true; }
    int refreshes = 0;
};

TEST_F(ChannelDialog, AnIPChannelBeyondTheVideoInputsIsRefusedWithoutTheForm) {
    // The device is declared before the channel that points to it, so it is destroyed after it.
    TIPD_Abstract device(nullptr, BhFamily(),
                         [](TIPD_Abstract&) -> std::unique_ptr<TVACIP_Abstract> { return nullptr; });
    device.fVideoCount = 2;
    auto ip = TVAC_Abstract::Create<TFakeIPChannel>();
    ip->fDevice = &device;
    SetChannelParamsSource([&](int) -> TVAC_Abstract* { return ip.get(); });
    // Channel numbers count from 0, so two inputs allow 0 and 1. The first number too high is 2,
    // and 5 lies well beyond.
    for (int no : {2, 5}) {
        ip->fChannelNo = no;
        bool shown = false;
        EXPECT_EQ(Open([&](TDlgSetChParam* d) {
                      shown = true;
                      d->btnCancel->click();
                  }),
                  mrCancel);
        EXPECT_FALSE(shown) << no;
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], gInterface->ReadMessageText("DlgMainChConfigDisableDigi"));
    // The refusal comes before the configuration is read again; the accepted opening below reads
    // it once.
    EXPECT_EQ(ip->refreshes, 0);
    ip->fChannelNo = 1;
    bool shown = false;
    Open([&](TDlgSetChParam* d) {
        shown = true;
        d->btnCancel->click();
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(ip->refreshes, 1);
}

TEST_F(ChannelDialog, TheNameTakesAsciiKeysOnly) {
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsOSD);
        d->edChannelName->setFocus();
        // Puts the text cursor behind the last letter, so the W typed below makes GateW.
        d->edChannelName->end(false);
        // The event is built by hand so that its text is a letter outside ASCII. The key must be
        // swallowed and the hint shown, and the next accepted key hides the hint again.
        QKeyEvent cyrillic(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("Ж"));
        QApplication::sendEvent(d->edChannelName, &cyrillic);
        EXPECT_FALSE(d->lblOnlyASCIIChar->isHidden());
        EXPECT_EQ(d->edChannelName->text(), "Gate");
        QTest::keyClicks(d->edChannelName, "W");
        EXPECT_TRUE(d->lblOnlyASCIIChar->isHidden());
        EXPECT_EQ(channel->fName, "GateW");  // the caption follows every change
        EXPECT_EQ(d->edChannelSysName->text(), "Board 1.1");
        EXPECT_TRUE(d->windowTitle().endsWith("[Board 1.1]"));
        d->btnCancel->click();
    });
    // The name had already changed in the channel while typing, so Cancel has to put it back.
    EXPECT_EQ(channel->fName, "Gate");
}

// The caption names the channel once, however often the kept form opens.
TEST_F(ChannelDialog, EachOpeningCaptionsTheFormWithItsChannelOnce) {
    std::vector<std::string> captions;
    for (int i = 0; i < 3; ++i)
        Open([&](TDlgSetChParam* d) {
            captions.push_back(d->windowTitle().toStdString());
            d->btnCancel->click();
        });
    EXPECT_EQ(captions, std::vector<std::string>(3, "Channel settings [Board 1.1]"));
    // After closing, the caption is the bare text again. If the channel part stayed, the next
    // opening would add a second one.
    EXPECT_EQ(DlgSetChParam()->windowTitle().toStdString(), "Channel settings");
}

TEST_F(ChannelDialog, PresetsShiftWithinOneTo250AndSendTheirCommands) {
    Open([&](TDlgSetChParam* d) {
        EXPECT_FALSE(d->bbtnPTZPPred->isEnabled());
        // Each click moves the ten buttons on by ten presets: 24 clicks lead from 1 to 241, and
        // the tenth button then stands for 250, the last preset.
        for (int i = 0; i < 24; ++i) d->bbtnPTZPNext->click();
        EXPECT_EQ(d->bbtnPTZP[0]->text(), "241");
        EXPECT_EQ(d->bbtnPTZP[9]->text(), "250");
        EXPECT_FALSE(d->bbtnPTZPNext->isEnabled());
        EXPECT_TRUE(d->bbtnPTZPPred->isEnabled());
        d->bbtnPTZP[2]->click();
        EXPECT_EQ(d->edPTZNum->text(), "243");
        // Setup mode hides the numbered buttons and works with the number in the edit field.
        d->cbPTZPresetSetup->click();
        EXPECT_TRUE(d->bbtnPTZP[0]->isHidden());
        // With the field empty, Set uses preset 1 and writes that number into the field.
        d->edPTZNum->clear();
        d->bbtnPTZPrstSet->click();
        EXPECT_EQ(d->edPTZNum->text(), "1");
        d->edPTZNum->setText("17");
        d->bbtnPTZPrstDel->click();
        d->bbtnPTZPrstCall->click();
        d->btnCancel->click();
    });
    // The commands in the order of the clicks: 21 calls a preset, 19 sets one and 20 deletes one.
    const std::vector<TPTZCall> want = {{21, true, 243}, {19, true, 1}, {20, true, 17}, {21, true, 17}};
    EXPECT_EQ(channel->ptz, want);
    // The commands leave the channel's pan-tilt-zoom lock at 20.
    EXPECT_EQ(channel->fPTZLock.load(), 20);
}

TEST_F(ChannelDialog, DirectionButtonsStartAndStopAndTheWheelChangesTheSpeed) {
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsPTZ);
        // Pressing starts the movement and releasing ends it, so press and release are sent apart
        // and not as a click.
        QTest::mousePress(d->bbtnPTZUp, Qt::LeftButton);
        EXPECT_EQ(channel->fPTZLock.load(), 20);
        QTest::mouseRelease(d->bbtnPTZUp, Qt::LeftButton);
        QTest::mousePress(d->bbtnPTZZoomIn, Qt::LeftButton);
        // An angle of -120 is one notch of the wheel towards the user. It takes the speed from 50
        // to 40 while the zoom button is held down.
        QWheelEvent wheel(QPointF(5, 5), d->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(d->tsPTZ, &wheel);
        EXPECT_EQ(d->tbPTZSpeed->toolTip(), "40%");
        QTest::mouseRelease(d->bbtnPTZZoomIn, Qt::LeftButton);
        // A negative lock is shown as A with its seconds, so -7 reads A7s, and zero reads A/M. The
        // timer's handler is called directly to refresh the label.
        channel->fPTZLock.store(-7);
        d->tmrLockPTZTimer();
        EXPECT_EQ(d->lblPTZLockTime->text(), "A7s");
        channel->fPTZLock.store(0);
        d->tmrLockPTZTimer();
        EXPECT_EQ(d->lblPTZLockTime->text(), "A/M");
        d->btnCancel->click();
    });
    // The second field is false on the start of a movement and true on its end. The fourth entry
    // is the wheel: the zoom under way is sent again at the new speed, and the release then ends
    // it at 40.
    const std::vector<TPTZCall> want = {
        {2, false, 50}, {2, true, 50}, {11, false, 50}, {11, false, 40}, {11, true, 40}};
    EXPECT_EQ(channel->ptz, want);
}

TEST_F(ChannelDialog, EveryCloseButOkPutsThePictureAndTheNameBack) {
    // The whole settings file is compared at the end, so a close without OK may not write anything
    // at all.
    const std::string before = FileText();
    enum class TClose { Cancel, Escape, WindowClose };
    for (TClose how : {TClose::Cancel, TClose::Escape, TClose::WindowClose}) {
        const int r = Open([&](TDlgSetChParam* d) {
            d->tbBrightness->setValue(200);
            // The picture follows the trackbar at once, which is why the ways of closing below
            // have something to undo.
            EXPECT_EQ(channel->fVideoParams[vpBrightness].Value, 200);
            // the moved trackbar is shown alone where it was, and no close passes meanwhile
            EXPECT_TRUE(d->SingleViewActive());
            EXPECT_TRUE(d->pnlMain->isHidden());
            EXPECT_EQ(d->windowTitle(), "Brightness");
            d->close();
            EXPECT_TRUE(d->isVisible());
            d->FormMouseMove(QPoint(0, 0));  // the mouse over the margin
            EXPECT_FALSE(d->SingleViewActive());
            d->edChannelName->setText("Yard");
            if (how == TClose::Cancel) d->btnCancel->click();
            else if (how == TClose::Escape) QTest::keyClick(d, Qt::Key_Escape);
            else d->close();
        });
        EXPECT_EQ(r, mrCancel);
        EXPECT_EQ(channel->fVideoParams[vpBrightness].Value, 100) << static_cast<int>(how);
        EXPECT_EQ(channel->fName, "Gate") << static_cast<int>(how);
    }
    EXPECT_EQ(FileText(), before);
}

TEST_F(ChannelDialog, OkStoresPictureNameAndReactionsInTheChannelsSection) {
    const int r = Open([&](TDlgSetChParam* d) {
        d->tbContrast->setValue(77);
        // Moving the trackbar left it shown alone, and in that view the dialog does not close. The
        // mouse over the margin brings the full dialog back before OK.
        d->FormMouseMove(QPoint(0, 0));
        d->edChannelName->setText("Yard");
        // Lines are joined with # when stored, because the list has to fit one value in the
        // settings.
        d->memMDList->setPlainText("Cam2=5\nCam3=7@10 sec");
        d->btnOk->click();
    });
    EXPECT_EQ(r, mrOk);
    // The values are read from the stored settings and not from what the dialog left in memory.
    Reload();
    EXPECT_EQ(gMemRegistry->ReadInteger("Channel 0001", "Contrast", 0), 77);
    EXPECT_EQ(gMemRegistry->ReadInteger("Channel 0001", "Brightness", 0), 100);
    EXPECT_EQ(gMemRegistry->ReadString("Channel 0001", "Caption", ""), "Yard");
    EXPECT_EQ(gMemRegistry->ReadString("Channel 0001", "PTZLink", ""), "Cam2=5#Cam3=7@10 sec");
}

TEST_F(ChannelDialog, TheGroupsChannelSetupWordChoosesThePages) {
    struct TCase {
        uint32_t word;
        bool video, audio, motion, privateZone, osd;
    };
    // 0x1B is 11011 in binary: bit 2 is missing and with it both motion pages. 0x04 sets just that
    // bit and shows only those among the pages ruled by the word, and 0x1F sets all five.
    const TCase cases[] = {{0x1B, true, true, false, true, true},
                           {0x04, false, false, true, false, false},
                           {0x1F, true, true, true, true, true}};
    for (const TCase& c : cases) {
        LoginWithChannelRights(c.word, "operator" + std::to_string(c.word));
        Open([&](TDlgSetChParam* d) {
            EXPECT_EQ(TabShown(d, d->tsVideo), c.video) << c.word;
            EXPECT_EQ(TabShown(d, d->tsExtVideo), c.video) << c.word;
            EXPECT_EQ(TabShown(d, d->tsAudio), c.audio) << c.word;
            EXPECT_EQ(TabShown(d, d->tsMotionSetup), c.motion) << c.word;
            EXPECT_EQ(TabShown(d, d->tsMotion), c.motion) << c.word;
            EXPECT_EQ(TabShown(d, d->tsPrivateZone), c.privateZone) << c.word;
            EXPECT_EQ(TabShown(d, d->tsOSD), c.osd) << c.word;
            // The pan-tilt-zoom page does not depend on the word; the channel's own ptzAllowed
            // decides, as the last opening shows.
            EXPECT_TRUE(TabShown(d, d->tsPTZ));
            d->btnCancel->click();
        });
    }
    channel->ptzAllowed = false;
    Open([&](TDlgSetChParam* d) {
        EXPECT_FALSE(TabShown(d, d->tsPTZ));
        d->btnCancel->click();
    });
}

// --- motion setup ----------------------------------------------------------------------------

TEST_F(ChannelDialog, SoftwareNeedsTheEventAndHardwareOffersNoSetupType) {
    // Without the software detector being enabled, choosing type 1 falls back to 0 and the label
    // names the refused choice.
    channel->fMotionSoft->SetEnabled(false);
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        EXPECT_EQ(d->cbmsMDType->currentIndex(), 0);
        EXPECT_FALSE(d->lblMDFunctionDiasbled->isHidden());
        EXPECT_EQ(d->lblMDFunctionDiasbled->text(), "Software : optoin diasbled for setup !!!");
        // With the detection type back on 0, each of the five setup types is turned down in the
        // same way, and the label carries the name of the type just tried.
        for (int type = 1; type <= 5; ++type) {
            Choose(d->cbmsSetupType, type);
            EXPECT_EQ(d->cbmsSetupType->currentIndex(), 0) << type;
            EXPECT_EQ(d->lblMDFunctionDiasbled->text(),
                      d->cbmsSetupType->itemText(type) + " : optoin diasbled for setup !!!");
        }
        d->btnCancel->click();
    });
}

// A translated text whose conversions do not fit its value shows as written; the dialog goes on.
TEST_F(ChannelDialog, TranslatedTextsThatDoNotFitTheirValuesShowAsWritten) {
    std::string eng = fFolder.ReadFile("Skins/Interface.ENG");
    for (const auto& [from, to] : {std::pair{"lblMDFunctionDiasbled=%s : optoin", "lblMDFunctionDiasbled=%d : optoin"},
                                   std::pair{"lblmsZoneNumber=Zone (total %d)", "lblmsZoneNumber=Zone (total %s)"}}) {
        // Makes sure the text to be changed is there; otherwise the replacement would do nothing
        // and the test would check the ordinary texts.
        ASSERT_NE(eng.find(from), std::string::npos) << from;
        eng = rtl::ReplaceAll(eng, from, to);
    }
    // The language has to be installed again after the file is written, so that the changed texts
    // are the ones in use.
    fFolder.WriteFile("Skins/Interface.ENG", eng);
    fLangGuard.Install("ENG");
    channel->fMotionSoft->SetEnabled(false);
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        EXPECT_EQ(d->cbmsMDType->currentIndex(), 0);
        // The value here is a text, which %d cannot take, so the format is shown unfilled. The
        // zone count below is the opposite case, a number meeting %s.
        EXPECT_EQ(d->lblMDFunctionDiasbled->text(), "%d : optoin diasbled for setup !!!");
        d->btnCancel->click();
    });
    // The zone label belongs to the software setup, which can be chosen only while the detector is
    // enabled.
    channel->fMotionSoft->SetEnabled(true);
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 4);
        EXPECT_EQ(d->lblmsZoneNumber->text(), "Zone (total %s)");
        d->btnCancel->click();
    });
}

TEST_F(ChannelDialog, TheOverlayTableOfTheFilterAndResultChoices) {
    // "High speed" shows zone 1 of the counters overlay (the slow counters) and zone 2 of the
    // results (the fast results); "Slow speed" the other way round, as the two tables give it.
    struct TCase {
        int type;
        bool high;
        int mode, zone;
    };
    const TCase cases[] = {{2, true, MD_OVERLAY_COUNTERS, MD_FILTER_SLOW},
                           {2, false, MD_OVERLAY_COUNTERS, MD_FILTER_FAST},
                           {3, true, MD_OVERLAY_RESULT, MD_FILTER_FAST},
                           {3, false, MD_OVERLAY_RESULT, MD_FILTER_SLOW},
                           {1, true, MD_OVERLAY_MASK, 0},
                           {0, true, MD_OVERLAY_NONE, 0}};
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        for (const TCase& c : cases) {
            // Clicked only if the state differs from what the case needs. The speed is set before
            // the setup type, so the overlay chosen next is already the right one.
            if (d->cbMSHighSpeed->isChecked() != c.high) d->cbMSHighSpeed->click();
            EXPECT_EQ(d->cbMSLowSpeed->isChecked(), !c.high);
            Choose(d->cbmsSetupType, c.type);
            EXPECT_EQ(port.detector.OverlayMode(), c.mode) << c.type << c.high;
            EXPECT_EQ(port.detector.OverlayZone(), c.zone) << c.type << c.high;
        }
        // the software preview accumulates results and shows the detector's overlay
        EXPECT_EQ(channel->fOSDOptions & OSD_MOTION_SOFTWARE, OSD_MOTION_SOFTWARE);
        EXPECT_TRUE(port.detector.Mode() & MD_MODE_ACCUMULATE);
        // Leaving the page must undo both effects of the preview, the overlay option of the
        // channel and the accumulating mode of the detector.
        d->pcChannelParam->setCurrentWidget(d->tsVideo);
        EXPECT_EQ(channel->fOSDOptions & OSD_MOTION_SOFTWARE, 0u);
        EXPECT_FALSE(port.detector.Mode() & MD_MODE_ACCUMULATE);
        d->btnCancel->click();
    });
}

TEST_F(ChannelDialog, DraggingOnTheUserMaskFollowsTheMouseAndFinishStoresIt) {
    // Starts from an empty mask, so the cells found later come from the drag alone.
    port.detector.FillUserMask(0);
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 1);
        d->bbtnMSBlockAdd->click();
        ASSERT_NE(d->DrawOverlay(), nullptr);
        EXPECT_FALSE(d->isVisible());
        // laid exactly over the live picture, the drawing panel below it
        EXPECT_EQ(d->DrawOverlay()->geometry(), QRect(40, 20, 320, 240));
        EXPECT_EQ(d->pnlMotionSetup->parentWidget(), &mainWindow);
        // The picture starts at y 20 and is 240 high, so the panel begins at 260 without a gap.
        EXPECT_EQ(d->pnlMotionSetup->y(), 260);
        MouseAtCell(d, QEvent::MouseButtonPress, 2, 3);
        MouseAtCell(d, QEvent::MouseMove, 5, 1);
        // The drag runs up and to the right, and the block is put in order from its two corners:
        // columns 2 to 5 and rows 1 to 3.
        EXPECT_EQ(SetCells(port.detector, 0), Rect(2, 1, 5, 3));
        EXPECT_EQ(d->lblmsBlockXY->text(), "Block(5,1)");
        MouseAtCell(d, QEvent::MouseMove, 3, 3);
        MouseAtCell(d, QEvent::MouseButtonRelease, 3, 3);
        // Moving back shrinks the block. Cells that only the earlier, larger block covered are
        // given back their old state, leaving (2,3) and (3,3).
        EXPECT_EQ(SetCells(port.detector, 0), Rect(2, 3, 3, 3));
        d->bbtnMSFinish->click();
        EXPECT_EQ(d->DrawOverlay(), nullptr);
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(d->pnlMotionSetup->isHidden());
        d->btnOk->click();
    });
    const TVAC_ParamMDSoft p = channel->fMotionSoft->GetParams();
    std::vector<uint8_t> cells(TMotionDetector::kCellStorage);
    uint16_t value = 0;
    QSize size;
    // Turns the stored text back into cells, so the check covers the contents and the grid size
    // and not just that some text was saved.
    ASSERT_GT(TMotionDetector::TextToMask(p.UserMask, cells.data(), value, size), 0);
    EXPECT_EQ(size, QSize(40, 30));
    EXPECT_NE(cells[static_cast<size_t>(Cell(2, 3))], 0);
    EXPECT_EQ(cells[static_cast<size_t>(Cell(2, 2))], 0);
    Reload();
    EXPECT_EQ(gMemRegistry->ReadString("Channel 0001", "MDSUMsk", ""), p.UserMask);
}

// The dialog hides itself while a mask is drawn; its session (its channel, its result) goes
// on through the event loop until the drawing ends and the dialog's own OK closes it.
TEST_F(ChannelDialog, DrawingFromTheEventLoopKeepsTheDialogsSession) {
    port.detector.FillUserMask(0);
    bool kept = false;
    const int r = Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 1);
        d->bbtnMSBlockAdd->click();
        ASSERT_FALSE(d->isVisible());
        // the mouse works from the event loop, as the user's would
        QTimer::singleShot(0, d, [&, d] {
            // By now the body given to Open has returned, so d was captured by value. The channel
            // must still be the one the dialog was opened for, although the dialog is hidden.
            kept = d->Channel() == channel.get();
            Drag(d, {QPoint(1, 1), QPoint(4, 2)});
            d->bbtnMSFinish->click();
            // Goes through the event loop once more after Finish, so the dialog is used again only
            // after it has come back.
            QTimer::singleShot(0, d, [d] {
                // the detector is still the dialog's: a zone is added after the mask
                Choose(d->cbmsSetupType, 4);
                d->bbtnMSZoneAdd->click();
                d->btnOk->click();
            });
        });
    });
    // Open returned only after the OK at the very end; hiding the dialog for drawing did not end
    // the modal call.
    EXPECT_EQ(r, mrOk);
    EXPECT_TRUE(kept);
    EXPECT_EQ(SetCells(port.detector, 0), Rect(1, 1, 4, 2));
    EXPECT_EQ(port.detector.ZoneCount(), 1);
    Reload();
    EXPECT_EQ(gMemRegistry->ReadString("Channel 0001", "MDSUMsk", ""), channel->fMotionSoft->GetParams().UserMask);
}

TEST_F(ChannelDialog, EachDragStepRepaintsEveryCellItChanges) {
    port.detector.FillUserMask(0);
    // The main window must be on screen, since its displayed contents are compared below.
    mainWindow.show();
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 1);
        d->bbtnMSBlockAdd->click();
        QWidget* o = d->DrawOverlay();
        ASSERT_NE(o, nullptr);
        QApplication::processEvents();
        // what the window shows of the overlay (the window's backing store)
        auto shown = [&] {
            return mainWindow.screen()
                ->grabWindow(mainWindow.winId(), o->x(), o->y(), o->width(), o->height())
                .toImage();
        };
        // The start lies in the middle of the grid, so the block can grow to every side of it and
        // flip from one side to the other.
        MouseAtCell(d, QEvent::MouseButtonPress, 20, 15);
        // corners on every side of the start, back over it, and across it
        for (const QPoint c : {QPoint(24, 18), QPoint(14, 9), QPoint(26, 12), QPoint(20, 15), QPoint(10, 20),
                               QPoint(11, 21), QPoint(30, 5)}) {
            MouseAtCell(d, QEvent::MouseMove, c.x(), c.y());
            QApplication::processEvents();
            // First the picture as the drag step's own updates left it, then the same area after a
            // full repaint. A changed cell that the step forgot to update makes the two differ.
            const QImage afterStep = shown();
            o->repaint();
            EXPECT_EQ(afterStep, shown()) << c.x() << "," << c.y();
        }
        MouseAtCell(d, QEvent::MouseButtonRelease, 30, 5);
        d->bbtnMSCancel->click();
        d->btnCancel->click();
    });
}

TEST_F(ChannelDialog, CancelPutsTheMaskBackAsDrawingBegan) {
    port.detector.FillUserMask(0);
    // A block of four cells, so that there is something to put back; restoring an empty mask would
    // not tell a copy from a cleared one.
    port.detector.EditZoneMask(0, QRect(QPoint(0, 0), QPoint(1, 1)), 1);
    const auto before = SetCells(port.detector, 0);
    const TVAC_ParamMDSoft stored = channel->fMotionSoft->GetParams();
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 1);
        d->bbtnMSBlockInvert->click();
        // Covers 49 cells, among them the four set above, so inverting changes the mask in any
        // case.
        Drag(d, {QPoint(0, 0), QPoint(6, 6)});
        EXPECT_NE(SetCells(port.detector, 0), before);
        d->bbtnMSCancel->click();
        EXPECT_EQ(SetCells(port.detector, 0), before);
        // The dialog's own OK afterwards must not bring the cancelled drawing into the stored
        // settings.
        d->btnOk->click();
    });
    EXPECT_EQ(channel->fMotionSoft->GetParams().UserMask, stored.UserMask);
}

TEST_F(ChannelDialog, ZonesStayInsideTheUserMaskAndFinishStoresEveryZone) {
    port.detector.FillUserMask(0);
    port.detector.EditZoneMask(0, QRect(QPoint(0, 0), QPoint(19, 29)), 1);  // the left half
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 4);
        EXPECT_EQ(d->lblmsZoneNumber->text(), "Zone (total 0)");
        EXPECT_FALSE(d->bbtnMSZoneDel->isEnabled());
        // Adding a zone also selects it, so the drawing that follows goes to the new zone.
        d->bbtnMSZoneAdd->click();
        EXPECT_EQ(d->rxseMSZoneNumber->value(), 1);
        d->bbtnMSBlockAdd->click();
        EXPECT_FALSE(d->lblmsZoneInfo->isHidden());
        Drag(d, {QPoint(15, 2), QPoint(25, 4)});
        // The drag reaches column 25, but the user mask ends at 19, so the zone keeps columns 15
        // to 19.
        EXPECT_EQ(SetCells(port.detector, 1), Rect(15, 2, 19, 4));
        d->bbtnMSFinish->click();
        d->bbtnMSZoneAdd->click();
        EXPECT_EQ(d->rxseMSZoneNumber->value(), 2);
        d->cbZoneLSpeed->click();  // zone 2 watches both filters
        d->cbZoneHSpeed->click();
        d->bbtnMSBlockAdd->click();
        Drag(d, {QPoint(0, 10), QPoint(3, 12)});
        d->bbtnMSFinish->click();
        EXPECT_EQ(d->lblmsZoneNumber->text(), "Zone (total 2)");
        d->btnOk->click();
    });
    const TVAC_ParamMDSoft p = channel->fMotionSoft->GetParams();
    EXPECT_EQ(p.ZoneCount, 2);
    // The zones are joined with #, so two zones make one separator. In the settings each has an
    // entry of its own, and joining those gives the same text.
    EXPECT_EQ(std::count(p.Zones.begin(), p.Zones.end(), '#'), 1);
    EXPECT_EQ(port.detector.GetZoneFilter(2), 3);
    Reload();
    EXPECT_EQ(gMemRegistry->ReadInteger("Channel 0001", "MDSZoneC", 0), 2);
    const std::string z1 = gMemRegistry->ReadString("Channel 0001", "MDSZone01", "");
    const std::string z2 = gMemRegistry->ReadString("Channel 0001", "MDSZone02", "");
    EXPECT_EQ(z1 + "#" + z2, p.Zones);
    std::vector<uint8_t> cells(TMotionDetector::kCellStorage);
    uint16_t word = 0;
    QSize size;
    ASSERT_GT(TMotionDetector::TextToMask(z2, cells.data(), word, size), 0);
    // The word stored with the mask text is the zone's filter, the same 3 that the detector
    // reports for zone 2.
    EXPECT_EQ(word, 3);
    EXPECT_NE(cells[static_cast<size_t>(Cell(3, 12))], 0);
}

TEST_F(ChannelDialog, ZoneCountStopsAt32AndTheSpeedValuesPullEachOther) {
    // One below the limit, so a single click reaches 32 and has to disable the button.
    port.detector.AddZones(31);
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 4);
        EXPECT_TRUE(d->bbtnMSZoneAdd->isEnabled());
        d->bbtnMSZoneAdd->click();
        EXPECT_EQ(port.detector.ZoneCount(), 32);
        EXPECT_FALSE(d->bbtnMSZoneAdd->isEnabled());
        d->bbtnMSZoneDel->click();
        EXPECT_EQ(port.detector.ZoneCount(), 31);
        // The selection follows the count down, so it does not point at the deleted zone.
        EXPECT_EQ(d->rxseMSZoneNumber->value(), 31);

        Choose(d->cbmsSetupType, 2);
        EXPECT_EQ(d->tbMSInterval->value(), 7);
        EXPECT_EQ(d->tbMSFramesLimit->value(), 6);
        d->tbMSInterval->setValue(3);
        // The frame limit may not exceed the interval: lowering the interval to 3 pulls the limit
        // down from 6, and raising the limit to 9 takes the interval up with it.
        EXPECT_EQ(d->tbMSFramesLimit->value(), 3);
        EXPECT_EQ(d->lblMSFramesLimitValue->text(), "3");
        d->tbMSFramesLimit->setValue(9);
        EXPECT_EQ(d->tbMSInterval->value(), 9);
        d->btnOk->click();
    });
    const auto fast = port.detector.Filter(2);
    EXPECT_EQ(fast.period, 9);
    EXPECT_EQ(fast.limit, 9);
    // OK carries the same two values from the detector into the channel's stored parameters.
    const TVAC_ParamMDSoft p = channel->fMotionSoft->GetParams();
    EXPECT_EQ(p.MaxF, 9);
    EXPECT_EQ(p.LimF, 9);
}

TEST_F(ChannelDialog, TheWorkTestShowsTheBusiestZoneAndHoldsTheDialog) {
    TMotionDetector& det = port.detector;
    det.FillUserMask(255);
    det.SetObjectSize(4);
    det.AddZones(2);
    // Zone 1 covers 20 * 30 = 600 cells and zone 2 only 5 * 5 = 25, so the share of moving cells
    // ranks them differently than the plain number may.
    det.EditZoneMask(1, QRect(QPoint(0, 0), QPoint(19, 29)), 1);
    det.EditZoneMask(2, QRect(QPoint(22, 10), QPoint(26, 14)), 1);
    det.SetZoneFilter(1, 2);
    det.SetZoneFilter(2, 2);
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 5);
        Choose(d->cbmsWTPriority, 1);  // relative: the highest percentage
        EXPECT_EQ(det.Mode() & 0x104, 0x100);
        d->bbtnmsWTTest->click();
        EXPECT_TRUE(d->btnOk->isHidden());
        EXPECT_TRUE(d->btnCancel->isHidden());
        EXPECT_FALSE(d->cbmsSetupType->isEnabled());
        // moving objects over both zones, as the decoder thread would feed them
        std::vector<TMotionVector> mv;
        // With 8 pixels to a cell, the points fall into cells (12,12), (12,15) and (25,12): two in
        // zone 1 and one in zone 2.
        for (auto [x, y] : {std::pair{100, 100}, {100, 124}, {200, 100}}) {
            TMotionVector v;
            v.source = -1;
            v.dst_x = static_cast<int16_t>(x);
            v.dst_y = static_cast<int16_t>(y);
            v.src_x = static_cast<int16_t>(x + 4);
            v.src_y = static_cast<int16_t>(y);
            mv.push_back(v);
        }
        TMotionFrame f;
        f.width = 320;
        f.height = 240;
        f.hasVectors = true;
        // The frame only points to the vectors, so the list is complete before and must outlive
        // the calls to ProcessFrame.
        f.vectors = mv.data();
        f.count = mv.size();
        d->WithDetector([&](TMotionDetector& m) {
            for (int i = 0; i < 7; ++i) m.ProcessFrame(f);
        });
        // The tick is called directly, so the figures do not depend on a timer.
        d->WorkTestTick();
        // Zone 2 wins by percentage: 6 of its 25 cells move, which is 24%. Zone 1 has more vectors
        // but spreads them over 600 cells.
        EXPECT_EQ(d->lblmsWTAZoneNum->text(), "2");
        EXPECT_EQ(d->lblmsWTTBlockNum->text(), "25");
        EXPECT_EQ(d->lblmsWTMBlockNum->text(), "6");
        EXPECT_EQ(d->lblmsWTUsingNum->text(), "24%");
        EXPECT_EQ(det.OverlayMode(), 5);
        EXPECT_EQ(det.OverlayZone(), 2);
        EXPECT_EQ(det.GetAlarmFlags() & 2, 0);  // the zone's filter was cleared
        // neither closing nor a page change while it runs
        d->close();
        EXPECT_TRUE(d->isVisible());
        // The page change is undone at once, so the running test stays in front.
        d->pcChannelParam->setCurrentWidget(d->tsVideo);
        EXPECT_EQ(d->pcChannelParam->currentWidget(), d->tsMotionSetup);
        // A second click ends the test, and with it the hold on the buttons; the dash shows that
        // no zone is being reported any more.
        d->bbtnmsWTTest->click();
        EXPECT_EQ(d->lblmsWTAZoneNum->text(), "-");
        EXPECT_FALSE(d->btnOk->isHidden());
        d->btnCancel->click();
    });
}

TEST_F(ChannelDialog, APortThatStopsDecodingLeavesThePageHarmless) {
    Open([&](TDlgSetChParam* d) {
        d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
        Choose(d->cbmsMDType, 1);
        Choose(d->cbmsSetupType, 4);
        d->bbtnMSZoneAdd->click();
        d->bbtnMSBlockAdd->click();
        ASSERT_NE(d->DrawOverlay(), nullptr);
        // The drag is under way when the port stops, so the events that follow meet a drawing that
        // was begun but can no longer be applied.
        MouseAtCell(d, QEvent::MouseButtonPress, 1, 1);
        // the channel closes while the mask is drawn: its port stops and goes
        port.state = port_state::kIdle;
        channel->fMotionSoft->SetEnabled(false);
        // From here to OK, each step goes to a page whose detector is no longer available, and all
        // of them have to pass without harm.
        MouseAtCell(d, QEvent::MouseMove, 4, 4);
        MouseAtCell(d, QEvent::MouseButtonRelease, 4, 4);
        d->bbtnMSFinish->click();
        d->bbtnMSZoneAdd->click();
        Choose(d->cbmsSetupType, 2);
        d->tbMSInterval->setValue(4);
        d->bbtnMSResetResult->click();
        d->btnOk->click();
    });
    // Only the zone added while the port was decoding exists; the later click on the add button
    // changed nothing.
    EXPECT_EQ(port.detector.ZoneCount(), 1);
}

}  // namespace
