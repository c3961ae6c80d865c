// Disk commands, archive file creation, disk information and the file map.
#include <fstream>

#include "EngineTestSupport.h"

using namespace archive;

namespace {

// Maps an archive-relative name to the real folder behind a test drive, so a test can plant or
// look for files without going through the engine.
std::string Real(char d, const std::string& rel) { return os::DriveFolder(d) + "/TervolanixDB/" + rel; }

// The stream creates an empty file, or empties an existing one, because resize_file needs a file
// that is already there. A failure throws and so fails the test.
void MakeFile(const std::string& path, int64_t size) {
    std::ofstream(path).close();
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

// Grid kept in memory for the file map test. The interface passes column before row, while fCells
// is indexed by row first.
class FakeGrid : public TFileMapGrid {
public:
    void SetVisible(bool v) override { fVisible = v; }
    void GetSelection(int& c, int& r) override { c = fSelCol, r = fSelRow; }
    void SetSelection(int c, int r) override { fSelCol = c, fSelRow = r; }
    void GetScroll(int& l, int& t) override { l = 0, t = 0; }
    void SetScroll(int, int) override {}
    int ColCount() override { return fCols; }
    int RowCount() override { return static_cast<int>(fCells.size()); }
    void Reset(int cols, int rows) override {
        fCols = cols;
        fCells.assign(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(cols)));
    }
    // An index outside the grid reads as an empty string, so a map with too few rows or columns
    // fails a comparison instead of reading past the vectors.
    std::string Cell(int c, int r) override {
        if (r < 0 || r >= RowCount() || c < 0 || c >= fCols) return {};
        return fCells[static_cast<size_t>(r)][static_cast<size_t>(c)];
    }
    // Needs a Reset that covers the column and row, as the indexes go straight into the vectors.
    // Only the fill of the latest call is kept.
    void SetCell(int c, int r, const std::string& t, int fill) override {
        fCells[static_cast<size_t>(r)][static_cast<size_t>(c)] = t;
        fFill = fill;
    }
    void FitColumn(int, const std::string&) override {}
    bool fVisible = true;
    // The selection starts at column 1, row 0, the first file cell of the first chain. The file
    // map test relies on this to know which file the details describe.
    int fSelCol = 1, fSelRow = 0, fCols = 0, fFill = -1;
    std::vector<std::vector<std::string>> fCells;
};

class FakeDetails : public TFileMapDetails {
public:
    void Clear() override { fLines.clear(); }
    void Add(const std::string& l) override { fLines.push_back(l); }
    std::vector<std::string> fLines;
};

}  // namespace

TEST_F(EngineTest, CreateMakesSevenFreeDataFilesAndALostBlockStopsTheNextRun) {
    TFileStreamSwitch e("F", "", "F");
    // Keeps E from being taken for the system disk, which would make Create answer with a warning.
    e.SetSystemDrive('C');
    // With false as the third argument the command is only checked. The same call with true
    // carries it out.
    EXPECT_TRUE(e.DiskCommand('E', TDiskCommand::Create, false, 256));
    ASSERT_TRUE(e.DiskCommand('E', TDiskCommand::Create, true, 256)) << e.StatusText();
    EXPECT_EQ(e.Status(), SW_DISK_CREATED);
    EXPECT_NE(e.StatusText().find("Создана/модифицирована базы данных на диске E:\\"), std::string::npos);
    EXPECT_EQ(e.DiskList(), "FE");
    // The command takes the reserve in MiB and the engine keeps it in bytes: 256 << 20 is
    // 268435456.
    EXPECT_EQ(e.GetDiskReserve('E'), 256ll << 20);
    e.CloseMainFile();
    {
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        EXPECT_EQ(m->Head().DataFileCount, 7);
        EXPECT_EQ(m->Head().DataFreeCount, 7);
        int n = 0;
        // Link -1 heads the chain of free files. Number 0 is the main file and never a data file,
        // so it can end the chain. The walk has to agree with DataFreeCount.
        for (uint32_t f = m->Link(-1)->FirstFile; f; f = HeadOf('E', f).LinkNextN) ++n;
        EXPECT_EQ(n, 7);
    }
    // Files 1 to 7 exist, so 8 is the first unused number, and -1 stands for a file that is not
    // there.
    EXPECT_EQ(e.GetArchiveFileSize('E', 8), -1);
    // A full-size file 8 that the main file knows nothing of plays the lost block. The next run
    // fails, and its message names 00000009.ter, the number after the planted file. The disk list
    // stays as it was.
    MakeFile(Real('E', "00000008.ter"), DATA_FILE_SIZE);
    EXPECT_FALSE(e.DiskCommand('E', TDiskCommand::Create, true, 256));
    EXPECT_EQ(e.Status(), SW_COMMAND_ERROR);
    EXPECT_NE(e.StatusText().find("00000009.ter"), std::string::npos);
    EXPECT_EQ(e.DiskList(), "FE");
}

