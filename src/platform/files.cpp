/*
 * Maps the viewer's drive-letter paths to local POSIX paths and answers folder, existence,
 * free-space and length questions with mkdir, stat and statvfs. Every operation maps its path
 * first, and the drive root is read from the environment on each call.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace lumo482 {

std::string drive_c_root() {
    // Empty variables are skipped as if unset.
    if (const char* root = std::getenv("LUMO482_DRIVE_C"); root && *root) return root;
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/tmp";
}

std::string map_path(const char* viewer_path) {
    std::string path = viewer_path ? viewer_path : "";
    for (char& c : path)
        if (c == '\\') c = '/';
    // Only a letter followed by a colon counts as a drive. "D:\x" maps to root + "/drive_d/x", and
    // "c:tmp" maps to root + "/tmp".
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        std::string root = drive_c_root();
        if (drive != 'c') root += std::string("/drive_") + drive;
        std::string rest = path.substr(2);
        if (!rest.empty() && rest[0] != '/') rest.insert(rest.begin(), '/');
        return root + rest;
    }
    return path;
}

bool create_folder(const char* viewer_path) {
    const std::string path = map_path(viewer_path);
    // mkdir makes no parent folders. An existing folder counts as success; an existing file of
    // that name does not.
    if (mkdir(path.c_str(), 0777) == 0) return true;
    struct stat info {};
    return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_exists(const char* viewer_path) {
    struct stat info {};
    return stat(map_path(viewer_path).c_str(), &info) == 0;
}

std::optional<uint64_t> free_disk_bytes(const char* viewer_path) {
    struct statvfs info {};
    if (statvfs(map_path(viewer_path).c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<uint64_t> file_length(const char* viewer_path) {
    struct stat info {};
    // Folders and other non-regular files report no length.
    if (stat(map_path(viewer_path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

}  // namespace lumo482
