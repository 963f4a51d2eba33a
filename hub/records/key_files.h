#pragma once
// The key pair's folder and files, kept to the account that runs the hub: on POSIX by their
// modes (the folder 0700, the secret key 0600); on Windows by their access lists (that
// account, SYSTEM and Administrators, nothing inherited from above).

#include <filesystem>
#include <string>

namespace hub::records {

// A path given as UTF-8 (the configuration's, the command line's) as the system names files:
// UTF-16 on Windows.
std::filesystem::path FilePath(const std::string& utf8);

// Makes Folder and the folders above it; Folder itself for the hub's account only. Throws
// RecordsError.
void MakePrivateFolder(const std::filesystem::path& folder);

// Writes Bytes to a new file Path, synced to the disk: for the hub's account only when
// Secret, readable by all otherwise (as far as its folder lets them). False when Path is
// there already. Throws RecordsError.
bool WriteNewFile(const std::string& path, const std::string& bytes, bool secret);

// Who besides the hub's account may read Path, and what to do about it: empty when no one.
// Throws RecordsError when that cannot be told.
std::string OthersMayRead(const std::string& path);

}  // namespace hub::records
