// Files only the station's own user may read: settings, their backups and exports hold
// device credentials, so they are created with mode 0600 and replaced in one step.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Writes data as the whole content of fileName with mode 0600. The data goes to a
// temporary file in the same folder first and replaces fileName by a rename, so a crash
// or a full disk never leaves a half-written file behind. False when it cannot be written.
bool WritePrivateFile(const std::string& fileName, std::string_view data);
// Copies source over dest (mode 0600, replaced in one step). False when source cannot be
// read or dest cannot be written.
bool CopyPrivateFile(const std::string& source, const std::string& dest);
// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& fileName, std::string& out);
// Renames a file; also makes the renamed file mode 0600.
bool RenamePrivateFile(const std::string& from, const std::string& to);

// Makes every missing folder of path with mode 0700 (folders that exist keep their mode).
// False when a folder cannot be made or a part of path is not a folder.
bool CreatePrivateFolders(const std::string& path);
// Takes group and other users' rights from a file of this user (a file another user owns is
// left alone). False when the file is not there or its mode cannot be changed.
bool MakeFilePrivate(const std::string& fileName);

}  // namespace os
