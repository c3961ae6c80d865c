// Every system setting in one record, read from the settings store at start-up and written
// back value by value when it changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/TTerMemRegistry.h"
#include "core/TerClasses.h"
#include "platform/rtl/TDateTime.h"

struct TPresentation {
    bool EnRT = false;
    bool EnPB = false;
    bool EnSCH = false;
    bool EnFSc = false;
    int32_t SwTime = 0;
    rtl::TDateTime PbTimmB = 0;
    rtl::TDateTime PbTimeE = 0;
    std::string OSD;
    bool operator==(const TPresentation&) const = default;
};

// The main window's modes (ViewRectMode), with their stored numbers.
constexpr uint8_t VIEWRECT_MAXIMIZED = 0;  // maximized at start; maximized by right, never sized or moved
constexpr uint8_t VIEWRECT_NORMAL = 1;     // sized and moved by rights
constexpr uint8_t VIEWRECT_FIXED = 2;      // at the stored rectangle: never moved, sized or maximized

struct TSystemParam {
    // "\System"
    bool AutoRun = false;
    TShutdownMode OnExitAction = TShutdownMode::None;
    rtl::TDateTime AutoRebootT = 0;
    uint32_t AutoRebootD = 0;
    rtl::TDateTime AutoPowerOffT = 0;
    uint32_t AutoPowerOffD = 0;
    std::string Language;
    // "\IPDevices"
    int32_t ReConntectTime = 0;
    int32_t ConntectTimeout = 0;
    // "\Display"
    bool Overlay = false;
    uint8_t ViewRectMode = VIEWRECT_MAXIMIZED;
    TRect ViewRect;
    bool ShowChIcon = false;
    uint8_t UseIPMnSmt = 0;
    int32_t UseIPMnSmtVal = 0;
    TRect SearchRect;
    // "\Skins"
    int32_t Default = 0;
    // "\DataBase"
    std::string DiskList;  // up to 255 bytes, upper case
    char DiskActive = 0;   // upper case, 0 when none
    std::string DiskRemaindSpace;
    // "\WorkPath"
    std::string RealtimePhoto;  // up to 255 bytes
    // "\IPDeviceCheck"
    bool EnAll = false;
    int32_t ValDelay = 0;
    bool EnCon = false;
    bool EnTime = false;
    bool EnTimeOp = false;
    int32_t ValTime = 0;
    bool EnHDD = false;
    bool EnArch = false;
    bool EnArchOp = false;
    int32_t ValArchNum = 0;
    // "\Presentation"
    TPresentation Presentation;

    bool operator==(const TSystemParam&) const = default;
};

// Reads the record from the store. True when "\System" exists and "\Display" exists with
// 16-byte "ViewRect" and "SearchRect"; the names of what was missing go to `missing`.
// "\IPDeviceCheck" and "\Presentation" are created (and saved) when missing, whatever the
// outcome. `now` is the load time (the presentation's default playback window).
bool LoadSystemParams(TTerMemRegistry& reg, TSystemParam& p, rtl::TDateTime now,
                      std::vector<std::string>* missing = nullptr);

struct TSetParamsHooks {
    std::function<void(int32_t)> ReconnectTimeChanged;  // hands the new interval to the device table
    std::function<void(bool)> AutoRunChanged;           // updates the desktop's auto-start list
};

// Writes the values of `next` that differ from `current` (sections are created when
// missing), saves the file and makes `current` the new record. Nothing happens when the
// records are equal once normalised (disk letters upper case, blanks out of the reserves).
void StoreSystemParams(TTerMemRegistry& reg, TSystemParam& current, const TSystemParam& next,
                       const TSetParamsHooks& hooks = {});

// The normalised form SetParams stores.
TSystemParam NormalizeSystemParams(const TSystemParam& p);
