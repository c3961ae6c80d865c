// Room on a benchmark's disk. A recording benchmark reserves whole 256 MiB data files (128
// channels take 133 of them, 33 GiB) before it records a byte; on a disk that cannot hold them
// the archive's disk command stops at the first file that does not fit, after it has taken
// what was left. The benchmark checks first that the disk holds what the run takes and still
// keeps the room everything else on it needs (TERVO_BENCH_KEEP_FREE_GIB, default 15 GiB), and
// says so instead of running the disk full.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/rtl/SysUtils.h"

// The bytes the benchmarks leave free on their disk.
inline int64_t BenchKeepFreeBytes() {
    const char* s = std::getenv("TERVO_BENCH_KEEP_FREE_GIB");
    const int64_t gib = s ? rtl::LeadingIntDef(s, -1) : -1;
    return (gib >= 0 && gib <= (int64_t(1) << 20) ? gib : 15) << 30;
}

// Empty when the disk of Folder has Need bytes free beyond the kept room; else why the run
// cannot be made there (What: what the bytes are for).
inline std::string BenchDiskShortage(const std::string& Folder, int64_t Need, const std::string& What) {
    struct statvfs st {};
    if (::statvfs(Folder.c_str(), &st) != 0) return {};  // unknown: the run itself tells
    const int64_t free = int64_t(st.f_bavail) * int64_t(st.f_frsize);
    const int64_t keep = BenchKeepFreeBytes();
    if (free >= Need + keep) return {};
    const double gib = double(int64_t(1) << 30);
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s take %.1f GiB; with %.1f GiB kept free (TERVO_BENCH_KEEP_FREE_GIB) the disk needs %.1f GiB "
                  "free and has %.1f GiB",
                  What.c_str(), double(Need) / gib, double(keep) / gib, double(Need + keep) / gib, double(free) / gib);
    return text;
}
