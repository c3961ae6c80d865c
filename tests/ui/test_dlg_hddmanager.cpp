// The database manager over a real archive engine on a temporary drive D (10,000 MiB free
// as the platform reports it, sparse data files) with a network drive E: the drive list,
// the reserve editor, the rights, the operations and their results, closing, the blinking
// notice, the file map and its drawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TDataMainFileStream.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/TFrameBuffer.h"
#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TSchedule.h"
#include "core/TTerMemRegistry.h"
#include "platform/os/DriveTable.h"
#include "ui/DlgHDDManager.h"
#include "ui/MainSystem.h"
#include "ui/TStringGrid.h"

namespace {

constexpr uint64_t kMiB = 1048576;

// The system object as the dialog sees it: settings record, schedules in force, engine.
class TDbSystem : public IMainSystem {
public:
    TFileStreamSwitch* engine = nullptr;
    int recording = 0;  // channels with a recording schedule
    TFileStreamSwitch* StreamSwitch() const override { return engine; }
    int ApplySchedules(int kind) override { return kind == SCHEDULE_RECORDING ? recording : 0; }
};

struct TShownBox {
    std::string text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
};

class TAnsweredBox : public TMessageBoxView {
public:
    explicit TAnsweredBox(int answer) : fAnswer(answer) {}
    std::string Caption() const override { return {}; }
    void SetCaption(const std::string&) override {}
    void Repaint() override {}
    void CloseWithResult(int) override {}
    int ShowModal() override { return fAnswer; }

private:
    int fAnswer;
};

// An engine whose thread never comes to a pause.
class TStuckEngine : public TFileStreamSwitch {
public:
    using TFileStreamSwitch::TFileStreamSwitch;

protected:
    void Execute() override {
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

class DbManager : public ::testing::Test {
protected:
    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    TDbSystem sys;
    TFrameBuffer ring;  // outlives the engine that holds it
    std::unique_ptr<TFileStreamSwitch> engine;
    std::unique_ptr<TDlgManagerHDD> dlg;
    std::vector<TShownBox> boxes;
    std::function<int(const TShownBox&)> answer = [](const TShownBox& b) {
        return (b.buttons & mbYes) ? int(mrYes) : int(mrOk);
    };

    void SetUp() override {
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        langGuard.Install("ENG");
        SetMessageBoxFactory([this](const TMessageBoxSpec& s) {
            boxes.push_back({s.text, s.type, s.buttons});
            return std::make_unique<TAnsweredBox>(answer(boxes.back()));
        });
        TDataFileStream::SetPreallocate(false);
        std::filesystem::create_directories(folder.Path() + "D");
        std::filesystem::create_directories(folder.Path() + "E");
        os::SetDriveFolder('D', folder.Path() + "D");
        os::SetDriveSpace('D', 10000 * kMiB, 20000 * kMiB);
        os::SetDriveFolder('E', folder.Path() + "E");
        os::SetDriveType('E', os::DRIVE_REMOTE);
        os::SetDriveSpace('E', 5000 * kMiB, 9000 * kMiB);
        TSystemParam p;
        p.DiskList = "";
        p.DiskActive = 0;
        sys.SetParams(p);
        NewEngine<TFileStreamSwitch>("D");
    }
    void TearDown() override {
        dlg.reset();
        engine.reset();
        SetMessageBoxFactory(nullptr);
        langGuard.Free();
        FreeMemRegistry();
        os::ResetDriveTable();
    }
    template <class E>
    void NewEngine(const std::string& disks) {
        dlg.reset();
        engine = std::make_unique<E>(disks, "", disks.empty() ? std::string() : disks.substr(0, 1));
        engine->SetSystemDrive('C');
        sys.engine = engine.get();
    }
    // D holds an archive with `files` data files (the reserve decides how many are made).
    void MakeArchive(int files) {
        ASSERT_TRUE(engine->DiskCommand('D', TDiskCommand::Create, true, 10000 - 256 * files)) << engine->StatusText();
        ASSERT_EQ(engine->GetDataFileCount(), files);
        TSystemParam p = sys.Params();
        p.DiskList = engine->DiskList();
        p.DiskActive = engine->ActiveDisk();
        p.DiskRemaindSpace = engine->ReserveList();
        sys.SetParams(p);
    }
    void Open(uint32_t rights) {
        dlg = std::make_unique<TDlgManagerHDD>();
        dlg->fEngine = engine.get();
        dlg->fSystem = &sys;
        dlg->fRights = rights;
        dlg->fShown = false;
        dlg->UpdateDBStatePanels();
        dlg->FormActivate();
    }
    QTreeWidgetItem* Row(char letter) {
        for (int i = 0; i < dlg->lvHddInfo->topLevelItemCount(); ++i)
            if (TDlgManagerHDD::RowLetter(dlg->lvHddInfo->topLevelItem(i)) == letter) return dlg->lvHddInfo->topLevelItem(i);
        return nullptr;
    }
    // The operator clicks the row.
    void Choose(char letter) {
        QTreeWidgetItem* r = Row(letter);
        ASSERT_NE(r, nullptr) << letter;
        dlg->lvHddInfo->setCurrentItem(r);
        dlg->lvHddInfoClick(dlg->lvHddInfo);
    }
    std::string Text(const char* key) { return LangLineBreaks(gInterface->ReadMessageText(key)); }
    bool Shows(const TShownBox& b, const char* key) {
        std::string t = gInterface->ReadMessageText(key);
        std::string head = t.substr(0, t.find_first_of("%\\\r\n"));
        return b.text.rfind(head, 0) == 0;
    }
};

TEST_F(DbManager, FixedDriveOffersTheReserveEditorAndANetworkDriveDoesNot) {
    Open(DBRIGHT_CREATE);
    QTreeWidgetItem* d = Row('D');
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TDlgManagerHDD::RowImage(d), static_cast<int>(os::DRIVE_FIXED));
    EXPECT_EQ(d->text(4).toStdString(), "256");
    EXPECT_NE(d->text(3).toStdString().find("10000"), std::string::npos);
    Choose('D');
    QSpinBox* e = dlg->rxseFreeSize;
    EXPECT_FALSE(e->isHidden());
    EXPECT_EQ(e->minimum(), 256);
    EXPECT_EQ(e->maximum(), 9488);
    EXPECT_EQ(e->singleStep(), 256);
    EXPECT_EQ(e->value(), 256);
    EXPECT_EQ(e->toolTip().toStdString(), "38 data blocks can be created");
    // it sits in the list's viewport over the last column of the row
    EXPECT_EQ(e->parentWidget(), dlg->lvHddInfo->viewport());
    EXPECT_EQ(e->x(), dlg->lvHddInfo->columnWidth(0) + dlg->lvHddInfo->columnWidth(1) + dlg->lvHddInfo->columnWidth(2) +
                          dlg->lvHddInfo->columnWidth(3) + 5);
    EXPECT_EQ(e->y(), dlg->lvHddInfo->visualItemRect(d).top());
    // a change goes into the row and the hint
    e->setValue(9488 - 6 * 256);
    EXPECT_EQ(d->text(4).toStdString(), std::to_string(9488 - 6 * 256));
    EXPECT_EQ(e->toolTip().toStdString(), "8 data blocks can be created");
    // the network drive: "-" and no editor
    QTreeWidgetItem* net = Row('E');
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->text(4).toStdString(), "-");
    Choose('E');
    EXPECT_TRUE(e->isHidden());
    // without a change right the editor stays hidden
    Open(DBRIGHT_REMOVE);
    Choose('D');
    EXPECT_TRUE(dlg->rxseFreeSize->isHidden());
}

TEST_F(DbManager, DriveListTextsAndTheDisksOfTheFileMap) {
    MakeArchive(2);
    Open(DBRIGHT_CREATE);
    QTreeWidgetItem* d = Row('D');
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text(1).toStdString(), "Active");
    EXPECT_EQ(Row('E')->text(1).toStdString(), "Not used");
    EXPECT_EQ(Row('E')->text(2).toStdString(), "");
    // free and total data files, each padded to the width of its sample
    const std::string state = d->text(2).toStdString();
    EXPECT_NE(state.find("2 free of 2"), std::string::npos) << state;
    EXPECT_GE(QFontMetrics(dlg->lvHddInfo->font()).horizontalAdvance(QString::fromStdString(state)),
              QFontMetrics(dlg->lvHddInfo->font()).horizontalAdvance(" 000000 free of 000000 "));
    EXPECT_EQ(state.front(), ' ');
    EXPECT_EQ(dlg->PadToSample("7", "000000 ").front(), '7');
    EXPECT_EQ(dlg->PadToSample("7", " 000000").back(), '7');
    EXPECT_EQ(d->text(0).toStdString().rfind("D:\\ [", 0), 0u);
    ASSERT_EQ(dlg->cbDiskName->count(), 1);
    EXPECT_EQ(dlg->cbDiskName->itemText(0).toStdString(), "D");
}

