// Copying a file with progress, and the free space of a folder's file system.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace os {

// Copies Source to Target in blocks, making Target's folder when it is missing and
// replacing a Target file. After each block Progress (when given) receives the bytes copied
// so far and the source size. A set Stop (read before each block) ends the copy. A copy that
// did not finish (stopped, or a read or write failed) removes the partial target and gives
// false; the source is never touched.
bool CopyFileWithProgress(const std::string& Source, const std::string& Target,
                          const std::function<void(int64_t Done, int64_t Total)>& Progress = {},
                          const std::atomic<bool>* Stop = nullptr, size_t BlockSize = 1 << 20);

// Free bytes available to the station on the file system that holds Folder (the nearest
// existing folder above it when Folder itself does not exist yet); false when none is found.
bool GetFolderFreeSpace(const std::string& Folder, uint64_t& FreeBytes);

}  // namespace os
