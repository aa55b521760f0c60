// What a test needs from the machine beyond the packages scripts/bootstrap installs: a display
// server, a resolver that knows `localhost`, a sound device, mounts of the test's own. Each check
// returns an empty text when the machine has it, or what is missing, for the test to skip with:
//
//     if (const std::string why = test_support::lacks_display(); !why.empty()) GTEST_SKIP() << why;
//
// A run that is set up to provide the thing (the Xvfb run sets LUMO482_REQUIRE_DISPLAY=1) must
// not skip: there a missing display is the fault under test, and the test goes on to fail.
#pragma once

#include <string>

namespace lumo482::test_support {

// An X server the tests may draw on: DISPLAY names one and it accepts a connection.
std::string lacks_display();

// A resolver that gives 127.0.0.1 for `localhost` (an installed machine's /etc/hosts does; a bare
// container or chroot may have no /etc/hosts at all).
std::string lacks_localhost();

// A sound card that ALSA's default device plays to.
std::string lacks_sound_device();

// A small file system the test mounts where nobody else sees it (support/faulty_disk.h): a
// child process may enter a mount namespace of its own and mount a tmpfs there.
std::string lacks_private_mounts();

}  // namespace lumo482::test_support
