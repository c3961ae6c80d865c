// A file opened through a POSIX descriptor, read and written at explicit offsets. An
// exclusive open takes flock(LOCK_EX | LOCK_NB): a second exclusive open of the same file
// fails, also from the same process, while the first keeps working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct iovec;

namespace rtl {

class TFileStream {
public:
    enum TOpenMode { fmOpenRead = 0, fmOpenReadWrite = 2, fmCreate = 0xFF00 };

    TFileStream() = default;
    virtual ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Opens (fmCreate: creates or truncates, mode 0644) the real path. False, with nothing
    // open, when the file cannot be opened or, for an exclusive open, is in use.
    bool OpenFile(const std::string& realPath, TOpenMode mode, bool exclusive);
    void CloseFile();
    bool IsOpen() const { return fHandle >= 0; }
    int Handle() const { return fHandle; }
    bool Writable() const { return fWritable; }

    // The size from the descriptor (-1 when closed or unknown).
    int64_t Size() const;
    // Reads or writes exactly n bytes at offset; false on any short transfer or error.
    bool ReadAt(int64_t offset, void* buffer, size_t n) const;
    bool WriteAt(int64_t offset, const void* buffer, size_t n);
    // Writes the buffers one after another from offset with as few pwritev calls as the
    // system allows; false on any error. The array is used as scratch (a short transfer
    // advances its entries).
    bool WriteAtV(int64_t offset, iovec* parts, int count);
    // Fault injection for tests: a check every gathered write runs first with its offset and
    // length; false fails the write as a full disk would. Set it while no file is written
    // (an empty function: none).
    using TWriteCheck = std::function<bool(int64_t offset, size_t bytes)>;
    static void SetWriteCheck(TWriteCheck check);
    // Reserves the range in the file system (posix_fallocate): 0 or the error number
    // (EOPNOTSUPP / EINVAL where the file system refuses, ENOSPC when the disk is full).
    int Allocate(int64_t offset, int64_t length);
    // The error number of the last call that failed (0: none failed yet): ENOENT for a
    // missing file, EWOULDBLOCK for one another exclusive open holds, ENOSPC for a full
    // disk, EIO for a read that met the end of the file, EBADF for a closed or read-only one.
    int LastError() const { return fError; }
    // Forgets the last error, so that a following LastError() names only a later failure.
    void ClearLastError() { fError = 0; }

private:
    bool Fail(int error) const {
        fError = error;
        return false;
    }
    int fHandle = -1;
    bool fWritable = false;
    mutable int fError = 0;
};

}  // namespace rtl
