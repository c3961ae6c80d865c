// What the archive window and its dialogs use of the station: the channel list, the IP
// device table, the archive engine's pause handshake and local-record marks, the archive
// view, the screen layouts, the skin face, the sound routing and the stored window
// rectangle. The station's own adapter reads the system object; tests install a fake.
//
// The rights of the archive: the command catalogue's "ArchiveRemoute" group ($40, rights
// word 6) covers a device's archive, its "ArchiveLocal" group ($80, word 7) the station's
// own; within each, $1 views records, $2 listens to them, $10 copies them and $20 captures
// a recorded frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TTerMemRegistry.h"

class TVAC_Abstract;
class TRecordsView;
class TScreenDevision;
class TSkinFace;

class IArchiveStation {
public:
    virtual ~IArchiveStation() = default;

    // Channel list.
    virtual int ChannelCount() const { return 0; }
    virtual TVAC_Abstract* Channel(int /*place*/) const { return nullptr; }

    // Device table: the configured device records, the device objects in table order with
    // their names, log-in state and the list places of their channels; the device object of
    // an IP channel (-1 for other channels) and its channel number on that device.
    virtual int DeviceRecordCount() const { return 0; }
    virtual int DeviceCount() const { return 0; }
    virtual std::string DeviceName(int /*device*/) const { return {}; }
    virtual bool DeviceLoggedIn(int /*device*/) const { return false; }
    virtual std::vector<int> DeviceChannelPlaces(int /*device*/) const { return {}; }
    virtual int DeviceOfChannel(int /*place*/) const { return -1; }
    virtual int DeviceChannelNumber(int /*place*/) const { return -1; }

    // Archive engine: running (status $0400), the pause handshake, and the marks of the
    // channels with local records ("?" becomes "+").
    virtual bool EngineExists() const { return false; }
    virtual bool EngineRunning() const { return false; }
    virtual void SetPaused(bool /*on*/) {}
    virtual bool IsPaused() const { return true; }
    virtual bool MarkChannelsWithRecords(std::string& /*marks*/) { return false; }

    virtual TRecordsView* RecordsView() const { return nullptr; }
    virtual TScreenDevision* ScreenDevision() const { return nullptr; }
    virtual TSkinFace* SkinFace() const { return nullptr; }

    // Sound routing.
    virtual bool SoundOn() const { return false; }
    virtual void SetSoundOn(bool /*on*/) {}
    virtual TVAC_Abstract* AudioChannel() const { return nullptr; }
    virtual uint8_t AudioKind() const { return 0; }
    virtual void SetAudioChannel(TVAC_Abstract* /*channel*/, uint8_t /*kind*/) {}

    // The stored archive-window rectangle ("SearchRect").
    virtual TRect SearchRect() const { return {}; }
};

// The station the archive window works on: the installed one, else the system object's.
IArchiveStation* ArchiveStation();
// Installs a station (nullptr: the system object's again).
void SetArchiveStation(std::shared_ptr<IArchiveStation> station);

// Archive rights.
constexpr uint32_t kArchiveView = 0x1;
constexpr uint32_t kArchiveSound = 0x2;
constexpr uint32_t kArchiveCopy = 0x10;
constexpr uint32_t kArchiveCapture = 0x20;
constexpr uint32_t kArchiveGroupDevice = 0x40;
constexpr uint32_t kArchiveGroupLocal = 0x80;
constexpr int kArchiveWordDevice = 6;
constexpr int kArchiveWordLocal = 7;

// Whether the current user's group holds the right (mask) for the archive of a source
// (SOURCE_LOCAL or SOURCE_DEVICE): the source's group bit in its allowed groups and the
// mask in the source's rights word. False without a user or for another source.
bool ArchiveRight(int32_t Source, uint32_t Mask);
// A source is offered only when the group may view its records.
inline bool ArchiveSourceAllowed(int32_t Source) { return ArchiveRight(Source, kArchiveView); }

// A skin-face colour ($00BBGGRR) as red, green and blue parts (0..255 each).
struct TColorParts {
    int R, G, B;
};
inline TColorParts ColorParts(int32_t Color) { return {Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF}; }
