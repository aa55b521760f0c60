// lumo482-soak: many viewers in one process for a long time, to show that nothing leaks.
//
// Eight viewers (by default) watch camsim streams with sound, served from a child process so
// the simulator's own threads and descriptors stay out of the figures. Viewer 0 records all the
// time. Then:
//   1. cycles: random viewers are stopped and started again (the page's Stop, then a new window
//      for the same control or a fresh control, whose window starts it), each left to run a
//      random while, under the others' streaming load;
//      viewer 0's recording ends with its Stop and is started again once it shows pictures;
//   2. streaming: all viewers run for the given minutes, viewer 0 recording into continuation
//      files that the soak deletes as they are finished.
// Every sample period it prints the resident memory, the open descriptors, the threads and the
// pictures shown, and at the end a table (before the viewers, start, after the cycles, after the
// streaming, after closing) and a verdict: descriptors and threads back at their start counts
// after each phase and back at their counts before the viewers once they are closed, resident
// memory growing less than the bound per hour over the streaming phase.
//
// It is a program to run, not a test: the full run takes over an hour.

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera_host.h"
#include "capture/record_thread.h"
#include "control/client_site.h"
#include "control/czr5.h"
#include "platform/threads.h"
#include "platform/windows/window.h"

namespace {

using namespace lumo482;

// A sanitizer's allocator and shadow memory make resident memory and the heap figures say nothing
// about the program's own; those builds judge descriptors and threads only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// A growth per hour needs a streaming phase of some length to mean anything.
constexpr double kShortestJudgedStreaming = 60;
namespace fs = std::filesystem;

struct Options {
    int viewers = 8;
    int cycles = 1000;
    double minutes = 60;
    double sample_seconds = 10;
    double fps = 30;
    uint16_t width = 320, height = 240;
    double max_run_seconds = 0.6;  // a cycled viewer runs a random while up to this
    double rss_bound_mib_per_hour = 16;
    int record_rate = 1;
    unsigned seed = 482;
};

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](double* out) {
            if (!value) return false;
            char* end = nullptr;
            *out = std::strtod(value, &end);
            ++i;
            return end != value && *end == 0 && *out >= 0;
        };
        double v = 0;
        if (arg == "--viewers" && number(&v) && v >= 1 && v <= 64) {
            o->viewers = int(v);
        } else if (arg == "--cycles" && number(&v)) {
            o->cycles = int(v);
        } else if (arg == "--minutes" && number(&v)) {
            o->minutes = v;
        } else if (arg == "--sample" && number(&v) && v >= 1) {
            o->sample_seconds = v;
        } else if (arg == "--fps" && number(&v) && v > 0) {
            o->fps = v;
        } else if (arg == "--run" && number(&v)) {
            o->max_run_seconds = v;
        } else if (arg == "--rss-bound" && number(&v)) {
            o->rss_bound_mib_per_hour = v;
        } else if (arg == "--record-rate" && number(&v) &&
                   (v == 1 || v == 3 || v == 5 || v == 10)) {
            o->record_rate = int(v);
        } else if (arg == "--seed" && number(&v)) {
            o->seed = unsigned(v);
        } else if (arg == "--size" && value &&
                   std::sscanf(value, "%hux%hu", &o->width, &o->height) == 2) {
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Keeps the window thread (this one) serving messages for `seconds`.
void run_for(double seconds) {
    const double end = now_seconds() + seconds;
    for (double left = seconds; left > 0; left = end - now_seconds())
        run_until([] { return false; }, uint32_t(std::min(left, 0.2) * 1000) + 1);
}

int count_entries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}
// Less the descriptor that reads the folder.
int open_descriptors() {
    return count_entries("/proc/self/fd") - 1;
}
int threads() {
    return count_entries("/proc/self/task");
}

long rss_kib() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
    std::fclose(f);
    return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Bytes the program has allocated and not freed (every arena and the mapped blocks), in KiB. Apart
