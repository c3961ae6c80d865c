/*
 * Wraps one POSIX descriptor and moves bytes at explicit offsets, so no transfer depends on a
 * shared file position. OpenFile must succeed first: the transfer calls refuse a closed
 * descriptor, and the writing ones also refuse one opened for reading. Failures in opening,
 * transfer and reservation go through Fail, which keeps the error number for LastError. The
 * gathered write also consults a process-wide check that belongs to no single object.
 */
#include "platform/rtl/TFileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace rtl {

namespace {

// The function-local static is built on first use, so the check can be set or read while other
// static objects are still being built.
TFileStream::TWriteCheck& WriteCheck() {
    static TFileStream::TWriteCheck check;
    return check;
}

}  // namespace

void TFileStream::SetWriteCheck(TWriteCheck check) { WriteCheck() = std::move(check); }

TFileStream::~TFileStream() { CloseFile(); }

bool TFileStream::OpenFile(const std::string& realPath, TOpenMode mode, bool exclusive) {
    // Closing first drops this object's own flock, which would otherwise make an exclusive reopen
    // of the same file fail.
    CloseFile();
    if (realPath.empty()) return Fail(ENOENT);
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    case fmCreate: flags |= O_RDWR | O_CREAT; break;
    }
    int fd = ::open(realPath.c_str(), flags, 0600);  // recorded video is for the station's user only
    if (fd < 0) return Fail(errno);
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved first because close may overwrite it.
        const int e = errno;
        ::close(fd);
        return Fail(e);
    }
    // Truncate only once the file is ours, so a create never empties a file in use.
    if (mode == fmCreate && (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0)) {
        const int e = errno;
        ::close(fd);
        return Fail(e);
    }
    fHandle = fd;
    fWritable = mode != fmOpenRead;
    return true;
}

void TFileStream::CloseFile() {
    if (fHandle >= 0) ::close(fHandle);
    fHandle = -1;
    fWritable = false;
}

int64_t TFileStream::Size() const {
    // Size returns -1 without recording an error, so LastError keeps its earlier value.
    if (fHandle < 0) return -1;
    struct stat st {};
    if (::fstat(fHandle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool TFileStream::ReadAt(int64_t offset, void* buffer, size_t n) const {
    if (fHandle < 0 || offset < 0) return Fail(fHandle < 0 ? EBADF : EINVAL);
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        ssize_t r = ::pread(fHandle, p, n, offset);
        if (r < 0 && errno == EINTR) continue;
        // A read of 0 means the end of the file and becomes EIO. With 60 of 100 bytes available
        // the call fails, though those 60 are already in the buffer.
        if (r <= 0) return Fail(r < 0 ? errno : EIO);
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

bool TFileStream::WriteAt(int64_t offset, const void* buffer, size_t n) {
    if (fHandle < 0 || !fWritable || offset < 0) return Fail(offset < 0 ? EINVAL : EBADF);
    const auto* p = static_cast<const char*>(buffer);
    // pwrite may take fewer bytes than asked: if 1000 of 4096 go out at offset 0, the next round
    // writes 3096 at 1000.
    while (n > 0) {
        ssize_t r = ::pwrite(fHandle, p, n, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Fail(r < 0 ? errno : EIO);
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

bool TFileStream::WriteAtV(int64_t offset, iovec* parts, int count) {
    if (fHandle < 0 || !fWritable || offset < 0 || count < 0 || (count > 0 && !parts))
        return Fail(fHandle < 0 || !fWritable ? EBADF : EINVAL);
    // Entered only when a check is set. It sees the total length once, before any byte goes out.
    if (const TWriteCheck& check = WriteCheck()) {
        size_t bytes = 0;
        for (int k = 0; k < count; ++k) bytes += parts[k].iov_len;
        if (!check(offset, bytes)) {
            errno = ENOSPC;
            return Fail(ENOSPC);
        }
    }
    int i = 0;
    while (i < count) {
        // Empty parts are passed over so that each pwritev has something to write and a result of
        // 0 can count as a failure.
        if (parts[i].iov_len == 0) {
            ++i;
            continue;
        }
        // pwritev rejects more than IOV_MAX entries, so longer arrays go out in batches.
        const int n = std::min(count - i, IOV_MAX);
        ssize_t r = ::pwritev(fHandle, parts + i, n, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Fail(r < 0 ? errno : EIO);
        offset += r;
        // Skip what went out; a part written in half is advanced in place.
        auto left = static_cast<size_t>(r);
        // With parts of 100 and 50 bytes and r = 120, the first is passed with 20 left, and the
        // second shrinks to its last 30 bytes.
        while (i < count && left >= parts[i].iov_len) {
            left -= parts[i].iov_len;
            ++i;
        }
        if (left > 0) {
            parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + left;
            parts[i].iov_len -= left;
        }
    }
    return true;
}

int TFileStream::Allocate(int64_t offset, int64_t length) {
    if (fHandle < 0 || !fWritable) {
        Fail(EBADF);
        return EBADF;
    }
    // posix_fallocate returns its error number instead of setting errno.
    const int e = ::posix_fallocate(fHandle, offset, length);
    if (e != 0) Fail(e);
    return e;
}

}  // namespace rtl