// The rights gate every command; Edit is never possible.
TEST_F(DbManager, RightsGateEveryCommand) {
    MakeArchive(2);
    struct TCase {
        uint32_t rights;
        bool add, remove, restore;
    } cases[] = {{0, false, false, false},
                 {DBRIGHT_CREATE, true, false, false},
                 {DBRIGHT_CHANGE, false, false, true},
                 {DBRIGHT_REMOVE, false, true, false},
                 {DBRIGHT_CREATE | DBRIGHT_CHANGE | DBRIGHT_REMOVE, true, true, true}};
    for (const TCase& c : cases) {
        Open(c.rights);
        Choose('D');
        EXPECT_EQ(dlg->bbtnAddDB->isEnabled(), c.add) << c.rights;
        EXPECT_FALSE(dlg->bbtnChangeDB->isEnabled()) << c.rights;
        EXPECT_EQ(dlg->bbtnRemoveDB->isEnabled(), c.remove) << c.rights;
        EXPECT_EQ(dlg->bbtnRestoerDB->isEnabled(), c.restore) << c.rights;
        EXPECT_FALSE(dlg->bbtnDBStopToChange->isEnabled()) << c.rights;  // the engine is not running
    }
    // a running engine: only "Stop DB to change", and only with a right
    ASSERT_TRUE(engine->SetDisks("D", "D", ""));
    ASSERT_TRUE(engine->Activate(false)) << engine->StatusText();
    ASSERT_TRUE(engine->Activate(true));
    for (uint32_t rights : {0u, DBRIGHT_CREATE, DBRIGHT_CHANGE, DBRIGHT_REMOVE}) {
        Open(rights);
        EXPECT_FALSE(dlg->pnlDBWorking->isHidden());
        EXPECT_TRUE(dlg->pnlDBStoped->isHidden());
        EXPECT_EQ(dlg->bbtnDBStopToChange->isEnabled(), rights != 0) << rights;
        Choose('D');
        EXPECT_FALSE(dlg->bbtnAddDB->isEnabled());
        EXPECT_TRUE(dlg->rxseFreeSize->isHidden());
    }
    boxes.clear();
    Open(DBRIGHT_CHANGE);
    dlg->bbtnDBOperationClick(dlg->bbtnDBStopToChange);
    EXPECT_TRUE(engine->IsPaused());
    EXPECT_EQ(engine->Status(), SW_DISKS_SET);
    EXPECT_FALSE(dlg->pnlDBStoped->isHidden());
    EXPECT_EQ(sys.Params().DiskList, "D");
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(Shows(boxes.back(), "DlgDBManager_OnFinishOper"));
    EXPECT_EQ(boxes.back().type, TMsgDlgType::mtInformation);
}

