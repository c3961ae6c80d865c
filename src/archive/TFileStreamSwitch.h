// TFileStreamSwitch: the archive engine thread.
//
// It knows the archive disks (letters mapped to folders by the platform's drive table),
// opens their main files one at a time, keeps one data file open per recording channel
// (128 recording slots, slot i for ring i of the In list) and loops over its duties: the
// recording pass (RecordStep), the playback feed and the export step. The user interface
// calls searches and disk commands on the main thread, pausing the engine first.
//
// Life of an engine, as the system object drives it:
//   TFileStreamSwitch e(DiskList, DiskRemaindSpace, DiskActive);  // suspended, status $0100
//   e.SetChannels(&channelList);          // who owns each ring (TRecordChannelList)
//   e.Activate(false);                    // opens (and rebuilds) every disk: status $0200
//   e.AddRing(channel ring) ...           // one ring per registered channel
//   e.Activate(true);                     // status $0400, the thread runs
//   ... e.Status(), e.StatusText() ...    // read by the windows
//   destruction stops and joins the thread in every state and closes every file.
//
// Every failure is published as a status value with a status text (TStearmSwitch.h) and
// the operation returns false (or -1); the engine stays usable.
//
// Locking: fLockCS (Lock/Unlock) guards the disk settings in SetDisks and Activate, the
// reader file, the playback slots and the export state, each disk command's run, and is
// held by the recording pass while it works on one channel's slot (a reader on the main
// thread may borrow that slot's file object). Lock order: engine lock, ring list lock,
// ring lock, event lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/TDataFileStream.h"
#include "archive/TDataMainFileStream.h"
#include "archive/TRecordChannel.h"
#include "archive/TStearmSwitch.h"
#include "channels/TChannelArchive.h"
#include "channels/TRecordEntry.h"

// The disk commands of the engine, with their numbers (the database manager's buttons issue
// them; DiskOperation gives the one running).
enum class TDiskCommand : int {
    None = 0,
    Clear = 1,    // clears the status word before the other commands are asked about
    Create = 2,   // create or extend the archive of a disk
    Change = 3,   // the manager's Edit: the engine never allows it
    Remove = 4,
    Stop = 5,     // pauses the running engine so that its disks can change
    Rebuild = 6,
};

// Whether a drive holds an archive, with the numbers TDiskInfo stores.
enum class TArchiveState : uint8_t {
    NotUsed = 0,    // not in the disk list
    Active = 1,     // the active archive disk
    Available = 2,  // another archive disk
};

// TDiskInfo's drive type of drive A or B reporting removable; every other drive has the
// platform's type of its root (os::DRIVE_FIXED and the others).
constexpr int32_t kDriveTypeFloppy = 7;

// Information on one drive, as the database manager lists it.
struct TDiskInfo {
    uint8_t DriveNumber = 0;   // A = 1, B = 2 ...
    std::string Root;          // "D:\"
    std::string VolumeLabel;
    std::string FileSystem;
    int32_t DriveType = 0;  // os::DRIVE_FIXED, the platform's other types, or kDriveTypeFloppy
    int64_t DiskSize = 0;
    int64_t FreeSpace = 0;
    int64_t Reserve = 0;
    TArchiveState ArchiveState = TArchiveState::NotUsed;
    int64_t DataFiles = 0;
    int64_t FreeDataFiles = 0;
};

// What FillFileMap draws into (the database manager's grid, progress bar and detail list;
// tests fake them). Cells hold a text and a fill percentage.
class TFileMapGrid {
public:
    virtual ~TFileMapGrid() = default;
    virtual void SetVisible(bool Visible) = 0;
    virtual void GetSelection(int& Col, int& Row) = 0;
    virtual void SetSelection(int Col, int Row) = 0;
    virtual void GetScroll(int& LeftCol, int& TopRow) = 0;
    virtual void SetScroll(int LeftCol, int TopRow) = 0;
    virtual int ColCount() = 0;
    virtual int RowCount() = 0;
    // Empties every cell and sets the size.
    virtual void Reset(int ColCount, int RowCount) = 0;
    virtual std::string Cell(int Col, int Row) = 0;
    virtual void SetCell(int Col, int Row, const std::string& Text, int Fill) = 0;
    // Widens column Col so that Text fits.
    virtual void FitColumn(int Col, const std::string& Text) = 0;
};
class TFileMapProgress {
public:
    virtual ~TFileMapProgress() = default;
    virtual void SetRange(int Min, int Max) = 0;
    virtual void SetPosition(int Position) = 0;
};
class TFileMapDetails {
public:
    virtual ~TFileMapDetails() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& Line) = 0;
};