// from resident memory, which also holds what the allocator keeps for later, this is what a leak
// makes grow.
long heap_kib() {
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

struct Sample {
    std::string label;
    double seconds = 0;  // since the start
    long rss = 0;        // KiB
    long heap = 0;       // KiB in use
    int fds = 0;
    int threads = 0;
    uint64_t frames = 0;  // shown by all viewers since the start
    double fps = 0;       // per viewer over the last period
    int cycles = 0;
};

class Soak {
  public:
    explicit Soak(const Options& o) : o_(o), random_(o.seed) {}

    int run();

  private:
    struct Viewer {
        camsim::HostedCamera camera;
        std::unique_ptr<CZR5> control;
        uint64_t frames_before = 0;  // shown by earlier runs of this viewer
        uint32_t frames_base = 0;    // the control's count when this run began
        uint64_t frames_this_run() const {
            return control ? control->state()->frames_shown - frames_base : 0;
        }
    };

    // A fresh control (the page loaded again), or the stopped one in a new window (Stopped back
    // to Running).
    bool open(Viewer* v, int number, bool fresh);
    void close(Viewer* v);
    uint64_t frames_shown() const;
    // Viewer 0 records whenever it shows pictures and has heard its sound.
    void keep_recording();
    void delete_finished_recordings();
    bool all_showing(double timeout);
    // The descriptor and thread counts can hold a moment's extra (a sound watchdog between
    // requests, a folder being read); the least of a few readings is the steady count.
    Sample sample(const std::string& label, bool steady = false);
    void print_row(const Sample& s);
    void run_phase_until(double end, const char* label);

    Options o_;
    std::mt19937 random_;
    camsim::CameraHost host_;
    std::vector<Viewer> viewers_;
    fs::path folder_;
    int recordings_ = 0;
    uint64_t closed_frames_ = 0;  // shown by the viewers closed at the end
    int cycles_done_ = 0;
    double started_ = 0;
    double last_sample_ = 0;
    uint64_t last_frames_ = 0;
    std::vector<Sample> streaming_;
};

bool Soak::open(Viewer* v, int number, bool fresh) {
    if (fresh || !v->control) {
        v->control = std::make_unique<CZR5>();
        PageAddressSite site("http://127.0.0.1:" + std::to_string(v->camera.port) +
                             "/?Video=y&Audio=y&AudioPort=" + std::to_string(v->camera.sound_port) +
                             "&webcamID=soak" + std::to_string(number));
        v->control->SetClientSite(&site);
    }
    v->frames_base = v->control->state()->frames_shown;
    return v->control->create_window(nullptr, Rect{0, 0, 640, 480}) != nullptr;
}

void Soak::close(Viewer* v) {
    if (!v->control) return;
    v->frames_before += v->frames_this_run();
    v->frames_base = v->control->state()->frames_shown;
    v->control->Stop();  // the page's Stop; the window's end stops it again, which does nothing
    if (v->control->window()) destroy_window(v->control->window());
    pump_messages();
}

uint64_t Soak::frames_shown() const {
    uint64_t total = closed_frames_;
    for (const Viewer& v : viewers_) total += v.frames_before + v.frames_this_run();
    return total;
}

void Soak::keep_recording() {
    ViewerState* state = viewers_[0].control->state();
    if (state->stop_flag || state->recorder_thread.load() != nullptr) return;
    if (viewers_[0].frames_this_run() == 0 || state->recorder_audio_format_written == 0) return;
    const std::string file = (folder_ / ("rec" + std::to_string(recordings_++) + ".avi")).string();
    copy_text(state->recorder_path, file.c_str());
    state->recorder_frame_rate = o_.record_rate;
    state->recorder_split_bytes = 64ull << 20;
    start_record_thread(state);
}

void Soak::delete_finished_recordings() {
    // Every file but the newest is finished (a recording ended, or went on in the next file).
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder_, error))
        if (e.path().extension() == ".avi") files.push_back(e.path());
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    for (size_t i = 0; i + 1 < files.size(); ++i) fs::remove(files[i], error);
}

bool Soak::all_showing(double timeout) {
    const double end = now_seconds() + timeout;
    for (;;) {
        bool all = true;
        for (const Viewer& v : viewers_) all = all && v.frames_this_run() > 0;
        keep_recording();
        if (all && viewers_[0].control->state()->recorder_state == 1) return true;
        if (now_seconds() > end) return false;
        run_for(0.05);
    }
}

Sample Soak::sample(const std::string& label, bool steady) {
    Sample s;
    s.label = label;
    s.seconds = now_seconds() - started_;
    s.fds = open_descriptors();
    s.threads = threads();
    for (int i = 0; steady && i < 4; ++i) {
        run_for(0.25);
        s.fds = std::min(s.fds, open_descriptors());
        s.threads = std::min(s.threads, threads());
    }
    s.rss = rss_kib();
    s.heap = heap_kib();
    s.frames = frames_shown();
    const double period = now_seconds() - last_sample_;
    s.fps = period > 0 && !viewers_.empty()
                ? double(s.frames - last_frames_) / period / double(viewers_.size())
                : 0;
    s.cycles = cycles_done_;
    last_sample_ = now_seconds();
    last_frames_ = s.frames;
    return s;
}

void Soak::print_row(const Sample& s) {
    std::printf("%-16s %8.0f %10ld %10ld %6d %8d %12llu %8.1f %7d\n", s.label.c_str(), s.seconds,
                s.rss, s.heap, s.fds, s.threads, static_cast<unsigned long long>(s.frames), s.fps,
                s.cycles);
    std::fflush(stdout);
}