TEST_F(DbManager, RemoveAsksAndNoLeavesEverythingAsItWas) {
    MakeArchive(2);
    Open(DBRIGHT_REMOVE);
    Choose('D');
    ASSERT_TRUE(dlg->bbtnRemoveDB->isEnabled());
    answer = [](const TShownBox&) { return int(mrNo); };
    dlg->bbtnDBOperationClick(dlg->bbtnRemoveDB);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(Shows(boxes[0], "DlgDBManager_OnRemove"));
    EXPECT_NE(boxes[0].text.find("D:\\"), std::string::npos);
    EXPECT_EQ(boxes[0].buttons, mbYesNo);
    EXPECT_EQ(engine->GetDataFileCount(), 2);
    EXPECT_EQ(engine->DiskList(), "D");
    EXPECT_TRUE(dlg->lvHddInfo->isEnabled());
    EXPECT_FALSE(dlg->btnClose->isHidden());
    EXPECT_TRUE(dlg->pbOperation->isHidden());
    EXPECT_TRUE(dlg->bbtnRemoveDB->isEnabled());
    // Yes removes the archive
    answer = [](const TShownBox& b) { return (b.buttons & mbYes) ? int(mrYes) : int(mrOk); };
    dlg->bbtnDBOperationClick(dlg->bbtnRemoveDB);
    EXPECT_EQ(engine->Status(), SW_DISK_REMOVED) << engine->StatusText();
    EXPECT_EQ(engine->DiskList(), "");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "D/TervolanixDB"));
}

