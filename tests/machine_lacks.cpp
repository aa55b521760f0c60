#include "machine_lacks.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/faulty_disk.h"

#ifdef LUMO482_HAVE_X11
#include <X11/Xlib.h>
#endif
#ifdef LUMO482_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace lumo482::test_support {

std::string lacks_display() {
#ifndef LUMO482_HAVE_X11
    return "no display: built without X11 (libx11-dev was not found)";
#else
    const char* required = std::getenv("LUMO482_REQUIRE_DISPLAY");
    // Set to 1, the display counts as present without any check, so the test runs and fails
    // instead of skipping.
    if (required != nullptr && *required == '1') return "";
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == 0)
        return "no display server: DISPLAY is not set (the suite runs this test again under Xvfb)";
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::string("no display server: cannot open DISPLAY=") + name;
    XCloseDisplay(display);
    return "";
#endif
}

std::string lacks_localhost() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo("localhost", nullptr, &hints, &found);
    if (error != 0 || found == nullptr)
        return std::string("the resolver does not know localhost (") + gai_strerror(error) +
               "): /etc/hosts needs the line \"127.0.0.1 localhost\"";
    // With AF_INET hints the first result is a sockaddr_in; the address is copied out before
    // freeaddrinfo frees the list.
    const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    if (address.s_addr != htonl(INADDR_LOOPBACK)) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &address, text, sizeof text);
        return std::string("the resolver gives ") + text + " for localhost, not 127.0.0.1";
    }
    return "";
}

std::string lacks_sound_device() {
#ifndef LUMO482_HAVE_ALSA
    return "no sound device: built without ALSA (libasound2-dev was not found)";
#else
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device held by another program fails at once instead of waiting.
    const int error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0)
        return std::string("no sound device: ALSA's default device cannot open (") +
               snd_strerror(error) + ")";
    snd_pcm_close(pcm);
    return "";
#endif
}

std::string lacks_private_mounts() {
    char folder[] = "/tmp/lumo482-mount-XXXXXX";
    if (!mkdtemp(folder)) return "no temporary folder to mount on";
    auto* why = static_cast<char*>(
        mmap(nullptr, 256, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (why == MAP_FAILED) return "no shared memory for the mount check";
    why[0] = 0;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string missing = test::enter_private_mount_namespace();
        if (missing.empty()) missing = test::mount_small_tmpfs(folder, 65536);
        // The reason is cut to 255 characters plus the terminator; an empty text means the mount
        // worked.
        std::snprintf(why, 256, "%s", missing.c_str());
        _exit(0);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    std::string result = pid < 0 ? "cannot fork" : why;
    // A child that died before writing leaves why[0] at 0, which would read as success; this gives
    // a reason instead.
    if (pid > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && result.empty())
        result = "the mount check's child did not end normally";
    munmap(why, 256);
    rmdir(folder);
    return result;
}

}  // namespace lumo482::test_support