// The processor time of the calling thread (µs).
int64_t ThreadCpuMicros();

class TFileStreamSwitch : public TStearmSwitch, public TSlotFileFinder, public TChannelArchive {
public:
    static constexpr int kRecordSlots = 128;
    static constexpr int kPlaybackSlots = 16;
    static constexpr size_t kWorkBufferSize = 102400000;
    static constexpr int64_t kDefaultReserve = 268435456;

    // DiskList: archive disk letters ("DE"); ReserveList: "DiskRemaindSpace", comma-separated
    // byte counts by disk position; ActiveDisk: where allocation starts. The debug dumps
    // flag comes from the command line ("-debugdb").
    TFileStreamSwitch(const std::string& DiskList, const std::string& ReserveList, const std::string& ActiveDisk);
    // Stops and joins a started thread, then closes every file.
    ~TFileStreamSwitch() override;
    const char* ClassName() const override { return "TFileStreamSwitch"; }

    // --- Wiring ---------------------------------------------------------------------------
    // The channel list the recording pass asks for the channel of each ring.
    void SetChannels(TRecordChannelList* Channels) { fChannels.store(Channels); }
    // Registers a channel's ring in the In list; its index is the recording slot.
    int AddRing(TFrameBuffer* Ring);
    // Takes a ring out of both lists, pausing a running engine for it (the slot's file is
    // closed first), and puts the pause state back.
    bool RemoveRing(TFrameBuffer* Ring);
    // The drive the operating system lives on (0: unknown), for the warning of disk
    // command 2. Starts from the first letter of the environment's "windir" when set, else
    // from the platform's system drive.
    void SetSystemDrive(char Letter) { fSystemDrive.store(Letter); }
    void SetDebugDumps(bool On) { fDebugDB = On; }
    // Initialization checks every chain of a disk against the data files' own heads and
    // rebuilds the disk when they disagree (on unless switched off, for comparisons).
    void SetChainCheck(bool On) { fChainCheck = On; }
    bool DebugDumps() const { return fDebugDB; }

    // --- Disks ----------------------------------------------------------------------------
    bool SetDisks(const std::string& DiskList, const std::string& ActiveDisk, const std::string& ReserveList);
    std::string DiskList() const;
    std::string ReserveList() const;
    char ActiveDisk() const { return fActiveDisk.load(); }
    bool Activate(bool Run) override;
    // The main file that the last initialization found present but could not open, nor
    // make again from data files (empty when none).
    const std::string& DamagedMainFile() const { return fDamagedMainFile; }
    int64_t GetDiskReserve(char Disk) const;
    void SetDiskReserve(char Disk, int64_t Bytes);
    bool MakeFolderPath(char Disk);
    bool MakeFilePath(char Disk, uint32_t Number);
    const std::string& FolderPath() const { return fFolderPath; }
    const std::string& FilePath() const { return fFilePath; }
    int64_t GetArchiveFileSize(char Disk, uint32_t Number);

    // --- Files ----------------------------------------------------------------------------
    bool OpenMainFile(char Disk, bool Rebuild);
    void CloseMainFile() { fMainFile.reset(); }
    TDataMainFileStream* MainFile() { return fMainFile.get(); }
    // What OpenDataFile gives.
    static constexpr int kReaderFailed = 0;
    static constexpr int kReaderOpened = 1;  // opened now
    static constexpr int kReaderSame = 2;    // the reader already is that file, or borrows a recording slot's object
    int OpenDataFile(char Disk, uint32_t Number);
    void CloseDataFile();
    // The open reader (nullptr: none); the engine owns it, or it is a recording slot's file.
    TDataFileStream* Reader() { return fReader; }
    // Why the last data or main file that did not open (OpenDataFile, OpenMainFile, a
    // recording slot's open) or the last failed write of the recording pass failed; None
    // until one fails.
    archive::TFileError LastFileError() const { return fLastFileError.load(); }
    TDataFileStream* FindSlotFile(char Disk, uint32_t Number) override;
    int GetDataFileCount();
    // The file recording slot i holds (nullptr when none).
    TDataFileStream* SlotFile(int Index) const;

