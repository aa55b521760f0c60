// Starting other programs. Never through a shell: every argument reaches the program as it is.
#pragma once

namespace lumo482 {

// Opens `path` in the paint program: the program named by LUMO482_PAINT, else the desktop's opener
// (xdg-open). The path is passed as one argument. Returns whether the program could be started;
// it is not waited for.
bool start_paint_program(const char* path);

// Starts `program` (looked up in PATH) with argv = {program, argument}. Returns the process id, or
// -1 when it could not be started. A thread of ours collects its exit status.
int start_program(const char* program, const char* argument);

}  // namespace lumo482
