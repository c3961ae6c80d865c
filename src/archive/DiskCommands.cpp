// The disk commands of the database manager, the creation of archive files, the disk
// information record and the file map.
#include <dirent.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "archive/ArchiveFormat.h"
#include "archive/TArchiveProgressUi.h"
#include "archive/TFileStreamSwitch.h"
#include "platform/os/DriveTable.h"
#include "platform/os/PrivateFile.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

namespace {

// Unit of a positive Create value; the free space and reserves it meets are in bytes.
constexpr int64_t kMiB = 1048576;

// Gives an empty name when the folder is unknown, statfs fails or the type is not listed.
std::string FileSystemName(const std::string& folder) {
    struct statfs s {};
    if (folder.empty() || ::statfs(folder.c_str(), &s) != 0) return {};
    // The cast keeps a type above 0x7FFFFFFF, such as that of btrfs, matching its case where
    // f_type is a signed 32-bit field.
    switch (static_cast<unsigned long>(s.f_type)) {
        // ext2 and ext3 share this number, so they are named ext4 too.
        case 0xEF53: return "ext4";
        case 0x01021994: return "tmpfs";
        case 0x9123683E: return "btrfs";
        case 0x58465342: return "xfs";
        case 0x794C7630: return "overlay";
        case 0x4d44: return "vfat";
        case 0x5346544e: return "ntfs";
        default: return {};
    }
}

// A date of 0 stands for none and gives "-".
std::string DateText(rtl::TDateTime dt) {
    if (dt == 0) return "-";
    return rtl::DateTimeToIsoText(dt, false);
}

}  // namespace

// Fills Info step by step from a cleared record, so a false result can still leave the drive
// number set. DiskCommand calls this with the lock already held, so Lock must allow nesting.
bool TFileStreamSwitch::GetDiskInfo(char Disk, TDiskInfo& Info) {
    Info = TDiskInfo{};
    Disk = rtl::UpCase(Disk);
    if (Disk < 'A' || Disk > 'Z') return false;
    Info.DriveNumber = static_cast<uint8_t>(Disk - 'A' + 1);
    // Bit 0 is drive A, so D tests bit 3 (value 8).
    if ((os::GetLogicalDrives() & (1u << (Disk - 'A'))) == 0) return false;
    Info.Root = std::string(1, Disk) + ":\\";
    Info.DriveType = static_cast<int32_t>(os::GetDriveType(Disk));
    // A floppy drive returns before the file system and space are asked for; those fields keep
    // their defaults.
    if ((Disk == 'A' || Disk == 'B') && Info.DriveType == static_cast<int32_t>(os::DRIVE_REMOVABLE)) {
        Info.DriveType = kDriveTypeFloppy;
        return true;
    }
    Info.FileSystem = FileSystemName(os::DriveFolder(Disk));
    uint64_t freeBytes = 0, total = 0;
    if (os::GetDiskFreeSpace(Disk, freeBytes, total)) {
        Info.DiskSize = static_cast<int64_t>(total);
        Info.FreeSpace = static_cast<int64_t>(freeBytes);
    }
    Info.Reserve = GetDiskReserve(Disk);
    if (InDiskList(Disk)) {
        Info.ArchiveState = ActiveDisk() == Disk ? TArchiveState::Active : TArchiveState::Available;
        Lock();
        // A disk whose archive is not made yet has no counts; that is no error to publish.
        if (GetArchiveFileSize(Disk, 0) >= 0 && OpenMainFile(Disk, false)) {
            Info.DataFiles = fMainFile->Head().DataFileCount;
            Info.FreeDataFiles = fMainFile->Head().DataFreeCount;
        }
        Unlock();
    }
    return true;
}