    // --- Recording --------------------------------------------------------------------------
    // One pass over all rings; the result is how long the engine may sleep (ms). Released
    // counts the slots closed in this pass for a pause or a stop.
    int RecordStep(int& Released);
    // Allocation kinds, with the numbers AllocateFile takes and gives.
    static constexpr int kAllocNone = -1;      // no file
    static constexpr int kAllocContinue = 0;   // the channel's last file goes on
    static constexpr int kAllocNext = 1;       // its chain's next file
    static constexpr int kAllocFree = 2;       // a file from the free list
    static constexpr int kAllocRecycled = 3;   // the oldest file of a chain, recycled
    int AllocateFile(int Channel, int64_t NeedSize, uint32_t& FileNo, char& Disk, int Kind);
    // Widens the chain entry's times by the file's and closes it; File becomes empty.
    void ReleaseDataFile(std::unique_ptr<TDataFileStream>& File);
    // The file being exported (skipped by recycling); set while an export runs.
    void SetExportFile(char Disk, uint32_t Number) {
        fExportDisk = Disk;
        fExportFile = Number;
    }

    // The longest time (µs) the pass has held one ring's read lock while copying a group of
    // pictures (diagnostics; ResetLockStats starts again).
    int64_t MaxGroupLockMicros() const { return fMaxLockMicros.load(); }
    // How many groups were copied, and how many of those held the lock 1 ms or longer.
    int64_t GroupLocks() const { return fGroupLocks.load(); }
    int64_t LongGroupLocks() const { return fLongGroupLocks.load(); }
    // The processor time (µs) of the calling thread spent on the loop's duties (recording,
    // feed, export) and, of that, in the playback feed (diagnostics and benchmarks).
    int64_t BusyMicros() const { return fBusyMicros.load(); }
    int64_t FeedMicros() const { return fFeedMicros.load(); }
    void ResetLockStats() {
        fMaxLockMicros.store(0);
        fGroupLocks.store(0);
        fLongGroupLocks.store(0);
    }

    // --- Playback feed (PlaybackFeed.cpp) ---------------------------------------------------
    // Main thread. ChannelIndex: the channel's place in the channel list. A channel holds
    // at most one slot; starting again reuses it.
    bool StartPlayback(int32_t ChannelIndex, const TRecordEntry& Entry, rtl::TDateTime Time) override;
    bool StopPlayback(int32_t ChannelIndex) override;
    // Engine thread: feeds every playing slot; the result is how long the engine may sleep.
    int FeedPlayback();
    // Whether a playback slot reads that file (recycling passes such files over).
    bool IsPlayedFile(char Disk, uint32_t Number) const;
    // The playback slots in use.
    int PlaybackSlotCount();

    // --- Record counts and searches (RecordSearch.cpp) -------------------------------------
    // Main thread; each pauses the engine for its walk and puts the pause state back.
    // Mask: one character per place of the channel list; every "?" whose channel has local
    // records becomes "+".
    bool MarkChannelsWithRecords(std::string& Mask);
    int32_t CountRecords(int32_t Channel, rtl::TDateTime From, rtl::TDateTime To) override;
    bool SearchRecords(int32_t ChannelIndex, TChannelRecordsView* View, TTextControl* Label,
                       TProgressBarControl* Bar) override;

    // --- Export (ExportStep.cpp) -----------------------------------------------------------
    // Main thread. Copies one record (from the sequence holding StartTime, to EndTime; 0 the
    // record's end) into FileName: a 32-bit zero, then the frames' payloads. 0 when started,
    // -1 when refused (no file name, engine not running or paused, an export running, a
    // record that does not read back for Channel, the archive channel number).
    int32_t StartExport(int32_t Channel, const TRecordEntry& Entry, const std::string& FileName,
                        rtl::TDateTime StartTime, rtl::TDateTime EndTime) override;
    // kExportNone, the percentage while it runs, kExportDone or kExportFailed.
    int32_t GetExportProgress() override;
    // The progress; the export ends and its state is cleared.
    int32_t StopExport() override;

