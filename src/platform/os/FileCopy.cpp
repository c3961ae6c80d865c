/*
 * Copies a file block by block with progress and a stop flag, and finds the free space for a
 * folder that may not exist yet. The copy runs inside the kernel where it can and falls back to a
 * read and write loop where it cannot. Both ways share one loop, so stopping, progress and the end
 * of the file are handled alike. A copy that fails or is stopped after the target was opened
 * removes the target.
 */
#include "platform/os/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace os {

namespace {
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // write may take fewer bytes than offered, so the rest is offered again until nothing is
        // left.
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
}  // namespace

bool CopyFileWithProgress(const std::string& Source, const std::string& Target,
                          const std::function<void(int64_t, int64_t)>& Progress, const std::atomic<bool>* Stop,
                          size_t BlockSize) {
    namespace fs = std::filesystem;
    if (Source.empty() || Target.empty() || BlockSize == 0) return false;
    std::error_code ec;
    if (fs::equivalent(Source, Target, ec)) return false;  // copying a file onto itself would empty it
    int in = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    fs::path folder = fs::path(Target).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    // Opened after the source has passed its checks, so a missing source leaves an existing target
    // as it was. From here on the old content is gone, whatever the outcome.
    int out = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<uint8_t[]> buf;
    // The size at the start; a source that grows during the copy can bring the progress above it.
    const int64_t total = static_cast<int64_t>(st.st_size);
    int64_t done = 0;
    bool ok = true, kernelCopy = true;
    for (;;) {
        // Tested before each block, so BlockSize bounds how much is still copied after a stop as
        // well as how far apart the progress calls lie.
        if (Stop && Stop->load()) {
            ok = false;
            break;
        }
        ssize_t n;
        if (kernelCopy) {
            // The kernel copies file to file without the data passing through the station.
            n = ::copy_file_range(in, nullptr, out, nullptr, BlockSize, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                          errno == EBADF)) {
                // The null offsets made the kernel copy move both file positions, so the read loop
                // carries on exactly where it left off, even after some blocks.
                kernelCopy = false;
                continue;
            }
            if (n < 0) {
                ok = false;
                break;
            }
        } else {
            if (!buf) buf.reset(new uint8_t[BlockSize]);
            n = ::read(in, buf.get(), BlockSize);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n > 0 && !WriteAll(out, buf.get(), static_cast<size_t>(n))) {
                ok = false;
                break;
            }
        }
        // An empty source ends here at once: the copy succeeds without a progress call.
        if (n == 0) break;
        done += n;
        if (Progress) Progress(done, total);
    }
    ::close(in);
    // Some file systems report a failed write no earlier than at close, so this result decides
    // too.
    if (::close(out) != 0) ok = false;
    if (!ok) fs::remove(Target, ec);
    return ok;
}

bool GetFolderFreeSpace(const std::string& Folder, uint64_t& FreeBytes) {
    namespace fs = std::filesystem;
    FreeBytes = 0;
    if (Folder.empty()) return false;
    std::error_code ec;
    fs::path p = fs::absolute(Folder, ec);
    if (ec) return false;
    // Climbs to the nearest existing folder: with just "/data" present, "/data/a/b" is measured at
    // "/data". The path was made absolute so that the climb can reach the root, which is its own
    // parent and ends the loop.
    while (!p.empty() && !fs::is_directory(p, ec)) {
        fs::path up = p.parent_path();
        if (up == p) break;
        p = up;
    }
    struct statvfs sv {};
    if (p.empty() || ::statvfs(p.c_str(), &sv) != 0) return false;
    FreeBytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    return true;
}

}  // namespace os