// Makes the main file (Number 0) or a data file, and returns its size or -1. A new data file is
// also counted in the main file and moved to the free list, so the main file must exist before the
// first data file.
int64_t TFileStreamSwitch::CreateArchiveFile(char Disk, uint32_t Number) {
    Disk = ArchiveDiskLetter(Disk);
    uint64_t freeBytes = 0, total = 0;
    if (!Disk || !os::GetDiskFreeSpace(Disk, freeBytes, total)) {
        // With no valid letter, the path is built for C just to have one, and the message gets an
        // empty text instead.
        MakeFolderPath(Disk ? Disk : 'C');
        SetStatusMsg(SW_COMMAND_ERROR, 0x1231, Disk ? fFolderPath : std::string());
        return -1;
    }
    // The constant is one data file plus the main file: 268,435,456 + 57,465. This refusal
    // publishes no message; CommandCreate reports it.
    if (GetDiskReserve(Disk) > static_cast<int64_t>(freeBytes) + 268492921) return -1;
    MakeFolderPath(Disk);
    const std::string folder = os::MapDrivePath(fFolderPath);
    std::error_code ec;
    if (folder.empty() || (!std::filesystem::is_directory(folder, ec) && !os::CreatePrivateFolders(folder))) {
        SetStatusMsg(SW_COMMAND_ERROR, 0x1231, fFolderPath);
        return -1;
    }
    const int64_t want = Number != 0 ? DATA_FILE_SIZE : MAIN_FILE_SIZE;
    if (Number != 0) {
        TFileError why = TFileError::None;
        // The opened stream is not kept, so this method does not hold the new file while its size
        // is checked and MoveFileToChannel works on it.
        if (!TDataFileStream::Open(Disk, Number, TDataFileMode::Create, fDebugDB, &why))
            NoteFileError(why, "data file not created:", ArchiveFileName(Disk, Number));
    } else {
        // The held stream must go before its file is created anew.
        if (fMainFile && fMainFile->Disk() == Disk) fMainFile.reset();
        TFileError why = TFileError::None;
        if (!TDataMainFileStream::Open(Disk, TMainFileMode::Create, false, false, &why))
            NoteFileError(why, "main file not created:", ArchiveFileName(Disk, 0));
    }
    // The size on disk decides, not the result of Open: a file of another size is deleted again,
    // so that no partial file stays behind.
    if (GetArchiveFileSize(Disk, Number) != want) {
        DeleteArchiveFile(Disk, Number);
        return -1;
    }
    if (Number != 0) {
        if (!OpenMainFile(Disk, false)) return -1;
        // The new file counts both as a data file and as a free one, and the counts are written
        // before it is moved into channel -1.
        fMainFile->Head().DataFileCount += 1;
        fMainFile->Head().DataFreeCount += 1;
        if (!fMainFile->WriteMain() || !fMainFile->MoveFileToChannel(Number, -1, this)) return -1;
        if (fDebugDB) fMainFile->DumpMap('A');
    }
    return want;
}

// Leaves the path in fFilePath, which CommandRemove uses for its failure messages.
bool TFileStreamSwitch::DeleteArchiveFile(char Disk, uint32_t Number) {
    MakeFilePath(Disk, Number);
    const std::string real = os::MapDrivePath(fFilePath);
    return !real.empty() && ::unlink(real.c_str()) == 0;
}

// Only tests and changes nothing. Stop needs a running engine that is not paused; the other
// commands need it stopped or paused, and a fixed drive.
bool TFileStreamSwitch::CommandPossible(char Disk, TDiskCommand Command, int Value, const TDiskInfo& Info,
                                        bool InfoOk) {
    const bool idle = fDiskOp.load() == TDiskCommand::None;
    if (Command == TDiskCommand::Stop) return idle && HasStatus(SW_RUNNING) && !IsPaused();
    if (HasStatus(SW_RUNNING) && !IsPaused()) return false;
    if (!InfoOk || Info.DriveType != static_cast<int32_t>(os::DRIVE_FIXED)) return false;
    switch (Command) {
        case TDiskCommand::Clear: return true;
        case TDiskCommand::Create:
            if (!idle) return false;
            if (Info.ArchiveState == TArchiveState::NotUsed) return true;
            // Value is in MiB here: 1000 becomes 1,048,576,000 bytes. The widening comes before
            // the multiplication, as 2048 MiB would already overflow an int.
            if (Value > 0) return int64_t(Value) * kMiB < Info.FreeSpace;
            return int64_t(-int64_t(Value)) > Info.DataFiles;
        case TDiskCommand::Remove:
        case TDiskCommand::Rebuild: return idle && InDiskList(Disk);
        default: return false;
    }
}

