// A small file system of the test's own that fills up or turns read-only, for the tests of what
// writes files. We run as root, so taking permissions away stops no write: the faults are real.
// A child process enters a mount namespace of its own (as root, or as an ordinary user where
// user namespaces are allowed) and mounts a tmpfs of a few pages over a folder; nobody else sees
// the mount, and it goes with the child.
//
//     auto run = run_on_faulty_disk<Report>(mount_point, copy_to, 1 << 20, DiskFault::full,
//                                           prepare, act);
//
// `prepare` runs on the fresh file system, `act` on the faulty one and fills the Report (a plain
// record in memory shared with the parent); then everything the file system holds (the filler
// aside) is copied into `copy_to`, where the parent's checks read it.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace lumo482::test {

enum class DiskFault {
    small,      // only small: the step itself may fill it
    full,       // a filler file holds every free byte
    read_only,  // mounted again read-only
};

inline const char* disk_fault_name(DiskFault fault) {
    switch (fault) {
        case DiskFault::small:
            return "small";
        case DiskFault::full:
            return "full";
        case DiskFault::read_only:
            return "read-only";
    }
    return "?";
}

inline constexpr const char* kFillerName = "filler";

// In a single-threaded process (a child just forked): a mount namespace of its own, whose
// mounts the rest of the machine does not see. Empty when done, otherwise what is missing.
inline std::string enter_private_mount_namespace() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        const int as_root = errno;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string(
                       "mounts of the test's own are not permitted: a mount namespace "
                       "needs root (") +
                   std::strerror(as_root) + ") or user namespaces (" + std::strerror(errno) + ")";
        auto write_text = [](const char* path, const std::string& text) {
            const int fd = open(path, O_WRONLY);
            if (fd < 0) return false;
            const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
            close(fd);
            return ok;
        };
        write_text("/proc/self/setgroups", "deny");
        if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return "mounts of the test's own are not permitted: the user namespace's id maps "
                   "cannot be written";
    }
    // Mount events stay in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts of the test's own are not permitted: cannot make / private (") +
               std::strerror(errno) + ")";
    return "";
}

inline std::string mount_small_tmpfs(const std::string& folder, size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("cannot mount a tmpfs in a mount namespace of the test's own (") +
               std::strerror(errno) + ")";
    return "";
}

// Writes a file in `folder` until the file system refuses another byte.
inline void fill_disk(const std::string& folder) {
    const std::string path = folder + "/" + kFillerName;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    static const char block[4096] = {};
    for (size_t size = sizeof block; size > 0; size /= 2)
        while (write(fd, block, size) == ssize_t(size)) {
        }
    close(fd);
}

// Everything under `from` but the filler, into `to`.
inline void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(from, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path relative = fs::relative(it->path(), from, error);
        if (relative == kFillerName) continue;
        if (it->is_directory(error))
            fs::create_directories(to / relative, error);
        else
            fs::copy_file(it->path(), to / relative, fs::copy_options::overwrite_existing, error);
    }
}

template <typename Report>
struct FaultyDiskRun {
    std::string skipped;  // what the machine lacks, when the child could not mount
    bool exited = false;  // the child ended normally (no crash) ...
    int exit_code = -1;   // ... with this code
    int signal = 0;       // or the signal that ended it
    Report report{};
};

template <typename Report>
FaultyDiskRun<Report> run_on_faulty_disk(const std::string& mount_point, const std::string& copy_to,
                                         size_t bytes, DiskFault fault,
                                         const std::function<void(Report*)>& prepare,
                                         const std::function<void(Report*)>& act) {
    static_assert(std::is_trivially_copyable_v<Report>);
    struct Shared {
        char skipped[256];
        Report report;
    };
    FaultyDiskRun<Report> run;
    void* memory =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        run.skipped = "no shared memory for the child's report";
        return run;
    }
    auto* shared = new (memory) Shared{};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string why = enter_private_mount_namespace();
        if (why.empty()) why = mount_small_tmpfs(mount_point, bytes);
        if (!why.empty()) {
            std::snprintf(shared->skipped, sizeof shared->skipped, "%s", why.c_str());
            _exit(77);
        }
        prepare(&shared->report);
        if (fault == DiskFault::full) fill_disk(mount_point);
        if (fault == DiskFault::read_only &&
            mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            std::snprintf(shared->skipped, sizeof shared->skipped,
                          "cannot mount the test's tmpfs again read-only (%s)",
                          std::strerror(errno));
            _exit(77);
        }
        act(&shared->report);
        copy_tree(mount_point, copy_to);
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    run.skipped = pid < 0 ? "cannot fork" : shared->skipped;
    run.exited = pid > 0 && WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = pid > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.report = shared->report;
    munmap(memory, sizeof(Shared));
    return run;
}

}  // namespace lumo482::test
