// Runs the viewer program as a user does, for the host tests: drive "c:" at a folder of the
// test's, headless, its standard output and error going to files in that folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace lumo482::test {

namespace fs = std::filesystem;

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Starts the viewer with `args`, drive "c:" at `drive` and the `extra_env` settings, its output
// going to files there.
inline pid_t spawn_viewer(const std::vector<std::string>& args, const fs::path& drive,
                          const std::vector<std::string>& extra_env = {}) {
    const fs::path out = drive / "stdout.txt", err = drive / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(LUMO482_VIEWER_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"LUMO482_DRIVE_C=" + drive.string(),
                                      "LUMO482_DISPLAY=headless", "PATH=/usr/bin:/bin"};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, LUMO482_VIEWER_PROGRAM, &actions, nullptr, argv.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline RunResult wait_viewer(pid_t pid, const fs::path& drive) {
    RunResult result;
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = read_text(drive / "stdout.txt");
    result.err = read_text(drive / "stderr.txt");
    return result;
}

// Runs the viewer with `args`, drive "c:" at `drive` and the `extra_env` settings, and collects
// its output.
inline RunResult run_viewer(const std::vector<std::string>& args, const fs::path& drive,
                            const std::vector<std::string>& extra_env = {}) {
    return wait_viewer(spawn_viewer(args, drive, extra_env), drive);
}

}  // namespace lumo482::test