    // --- Disk commands ----------------------------------------------------------------------
    // Execute false only answers whether the command is possible.
    bool DiskCommand(char Disk, TDiskCommand Command, bool Execute, int Value);
    int64_t CreateArchiveFile(char Disk, uint32_t Number);
    bool GetDiskInfo(char Disk, TDiskInfo& Info);
    bool FillFileMap(char Disk, TFileMapGrid* Grid, TFileMapProgress* Progress, TFileMapDetails* Details);
    // How long the stop command (5) waits for the engine to pause before it gives up.
    static constexpr unsigned kStopLimitMs = 10000;
    void SetStopLimit(unsigned Ms) { fStopLimitMs = Ms; }
    // The command running (None when none).
    TDiskCommand DiskOperation() const { return fDiskOp.load(); }
    char DiskOperationDisk() const { return fDiskOpDisk.load(); }
    int DiskOperationValue() const { return fDiskOpValue.load(); }
    int DiskProgress() const {
        return fDiskOp.load() == TDiskCommand::Rebuild ? fRebuildProgress : fDiskProgress.load();
    }

protected:
    void Execute() override;
    // The export step: about 1 MiB of the running export; how long the engine may sleep.
    int ExportStep();

private:
    // One group of pictures copied out of a ring under its read lock, written to the file
    // after the lock is let go, so the camera's writes never wait for the disk.
    struct TGroupCopy {
        int32_t Channel = 0;      // the channel of the file it was copied for
        rtl::TDateTime Time = 0;  // the key frame's
        int64_t Need = 0;         // the file space the group takes with its heads
        bool Flushed = false;     // its frames went out (a failure after that loses it)
        std::vector<archive::TDataFrameHead> Frames;
        std::vector<uint8_t> Bytes;  // the payloads one after another
        bool Empty() const { return Frames.empty(); }
    };
    enum class TGroupWrite { Written, PassedOver, Full, Lost };
    struct TRecordSlot {
        std::unique_ptr<TDataFileStream> File;
        int HoldSeconds = 0;
        // A group whose write found the file or the disk full: it stays here until the next
        // file takes it, ahead of anything newer.
        TGroupCopy Held;
    };
    // One record fed to one channel: the entry, the channel (nullptr: free), the place the
    // record name names, the sequence cursor of NextSequence and the frame cursor (the last
    // frame handed over and what remains of its sequence after it; -1: at the sequence's
    // start).
    struct TPlaybackSlot {
        TRecordEntry Entry;
        TRecordChannel* Channel = nullptr;
        char Disk = 0;
        uint32_t FileNumber = 0;
        int32_t Index = -1;
        int64_t GroupPos = 0;
        int64_t SeqPos = 0, SeqRemain = 0;
        int64_t FramePos = 0, FrameRemain = 0;
        int64_t FrameSize = 0;  // of the frame at FramePos
    };
    // Feeds one slot under the engine lock; true when the record is over.
    bool FeedSlot(TPlaybackSlot& Slot, int& Wait);
    // Frees the playback slot of the channel whose ring this is (the channel leaves).
    void ClearPlaybackOfRing(const TFrameBuffer* Ring);
    // False (with a status text) when a count's or search's pause was not reached in time.
    bool PauseForSearch(TPauseGuard& Pause);
    // Opens each data file of a chain on Disk from First, along the files' Link Next on the
    // same disk, as the reader and hands it to Visit (false stops); a file that does not
    // open ends the walk.
    void WalkChain(char Disk, uint32_t First, const std::function<bool(TDataFileStream&)>& Visit);

