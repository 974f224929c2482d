// Folder functions: make one folder or a whole path, and tell folders from files.
#pragma once

#include <sys/types.h>

#include <string>

namespace qn::port {

inline constexpr mode_t kFolderMode = 0755;  // mode of folders made without one

// Makes one folder. False (errno set, EEXIST when it was there) when not created.
bool CreateFolder(const std::string& path, mode_t mode = kFolderMode);
// Makes every missing folder of the path, level by level. True when all of them
// exist at the end; false (errno set) at the first one that cannot be made, leaving
// the folders made before it.
bool CreateFolderPath(const std::string& path, mode_t mode = kFolderMode);
// The path exists and is a folder (links followed).
bool IsFolder(const std::string& path);
// The path exists and is a regular file, not a folder, a named pipe, a socket
// or a device, which a read could wait on for ever (links followed).
bool IsFile(const std::string& path);

}  // namespace qn::port
