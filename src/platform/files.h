// Files and drives. The viewer names its files the way its users see them on their desktop
// ("c:\tmp\webcam\0cam1.jpg"); the drive "c:" maps to a root folder (LUMO482_DRIVE_C, default the
// user's home folder) and backslashes become slashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumo482 {

// The root folder that stands for drive "c:".
std::string drive_c_root();

// Maps a viewer path ("c:\tmp\webcam\x.jpg", "c:/tmp", or a plain relative or absolute POSIX path)
// to a local path. Other drive letters map beside "c:" as folders named after the letter.
std::string map_path(const char* viewer_path);

bool create_folder(const char* viewer_path);  // true when it exists afterwards
bool path_exists(const char* viewer_path);
std::optional<uint64_t> free_disk_bytes(const char* viewer_path);
std::optional<uint64_t> file_length(const char* viewer_path);

}  // namespace lumo482
