// Test support: a file that this process really cannot write, also when the tests
// run as root on Linux, where the file's mode alone does not stop a write.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// Makes the file read-only for this thread. Returns "" when a write is then
// refused, or why it could not be arranged.
std::string MakeReadOnly(const std::filesystem::path& file);
// Makes a folder read-only for this thread: no file can be made in it. Returns "" when
// that holds, or why it could not be arranged.
std::string MakeFolderReadOnly(const std::filesystem::path& folder);
// Gives write access back (to a file or a folder).
void UndoReadOnly(const std::filesystem::path& file);

}  // namespace support
