// libFuzzer target: a data file whose head, first 8 KiB of groups and last 2 KiB of index
// come from the input (the rest zeros), opened read-write (inputs of odd length as a file
// left open, so it is repaired first), then walked with the group, sequence and frame
// readers and dumped. Nothing may crash, hang or read outside the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "core/TSystemTimer.h"
#include "platform/os/DriveTable.h"

namespace {

constexpr size_t kBody = 8192, kTail = 2048;
std::string gReal;

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    // The work folder is made under TMPDIR (scripts/fuzz.sh points it into the build folder).
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tervo-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/TervolanixDB");
    os::SetDriveFolder('E', dir);
    SetClockSource(std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0)));
    { auto f = TDataFileStream::Open('E', 1, TDataFileMode::Create, false); }
    gReal = os::MapDrivePath(archive::ArchiveFileName('E', 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    std::vector<uint8_t> body(kBody, 0), tail(kTail, 0);
    std::memcpy(body.data(), data, std::min(size, kBody));
    if (size > kBody) std::memcpy(tail.data(), data + kBody, std::min(size - kBody, kTail));
    if (size % 2 == 1) body[archive::dfh::LockCount] |= 1;  // left open: repaired on open
    int fd = ::open(gReal.c_str(), O_WRONLY);
    if (fd < 0) return 0;
    // The rest of the file is zeros again and holds nothing a former run wrote (a hole: the
    // file costs no disk space), so every run sees only its own input.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, archive::DATA_FILE_SIZE) != 0) {
        ::close(fd);
        return 0;
    }
    ssize_t w1 = ::pwrite(fd, body.data(), body.size(), 0);
    ssize_t w2 = ::pwrite(fd, tail.data(), tail.size(), archive::DATA_FILE_SIZE - static_cast<int64_t>(kTail));
    ::close(fd);
    if (w1 < 0 || w2 < 0) return 0;

    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    if (!f) return 0;
    std::vector<uint8_t> buf(4096);
    int64_t gpos = -1;
    for (int groups = 0; groups < 1000 && f->NextGroup(gpos); ++groups) {
        int64_t spos = gpos, srem = -1;
        for (int seqs = 0; seqs < 1000 && f->NextSequence(spos, srem); ++seqs) {
            int64_t fpos = spos, frem = -1;
            for (int frames = 0; frames < 1000; ++frames)
                if (f->ReadFrame(fpos, frem, static_cast<int64_t>(buf.size()), buf.data()) <= 0 &&
                    f->ReadFrame(fpos, frem, 0, nullptr) <= 0)
                    break;
        }
    }
    for (int i = 0; i < 64; ++i) f->ReadIndexEntry(i);
    if (f->Head().GroupCount > 0) f->SeekGroup(f->Head().GroupCount - 1);
    f->DumpMap('F');
    return 0;
}
