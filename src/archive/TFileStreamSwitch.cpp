/*
 * Keeps the archive's disk settings, opens and closes its main and data files, and runs the engine
 * thread's loop. SetDisks stores letters and reserves, Activate(false) opens and checks the main
 * files disk by disk, and Activate(true) starts the thread, whose Execute repeats recording,
 * playback feed and export until it is terminated and no slot holds a file. One main file and one
 * reader are held at a time; opening another closes the one before. MakeFolderPath and
 * MakeFilePath leave their result in shared members, so the text there is that of the latest
 * successful call.
 */
#include "archive/TFileStreamSwitch.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "archive/ArchiveFormat.h"
#include "core/TTrace.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

TFileStreamSwitch::TFileStreamSwitch(const std::string& DiskList, const std::string& ReserveList,
                                     const std::string& ActiveDisk) {
    // SetDisks takes the active disk second and the reserves third, unlike this constructor.
    SetDisks(DiskList, ActiveDisk, ReserveList);
    for (const std::string& p : os::CommandLine())
        if (rtl::LowerCase(p) == "-debugdb") fDebugDB = true;
    if (const char* w = std::getenv("windir"); w && *w) fSystemDrive.store(rtl::UpCase(*w));
    else fSystemDrive.store(os::SystemDriveLetter());
    // The nothrow form leaves fWorkBuffer null when the memory cannot be had, instead of throwing
    // out of the constructor.
    fWorkBuffer.reset(new (std::nothrow) uint8_t[kWorkBufferSize]);
}

TFileStreamSwitch::~TFileStreamSwitch() {
    // The thread is joined before anything is closed, because Execute works on this object's slots
    // and files until it returns.
    TerminateAndWait();
    Lock();
    CloseAllFiles();
    Unlock();
}

void TFileStreamSwitch::CloseAllFiles() {
    // The reader goes first: it may borrow a slot's object, and CloseDataFile still writes through
    // that pointer. The main file goes last because ReleaseDataFile updates the chain entries it
    // holds.
    CloseDataFile();
    for (TRecordSlot& s : fRecSlots)
        if (s.File) ReleaseDataFile(s.File);
    fMainFile.reset();
}

int TFileStreamSwitch::AddRing(TFrameBuffer* Ring) { return fIn.AddBuffer(Ring); }

bool TFileStreamSwitch::RemoveRing(TFrameBuffer* Ring) {
    if (!Ring) return false;
    TPauseGuard pause(this);
    // The ring may go only while the pass cannot read it: a pause taken back during the
    // wait is asked for again.
    while (!IsPaused() && IsRunningThread()) {
        SetPaused(true);
        WaitPaused();
    }
    // The engine lock is taken only after the wait. The recording pass needs it for each slot, so
    // holding it while waiting would keep the pass from reaching its pause.
    TEngineLock lock(*this);
    ClearPlaybackOfRing(Ring);
    // The index is taken before the removal, while the ring is still in the list. For a ring that
    // is not there it is negative and no slot is touched.
    const int i = fIn.IndexOf(Ring);
    // Slots follow the rings: the files of the slots from i on are closed (they are all
    // closed while paused; this covers an engine that never ran).
    if (i >= 0)
        for (int k = i; k < kRecordSlots; ++k)
            if (fRecSlots[static_cast<size_t>(k)].File) ReleaseDataFile(fRecSlots[static_cast<size_t>(k)].File);
    bool ok = fIn.RemoveBuffer(Ring);
    if (fOut.IndexOf(Ring) >= 0) fOut.RemoveBuffer(Ring);
    return ok;
}

// ---- disks ------------------------------------------------------------------------------

bool TFileStreamSwitch::SetDisks(const std::string& DiskList, const std::string& ActiveDisk,
                                 const std::string& ReserveList) {
    Lock();
    // A running engine refuses new disks, as does an empty list or active disk; the old settings
    // then stay as they were.
    bool ok = !HasStatus(SW_RUNNING) && !DiskList.empty() && !ActiveDisk.empty() && ActiveDisk[0] != '\0';
    if (!ok) {
        SetStatusMsg(SW_DISKLIST_ERROR, 0x1214);
    } else {
        std::string list = rtl::UpperCase(DiskList.substr(0, 255));
        {
            // Readers such as DiskList take fDiskLock without the engine lock, so the two texts
            // change together under it.
            std::lock_guard<std::mutex> l(fDiskLock);
            fDiskList = list;
            fReserveList = ReserveList;
        }
        char a = rtl::UpCase(ActiveDisk[0]);
        // An active disk outside the list falls back to the first letter: list "DE" with active
        // "f" gives D.
        fActiveDisk.store(list.find(a) != std::string::npos ? a : list[0]);
        SetStatus(SW_DISKS_SET);
    }
    Unlock();
    return ok;
}

