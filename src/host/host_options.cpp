/*
 * Parses the viewer's command line into HostOptions. parse_host_options walks argv once, matches
 * each option exactly and takes its value from the next argument. Values go through read_number,
 * read_size or parse_serve_address, and the first bad argument stops the walk with a one-line
 * reason in *error. Options absent from the line keep their HostOptions defaults, and a repeated
 * single-valued option keeps its last value.
 */
#include "host/host_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/sockets.h"

namespace lumo482::host {
namespace {

// Accepts a whole-string, non-negative number: "2.5" passes, while "2s", "" and "-1" fail, and an
// out-of-range "1e400" fails through ERANGE. *out is written even on failure.
bool read_number(const char* text, double* out) {
    errno = 0;
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && *out >= 0;
}

bool read_size(const char* text, int32_t max_w, int32_t max_h, int32_t* w, int32_t* h) {
    unsigned width = 0, height = 0;
    char tail = 0;
    // The trailing %c turns any text after the height into a third conversion. So "640x480"
    // converts 2 and passes, while "640x480p" converts 3 and fails.
    if (std::sscanf(text, "%ux%u%c", &width, &height, &tail) != 2) return false;
    // Both sides must be at least 1 and within the caller's maximum.
    if (width == 0 || height == 0 || width > unsigned(max_w) || height > unsigned(max_h))
        return false;
    *w = int32_t(width);
    *h = int32_t(height);
    return true;
}

}  // namespace

bool parse_serve_address(const char* text, uint32_t* address_be, uint16_t* port) {
    std::string spec = text != nullptr ? text : "";
    std::string port_text = spec;
    uint32_t address = 0x0100007F;
    // The last colon splits the host from the port.
    const size_t colon = spec.rfind(':');
    if (colon != std::string::npos) {
        const std::string host = spec.substr(0, colon);
        port_text = spec.substr(colon + 1);
        if (host == "localhost") {
            address = 0x0100007F;
        } else {
            std::optional<uint32_t> parsed = parse_dotted_ipv4(host.c_str());
            // A host that is neither "localhost" nor a dotted IPv4 address rejects the whole spec.
            if (!parsed) return false;
            address = *parsed;
        }
    }
    // At most five digits keeps the sum below 100000, well inside unsigned long. "0" is accepted,
    // and "65536" is rejected by the range check below.
    if (port_text.empty() || port_text.size() > 5) return false;
    unsigned long value = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return false;
    *address_be = address;
    *port = uint16_t(value);
    return true;
}

bool is_loopback_address(uint32_t address_be) {
    return (address_be & 0xFF) == 127;
}

// The text printed for --help and after any command-line error.
const char* host_usage() {
    return "usage: lumo482-viewer [options] PAGE_ADDRESS\n"
           "       lumo482-viewer demo [options]\n"
           "\n"
           "Views a network camera the way its page would: PAGE_ADDRESS is the address of the\n"
           "camera's page (for example http://192.168.0.20:80/index.htm?Video=y), whose host,\n"
           "port and query set up the viewer. `demo` views the built-in camera simulator.\n"
           "\n"
           "  --headless          no window on the screen (the status line goes to stderr)\n"
           "  --seconds S         stop after S seconds (0: right after the start)\n"
           "  --frames N          stop after N frames shown\n"
           "  --set NAME=VALUE    set a scripting property before the window exists (repeatable)\n"
           "  --call NAME         call a scripting method once the first frame is shown, or at\n"
           "                      once when video is off (repeatable, in order)\n"
           "  --get NAME          print NAME=value after the settings and again at exit\n"
           "  --screenshot FILE   write the video window as a BMP file at exit\n"
           "  --serve [ADDR:]PORT serve the viewer as a web page on PORT (0: a free one) of\n"
           "                      127.0.0.1, or of ADDR; off the loopback every request needs\n"
           "                      the token in the printed address\n"
           "  --window WxH        size of the viewer window (default 640x480)\n"
           "  --camera-size WxH   demo: picture size of the simulator (default 640x480)\n"
           "  --camera-fps F      demo: frames per second of the simulator (default 25)\n"
           "  --motion-every N    demo: the simulator flags motion on every N-th frame\n"
           "  --record FILE.avi   record the video (and the sound) into FILE.avi through the\n"
           "                      record dialog, worked as a user would, until the end; the\n"
           "                      dialog's status lines go to stderr\n"
           "  --record-rate R     frames per second of the recording: 1, 3, 5 or 10 (default 1)\n"
           "  --no-audio          no sound (the demo plays the simulator's sound otherwise)\n"
           "  --help              this text\n";
}

bool parse_host_options(int argc, char** argv, HostOptions* options, std::string* error) {
    // Reports a missing value with the option's own name, e.g. "--frames needs a value" when
    // --frames ends the line.
    auto needs_value = [&](int i) {
        if (i + 1 < argc) return true;
        *error = std::string(argv[i]) + " needs a value";
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        double number = 0;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            options->help = true;
        } else if (!std::strcmp(arg, "--headless")) {
            options->headless = true;
        } else if (!std::strcmp(arg, "--no-audio")) {
            options->audio = false;
        } else if (!std::strcmp(arg, "--seconds")) {
            if (!needs_value(i)) return false;
            // The number is read straight into options->seconds; 0 is allowed.
            if (!read_number(argv[++i], &options->seconds)) {
                *error = std::string("bad number of seconds: ") + argv[i];
                return false;
            }
        } else if (!std::strcmp(arg, "--frames")) {
            if (!needs_value(i)) return false;
            // Up to 4e9 fits uint32_t, and a fraction is cut by the conversion, so "2.7" frames
            // becomes 2.
            if (!read_number(argv[++i], &number) || number > 4e9) {
                *error = std::string("bad number of frames: ") + argv[i];
                return false;
            }
            options->frames = uint32_t(number);
        } else if (!std::strcmp(arg, "--set")) {
            if (!needs_value(i)) return false;
            const char* assignment = argv[++i];
            const char* equals = std::strchr(assignment, '=');
            // The name must be non-empty. The split is at the first '=', so "A=b=c" sets A to
            // "b=c" and "A=" sets A to an empty value.
            if (!equals || equals == assignment) {
                *error = std::string("--set wants NAME=VALUE, not ") + assignment;
                return false;
            }
            options->sets.emplace_back(std::string(assignment, equals), std::string(equals + 1));
        } else if (!std::strcmp(arg, "--call")) {
            if (!needs_value(i)) return false;
            // Calls and gets are kept in command-line order and are not checked here against the
            // scripting names.
            options->calls.emplace_back(argv[++i]);
        } else if (!std::strcmp(arg, "--get")) {
            if (!needs_value(i)) return false;
            options->gets.emplace_back(argv[++i]);
        } else if (!std::strcmp(arg, "--screenshot")) {
            if (!needs_value(i)) return false;
            options->screenshot = argv[++i];
        } else if (!std::strcmp(arg, "--serve")) {
            if (!needs_value(i)) return false;
            if (!parse_serve_address(argv[++i], &options->serve_address_be, &options->serve_port)) {
                *error = std::string("bad --serve address: ") + argv[i];
                return false;
            }
            options->serve = true;
        } else if (!std::strcmp(arg, "--window")) {
            if (!needs_value(i)) return false;
            // The window may be up to 4096 by 4096. The simulator's picture below is held to at
            // most 720 by 576, which then fits uint16_t.
            if (!read_size(argv[++i], 4096, 4096, &options->window_width,
                           &options->window_height)) {
                *error = std::string("bad window size: ") + argv[i];
                return false;
            }
        } else if (!std::strcmp(arg, "--camera-size")) {
            if (!needs_value(i)) return false;
            int32_t w = 0, h = 0;
            if (!read_size(argv[++i], 720, 576, &w, &h)) {
                *error = std::string("bad camera picture size: ") + argv[i];
                return false;
            }
            options->camera_width = uint16_t(w);
            options->camera_height = uint16_t(h);
        } else if (!std::strcmp(arg, "--camera-fps")) {
            if (!needs_value(i)) return false;
            if (!read_number(argv[++i], &options->camera_fps)) {
                *error = std::string("bad frame rate: ") + argv[i];
                return false;
            }
        } else if (!std::strcmp(arg, "--motion-every")) {
            if (!needs_value(i)) return false;
            // Capped at 1e6 and truncated like --frames.
            if (!read_number(argv[++i], &number) || number > 1e6) {
                *error = std::string("bad motion interval: ") + argv[i];
                return false;
            }
            options->motion_every = uint32_t(number);
        } else if (!std::strcmp(arg, "--record")) {
            if (!needs_value(i)) return false;
            options->record = argv[++i];
        } else if (!std::strcmp(arg, "--record-rate")) {
            if (!needs_value(i)) return false;
            const std::string rate = argv[++i];
            // Only these exact spellings pass, so "01" or "3.0" are rejected and stoi cannot fail.
            if (rate != "1" && rate != "3" && rate != "5" && rate != "10") {
                *error = "bad record rate (1, 3, 5 or 10): " + rate;
                return false;
            }
            options->record_rate = std::stoi(rate);
        } else if (arg[0] == '-' && arg[1] != '\0') {
            *error = std::string("unknown option ") + arg;
            return false;
        } else if (!std::strcmp(arg, "demo") && !options->demo && options->page_address.empty()) {
            options->demo = true;
        } else if (options->page_address.empty() && !options->demo) {
            options->page_address = arg;
        } else {
            *error = std::string("unexpected argument ") + arg;
            return false;
        }
    }
    // --help alone is enough; otherwise a page address or demo is required.
    if (!options->help && !options->demo && options->page_address.empty()) {
        *error = "no page address (or `demo`) given";
        return false;
    }
    return true;
}

}  // namespace lumo482::host