TEST_F(EngineTest, CommandChecksAndWarnings) {
    TFileStreamSwitch e("E", "", "E");
    EXPECT_FALSE(e.DiskCommand('E', TDiskCommand::Change, false, 0));
    // One past Rebuild, taken here as the last command. A command added after Rebuild would make
    // this value valid, and the test would have to move on with it.
    const auto beyondLast = static_cast<TDiskCommand>(static_cast<int>(TDiskCommand::Rebuild) + 1);
    EXPECT_FALSE(e.DiskCommand('E', beyondLast, true, 0));
    EXPECT_EQ(e.Status(), SW_COMMAND_ERROR);
    EXPECT_NE(e.StatusText().find("Диск E:\\ не доступен"), std::string::npos);
    // Clear resets the status even with false as the third argument, so it has no separate check
    // step.
    e.DiskCommand('E', TDiskCommand::Clear, false, 0);
    EXPECT_EQ(e.Status(), SW_CLEARED);
    EXPECT_FALSE(e.DiskCommand('Q', TDiskCommand::Create, true, 256));  // no such drive
    os::SetDriveType('F', os::DRIVE_REMOTE);
    EXPECT_FALSE(e.DiskCommand('F', TDiskCommand::Create, false, 256));
    e.SetSystemDrive('E');
    // A true result together with SW_COMMAND_ERROR is a warning, not a refusal. The system disk is
    // looked at before the odd reserve of -2, so its message wins.
    EXPECT_TRUE(e.DiskCommand('E', TDiskCommand::Create, false, -2));
    EXPECT_EQ(e.Status(), SW_COMMAND_ERROR);
    EXPECT_NE(e.StatusText().find("На системном диске E:\\"), std::string::npos);
    // With no system drive set, the same call gets past that check and ends in the unknown command
    // text.
    e.SetSystemDrive(0);
    EXPECT_TRUE(e.DiskCommand('E', TDiskCommand::Create, false, -2));
    EXPECT_NE(e.StatusText().find("Неизвестная команда"), std::string::npos);
    EXPECT_FALSE(e.DiskCommand('E', TDiskCommand::Stop, false, 0));  // not running
}

TEST_F(EngineTest, CreateArchiveFileKeepsTheReserve) {
    TFileStreamSwitch e("E", "4000000000", "E");
    EXPECT_EQ(e.CreateArchiveFile('E', 0), -1);  // 4 GB reserve over 2000 MiB free
    // A reserve of 0 lets files take all the free space, so the call refused above now succeeds
    // and returns the size of the file made.
    e.SetDiskReserve('E', 0);
    EXPECT_EQ(e.CreateArchiveFile('E', 0), MAIN_FILE_SIZE);
    EXPECT_EQ(e.CreateArchiveFile('E', 1), DATA_FILE_SIZE);
    // The main file, number 0, is not counted.
    EXPECT_EQ(e.GetDataFileCount(), 1);
}

TEST_F(EngineTest, RemoveDeletesFilesDumpsMainFileAndFolder) {
    auto e = MakeEngine("FE", 1);
    // Reserves pair with disks by position: F gets 1000 and E gets 2000. Once E is removed, its
    // item must leave the reserve list too, and F must take over as the active disk.
    ASSERT_TRUE(e->SetDisks("FE", "E", "1000,2000"));
    ASSERT_TRUE(e->Activate(false));
    {
        TFakeRecordChannel ch(3);  // file 1 of F belongs to channel 3
        Attach(*e, ch);
        ch.Feed(1);
        Pass(*e);
        // The channel dies at the end of this block, so its ring leaves the engine and the channel
        // leaves the registry first.
        ASSERT_TRUE(e->RemoveRing(&ch.fRing));
        fChannels.Remove(&ch);
    }
    // The folder can only disappear if these dumps go along with the archive files. The names vary
    // in file number, suffix letter and case.
    for (const char* dump : {"00000001-a.map", "00000001-C.map", "00000000-R.map"}) MakeFile(Real('E', dump), 10);
    ASSERT_TRUE(e->DiskCommand('E', TDiskCommand::Remove, true, 0)) << e->StatusText();
    EXPECT_EQ(e->Status(), SW_DISK_REMOVED);
    EXPECT_FALSE(std::filesystem::exists(os::DriveFolder('E') + "/TervolanixDB"));
    EXPECT_EQ(e->DiskList(), "F");
    EXPECT_EQ(e->ReserveList(), "1000");
    EXPECT_EQ(e->ActiveDisk(), 'F');
    EXPECT_FALSE(e->DiskCommand('E', TDiskCommand::Remove, false, 0));  // no longer an archive disk
    // F still has its file, owned by channel 3.
    EXPECT_TRUE(e->DiskCommand('F', TDiskCommand::Remove, true, 0)) << e->StatusText();
    EXPECT_EQ(e->DiskList(), "");
}

