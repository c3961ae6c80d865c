// The configuration record of one IP device, stored value by value under "IPDev %.3d" of
// "\IPDevices". User name and password are kept in memory in the clear only for the log-in
// call; the settings hold them scrambled, and no trace or window shows them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Device families (the record's "Type"); a search by type 0 takes any family.
enum class TIPDeviceFamily : uint8_t { Dahua = 1, HikVision = 2, Brimholt = 3 };
constexpr int32_t IPFAMILY_ANY = 0;

// "Stream": which of a device's two streams a channel shows.
constexpr uint8_t IPSTREAM_MAIN = 0;
constexpr uint8_t IPSTREAM_SECOND = 1;
constexpr uint8_t IPSTREAM_AUTO_BOTH = 2;  // chosen by window width (third family: main runs beside)
constexpr uint8_t IPSTREAM_AUTO_ONE = 3;   // chosen by window width, one stream at a time

// A 32-bit channel mask that a device's worker thread narrows while the main thread reads
// it: every read and write is atomic; copies take the value.
class TAtomicMask {
public:
    TAtomicMask() : fValue(0) {}
    explicit TAtomicMask(uint32_t v) : fValue(v) {}
    TAtomicMask(const TAtomicMask& o) : fValue(o.load()) {}
    TAtomicMask& operator=(const TAtomicMask& o) {
        store(o.load());
        return *this;
    }
    TAtomicMask& operator=(uint32_t v) {
        store(v);
        return *this;
    }
    operator uint32_t() const { return load(); }
    uint32_t load() const { return fValue.load(std::memory_order_relaxed); }
    void store(uint32_t v) { fValue.store(v, std::memory_order_relaxed); }
    TAtomicMask& operator&=(uint32_t v) {
        fValue.fetch_and(v, std::memory_order_relaxed);
        return *this;
    }
    TAtomicMask& operator|=(uint32_t v) {
        fValue.fetch_or(v, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<uint32_t> fValue;
};

struct TIPDeviceRecord {
    std::string Name;      // up to 32 bytes, unique among the records
    uint8_t Type = uint8_t(TIPDeviceFamily::Dahua);
    std::string IPAddr;    // up to 32 bytes
    int32_t IPPort = 0;
    std::string User;      // up to 32 bytes
    std::string Password;  // up to 32 bytes
    std::string DnsIP;
    int32_t DnsPort = 0;
    uint8_t Stream = IPSTREAM_MAIN;
    TAtomicMask Channel1x32;     // bit n: device channel n is used
    TAtomicMask ChAutoLink1x32;  // bit n: connected at start-up
    TAtomicMask ChCtrlPTZ1x32;   // bit n: pan-tilt-zoom allowed
    TAtomicMask ChCtrlSMD1x32;   // bit n: software motion detection
    bool EnSMDMain = false;
    int32_t DTimeAutoSync = 0;
    bool DevAutoCheck = false;

    bool operator==(const TIPDeviceRecord&) const = default;
};

// Records a table holds at most.
constexpr int MaxIPDeviceRecords = 255;
