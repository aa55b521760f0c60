// bench_web_serve: what serving the viewer to browsers costs, side by side with the viewer
// serving no page. The camera simulator runs as a child process (640x480, 30 fps) so that its
// work is not counted; the viewer, its web display and N page clients run here. A page client
// acknowledges each picture as soon as it has it (a fast browser) and its own CPU time is taken
// out of the figures, so what is left is the viewer's: receive, decode, paint, and for the pages
// compose + encode + send.
//
// Rows: CPU of the process per second for 0, 1 and 4 pages; pictures sent; the extra CPU per
// picture sent over the row without a page; and, in a run of its own (it polls), the time from a
// frame being taken off the receiver's queue, and from its being painted, to a page having the
// picture's bytes. LUMO482_BENCH_GAPS=1 also prints the gaps between pictures at the page.
//
//   bench_web_serve [seconds per row, default 5]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/platform/web_client.h"
#include "control/client_site.h"
#include "control/czr5.h"
#include "platform/threads.h"
#include "platform/windows/web_display.h"
#include "platform/windows/window.h"

namespace {

using namespace lumo482;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Camera {
    pid_t pid = -1;
    uint16_t port = 0;
};

// The simulator program beside this one's folder (build/bench/.. = build/).
Camera start_camera(const char* self) {
    std::string dir = self;
    dir = dir.substr(0, dir.rfind('/'));
    const std::string program = dir + "/../camsim";
    int out[2];
    if (pipe(out) != 0) return {};
    Camera camera;
    camera.pid = fork();
    if (camera.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(program.c_str(), "camsim", "--fps", "30", "--size", "640x480", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const size_t colon = line.rfind(':');
    const size_t digits = line.find_first_of("0123456789", colon == std::string::npos ? 0 : colon);
    if (digits != std::string::npos) camera.port = uint16_t(std::atoi(line.c_str() + digits));
    return camera;
}

struct PageStats {
    std::atomic<uint64_t> pictures{0};
    std::atomic<uint64_t> bytes{0};
    double cpu = 0;
    std::vector<double> arrivals;  // the latency run only
};

void page_client(uint16_t port, const std::atomic<bool>& stop, PageStats* stats, bool times) {
    const double cpu_start = thread_cpu_seconds();
    test::WebClient client(port);
    if (client.upgrade()) {
        while (!stop.load()) {
            test::WebClient::Frame f = client.next_frame(100);
            if (f.opcode != 0x2) continue;
            if (times) stats->arrivals.push_back(now_seconds());
            stats->pictures.fetch_add(1);
            stats->bytes.fetch_add(f.payload.size());
            client.send_text("a");
        }
    }
    stats->cpu = thread_cpu_seconds() - cpu_start;
}

struct Row {
    int pages;
    double frames_per_second;  // shown by the viewer
    double cpu_per_second;
    double pictures_per_second;
    double kbytes_per_picture;
};

Row run_row(int pages, double seconds, const std::atomic<uint32_t>& frames_shown) {
    std::atomic<bool> stop{false};
    std::vector<PageStats> stats(size_t(std::max(pages, 0)));
    std::vector<std::thread> threads;
    for (int i = 0; i < pages; ++i)
        threads.emplace_back(page_client, web_display_port(), std::cref(stop), &stats[i], false);
    // Settle, then measure.
    run_until([] { return false; }, 1000);
    uint64_t pictures_before = 0;
    for (auto& s : stats) pictures_before += s.pictures.load();
    const double cpu_before = process_cpu_seconds();
    const uint32_t frames_before = frames_shown.load();
    const double start = now_seconds();
    run_until([] { return false; }, uint32_t(seconds * 1000));
    const double elapsed = now_seconds() - start;
    const double cpu = process_cpu_seconds() - cpu_before;
    const double frames = frames_shown.load() - frames_before;
    uint64_t pictures = 0, bytes = 0;
    for (auto& s : stats) pictures += s.pictures.load(), bytes += s.bytes.load();
    pictures -= pictures_before;
    stop = true;
    for (auto& t : threads) t.join();
    // The page clients' own work is not the viewer's (their whole life is a bit longer than the
    // measured span, so this takes out slightly more than they spent in it).
    double client_cpu = 0;
    for (auto& s : stats) client_cpu += s.cpu;
    run_until([] { return false; }, 300);  // the pages' closing
    return Row{pages, frames / elapsed, (cpu - client_cpu * (elapsed / (elapsed + 1.0))) / elapsed,
               pictures / elapsed,
               pictures ? bytes / 1024.0 / double(pictures + pictures_before) : 0};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    Camera camera = start_camera(argv[0]);
    if (camera.port == 0) {
        std::fprintf(stderr, "bench_web_serve: cannot start camsim\n");
        return 1;
    }
    set_web_display_options(WebDisplayOptions{});
    DisplayKind web = DisplayKind::web;
    if (!init_window_system(&web)) return 1;
    {
        CZR5 control;
        PageAddressSite site("http://127.0.0.1:" + std::to_string(camera.port) +
                             "/index.htm?Video=y&webcamID=bench");
        control.SetClientSite(&site);
        Window* window = control.create_window(nullptr, Rect{0, 0, 640, 480});
        run_until([] { return false; }, 1500);

        std::printf("viewer of a 640x480 30 fps camera, %.0f s per row\n", seconds);
        std::printf("%-6s %10s %10s %12s %12s %16s\n", "pages", "frames/s", "CPU %", "pictures/s",
                    "KB/picture", "CPU ms/picture");
        Row base{};
        for (int pages : {0, 1, 4}) {
            const Row row = run_row(pages, seconds, control.state()->frames_shown);
            if (pages == 0) base = row;
            const double per_picture =
                row.pictures_per_second > 0
                    ? (row.cpu_per_second - base.cpu_per_second) * 1000 / row.pictures_per_second
                    : 0;
            std::printf("%-6d %10.1f %10.1f %12.1f %12.1f %16.2f\n", pages, row.frames_per_second,
                        row.cpu_per_second * 100, row.pictures_per_second, row.kbytes_per_picture,
                        per_picture);
        }

        // Latency: a poller stamps each frame as the decode thread takes it from the receiver
        // (the frame has arrived whole; the decoder then paces itself with a pause of up to
        // about a frame interval) and as the painting counts it shown; the page stamps each
        // picture as its last byte arrives (loopback: as it leaves the socket). A picture
        // carries the last frame stamped before it.
        std::atomic<bool> stop{false};
        PageStats stats;
        std::vector<double> taken_at, painted_at;
        std::thread poller([&] {
            const uint8_t* last = control.state()->current_frame.load();
            uint32_t last_shown = control.state()->frames_shown.load();
            while (!stop.load()) {
                const uint8_t* now = control.state()->current_frame.load();
                if (now != last && now != nullptr) taken_at.push_back(now_seconds());
                last = now;
                const uint32_t shown = control.state()->frames_shown.load();
                if (shown != last_shown) painted_at.push_back(now_seconds());
                last_shown = shown;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        std::thread page(page_client, web_display_port(), std::cref(stop), &stats, true);
        run_until([] { return false; }, uint32_t(seconds * 1000));
        stop = true;
        page.join();
        poller.join();
        if (std::getenv("LUMO482_BENCH_GAPS") != nullptr)
            for (size_t i = 1; i < stats.arrivals.size(); ++i)
                std::printf("gap %.1f\n", (stats.arrivals[i] - stats.arrivals[i - 1]) * 1000);
        // Each picture against the last stamp before its arrival.
        auto report = [&](const char* what, const std::vector<double>& stamps) {
            std::vector<double> delays;
            for (double arrival : stats.arrivals) {
                auto it = std::upper_bound(stamps.begin(), stamps.end(), arrival);
                if (it != stamps.begin()) delays.push_back((arrival - *(it - 1)) * 1000);
            }
            std::sort(delays.begin(), delays.end());
            if (!delays.empty())
                std::printf("%s -> picture at the page: median %.2f ms, p95 %.2f ms (%zu)\n", what,
                            delays[delays.size() / 2], delays[delays.size() * 95 / 100],
                            delays.size());
        };
        report("frame taken from the receiver", taken_at);
        report("frame painted", painted_at);
        if (is_window(window)) destroy_window(window);
        pump_messages();
    }
    shutdown_window_system();
    kill(camera.pid, SIGTERM);
    waitpid(camera.pid, nullptr, 0);
    return 0;
}