std::string TFileStreamSwitch::DiskList() const {
    std::lock_guard<std::mutex> l(fDiskLock);
    return fDiskList;
}

std::string TFileStreamSwitch::ReserveList() const {
    std::lock_guard<std::mutex> l(fDiskLock);
    return fReserveList;
}

bool TFileStreamSwitch::InDiskList(char Disk) const {
    std::lock_guard<std::mutex> l(fDiskLock);
    return Disk != 0 && fDiskList.find(Disk) != std::string::npos;
}

bool TFileStreamSwitch::Activate(bool Run) {
    Lock();
    // Initialization (Run false) opens every disk once, rebuilding a disk left unclosed.
    // Starting (Run true) needs an initialized engine.
    if (!Run && HasStatus(SW_DISKS_SET)) {
        const std::string list = DiskList();
        const std::string active(1, ActiveDisk());
        // SetDisks takes the engine lock again while this method holds it, so that lock has to be
        // re-entrant. Its refusal on a running engine also keeps initialization from running then.
        if (SetDisks(list, active, ReserveList())) {
            fDamagedMainFile.clear();
            bool all = true;
            for (char d : list) {
                RemakeDamagedMainFile(d);
                bool opened = OpenMainFile(d, true);
                // Chains that disagree with the data files' own heads are rebuilt before
                // anything records into them.
                if (opened && fChainCheck && !ChainsSound(d)) {
                    MakeFolderPath(d);
                    TraceLine(0, "TFileStreamSwitch: the chains do not match the data files' heads, rebuilt:",
                              fFolderPath);
                    int progress = 0;
                    fMainFile->Rebuild(progress, fDebugDB);
                    TMainFileHead& h = fMainFile->Head();
                    // Destroy lowers Lock Count on disk, so the count is raised here, no further
                    // than MAIN_LOCK_MAX, and must be in the head before WriteMain writes the
                    // image.
                    if (h.LockCount < MAIN_LOCK_MAX) ++h.LockCount;
                    fMainFile->WriteMain();
                }
                CloseMainFile();
                if (!opened) {
                    // A main file that is there but cannot be opened is named; a missing one
                    // leaves the disk without an archive.
                    if (GetArchiveFileSize(d, 0) >= 0) {
                        // fFilePath names this main file because GetArchiveFileSize has just built
                        // it through MakeFilePath.
                        fDamagedMainFile = fFilePath;
                        SetStatusMsg(SW_FORMAT_ERROR, 0x1218, fFilePath);
                    } else {
                        SetStatusMsg(SW_FORMAT_ERROR, 0x1207, ArchiveFolder(d));
                    }
                    all = false;
                    // The first disk that does not open ends the walk. SW_INITIALIZED is then not
                    // set by this call, and the later disks are not visited.
                    break;
                }
            }
            if (all) SetStatus(SW_INITIALIZED);
        }
    }
    bool r = HasStatus(SW_INITIALIZED) && TStearmSwitch::Activate(Run);
    Unlock();
    return r;
}

int64_t TFileStreamSwitch::GetDiskReserve(char Disk) const {
    std::string list, reserves;
    {
        std::lock_guard<std::mutex> l(fDiskLock);
        list = fDiskList;
        reserves = fReserveList;
    }
    // Disk 0 and a letter outside the list both give npos, which the size test below turns into
    // the default.
    const size_t n = Disk ? list.find(rtl::UpCase(Disk)) : std::string::npos;
    // The reserves stand in the order of the disks, comma-separated.
    const std::vector<std::string> items = rtl::SplitString(reserves, ',');
    if (n >= items.size()) return kDefaultReserve;
    const std::string item = rtl::Trim(items[n]);
    if (item.empty()) return kDefaultReserve;
    size_t end = 0;
    int64_t v = 0;
    // The whole item must be a number, zero or more. With disks "DEF" and reserves "100,,3x", D
    // gets 100 while E and F get kDefaultReserve.
    if (!rtl::ScanInt(item, end, v) || end != item.size() || v < 0) return kDefaultReserve;
    return v;
}

void TFileStreamSwitch::SetDiskReserve(char Disk, int64_t Bytes) {
    Disk = rtl::UpCase(Disk);
    const std::string list = DiskList();
    std::string out;
    for (size_t k = 0; k < list.size(); ++k) {
        if (k) out += ",";
        // The text is written anew for all disks, so defaults become explicit: "DE" with reserves
        // "100" and E set to 200 gives "100,200".
        out += std::to_string(list[k] == Disk ? Bytes : GetDiskReserve(list[k]));
    }
    // The lock waits until the loop is done, since GetDiskReserve takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> l(fDiskLock);
    fReserveList = out;
}

