// Command line of lumo482-viewer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumo482::host {

struct HostOptions {
    bool demo = false;
    bool help = false;
    bool headless = false;
    std::string page_address;
    double seconds = -1;  // < 0: until the window closes or Ctrl-C
    uint32_t frames = 0;  // 0: no limit
    std::vector<std::pair<std::string, std::string>> sets;  // NAME=VALUE, in order
    std::vector<std::string> calls;
    std::vector<std::string> gets;
    std::string screenshot;
    // --serve [ADDR:]PORT: the viewer in a web page (loopback unless an address is given).
    bool serve = false;
    uint32_t serve_address_be = 0x0100007F;
    uint16_t serve_port = 0;
    int32_t window_width = 640;
    int32_t window_height = 480;
    // demo: the simulator's picture.
    uint16_t camera_width = 640;
    uint16_t camera_height = 480;
    double camera_fps = 25;
    uint32_t motion_every = 0;
    // --record: the file the record dialog records into, and its frame rate.
    std::string record;
    int record_rate = 1;
    // false: no sound (the demo leaves Audio=y out of its page; a page's Audio=y is overridden).
    bool audio = true;
};

// "[ADDR:]PORT" of --serve: a dotted IPv4 address or "localhost", and a port (0: a free one).
bool parse_serve_address(const char* text, uint32_t* address_be, uint16_t* port);
// Whether an address is on the loopback network (no token is needed there).
bool is_loopback_address(uint32_t address_be);

// Parses argv; on a bad command line returns false with a one-line reason in *error.
bool parse_host_options(int argc, char** argv, HostOptions* options, std::string* error);

const char* host_usage();

}  // namespace lumo482::host