// Entry point of the commands, run under the lock from start to end. Without Execute it only tells
// whether the command is possible; Clear is the exception and acts either way.
bool TFileStreamSwitch::DiskCommand(char Disk, TDiskCommand Command, bool Execute, int Value) {
    Disk = rtl::UpCase(Disk);
    Lock();
    TDiskInfo info;
    // Stop concerns the engine, not a disk, so no disk information is read for it.
    const bool infoOk = Command != TDiskCommand::Stop && GetDiskInfo(Disk, info);
    const bool possible = CommandPossible(Disk, Command, Value, info, infoOk);
    bool result = possible;
    if (Command == TDiskCommand::Clear) {
        // A running engine keeps its running status: the windows read it to tell whether
        // the archive records.
        if (!HasStatus(SW_RUNNING) || IsPaused()) SetStatus(SW_CLEARED);
    } else if (!possible) {
        if (Execute) SetStatusMsg(SW_COMMAND_ERROR, 0x1211, std::string(1, Disk));
    } else if (!Execute) {
        // The question whether Create is possible may publish a note about the system drive, but
        // the result stays true.
        if (Command == TDiskCommand::Create) {
            const char sys = fSystemDrive.load();
            if (sys == 0) SetStatusMsg(SW_COMMAND_ERROR, 0x1232);
            else if (rtl::UpCase(sys) == Disk) SetStatusMsg(SW_COMMAND_ERROR, 0x1213, std::string(1, Disk));
        }
    } else {
        // Disk and value are stored before the command sets fDiskOp, so a thread that sees the
        // operation finds its details in place.
        fDiskOpDisk.store(Disk);
        fDiskOpValue.store(Value);
        try {
            switch (Command) {
                case TDiskCommand::Create: result = CommandCreate(Disk, Value); break;
                case TDiskCommand::Remove: result = CommandRemove(Disk); break;
                case TDiskCommand::Stop: result = CommandStop(); break;
                case TDiskCommand::Rebuild: result = CommandRebuild(Disk); break;
                default: result = false;
            }
        } catch (...) {
            // An exception must not leave the operation set or the lock held: CommandPossible
            // would go on finding the manager busy.
            fDiskOp.store(TDiskCommand::None);
            Unlock();
            throw;
        }
    }
    fDiskOp.store(TDiskCommand::None);
    Unlock();
    return result;
}