void Soak::run_phase_until(double end, const char* label) {
    while (now_seconds() < end) {
        const double next = std::min(end, last_sample_ + o_.sample_seconds);
        while (now_seconds() < next) {
            keep_recording();
            run_for(std::min(0.5, std::max(0.0, next - now_seconds())));
        }
        delete_finished_recordings();
        const Sample s = sample(label);
        print_row(s);
        streaming_.push_back(s);
    }
}

// Least-squares slope of resident memory over time, in MiB per hour.
double growth_mib_per_hour(const std::vector<Sample>& samples, long Sample::*field) {
    if (samples.size() < 2) return 0;
    double mt = 0, mr = 0;
    for (const Sample& s : samples) mt += s.seconds, mr += double(s.*field);
    mt /= double(samples.size()), mr /= double(samples.size());
    double num = 0, den = 0;
    for (const Sample& s : samples) {
        num += (s.seconds - mt) * (double(s.*field) - mr);
        den += (s.seconds - mt) * (s.seconds - mt);
    }
    return den > 0 ? num / den * 3600.0 / 1024.0 : 0;
}

int Soak::run() {
    std::signal(SIGPIPE, SIG_IGN);
    // Fork before any thread exists: the child serves the cameras.
    if (!camsim::start_camera_host(&host_)) {
        std::fprintf(stderr, "lumo482-soak: cannot start the camera host\n");
        return 1;
    }
    char folder_template[] = "/tmp/lumo482-soak.XXXXXX";
    if (!mkdtemp(folder_template)) return 1;
    folder_ = folder_template;
    // Snapshots and index files stay in the run's folder; the sound goes nowhere, at a sound
    // card's pace, unless the caller names a device.
    setenv("LUMO482_DRIVE_C", folder_.c_str(), 1);
    setenv("LUMO482_AUDIO_OUT", "null", 0);

    camsim::HostedStreams streams;
    streams.count = o_.viewers;
    streams.frames_per_second = o_.fps;
    streams.width = o_.width;
    streams.height = o_.height;
    streams.sound = true;
    const std::vector<camsim::HostedCamera> cameras = camsim::serve_streams(&host_, streams);
    if (int(cameras.size()) != o_.viewers) {
        std::fprintf(stderr, "lumo482-soak: the camera host could not serve the streams\n");
        return 1;
    }
    DisplayKind kind = DisplayKind::headless;
    if (!init_window_system(&kind)) {
        std::fprintf(stderr, "lumo482-soak: cannot open the headless display\n");
        return 1;
    }

    std::printf(
        "lumo482-soak: %d viewers, %ux%u at %g fps with sound, viewer 0 recording at %d "
        "f/s; %d cycles, then %g minutes of streaming; sample every %g s; seed %u\n",
        o_.viewers, o_.width, o_.height, o_.fps, o_.record_rate, o_.cycles, o_.minutes,
        o_.sample_seconds, o_.seed);
    std::printf("%-16s %8s %10s %10s %6s %8s %12s %8s %7s\n", "phase", "seconds", "rss_kib",
                "heap_kib", "fds", "threads", "frames", "fps", "cycles");
    started_ = last_sample_ = now_seconds();
    std::vector<Sample> table;
    // Whatever the runtime starts along with the first thread (a sanitizer's own thread) is
    // there before the first count.
    std::thread([] {}).join();
    table.push_back(sample("before viewers", true));
    print_row(table.back());

    viewers_.resize(size_t(o_.viewers));
    for (int i = 0; i < o_.viewers; ++i) {
        viewers_[size_t(i)].camera = cameras[size_t(i)];
        if (!open(&viewers_[size_t(i)], i, true)) {
            std::fprintf(stderr, "lumo482-soak: cannot open viewer %d\n", i);
            return 1;
        }
    }
    if (!all_showing(30)) {
        std::fprintf(stderr, "lumo482-soak: not every viewer shows pictures (or records)\n");
        return 1;
    }
    run_for(std::min(10.0, o_.sample_seconds));  // the allocators' first fill
    table.push_back(sample("start", true));
    print_row(table.back());

    // 1. Cycles.
    std::uniform_int_distribution<int> pick(0, o_.viewers - 1);
    std::uniform_real_distribution<double> run_time(0, o_.max_run_seconds);
    std::uniform_int_distribution<int> coin(0, 1);
    for (cycles_done_ = 0; cycles_done_ < o_.cycles;) {
        Viewer& v = viewers_[size_t(pick(random_))];
        close(&v);
        if (!open(&v, int(&v - viewers_.data()), coin(random_) == 0)) {
            std::fprintf(stderr, "lumo482-soak: cannot open a viewer again\n");
            return 1;
        }
        ++cycles_done_;
        const double end = now_seconds() + run_time(random_);
        while (now_seconds() < end) {
            keep_recording();
            run_for(std::min(0.05, end - now_seconds()));
        }
        if (now_seconds() - last_sample_ >= o_.sample_seconds) {
            delete_finished_recordings();
            print_row(sample("cycles"));
        }
    }
    if (!all_showing(30)) {
        std::fprintf(stderr, "lumo482-soak: after the cycles not every viewer shows pictures\n");
        return 1;
    }
    run_for(std::min(10.0, o_.sample_seconds));
    delete_finished_recordings();
    table.push_back(sample("after cycles", true));
    print_row(table.back());

    // 2. Streaming.
    streaming_.push_back(table.back());
    run_phase_until(now_seconds() + o_.minutes * 60, "streaming");
    keep_recording();
    table.push_back(sample("after streaming", true));
    print_row(table.back());
    streaming_.push_back(table.back());

    for (Viewer& v : viewers_) close(&v);
    closed_frames_ = frames_shown();
    viewers_.clear();
    run_for(1);
    table.push_back(sample("after closing", true));
    print_row(table.back());

    shutdown_window_system();
    camsim::stop_camera_host(&host_);
    std::error_code error;
    fs::remove_all(folder_, error);

    // The verdict.
    const Sample& before = table[0];
    const Sample& start = table[1];
    const Sample& cycled = table[2];
    const Sample& streamed = table[3];
    const Sample& closed = table[4];
    const double growth = growth_mib_per_hour(streaming_, &Sample::rss);
    const double heap_growth = growth_mib_per_hour(streaming_, &Sample::heap);
    auto per_1000_cycles = [&](long Sample::*field) {
        return cycled.cycles
                   ? double(cycled.*field - start.*field) / 1024.0 * 1000.0 / cycled.cycles
                   : 0;
    };
    const bool fds_ok =
        cycled.fds == start.fds && streamed.fds == start.fds && closed.fds == before.fds;
    const bool threads_ok = cycled.threads == start.threads && streamed.threads == start.threads &&
                            closed.threads == before.threads;
    const bool rss_judged =
        !kSanitizerBuild && streamed.seconds - cycled.seconds >= kShortestJudgedStreaming;
    const bool rss_ok = !rss_judged || growth < o_.rss_bound_mib_per_hour;
    const double shown_fps = streamed.seconds > cycled.seconds
                                 ? double(streamed.frames - cycled.frames) /
                                       (streamed.seconds - cycled.seconds) / double(o_.viewers)
                                 : 0;
    std::printf(
        "\n| when | RSS (KiB) | heap in use (KiB) | descriptors | threads | frames shown |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Sample& s : table)
        std::printf("| %s | %ld | %ld | %d | %d | %llu |\n", s.label.c_str(), s.rss, s.heap, s.fds,
                    s.threads, static_cast<unsigned long long>(s.frames));
    std::printf(
        "\nresident memory: %+.1f MiB per hour over the streaming (bound %.0f), %+.1f MiB "
        "per 1,000 cycles\n",
        growth, o_.rss_bound_mib_per_hour, per_1000_cycles(&Sample::rss));
    if (kSanitizerBuild)
        std::printf("heap in use: not measured (the sanitizer's allocator does not say)\n");
    else
        std::printf(
            "heap in use: %+.1f MiB per hour over the streaming, %+.1f MiB per 1,000 cycles\n",
            heap_growth, per_1000_cycles(&Sample::heap));
    std::printf("pictures shown while streaming: %.1f per second per viewer (stream %g)\n",
                shown_fps, o_.fps);
    std::printf("descriptors: %s; threads: %s; resident memory: %s\n",
                fds_ok ? "back to their counts" : "NOT back to their counts",
                threads_ok ? "back to their counts" : "NOT back to their counts",
                !rss_judged ? (kSanitizerBuild ? "not judged (sanitizer build)"
                                               : "not judged (streaming too short)")
                : rss_ok    ? "within the bound"
                            : "OVER the bound");
    std::printf("verdict: %s\n", fds_ok && threads_ok && rss_ok ? "PASS" : "FAIL");
    return fds_ok && threads_ok && rss_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: lumo482-soak [--viewers N] [--cycles N] [--minutes M] [--sample S] "
                     "[--fps F] [--size WxH] [--run S] [--record-rate 1|3|5|10] "
                     "[--rss-bound MIB_PER_HOUR] [--seed N]\n");
        return 2;
    }
    Soak soak(o);
    return soak.run();
}
