/*
 * Starts a program with posix_spawnp and argv {program, argument}, so no shell reads the argument,
 * and a detached thread waits for each child to exit. start_paint_program chooses which program
 * runs.
 */
#include "platform/programs.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace lumo482 {

int start_program(const char* program, const char* argument) {
    if (program == nullptr || *program == 0 || argument == nullptr) return -1;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    pid_t pid = -1;
    // On failure no child exists, so no waiting thread is started.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    // Collect the exit status so no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return pid;
}

bool start_paint_program(const char* path) {
    const char* program = std::getenv("LUMO482_PAINT");
    if (program == nullptr || *program == 0) program = "xdg-open";
    return start_program(program, path) > 0;
}

}  // namespace lumo482