// A Value of 0 or more is the space to leave free in MiB, a negative one the number of files to
// add. With 5000 MiB free and Value 1000, the count runs 5000, 4744 and so on while above 1000,
// which makes 16 files; Value -3 makes three.
bool TFileStreamSwitch::CommandCreate(char Disk, int Value) {
    fDiskOp.store(TDiskCommand::Create);
    fDiskProgress.store(0);
    TDiskInfo info;
    GetDiskInfo(Disk, info);
    int64_t start, end, step;
    if (Value >= 0) {
        start = info.FreeSpace / kMiB;
        end = Value;
        step = 256;
    } else {
        start = -int64_t(Value);
        end = 0;
        step = 1;
    }
    // Taken before the lists change, so that fail can put them back.
    const std::string savedList = DiskList(), savedReserve = ReserveList();
    const char savedActive = ActiveDisk();
    {
        std::lock_guard<std::mutex> l(fDiskLock);
        if (fDiskList.find(Disk) == std::string::npos && fDiskList.size() < 255) fDiskList += Disk;
    }
    if (!InDiskList(ActiveDisk())) fActiveDisk.store(Disk);
    // Set before the first file is made, because CreateArchiveFile checks the reserve.
    if (Value >= 0) SetDiskReserve(Disk, int64_t(Value) * kMiB);

    // Restores the lists and the active disk but deletes no files; those already made stay in the
    // archive. It takes fDiskLock itself, so it must not be called while that is held.
    auto fail = [&] {
        std::lock_guard<std::mutex> l(fDiskLock);
        fDiskList = savedList;
        fReserveList = savedReserve;
        fActiveDisk.store(savedActive);
        return false;
    };
    fMainFile.reset();
    // A main file of the right size is kept with its counts, so the command can extend an existing
    // archive.
    if (GetArchiveFileSize(Disk, 0) != MAIN_FILE_SIZE && CreateArchiveFile(Disk, 0) != MAIN_FILE_SIZE) {
        MakeFilePath(Disk, 0);
        SetStatusMsg(SW_COMMAND_ERROR, 0x1231, fFilePath);
        return fail();
    }
    if (!OpenMainFile(Disk, false)) return fail();
    // Full-size files after the counted ones: data the main file lost track of.
    const uint32_t counted = static_cast<uint32_t>(std::max(fMainFile->Head().DataFileCount, 0));
    // With 4 files counted, the search starts at 5. If file 5 already has full size, the command
    // stops, since its next creation would be asked for that very number.
    uint32_t n = counted + 1;
    while (GetArchiveFileSize(Disk, n) == DATA_FILE_SIZE) ++n;
    if (n != counted + 1) {
        MakeFilePath(Disk, n);
        SetStatusMsg(SW_COMMAND_ERROR, 0x1219, fFilePath);
        return fail();
    }
    SetStatus(Status() & ~SW_ERROR);
    for (int64_t count = start; count > end; count -= step) {
        // In the example of 5000 down to 1000, the second round shows 256 * 100 / 4000 = 6
        // percent.
        fDiskProgress.store(start > end ? static_cast<int>((start - count) * 100 / (start - end)) : 100);
        ArchiveProcessMessages();
        if (!OpenMainFile(Disk, false)) return fail();
        // CreateArchiveFile has raised the count in the round before, so the numbers follow
        // without a gap: 5, 6, 7 after 4 counted files.
        const uint32_t next = static_cast<uint32_t>(fMainFile->Head().DataFileCount) + 1;
        if (CreateArchiveFile(Disk, next) != DATA_FILE_SIZE) {
            MakeFilePath(Disk, next);
            SetStatusMsg(SW_COMMAND_ERROR, 0x1219, fFilePath);
            return fail();
        }
    }
    fDiskProgress.store(100);
    SetStatusMsg(SW_DISK_CREATED, 0x1240, std::string(1, Disk));
    return true;
}

namespace {

// Deletes every file of the folder whose name equals Name without regard to case.
bool DeleteIgnoringCase(const std::string& folder, const std::string& name) {
    bool ok = true;
    // Names are gathered first and deleted after the folder is closed, because deleting during
    // readdir can upset the listing.
    std::vector<std::string> hits;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (rtl::SameText(e->d_name, name)) hits.emplace_back(e->d_name);
        ::closedir(d);
    }
    // The unlink stands before ok, so one failure does not keep the other files from being
    // deleted. No match at all counts as success.
    for (const std::string& h : hits) ok = ::unlink((folder + "/" + h).c_str()) == 0 && ok;
    return ok;
}

// The names are built in lower case, such as 0000001a-r.map for file 26, and still match
// upper-case dumps.
bool DeleteMapDumps(char disk, uint32_t number) {
    const std::string folder = os::MapDrivePath(ArchiveFolder(disk));
    bool ok = true;
    for (char s : {'a', 'c', 'r'}) ok = DeleteIgnoringCase(folder, rtl::Format("%.8x-%s.map", number, std::string(1, s))) && ok;
    return ok;
}

}  // namespace