bool TFileStreamSwitch::MakeFolderPath(char Disk) {
    char d = ArchiveDiskLetter(Disk);
    if (!d) return false;
    fFolderPath = ArchiveFolder(d);
    return true;
}

// Number 0 names the main file, higher numbers the data files. On a letter that gives no archive
// disk, fFilePath keeps its former text.
bool TFileStreamSwitch::MakeFilePath(char Disk, uint32_t Number) {
    char d = ArchiveDiskLetter(Disk);
    if (!d) return false;
    fFilePath = ArchiveFileName(d, Number);
    return true;
}

// Gives -1 for a file that is missing, not a regular file or on an unmapped drive, so an empty
// file (0) can be told from none. It also leaves the file's path in fFilePath, which callers use
// in their messages.
int64_t TFileStreamSwitch::GetArchiveFileSize(char Disk, uint32_t Number) {
    if (!MakeFilePath(Disk, Number)) return -1;
    std::string real = os::MapDrivePath(fFilePath);
    struct stat st {};
    if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// ---- files ------------------------------------------------------------------------------

bool TFileStreamSwitch::OpenMainFile(char Disk, bool Rebuild) {
    Disk = ArchiveDiskLetter(Disk);
    // A main file already open for this disk is kept with its image in memory, and Rebuild is not
    // looked at.
    if (fMainFile && Disk && fMainFile->Disk() == Disk && fMainFile->Opened()) return true;
    // The former main file is closed before the size test, so after a failure no main file is
    // open.
    fMainFile.reset();
    bool ok = false;
    if (Disk && GetArchiveFileSize(Disk, 0) == MAIN_FILE_SIZE) {
        TFileError why = TFileError::None;
        auto m = TDataMainFileStream::Open(Disk, TMainFileMode::Open, fDebugDB, Rebuild, &why);
        if (!m) {
            NoteFileError(why, "main file not opened:", ArchiveFileName(Disk, 0));
            SetStatusMsg(SW_FILE_ERROR, 0x1217, ArchiveFolder(Disk));
            // Returns here because the reason is already noted; the block below would replace it
            // with Missing or DamagedHead.
            return false;
        }
        const TMainFileHead& h = m->Head();
        // The head must also carry this disk's own letter, so a main file copied from another disk
        // is refused. A refused file closes when m leaves the block.
        ok = h.FileID == MAIN_FILE_ID && h.StructSize == MAIN_FILE_SIZE && h.VersionMajor == 1 &&
             h.VersionMinor == 0 && h.DiskName == static_cast<uint8_t>(Disk);
        if (ok) fMainFile = std::move(m);
    }
    if (!ok) {
        MakeFilePath(Disk ? Disk : 'C', 0);
        NoteFileError(!Disk || GetArchiveFileSize(Disk, 0) < 0 ? TFileError::Missing : TFileError::DamagedHead,
                      "main file not opened:", Disk ? ArchiveFileName(Disk, 0) : std::string());
        SetStatusMsg(SW_FORMAT_ERROR, 0x1218, Disk ? fFilePath : std::string());
    }
    return ok;
}

int TFileStreamSwitch::OpenDataFile(char Disk, uint32_t Number) {
    Disk = ArchiveDiskLetter(Disk);
    if (fReader && Disk && fReader->Disk() == Disk && fReader->Number() == Number) return kReaderSame;
    CloseDataFile();
    if (!Disk || Number == 0) return kReaderFailed;
    if (TDataFileStream* s = FindSlotFile(Disk, Number)) {
        // fOwnReader stays empty for a borrowed file, so CloseDataFile lets go of the pointer
        // without closing the slot's file.
        fReader = s;
        return kReaderSame;
    }
    MakeFilePath(Disk, Number);
    // a file cut short is given its size back by the open when what it holds is intact
    const int64_t size = GetArchiveFileSize(Disk, Number);
    // The file must hold more than its head and no more than DATA_FILE_SIZE.
    if (size <= DATA_HEAD_SIZE || size > DATA_FILE_SIZE) {
        NoteFileError(size < 0 ? TFileError::Missing : TFileError::DamagedHead, "data file not opened:", fFilePath);
        SetStatusMsg(SW_FILE_ERROR, 0x1217, fFilePath);
        return kReaderFailed;
    }
    TFileError why = TFileError::None;
    fOwnReader = TDataFileStream::Open(Disk, Number, TDataFileMode::ReadWrite, fDebugDB, &why);
    if (!fOwnReader) {
        NoteFileError(why, "data file not opened:", fFilePath);
        SetStatusMsg(SW_FILE_ERROR, 0x1217, fFilePath);
        return kReaderFailed;
    }
    fReader = fOwnReader.get();
    const TDataFileHead& h = fReader->Head();
    // ReadHead stands first in the chain: h refers to the reader's own head, so the comparisons
    // after it see what was just read.
    bool ok = fReader->ReadHead() && h.FileID == DATA_FILE_ID && h.StructSize == DATA_HEAD_SIZE &&
              h.VersionMajor == 1 && h.VersionMinor == 0 && h.DiskName == static_cast<uint8_t>(Disk) &&
              h.FileNumber == Number;
    if (!ok) {
        NoteFileError(TFileError::DamagedHead, "data file not opened:", fFilePath);
        SetStatusMsg(SW_FORMAT_ERROR, 0x1218, fFilePath);
        CloseDataFile();
        return kReaderFailed;
    }
    return kReaderOpened;
}

void TFileStreamSwitch::CloseDataFile() {
    if (!fReader) return;
    // The head is written for a borrowed file too; the reset below then has nothing to close.
    fReader->WriteHead();
    fReader = nullptr;
    fOwnReader.reset();
}

void TFileStreamSwitch::NoteFileError(TFileError Error, const char* What, const std::string& FileName) {
    fLastFileError.store(Error);
    TraceLine(0, std::string("TFileStreamSwitch: ") + What, FileName + " (" + FileErrorText(Error) + ")");
}

TDataFileStream* TFileStreamSwitch::FindSlotFile(char Disk, uint32_t Number) {
    for (TRecordSlot& s : fRecSlots)
        if (s.File && s.File->Disk() == Disk && s.File->Number() == Number) return s.File.get();
    return nullptr;
}

TDataFileStream* TFileStreamSwitch::SlotFile(int Index) const {
    if (Index < 0 || Index >= kRecordSlots) return nullptr;
    // The recording pass changes the slots under the engine lock.
    std::lock_guard<TMyCriticalSection> l(const_cast<TFileStreamSwitch*>(this)->LockCS());
    return fRecSlots[static_cast<size_t>(Index)].File.get();
}

int TFileStreamSwitch::GetDataFileCount() {
    Lock();
    int total = 0;
    // Disks whose main file does not open add nothing. The last one opened stays open as the
    // current main file.
    for (char d : DiskList())
        if (OpenMainFile(d, false)) total += fMainFile->Head().DataFileCount;
    Unlock();
    return total;
}

// ---- thread -----------------------------------------------------------------------------

int64_t ThreadCpuMicros() {
    // Counts time the calling thread spends on a processor, not its sleep. Two seconds and 500000
    // ns give 2000500 µs.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void TFileStreamSwitch::Execute() {
    int released = 0;
    for (;;) {
        // Termination alone does not end the loop: passes go on until RecordStep has closed the
        // slots' files.
        if (Terminated()) {
            bool any = false;
            for (const TRecordSlot& s : fRecSlots) any = any || s.File != nullptr;
            if (!any) break;
        }
        while (fPaused.load() == TPauseState::Paused && !Terminated()) WaitWake(500);
        // One second is the longest sleep; each duty can only shorten it. After an exception the
        // value reached so far stands.
        int wait = 1000;
        const TPauseState p = fPaused.load();
        const int64_t busy = ThreadCpuMicros();
        try {
            // Recording also runs while a pause is asked for but not reached, since this pass
            // closes the slots. Playback and export need the Running state, read afresh because it
            // may have changed meanwhile.
            if (p != TPauseState::Paused || Terminated()) wait = std::min(wait, RecordStep(released));
            if (fPaused.load() == TPauseState::Running && !Terminated()) {
                wait = std::min(wait, FeedPlayback());
                wait = std::min(wait, ExportStep());
            }
        } catch (const std::exception& e) {
            TraceLine(0, "TFileStreamSwitch.Execute:", e.what());
        } catch (...) {
            // Nothing may end the loop: recording goes on with the next pass.
            TraceLine(0, "TFileStreamSwitch.Execute:", "unknown exception");
        }
        fBusyMicros.fetch_add(ThreadCpuMicros() - busy);
        fPasses.fetch_add(1);
        // While stopping or pausing the loop goes round without sleep, so the slots close sooner.
        if (!Terminated() && wait > 0 && fPaused.load() == TPauseState::Running) WaitWake(static_cast<unsigned>(wait));
    }
    Lock();
    CloseDataFile();
    // The current main file is closed first, so with debug dumps on each disk is opened again and
    // its map comes from a fresh read.
    fMainFile.reset();
    if (fDebugDB)
        for (char d : DiskList())
            if (OpenMainFile(d, false)) fMainFile->DumpMap('C');
    fMainFile.reset();
    Unlock();
    if (HasStatus(SW_RUNNING)) SetStatusMsg(SW_STOPPED, 0x1206);
}
