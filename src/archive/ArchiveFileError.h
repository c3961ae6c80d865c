// Why an archive file did not open, or why a write to it failed: what the trace and the
// engine's callers are told, next to the status texts the operator sees.
#pragma once

namespace archive {

enum class TFileError {
    None,         // nothing failed
    Missing,      // "missing": no such file, or its disk is not mapped to a folder
    DiskFull,     // "disk full": the disk (or the file-size limit) leaves no room
    DamagedHead,  // "damaged head": the file's size or head is not that of an archive file of that name
    Locked,       // "locked by another process": another exclusive open holds the file
    Failed,       // "input/output error": any other failure of the system
};

// The short text of a reason ("disk full", "missing", ...).
const char* FileErrorText(TFileError Error);
// The reason an error number of a failed system call stands for (0 gives Failed).
TFileError FileErrorOf(int ErrorNumber);

}  // namespace archive