// Empties the archive in two passes, from the highest number down: channel files are first freed,
// then free files deleted. The main file, the folder and the list entry go only when no counted
// file is left, so a failure on the way keeps the disk in the list.
bool TFileStreamSwitch::CommandRemove(char Disk) {
    fDiskOp.store(TDiskCommand::Remove);
    fDiskProgress.store(0);
    CloseDataFile();
    if (!OpenMainFile(Disk, false)) return false;
    // The passes stay within the bound, while declared keeps the full count, so files beyond the
    // bound still count as left. With a count of 0, the loops do not run and nothing is divided by
    // it.
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(std::max(fMainFile->Head().DataFileCount, 0)),
                                              fMainFile->FileCountBound());
    const uint32_t declared = static_cast<uint32_t>(std::max(fMainFile->Head().DataFileCount, 0));
    // Pass 1: every channel's file goes to the free list.
    for (uint32_t n = count, k = 1; n >= 1; --n, ++k) {
        // A file of another size, or one that does not open, is passed over and so stays among
        // those left.
        if (GetArchiveFileSize(Disk, n) == DATA_FILE_SIZE && OpenDataFile(Disk, n) != kReaderFailed) {
            // Read before CloseDataFile, since the head belongs to the reader. The file is closed
            // before it is moved.
            const bool owned = fReader->Head().ChannelID >= 0;
            CloseDataFile();
            if (owned && (!OpenMainFile(Disk, false) || !fMainFile->MoveFileToChannel(n, -1, this))) {
                MakeFilePath(Disk, n);
                SetStatusMsg(SW_FILE_ERROR, 0x1217, fFilePath);
                return false;
            }
        }
        // The first pass covers 0 to 50 percent, the second 50 to 100: four files give 12, 25, 37,
        // 50, then 62, 75, 87, 100.
        fDiskProgress.store(static_cast<int>(k * 50 / count));
        ArchiveProcessMessages();
    }
    // Pass 2: every free file and its map dumps are deleted.
    uint32_t deleted = 0;
    for (uint32_t n = count, k = 1; n >= 1; --n, ++k) {
        // a file cut short is never deleted with the rest: it stays, and so does the disk
        if (GetArchiveFileSize(Disk, n) == DATA_FILE_SIZE && OpenDataFile(Disk, n) != kReaderFailed) {
            const bool isFree = fReader->Head().ChannelID == -1;
            CloseDataFile();
            if (isFree) {
                if (!DeleteArchiveFile(Disk, n)) {
                    SetStatusMsg(SW_FILE_ERROR, 0x1234, fFilePath);
                    return false;
                }
                DeleteMapDumps(Disk, n);
                ++deleted;
            }
        }
        fDiskProgress.store(50 + static_cast<int>(k * 50 / count));
        ArchiveProcessMessages();
    }
    if (!OpenMainFile(Disk, false)) return false;
    // Ten files declared and nine deleted leave 1, which keeps the disk.
    const int32_t left = static_cast<int32_t>(declared - deleted);
    fMainFile->Head().DataFileCount = left;
    fMainFile->Head().DataFreeCount = 0;
    *fMainFile->Link(-1) = TChannelFileLink{};
    fMainFile->WriteMain();
    DeleteMapDumps(Disk, 0);
    fDiskProgress.store(100);
    if (left > 0) {
        // Data files that did not open stay on the disk, and with them the main file and
        // the folder: the disk is not removed, and the message says why.
        SetStatusMsg(SW_FILE_ERROR, 0x1236, std::string(1, Disk));
        return false;
    }
    // Closes the main file before it is deleted.
    fMainFile.reset();
    if (!DeleteArchiveFile(Disk, 0)) {
        SetStatusMsg(SW_FILE_ERROR, 0x1234, fFilePath);
        return false;
    }
    MakeFolderPath(Disk);
    const std::string folder = os::MapDrivePath(fFolderPath);
    // rmdir removes only an empty folder, so any foreign file in it ends the command here with the
    // disk still listed.
    if (folder.empty() || ::rmdir(folder.c_str()) != 0) {
        SetStatusMsg(SW_FILE_ERROR, 0x1233, fFolderPath);
        return false;
    }
    {
        // The disk and its reserve leave the lists; the others keep theirs.
        std::string list = DiskList();
        // The reserve list is matched to the disk list by position, so both lose the same place.
        // They are worked out on copies, and the lock is held only to put them in.
        const size_t at = list.find(Disk);
        std::string rebuilt;
        for (size_t k = 0; k < list.size(); ++k) {
            if (k == at) continue;
            if (!rebuilt.empty()) rebuilt += ",";
            rebuilt += std::to_string(GetDiskReserve(list[k]));
        }
        if (at != std::string::npos) list.erase(at, 1);
        std::lock_guard<std::mutex> l(fDiskLock);
        fDiskList = list;
        fReserveList = rebuilt;
        // The next disk in the list becomes active, or the first when the last one went. From
        // "CDE", removing D picks E and removing E picks C; an empty list gives 0.
        if (fActiveDisk.load() == Disk)
            fActiveDisk.store(list.empty() ? 0 : list[at < list.size() ? at : 0]);
    }
    SetStatusMsg(SW_DISK_REMOVED, 0x1241, std::string(1, Disk));
    return true;
}

