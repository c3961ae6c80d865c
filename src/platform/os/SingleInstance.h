// The single-instance lock: an exclusive lock on a file in the program folder, held from the
// first start-window call to the end of the process. The lock belongs to the open file, so
// a second instance (or a second opening in the same process) cannot take it.
#pragma once

#include <string>

namespace os {

std::string InstanceLockFile();

class TFileLock {
public:
    TFileLock() = default;
    ~TFileLock() { Release(); }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    // Tries once, without waiting; true when this object holds the lock.
    bool TryAcquire(const std::string& fileName);
    void Release();
    bool Held() const { return fFd >= 0; }

private:
    int fFd = -1;
};

// The process's own instance lock: tries to take it (once per process; later calls give the
// first result until ReleaseInstanceLock).
bool AcquireInstanceLock();
void ReleaseInstanceLock();

}  // namespace os