TEST_F(DbManager, AnErrorAfterAnOperationShowsItsTextAsAnError) {
    // a full-size data file the main file does not count: the next Add fails
    MakeArchive(2);
    std::filesystem::resize_file(
        [&] {
            std::string p = folder.Path() + "D/TervolanixDB/00000003.ter";
            std::ofstream(p).close();
            return p;
        }(),
        static_cast<uintmax_t>(archive::DATA_FILE_SIZE));
    Open(DBRIGHT_CREATE);
    Choose('D');
    boxes.clear();
    dlg->rxseFreeSize->setValue(9488);
    dlg->bbtnDBOperationClick(dlg->bbtnAddDB);
    EXPECT_TRUE(engine->HasStatus(SW_ERROR));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(Shows(boxes[0], "DlgDBManager_OnFinishOper"));
    EXPECT_EQ(boxes[0].type, TMsgDlgType::mtError);
    EXPECT_NE(boxes[0].text.find("Обнаружен потерянный блок данных архива"), std::string::npos) << boxes[0].text;
    EXPECT_FALSE(dlg->btnClose->isHidden());
    EXPECT_FALSE(dlg->pcManagerHDD->isTabEnabled(1));
    // the text loses the part up to its first carriage return and every "   \r"
    boxes.clear();
    engine->SetStatus(SW_FILE_ERROR, "stamp\rfirst   \rsecond");
    dlg->ShowOperationResult(true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, TMsgDlgType::mtError);
    EXPECT_NE(boxes[0].text.find("firstsecond"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].text.find("stamp"), std::string::npos);
    // a check's warning goes out with the check's text
    boxes.clear();
    engine->SetStatus(SW_COMMAND_ERROR, "x\rwarned");
    dlg->ShowOperationResult(false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(Shows(boxes[0], "DlgDBManager_OnFinishCheck"));
}

// Creation serves the window's events after every file: the progress moves, Close is gone,
// the list is disabled and a page change is refused while it runs.
TEST_F(DbManager, CreationServesTheWindowAndRefusesPageChanges) {
    Open(DBRIGHT_CREATE);
    Choose('D');
    dlg->rxseFreeSize->setValue(9488 - 6 * 256);  // 8 data files
    int served = 0, maxProgress = 0;
    TDiskCommand seenOp = TDiskCommand::None;
    bool closeHidden = true, listDisabled = true, pageKept = true;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (engine->DiskOperation() != TDiskCommand::Create) return;
        ++served;
        seenOp = engine->DiskOperation();
        maxProgress = std::max(maxProgress, engine->DiskProgress());
        closeHidden = closeHidden && dlg->btnClose->isHidden();
        listDisabled = listDisabled && !dlg->lvHddInfo->isEnabled();
        dlg->pcManagerHDD->setCurrentIndex(1);
        pageKept = pageKept && dlg->pcManagerHDD->currentIndex() == 0;
    });
    probe.start(0);
    dlg->bbtnDBOperationClick(dlg->bbtnAddDB);
    probe.stop();
    EXPECT_EQ(engine->GetDataFileCount(), 8) << engine->StatusText();
    EXPECT_GE(served, 8);
    EXPECT_EQ(seenOp, TDiskCommand::Create);
    EXPECT_GT(maxProgress, 50);
    EXPECT_TRUE(closeHidden);
    EXPECT_TRUE(listDisabled);
    EXPECT_TRUE(pageKept);
    // the poll ends the operation: the list and Close come back with the new disk list
    dlg->tmrOperationTimer();
    EXPECT_TRUE(dlg->lvHddInfo->isEnabled());
    EXPECT_FALSE(dlg->btnClose->isHidden());
    EXPECT_TRUE(dlg->pbOperation->isHidden());
    EXPECT_EQ(dlg->fParams.DiskList, "D");
    EXPECT_NE(Row('D')->text(2).toStdString().find("8 free of 8"), std::string::npos);
}