// A data file that does not open cannot be deleted: the disk keeps its archive and the
// message names the disk that still holds files, not a failed file deletion.
TEST_F(EngineTest, RemoveOfADiskThatStillHoldsFilesSaysSo) {
    auto e = MakeEngine("E", 2);
    const std::string damaged = os::MapDrivePath(ArchiveFileName('E', 2));
    ASSERT_TRUE(std::filesystem::exists(damaged));
    std::filesystem::resize_file(damaged, 1000);
    EXPECT_FALSE(e->DiskCommand('E', TDiskCommand::Remove, true, 0));
    EXPECT_EQ(e->Status(), SW_FILE_ERROR);
    const std::string text = e->StatusText();
    EXPECT_NE(text.find("На диске E:\\ остались файлы базы данных архива. Удаление прервано"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Ошибка удаления файла"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(damaged));
    // The main file must outlive an interrupted removal, since the disk stays in the archive list.
    EXPECT_TRUE(std::filesystem::exists(os::MapDrivePath(ArchiveFileName('E', 0))));
    EXPECT_EQ(e->DiskList(), "E");
}

TEST_F(EngineTest, DiskInformation) {
    TFileStreamSwitch e("E", "", "E");
    TDiskInfo info;
    EXPECT_FALSE(e.GetDiskInfo('Q', info));
    // Drives are numbered from A = 1, so Q is 17. The number is filled in even when the drive does
    // not exist, while the other fields checked here stay empty.
    EXPECT_EQ(info.DriveNumber, 17);
    EXPECT_EQ(info.Root, "");
    EXPECT_EQ(info.DiskSize, 0);
    ASSERT_TRUE(e.GetDiskInfo('e', info));
    EXPECT_EQ(info.Root, "E:\\");
    EXPECT_EQ(info.DriveType, static_cast<int32_t>(os::DRIVE_FIXED));
    EXPECT_EQ(info.FreeSpace, 2000ll << 20);
    EXPECT_EQ(info.ArchiveState, TArchiveState::Active);
    // The empty reserve list gives E the default of 256 MiB.
    EXPECT_EQ(info.Reserve, 268435456);
    ASSERT_TRUE(e.GetDiskInfo('F', info));
    // F exists but is not in the disk list. Once SetDisks adds it without making it active, the
    // state turns from NotUsed to Available.
    EXPECT_EQ(info.ArchiveState, TArchiveState::NotUsed);
    ASSERT_TRUE(e.SetDisks("EF", "E", ""));
    ASSERT_TRUE(e.GetDiskInfo('F', info));
    EXPECT_EQ(info.ArchiveState, TArchiveState::Available);
    // drive A reporting removable: its own type and nothing more read
    std::filesystem::create_directories(fFolder.Path() + "A");
    os::SetDriveFolder('A', fFolder.Path() + "A");
    // Space is set on purpose: the free space of 0 expected below then shows that it was not read,
    // and that nothing was left over in the reused info.
    os::SetDriveSpace('A', 2000ull << 20, 100000ull << 20);
    os::SetDriveType('A', os::DRIVE_REMOVABLE);
    ASSERT_TRUE(e.GetDiskInfo('A', info));
    EXPECT_EQ(info.DriveType, kDriveTypeFloppy);
    EXPECT_EQ(info.FreeSpace, 0);
    EXPECT_FALSE(e.DiskCommand('A', TDiskCommand::Create, false, 256));
}

TEST_F(EngineTest, StopCommandPausesARunningEngine) {
    auto e = MakeEngine("E", 1);
    ASSERT_TRUE(e->Activate(true));
    EXPECT_TRUE(e->DiskCommand('E', TDiskCommand::Stop, false, 0));
    EXPECT_FALSE(e->DiskCommand('E', TDiskCommand::Rebuild, false, 0));  // running: only the stop
    ASSERT_TRUE(e->DiskCommand('E', TDiskCommand::Stop, true, 0));
    // Stopping takes the status back to the one before initialization, which is why
    // Activate(false) has to come before Activate(true) below.
    EXPECT_EQ(e->Status(), SW_DISKS_SET);
    EXPECT_TRUE(e->IsPaused());
    EXPECT_TRUE(e->DiskCommand('E', TDiskCommand::Rebuild, true, 0));
    // Set up again and run on.
    ASSERT_TRUE(e->Activate(false));
    ASSERT_TRUE(e->Activate(true));
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
}

TEST_F(EngineTest, FileMapListsTheChainsAndPutsThePauseBack) {
    TFakeRecordChannel ch(3);
    auto e = MakeEngine("E", 2);
    Attach(*e, ch);
    fChannels.SetCaption(3, "Gate");
    ch.Feed(1);
    Pass(*e);
    FakeGrid grid;
    FakeDetails details;
    ASSERT_TRUE(e->FillFileMap('E', &grid, nullptr, &details));
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
    // One row per chain: column 0 holds its name and the next columns its files. The single group
    // fed went to file 1, now under the caption of channel 3, which leaves file 2 in the free
    // chain.
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 0), "free");
    EXPECT_EQ(grid.Cell(1, 0).substr(0, 8), "00000002");
    EXPECT_EQ(grid.Cell(0, 1).substr(0, 4), "Gate");
    EXPECT_EQ(grid.Cell(1, 1).substr(0, 8), "00000001");
    EXPECT_TRUE(grid.fVisible);
    ASSERT_EQ(details.fLines.size(), 8u);
    // The details follow the selected cell, column 1 of row 0, which holds file 00000002.
    EXPECT_EQ(details.fLines[0], "E:\\TervolanixDB\\00000002.ter");
    EXPECT_FALSE(e->FillFileMap('E', nullptr, nullptr, nullptr));
}