    bool InDiskList(char Disk) const;
    // Disks from Disk's position in list order, round to the one before it.
    std::string SearchOrder(char Disk) const;
    bool FitsFile(TDataFileStream* F, int64_t NeedSize) const;
    bool IsBusyFile(char Disk, uint32_t Number);
    bool AllocateKind1(int Channel, int64_t NeedSize, uint32_t& FileNo, char& Disk, const std::string& order);
    int AllocateFree(int Channel, uint32_t& FileNo, char& Disk, const std::string& order);
    // Chain checks and repairs on the disk of the current main file (ChainCheck.cpp).
    // Whether the free list holds up: every file on it opens as a free file of this disk,
    // once, linked back to the one before it, ending at the entry's last file.
    bool FreeListSound(char Disk);
    // Lays the free list again from the data files' own heads: every free file that opens,
    // in number order; a file that cannot be used is set aside.
    bool RebuildFreeList(char Disk);
    // Whether every chain agrees with the data files' heads: each file in one chain only,
    // carrying the chain's channel, linked back to the one before it; every sound file in
    // a chain; the free count right.
    bool ChainsSound(char Disk);
    // A file that cannot be used (its head does not read as its own) stays out of every
    // chain: traced, and its message shown once.
    void SetFileAside(char Disk, uint32_t Number);
    // A main file that is there but does not read as one (cut short, overwritten) is made
    // again, marked for the rebuild that lays the chains from the data files' own heads.
    bool RemakeDamagedMainFile(char Disk);
    bool Recycle(uint32_t FileNo, char Disk, const std::string& order);
    // The recording pass for one ring while the engine lock is held.
    void RecordRing(int Index, TFrameBuffer* Ring, TRecordChannel* Channel, int& Wait, bool& Idle);
    bool OpenSlotFile(TRecordSlot& Slot, int Kind, char Disk, uint32_t FileNo);
    // Keeps why a file did not open or a write failed, and traces it with the file's name.
    void NoteFileError(archive::TFileError Error, const char* What, const std::string& FileName);
    // Records whole groups of pictures; false when the file was closed (full or failed).
    bool RecordGroups(TRecordSlot& Slot, TFrameBuffer* Ring, const TRecordScheduleInfo& Info, uint16_t Mode,
                      int& Wait, bool& Retry);
    // Copies the ring's next closed group of pictures (the main stream, sound when Sound);
    // false when there is none. Holds the ring's read lock only for the copy.
    bool CopyGroup(TFrameBuffer* Ring, bool Sound, TGroupCopy& Group);
    // Writes a copied group into the slot's file: data first, then the heads that commit it.
    // Full and Lost close the file as full (Full: the group can go to the next file).
    TGroupWrite WriteGroup(TRecordSlot& Slot, TGroupCopy& Group, uint16_t Mode, int& Wait);
    void CloseAllFiles();
    bool DeleteArchiveFile(char Disk, uint32_t Number);
    bool CommandPossible(char Disk, TDiskCommand Command, int Value, const TDiskInfo& Info, bool InfoOk);
    bool CommandCreate(char Disk, int Value);
    bool CommandRemove(char Disk);
    bool CommandStop();
    bool CommandRebuild(char Disk);

    std::string fDiskList;
    std::string fReserveList;
    std::atomic<char> fActiveDisk{0};
    mutable std::mutex fDiskLock;  // the two texts, for readers outside the engine lock
    bool fDebugDB = false;
    bool fChainCheck = true;
    std::string fDamagedMainFile;
    std::set<std::pair<char, uint32_t>> fSetAside;  // files already reported as unusable
    std::atomic<char> fSystemDrive{0};
    std::atomic<TRecordChannelList*> fChannels{nullptr};

    std::unique_ptr<TDataMainFileStream> fMainFile;
    // The reader: fOwnReader, or a recording slot's file it borrows (not owned), or nullptr.
    TDataFileStream* fReader = nullptr;
    std::unique_ptr<TDataFileStream> fOwnReader;
    std::atomic<archive::TFileError> fLastFileError{archive::TFileError::None};

    std::array<TRecordSlot, kRecordSlots> fRecSlots{};
    std::array<TPlaybackSlot, kPlaybackSlots> fPlaySlots{};
    char fExportDisk = 0;
    uint32_t fExportFile = 0;
    // The running export: its file, progress, record and where its copy goes on.
    struct TExportState {
        std::string FileName;
        int32_t Progress = kExportNone;
        TRecordEntry Entry;
        int32_t Channel = 0;
        char Disk = 0;
        uint32_t FileNumber = 0;
        int32_t Index = -1;
        int64_t GroupPos = 0;
        rtl::TDateTime EndTime = 0;
        int64_t SeqPos = 0;   // the next sequence to copy
        int64_t Written = 0;  // bytes in the export file
        bool Copied = false;  // a frame has been copied
    };
    TExportState fExport;
    void ClearExport();
    std::unique_ptr<uint8_t[]> fWorkBuffer;

    std::atomic<TDiskCommand> fDiskOp{TDiskCommand::None};
    std::atomic<char> fDiskOpDisk{0};
    std::atomic<int> fDiskOpValue{0};
    std::atomic<int> fDiskProgress{0};
    int fRebuildProgress = 0;
    unsigned fStopLimitMs = kStopLimitMs;

    std::string fFolderPath;
    std::string fFilePath;
    std::atomic<int64_t> fMaxLockMicros{0};
    std::atomic<int64_t> fGroupLocks{0}, fLongGroupLocks{0};
    TGroupCopy fCopy;  // the pass's copy buffer (engine thread)
    std::atomic<int64_t> fBusyMicros{0};
    std::atomic<int64_t> fFeedMicros{0};
};