TEST_F(DbManager, StoppingGivesUpAfterItsLimitAndWithdrawsThePause) {
    MakeArchive(2);
    NewEngine<TStuckEngine>("D");
    ring.SetSize(100000, 1000);
    engine->AddRing(&ring);
    ASSERT_TRUE(engine->Activate(false)) << engine->StatusText();
    ASSERT_TRUE(engine->Activate(true));
    engine->SetStopLimit(300);
    Open(DBRIGHT_CHANGE);
    ASSERT_TRUE(dlg->bbtnDBStopToChange->isEnabled());
    boxes.clear();
    dlg->bbtnDBOperationClick(dlg->bbtnDBStopToChange);
    EXPECT_FALSE(engine->IsPaused());
    EXPECT_EQ(engine->PauseState(), TPauseState::Running);
    EXPECT_EQ(engine->Status(), SW_RUNNING);  // it records on
    EXPECT_EQ(engine->DiskOperation(), TDiskCommand::None);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(Shows(boxes[0], "DlgDBManager_OnFinishOper"));
    EXPECT_NE(boxes[0].text.find("не остановилась"), std::string::npos) << boxes[0].text;
    EXPECT_FALSE(dlg->btnClose->isHidden());
    EXPECT_FALSE(dlg->pnlDBWorking->isHidden());
    EXPECT_EQ(sys.Params().DiskList, "D");
    engine->SetStopLimit(TFileStreamSwitch::kStopLimitMs);
}