// Asks the engine to pause and waits up to fStopLimitMs. It succeeds only when the pause holds,
// and an engine already paused is success at once.
bool TFileStreamSwitch::CommandStop() {
    if (IsPaused()) return true;
    fDiskOp.store(TDiskCommand::Stop);
    fDiskProgress.store(0);
    SetPaused(true);
    // The engine needs its lock to finish the pass: it is left while the call waits.
    int depth = 0;
    // The lock may be held several times over by this thread, so each level is given up and
    // counted. The same number is taken again below, which keeps the caller's own Unlock in
    // balance.
    while (fLockCount.load() > 0 && fLockCS.OwningThread() == rtl::TThread::CurrentThreadId()) {
        Unlock();
        ++depth;
    }
    const bool paused = WaitPaused(5, fStopLimitMs);
    for (int k = 0; k < depth; ++k) Lock();
    // Asked once more because the pause may come between the end of the wait and the locks being
    // taken again; it then still counts.
    if (!paused && !IsPaused()) {
        // The engine did not come to a pause in time: the request is withdrawn, the engine
        // records on and keeps its running status, and the text tells the operator.
        SetPaused(false);
        SetStatusMsg(SW_RUNNING, 0x1235, std::to_string(fStopLimitMs / 1000));
        return false;
    }
    if (IsPaused()) {
        SetStatusMsg(SW_DISKS_SET, 0x1242);
        // Done only in the paused state, when the engine no longer works on the files.
        CloseAllFiles();
    }
    return IsPaused();
}

// False means the main file did not open; the rebuild itself reports through its progress.
bool TFileStreamSwitch::CommandRebuild(char Disk) {
    fDiskOp.store(TDiskCommand::Rebuild);
    fRebuildProgress = 0;
    if (!OpenMainFile(Disk, false)) return false;
    fMainFile->Rebuild(fRebuildProgress, fDebugDB);
    // Dropped after the rebuild, so the next use opens it afresh.
    fMainFile.reset();
    return true;
}