TEST_F(EngineTest, AnUnmadeArchiveIsNoErrorAndClearKeepsARunningEngineRunning) {
    TFileStreamSwitch e("E", "", "E");
    e.SetSystemDrive('C');
    TDiskInfo info;
    ASSERT_TRUE(e.GetDiskInfo('E', info));
    EXPECT_EQ(info.ArchiveState, TArchiveState::Active);
    EXPECT_EQ(info.DataFiles, 0);
    EXPECT_EQ(e.Status(), SW_DISKS_SET);  // the missing main file published nothing
    ASSERT_TRUE(e.DiskCommand('E', TDiskCommand::Create, true, 1500)) << e.StatusText();
    ASSERT_TRUE(e.SetDisks("E", "E", ""));
    ASSERT_TRUE(e.Activate(false));
    ASSERT_TRUE(e.Activate(true));
    e.DiskCommand('E', TDiskCommand::Clear, false, 0);
    EXPECT_EQ(e.Status(), SW_RUNNING);
    // Stop works with drive 0, so it is not tied to a disk of the archive.
    ASSERT_TRUE(e.DiskCommand(0, TDiskCommand::Stop, true, 0));
    // Plants an error so that the change made by the next Clear shows.
    e.SetStatus(SW_COMMAND_ERROR, "x");
    e.DiskCommand('E', TDiskCommand::Clear, false, 0);  // paused: cleared
    EXPECT_EQ(e.Status(), SW_CLEARED);
}

// Without "windir" the system disk is the drive whose folder lies on the root file system,
// so the creation check warns about it instead of failing as an unknown command.
TEST_F(EngineTest, WithoutWindirTheDriveOnTheRootFileSystemIsTheSystemDisk) {
    const char* w = std::getenv("windir");
    // Copied at once, because the pointer from getenv may no longer hold after the variable is
    // changed.
    const std::string kept = w ? w : "";
    ::unsetenv("windir");
    os::SetDriveFolder('C', "/");
    EXPECT_EQ(os::SystemDriveLetter(), 'C');
    {
        TFileStreamSwitch e("E", "", "E");
        EXPECT_TRUE(e.DiskCommand('C', TDiskCommand::Create, false, 256));
        EXPECT_EQ(e.Status(), SW_COMMAND_ERROR);
        EXPECT_NE(e.StatusText().find("На системном диске C:\\"), std::string::npos) << e.StatusText();
    }
    // C gives up the root folder first, so that D is the only drive left on it.
    os::SetDriveFolder('C', "");
    os::SetDriveFolder('D', "/");
    EXPECT_EQ(os::SystemDriveLetter(), 'D');
    os::SetDriveFolder('D', "");
    // The environment belongs to the whole process, so later tests would miss the variable. The
    // checks above are all EXPECTs, so a failed one still gets here.
    if (!kept.empty()) ::setenv("windir", kept.c_str(), 1);
}
