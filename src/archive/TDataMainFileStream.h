// The open main file of one archive disk: the whole image in memory, written back whole;
// moving data files between channel chains and the free list; and the rebuild of the
// chains from the data files' own heads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveFileError.h"
#include "archive/ArchiveFormat.h"
#include "platform/rtl/TFileStream.h"

class TDataFileStream;

// The archive engine's view for a move: a data file that one of its recording slots holds
// open is used through that slot's object instead of being opened again.
class TSlotFileFinder {
public:
    virtual ~TSlotFileFinder() = default;
    virtual TDataFileStream* FindSlotFile(char disk, uint32_t number) = 0;
};

// How a main file is opened, with the station's numbers of the open modes.
enum class TMainFileMode : int {
    Create = -1,  // a fresh main file, replacing any file of that name
    Open = 2,     // read-write; a disk left unclosed is rebuilt first when asked
};

class TDataMainFileStream : public rtl::TFileStream {
public:
    // The open main file, or nullptr with the reason in *Reason (when given): the file is
    // missing, another open holds it, its size is not that of a main file, the disk is full
    // at creation.
    static std::unique_ptr<TDataMainFileStream> Open(char disk, TMainFileMode mode, bool dump, bool rebuild,
                                                     archive::TFileError* Reason = nullptr);
    ~TDataMainFileStream() override;
    // Closes and lowers Lock Count on disk; the object is empty afterwards.
    void Destroy();

    const std::string& FileName() const { return fFileName; }
    char Disk() const { return fDisk; }
    TMainFileMode Mode() const { return fMode; }
    bool Opened() const { return fOpened; }

    archive::TMainFileHead& Head() { return fHead; }
    // The chain entry of a channel (-1: the free files), nullptr outside -1 .. 2048.
    archive::TChannelFileLink* Link(int channel);

    bool ReadMain();
    bool WriteMain();
    bool Rebuild(int& progress, bool dump);
    bool MoveFileToChannel(uint32_t fileNo, int channel, TSlotFileFinder* engine = nullptr);
    bool DumpMap(char suffix);

    // The highest data file number to visit: DataFileCount, but no further than the
    // highest number present in the archive folder (a damaged count cannot stall a walk).
    uint32_t FileCountBound() const;
    // The highest data file number present in the archive folder of a disk (0: none).
    static uint32_t HighestFileNumber(char disk);

private:
    struct TPlacedFile {
        rtl::TDateTime Begin;
        uint32_t Number;
    };
    TDataMainFileStream(char disk, TMainFileMode mode, bool dump, bool rebuild);
    // The open's work: None, or why the file did not open.
    archive::TFileError OpenOrCreate(bool dump, bool rebuild);
    void JoinChain(int channel, std::vector<TPlacedFile> files);
    void Empty();
    bool OpenReal(TOpenMode mode) { return OpenFile(fRealName, mode, true); }

    std::string fFileName;
    std::string fRealName;
    char fDisk = 0;
    TMainFileMode fMode = TMainFileMode::Open;
    bool fOpened = false;
    archive::TFileError fOpenError = archive::TFileError::None;
    archive::TMainFileHead fHead;
    std::array<archive::TChannelFileLink, archive::CHANNEL_LINK_COUNT> fLinks{};
};
