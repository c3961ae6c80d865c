// The open main file of one archive disk: the whole image in memory, written back whole;
// moving data files between channel chains and the free list; and the rebuild of the
// chains from the data files' own heads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

class TDataMainFileStream : public rtl::TFileStream {
public:
    // Mode 2 opens (a disk left unclosed is rebuilt first when rebuild is set); mode -1
    // creates a fresh main file, replacing any file of that name.
    TDataMainFileStream(char disk, int mode, bool dump, bool rebuild);
    ~TDataMainFileStream() override;
    // Closes and lowers Lock Count on disk; the object is empty afterwards.
    void Destroy();

    const std::string& FileName() const { return fFileName; }
    char Disk() const { return fDisk; }
    int Mode() const { return fMode; }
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
    void JoinChain(int channel, std::vector<TPlacedFile> files);
    void Empty();
    bool OpenReal(TOpenMode mode) { return OpenFile(fRealName, mode, true); }

    std::string fFileName;
    std::string fRealName;
    char fDisk = 0;
    int fMode = 0;
    bool fOpened = false;
    archive::TMainFileHead fHead;
    std::array<archive::TChannelFileLink, archive::CHANNEL_LINK_COUNT> fLinks{};
};