// Shows one row per channel that has files: its label, then one cell per file in chain order. The
// rows are gathered first, as the grid needs their number and greatest length before it can be
// filled.
bool TFileStreamSwitch::FillFileMap(char Disk, TFileMapGrid* Grid, TFileMapProgress* Progress,
                                    TFileMapDetails* Details) {
    Disk = rtl::UpCase(Disk);
    if (Disk < 'A' || Disk > 'Z' || !Grid) return false;
    // Stays hidden until filled, and also afterwards when there is no file to show.
    Grid->SetVisible(false);
    // Taken before Lock, as the engine needs the lock to finish its pass. It is released on
    // return, after Unlock.
    TPauseGuard pause(this);
    Lock();
    bool ok = false;
    TRecordChannelList* channels = fChannels.load();
    if (OpenMainFile(Disk, false) && fMainFile->Head().DataFileCount > 0) {
        ok = true;
        int selCol = 0, selRow = 0, left = 0, top = 0;
        Grid->GetSelection(selCol, selRow);
        Grid->GetScroll(left, top);
        // The text is kept because the grid is cleared below, and the same file may then stand in
        // another column.
        const std::string selText = Grid->Cell(selCol, selRow);
        if (Details) Details->Clear();
        Grid->Reset(1, 0);
        const uint32_t bound = fMainFile->FileCountBound();
        if (Progress) Progress->SetRange(0, fMainFile->Head().DataFileCount);
        int step = 0, rows = 0, cols = 1;
        struct TRow {
            int channel;
            TChannelFileLink link;
        };
        std::vector<TRow> entries;
        for (int c = MIN_CHANNEL_ID; c <= MAX_CHANNEL_ID; ++c)
            if (fMainFile->Link(c)->FirstFile != 0) entries.push_back({c, *fMainFile->Link(c)});
        struct TCell {
            std::string text;
            int fill;
        };
        std::vector<std::vector<TCell>> cells;
        for (const TRow& r : entries) {
            std::string label;
            if (r.channel == -1) label = "free";
            else if (!channels || !channels->ChannelCaption(r.channel, label)) label = std::to_string(r.channel);
            if (r.link.BeginTime != 0 || r.link.EndTime != 0)
                label = label + "   " + DateText(r.link.BeginTime) + " " + DateText(r.link.EndTime) + " ";
            std::vector<TCell> row{{label, 0}};
            // Ends a chain that loops; being new for each row, it does not compare channels with
            // one another.
            std::set<uint32_t> seen;
            for (uint32_t n = r.link.FirstFile; n != 0 && n <= bound && seen.insert(n).second;) {
                if (OpenDataFile(Disk, n) == kReaderFailed) break;
                // Copied, because the reader is closed before the values are used.
                const TDataFileHead h = fReader->Head();
                CloseDataFile();
                // The mark follows the eight digits, which must stay in front because the details
                // below read the number from them.
                std::string text = rtl::Format("%.8x", n) + ((h.Status & DATA_STATUS_UNDELETE) ? "\001" : "");
                text = text + "   " + DateText(h.DTBegin) + "...... ";
                // Share of the file written: an offset of 134,217,728 gives 50. Free files are
                // shown as 100 whatever their offset.
                const int fill = r.channel == -1 ? 100 : static_cast<int>(h.WriteOffset * 100 / DATA_FILE_SIZE);
                row.push_back({text, fill});
                if (Progress) Progress->SetPosition(++step);
                if (step % 5 == 0) ArchiveProcessMessages();
                // The row ends at a link to another disk, and at the chain's end, where the disk
                // byte is 0.
                if (h.LinkNextD != static_cast<uint8_t>(Disk)) break;
                n = h.LinkNextN;
            }
            cols = std::max<int>(cols, static_cast<int>(row.size()));
            cells.push_back(std::move(row));
        }
        rows = static_cast<int>(cells.size());
        Grid->Reset(cols, rows);
        for (int r = 0; r < rows; ++r)
            for (size_t c = 0; c < cells[static_cast<size_t>(r)].size(); ++c) {
                const TCell& cell = cells[static_cast<size_t>(r)][c];
                Grid->SetCell(static_cast<int>(c), r, cell.text, cell.fill);
                if (c == 0) Grid->FitColumn(0, cell.text);
            }
        if (rows > 0 && cols > 1) Grid->SetVisible(true);
        // When a chain has lost its first file, its cells move one column left; the selection
        // follows if the old text is found there.
        if (selCol > 0 && Grid->Cell(selCol, selRow) != selText && Grid->Cell(selCol - 1, selRow) == selText) --selCol;
        Grid->SetSelection(selCol, selRow);
        Grid->SetScroll(left, top);
        const std::string sel = Grid->Cell(selCol, selRow);
        // Column 0 holds labels, and a shorter text cannot begin with a file number.
        if (Details && selCol > 0 && sel.size() >= 8) {
            uint64_t v = 0;  // the cell begins with the file's eight hexadecimal digits
            rtl::TryDigitsToInt(sel.substr(0, 8), 16, v);
            const uint32_t n = static_cast<uint32_t>(v);
            if (OpenDataFile(Disk, n) != kReaderFailed) {
                const TDataFileHead h = fReader->Head();
                CloseDataFile();
                // The eight entries have a fixed order: name, begin, end, previous file, next
                // file, percent written, group count, and L or U for the undelete bit.
                Details->Add(ArchiveFileName(Disk, n));
                Details->Add(DateText(h.DTBegin));
                Details->Add(DateText(h.DTEnd));
                Details->Add(h.LinkPredN ? ArchiveFileName(static_cast<char>(h.LinkPredD), h.LinkPredN) : "-");
                Details->Add(h.LinkNextN ? ArchiveFileName(static_cast<char>(h.LinkNextD), h.LinkNextN) : "-");
                Details->Add(std::to_string(h.WriteOffset * 100 / DATA_FILE_SIZE));
                Details->Add(std::to_string(h.GroupCount));
                Details->Add((h.Status & DATA_STATUS_UNDELETE) ? "L" : "U");
            }
        }
    }
    Unlock();
    return ok;
}