TEST_F(DbManager, ClosingAsksForChangesAndOffersRetryWhileFilesAreMissing) {
    sys.recording = 4;  // needs 8 data files
    Open(DBRIGHT_CREATE);
    Choose('D');
    dlg->rxseFreeSize->setValue(9488);  // 2 data files
    dlg->bbtnDBOperationClick(dlg->bbtnAddDB);
    // the result box activates the dialog again: the set-up keeps the settings copy
    dlg->FormActivate();
    dlg->tmrOperationTimer();
    dlg->FormActivate();
    EXPECT_EQ(dlg->fParams.DiskList, "D");
    boxes.clear();
    std::vector<int> answers{mrYes, mrRetry};
    answer = [&](const TShownBox&) {
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    EXPECT_FALSE(dlg->FormCloseQuery());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(Shows(boxes[0], "DlgDBManager_OnExit"));
    EXPECT_TRUE(Shows(boxes[1], "DlgDBManager_OnNeedFiles"));
    EXPECT_NE(boxes[1].text.find("8"), std::string::npos);
    EXPECT_EQ(boxes[1].buttons, mbAbort | mbRetry);
    EXPECT_EQ(sys.Params().DiskList, "D");
    EXPECT_FALSE(engine->HasStatus(SW_RUNNING));
    // Abort closes without starting the engine
    boxes.clear();
    answers = {mrAbort};
    EXPECT_TRUE(dlg->FormCloseQuery());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(engine->HasStatus(SW_RUNNING));
    // with enough files the engine runs
    sys.recording = 1;
    boxes.clear();
    EXPECT_TRUE(dlg->FormCloseQuery());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(engine->HasStatus(SW_RUNNING)) << engine->StatusText();
    // No keeps the dialog open when the copy differs
    TSystemParam p = sys.Params();
    p.DiskRemaindSpace = "1";
    dlg->fParams = p;
    answers = {mrNo};
    EXPECT_FALSE(dlg->FormCloseQuery());
}

TEST_F(DbManager, NoticeBlinksTwoSecondsShownAndAQuarterHidden) {
    Open(0);
    ASSERT_FALSE(dlg->pnlDBStoped->isHidden());
    EXPECT_TRUE(dlg->tmrDBStoped->isActive());
    EXPECT_EQ(dlg->tmrDBStoped->interval(), 2000);
    EXPECT_FALSE(dlg->lblDBStoped->isHidden());
    dlg->tmrDBStopedTimer();
    EXPECT_TRUE(dlg->lblDBStoped->isHidden());
    EXPECT_EQ(dlg->tmrDBStoped->interval(), 250);
    dlg->tmrDBStopedTimer();
    EXPECT_FALSE(dlg->lblDBStoped->isHidden());
    EXPECT_EQ(dlg->tmrDBStoped->interval(), 2000);
    dlg->FormClose();
    EXPECT_FALSE(dlg->tmrDBStoped->isActive());
}

TEST_F(DbManager, FileMapShowsChainsFillSharesAndTheLockedFile) {
    MakeArchive(3);
    // file 2 belongs to channel 5, is half full and marked to keep
    engine->CloseMainFile();
    {
        auto m = TDataMainFileStream::Open('D', TMainFileMode::Open, false, false);
        ASSERT_TRUE(m->MoveFileToChannel(2, 5));
        auto f = TDataFileStream::Open('D', 2, TDataFileMode::ReadWrite, false);
        ASSERT_NE(f, nullptr);
        f->Head().WriteOffset = archive::DATA_FILE_SIZE / 2;
        f->Head().Status |= archive::DATA_STATUS_UNDELETE;
        ASSERT_TRUE(f->WriteHead());
    }
    Open(0);
    TStringGrid* g = dlg->sgRecFileList;
    g->SetSelection(1, 1);  // the first file of channel 5's row
    dlg->FillRecordFileGrid('D');
    EXPECT_FALSE(g->isHidden());
    EXPECT_TRUE(dlg->ImageRecFileList->isHidden());
    ASSERT_EQ(g->RowCount(), 2);
    EXPECT_EQ(g->Cell(0, 0), "Free file list");
    EXPECT_EQ(g->Cell(0, 1).rfind("5", 0), 0u);
    EXPECT_EQ(g->Object(1, 0), 100);
    EXPECT_EQ(g->Cell(1, 1).rfind("00000002\001", 0), 0u);
    EXPECT_EQ(g->Object(1, 1), 50);
    EXPECT_FALSE(dlg->gbFileInfo->isHidden());
    EXPECT_EQ(dlg->lblValFileUsed->text().toStdString(), "50 %");
    EXPECT_EQ(dlg->lblValFileUndeleted->text().toStdString(), "Yes");
    EXPECT_EQ(dlg->tmrOperation->interval(), 2000);
    // drawing: the share keeps the row colour, the rest takes "CamWindowBAColor"; the marked
    // file's text is red; the selected cell swaps text and background
    QImage img(200, 20, QImage::Format_RGB32);
    const QRect cell(0, 0, 200, 20);
    {
        QPainter p(&img);
        dlg->sgRecFileListDrawCell(p, 1, 1, cell, false);
    }
    const QColor even(0xF0, 0xF0, 0xF0);  // PlayClrEvenLine 15790320 for the odd row, XOR $030303 in column 1
    EXPECT_EQ(QColor(img.pixel(60, 19)), QColor(even.red() ^ 3, even.green() ^ 3, even.blue() ^ 3));
    EXPECT_EQ(QColor(img.pixel(150, 19)), QColor(255, 255, 0));  // CamWindowBAColor 65535
    bool red = false;
    for (int x = 0; x < 100 && !red; ++x)
        for (int y = 0; y < 20 && !red; ++y) red = QColor(img.pixel(x, y)) == QColor(Qt::red);
    EXPECT_TRUE(red);
    {
        QPainter p(&img);
        dlg->sgRecFileListDrawCell(p, 1, 1, cell, true);
    }
    EXPECT_EQ(QColor(img.pixel(60, 19)), QColor(Qt::red));
    EXPECT_EQ(QColor(img.pixel(150, 19)), QColor(0, 0, 255));
    // an empty cell takes the grid's colour
    {
        QPainter p(&img);
        dlg->sgRecFileListDrawCell(p, 2, 1, cell, false);
    }
    EXPECT_EQ(QColor(img.pixel(100, 10)), g->Color);
    // the scale sets the other columns' width and keeps the first two
    const int w0 = g->ColWidth(0), w1 = g->ColWidth(1);
    dlg->tbScale->setValue(40);
    EXPECT_EQ(g->ColWidth(0), w0);
    EXPECT_EQ(g->ColWidth(1), w1);
    EXPECT_EQ(g->DefaultColWidth(), 40);
    // no disk: grid and busy picture hidden
    dlg->FillRecordFileGrid(0);
    EXPECT_TRUE(g->isHidden());
}

}  // namespace
