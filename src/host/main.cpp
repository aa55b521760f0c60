// lumo482-viewer: the container a user runs. Given the camera's page address it does what the
// hosting browser did: creates the control, hands it a client site with that address, applies the
// page script's property assignments and method calls from the command line, creates the control
// window (on the screen, headless, or served to web browsers), runs the message loop, and destroys
// the window on exit, which stops the viewer. `demo` views the built-in camera simulator.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "camsim/camsim.h"
#include "camsim/sound_server.h"
#include "control/czr5.h"
#include "control/dispatch.h"
#include "host/host_options.h"
#include "host/record_driver.h"
#include "host/screenshot.h"
#include "host/web_bridge.h"
#include "platform/threads.h"
#include "platform/windows/web_display.h"
#include "platform/windows/window.h"

namespace {

using namespace lumo482;
using host::HostOptions;

// Set by the signal handler, read by the loop and by the watcher thread: a lock-free atomic,
// which a signal handler may store to.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
void on_signal(int) {
    interrupted = 1;
}

int fail(const std::string& reason, int code = 2) {
    std::fprintf(stderr, "lumo482-viewer: %s\n", reason.c_str());
    return code;
}

std::string format_value(const ScriptValue& value) {
    return value.is_text ? value.text : std::to_string(value.number);
}

void print_gets(CZR5& control, const HostOptions& options) {
    for (const std::string& name : options.gets) {
        ScriptValue value;
        dispatch_invoke(&control, dispatch_id_of(name.c_str()), InvokeKind::property_get, &value);
        std::printf("%s=%s\n", name.c_str(), format_value(value).c_str());
    }
    std::fflush(stdout);
}

// Checks every scripting name before anything starts, so a typing error costs nothing.
bool check_names(const HostOptions& options, std::string* error) {
    for (const auto& [name, value] : options.sets) {
        const int32_t id = dispatch_id_of(name.c_str());
        if (id < 0 || !dispatch_is_property(id)) {
            *error = "no property named " + name;
            return false;
        }
    }
    for (const std::string& name : options.gets) {
        const int32_t id = dispatch_id_of(name.c_str());
        if (id < 0 || !dispatch_is_property(id)) {
            *error = "no property named " + name;
            return false;
        }
    }
    for (const std::string& name : options.calls) {
        const int32_t id = dispatch_id_of(name.c_str());
        if (id < 0 || dispatch_is_property(id)) {
            *error = "no method named " + name;
            return false;
        }
    }
    return true;
}

// The address to open: on every interface, by this machine's name.
std::string shown_address(std::string address) {
    const std::string any = "http://0.0.0.0:";
    char name[256] = {};
    if (address.rfind(any, 0) == 0 && gethostname(name, sizeof name - 1) == 0 && name[0] != 0)
        address.replace(7, 7, name);
    return address;
}

int run_viewer(const HostOptions& options, const std::string& address) {
    DisplayKind headless = DisplayKind::headless;
    DisplayKind web = DisplayKind::web;
    if (options.serve) {
        WebDisplayOptions serve;
        serve.address_be = options.serve_address_be;
        serve.port = options.serve_port;
        serve.require_token = !host::is_loopback_address(options.serve_address_be);
        set_web_display_options(serve);
    }
    if (!init_window_system(options.serve ? &web : options.headless ? &headless : nullptr))
        return fail(options.serve ? "cannot listen on the --serve address"
                                  : "cannot open the display (try --headless)",
                    1);
    int exit_code = 0;
    {
        CZR5 control;
        PageAddressSite site(address);
        control.SetClientSite(&site);
        if (!options.audio) {
            ScriptValue off{false, 0, ""};
            dispatch_invoke(&control, dispatch_id_of("audio_on"), InvokeKind::property_put, &off);
        }
        for (const auto& [name, text] : options.sets) {
            ScriptValue value{true, 0, text};
            if (dispatch_invoke(&control, dispatch_id_of(name.c_str()), InvokeKind::property_put,
                                &value) != kSOk) {
                exit_code = fail("bad value for " + name + ": " + text);
                break;
            }
        }
        if (exit_code == 0) {
            print_gets(control, options);
            ViewerState* state = control.state();
            Window* window = control.create_window(
                nullptr, Rect{0, 0, options.window_width, options.window_height});
            if (!window) {
                exit_code = fail("cannot create the viewer window", 1);
            } else {
                set_window_text(window, "lumo482");
                // A page would start such a viewer too; a user of the program is told why
                // nothing happens (often a mistyped address).
                if (state->video_on == 0 && state->audio_on == 0)
                    std::fprintf(stderr,
                                 "lumo482-viewer: video and sound are both off (no Video=y, no "
                                 "Audio=y): the viewer shows and plays nothing\n");
                if (display_kind() == DisplayKind::web) {
                    set_web_script_handler([&control](std::string_view line) {
                        return host::answer_script_line(&control, line);
                    });
                    set_web_route_handler([&control](const HttpRequest& request) {
                        return host::answer_web_path(&control, request);
                    });
                    std::printf("serving %s\n", shown_address(web_display_address()).c_str());
                    std::fflush(stdout);
                }
                const uint32_t started = tick_count();
                // Ctrl-C and --seconds also end a modal dialog or menu loop that a user (or a
                // page that went away) left open: the quit message ends every nested loop. Not
                // while --record works its dialog: that ends the recording itself (STOP, the
                // file finished, CANCEL), which the quit message would cut short.
                std::atomic<bool> watching{true}, recording{false};
                std::thread watcher([&] {
                    while (watching.load()) {
                        if (recording.load()) {
                            sleep_ms(20);
                            continue;
                        }
                        if (interrupted || (options.seconds >= 0 &&
                                            tick_count() - started >= options.seconds * 1000)) {
                            post_quit_message(0);
                            return;
                        }
                        sleep_ms(20);
                    }
                });
                bool calls_done = options.calls.empty();
                bool record_done = options.record.empty();
                char last_status[kStatusTextSize] = "";
                auto should_end = [&] {
                    return interrupted || !is_window(window) || !window_system_running() ||
                           (options.seconds >= 0 &&
                            tick_count() - started >= options.seconds * 1000) ||
                           (options.frames > 0 && state->frames_shown >= options.frames);
                };
                for (;;) {
                    if (interrupted || !is_window(window) || !window_system_running()) break;
                    // Before the time and frame limits, so that they run even with --seconds 0.
                    if (!calls_done && (state->video_on == 0 || state->frames_shown > 0)) {
                        calls_done = true;
                        for (const std::string& name : options.calls)
                            dispatch_invoke(&control, dispatch_id_of(name.c_str()),
                                            InvokeKind::method, nullptr);
                        continue;
                    }
                    if (options.seconds >= 0 && tick_count() - started >= options.seconds * 1000)
                        break;
                    if (options.frames > 0 && state->frames_shown >= options.frames) break;
                    if (!record_done && (state->video_on == 0 || state->frames_shown > 0)) {
                        record_done = true;
                        recording = true;
                        host::run_scripted_recording(state, state->video_window, options.record,
                                                     options.record_rate, should_end);
                        recording = false;
                        continue;
                    }
                    if (display_kind() != DisplayKind::x11) {
                        char status[kStatusTextSize];
                        copy_status_text(state, status, sizeof status);
                        if (std::strcmp(status, last_status) != 0) {
                            std::fprintf(stderr, "%s\n", status);
                            copy_text(last_status, status);
                        }
                    }
                    if (!run_until([] { return interrupted != 0; }, 50) && !window_system_running())
                        break;
                }
                watching = false;
                watcher.join();
                pump_messages();
                if (!options.screenshot.empty() && is_window(window) &&
                    !host::write_window_bmp(state->video_window, options.screenshot.c_str()))
                    exit_code = fail("cannot write " + options.screenshot, 1);
                print_gets(control, options);
                set_web_script_handler(nullptr);
                set_web_route_handler(nullptr);
                if (is_window(window)) destroy_window(window);
                pump_messages();
            }
        }
    }
    shutdown_window_system();
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    std::string error;
    if (!host::parse_host_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "lumo482-viewer: %s\n%s", error.c_str(), host::host_usage());
        return 2;
    }
    if (options.help) {
        std::fputs(host::host_usage(), stdout);
        return 0;
    }
    if (!check_names(options, &error)) return fail(error);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Served, the sound goes to the pages unless a device is named.
    if (options.serve) setenv("LUMO482_AUDIO_OUT", "web", 0);

    if (!options.demo) return run_viewer(options, options.page_address);

    camsim::Server camera;
    camsim::StreamConfig config;
    config.width = options.camera_width;
    config.height = options.camera_height;
    config.frames_per_second = options.camera_fps;
    config.motion_every = options.motion_every;
    if (!camera.set_stream(config) || !camera.start())
        return fail("cannot start the camera simulator", 1);
    camsim::SoundServer sound;
    if (options.audio && !sound.start()) return fail("cannot start the simulator's sound", 1);
    std::string address =
        "http://127.0.0.1:" + std::to_string(camera.port()) + "/index.htm?Video=y&webcamID=demo";
    if (options.audio) {
        std::fprintf(stderr, "camera simulator on 127.0.0.1:%u, sound on UDP port %u\n",
                     unsigned(camera.port()), unsigned(sound.port()));
        address += "&Audio=y&AudioPort=" + std::to_string(sound.port());
    } else {
        std::fprintf(stderr, "camera simulator on 127.0.0.1:%u\n", unsigned(camera.port()));
    }
    // Motion snapshots stay off in the demo page.
    const int code = run_viewer(options, address);
    sound.stop();
    camera.stop();
    return code;
}
