// The viewer in a real browser: a camera simulator in this process, `lumo482-viewer --serve`
// pointed at it, and Debian's chromium driven by drive.mjs (playwright-core). Each test runs one
// scenario of the driver and checks what the page, the viewer and the camera saw. Skips only
// where chromium cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"

// Declared here so spawn can copy the parent's whole environment into each child's.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The driver's exit status that DRIVE_OR_SKIP turns into a skipped test instead of a failure.
constexpr int kChromiumMissing = 77;

// A pid of -1 and an fd of -1 mean there is nothing to wait for or close. finish checks both and
// resets to them.
struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout
};

// Starts argv[0], found through PATH, with its stdout going into a pipe whose read end is
// returned. The extra_env entries come ahead of the inherited ones in the child's list. If the
// pipe cannot be made, the Child keeps -1 for both fields.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's fd 1 becomes the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> env, args;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // Copied because posix_spawnp takes non-const char* arguments, which the const argv strings
    // cannot give.
    std::vector<std::string> argv_copy(argv);
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    Child child;
    if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read_all and read_line would never see end of file
    // after the child exits.
    close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

// Reads a byte at a time so that nothing past the first newline is taken from the pipe. Stops
// early, with what it has, on end of file or an error.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Returns only at end of file, that is once every holder of the pipe's write end has closed it.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

// Waits for the child, closes its pipe and resets it, so a second call on the same Child does
// nothing. A child ended by a signal gives -1.
int finish(Child& child) {
    int status = 0;
    if (child.pid > 0) waitpid(child.pid, &status, 0);
    if (child.out >= 0) close(child.out);
    child = {};
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A number field of the driver's one-line JSON report.
double number_in(const std::string& report, const std::string& name) {
    std::smatch m;
    // For a report holding "changed":37 and the name "changed", this returns 37. A missing field
    // gives -1e9, so checks such as "greater than 20" fail. The name goes into the pattern as it
    // is.
    if (!std::regex_search(report, m, std::regex("\"" + name + "\":(-?[0-9.e+-]+)"))) return -1e9;
    return std::stod(m[1]);
}
std::string text_in(const std::string& report, const std::string& name) {
    std::smatch m;
    // Matches a string value up to its next quote. A missing field gives an empty string.
    if (!std::regex_search(report, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) return "";
    return m[1];
}

class BrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named per process and per test so that runs at the same time do not share files. The
        // viewer uses it as its drive through LUMO482_DRIVE_C.
        drive_c_ = fs::temp_directory_path() /
                   ("lumo482-browser-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that had the same pid and test name.
        fs::remove_all(drive_c_);
        fs::create_directories(drive_c_);
        ASSERT_TRUE(fs::exists(fs::path(LUMO482_BROWSER_DIR) / "node_modules/playwright-core"))
            << "playwright-core is not installed: run scripts/bootstrap";
        // A still picture without overlay drawing, so what the page shows can be compared.
        config_.loop_frames = 1;
        // Empty texts and boxes keep the overlay from drawing over the picture that is compared.
        for (auto& text : config_.texts) text = {};
        for (auto& box : config_.boxes) box = {};
        config_.frames_per_second = 25;
        // The stream is set before the simulator starts serving.
        ASSERT_TRUE(camera_.set_stream(config_));
        ASSERT_TRUE(camera_.start());
    }

    void TearDown() override {
        // The viewer is stopped while the camera it reads from is still up.
        stop_viewer();
        camera_.stop();
        fs::remove_all(drive_c_);
    }

    // Starts the viewer on `serve` and returns the address it printed.
    // `page` empty: the simulator of this test, without sound.
    std::string start_viewer(const std::string& serve = "127.0.0.1:0",
                             const std::vector<std::string>& options = {}, std::string page = "") {
        if (page.empty())
            page = "http://127.0.0.1:" + std::to_string(camera_.port()) +
                   "/index.htm?Video=y&webcamID=web";
        std::vector<std::string> argv = {LUMO482_VIEWER_PROGRAM, "--serve", serve};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(page);
        // LUMO482_AUDIO_OUT=web sends the viewer's sound to the page.
        viewer_ = spawn(argv, {"LUMO482_DRIVE_C=" + drive_c_.string(), "LUMO482_PAINT=true",
                               "LUMO482_AUDIO_OUT=web"});
        // An empty address makes each test's ASSERT_FALSE stop it.
        if (viewer_.pid <= 0) return "";
        const std::string line = read_line(viewer_.out);
        const size_t at = line.find("http://");
        return at == std::string::npos ? "" : line.substr(at);
    }

    void stop_viewer() {
        if (viewer_.pid > 0) {
            // The viewer must exit with status 0 on SIGTERM. finish resets viewer_, so TearDown's
            // second call after a test's own stop does nothing.
            kill(viewer_.pid, SIGTERM);
            EXPECT_EQ(finish(viewer_), 0) << "the viewer did not stop cleanly";
        }
    }

    // A missing file gives an empty vector, which the size checks then reject.
    static std::vector<uint8_t> read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Runs a driver scenario; its report, or skips the test when chromium cannot start.
    std::string drive(const std::string& scenario, const std::string& address,
                      const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {"node", std::string(LUMO482_BROWSER_DIR) + "/drive.mjs",
                                         scenario, address};
        argv.insert(argv.end(), args.begin(), args.end());
        // node is found through PATH. The driver inherits the environment with nothing added.
        Child node = spawn(argv, {});
        EXPECT_GT(node.pid, 0) << "node cannot be run";
        // The report is read to end of file before waiting, so a long report cannot stall the
        // driver on a full pipe.
        const std::string report = read_all(node.out);
        // Kept for DRIVE_OR_SKIP, which reads it right after this call.
        exit_code_ = finish(node);
        return report;
    }

    camsim::StreamConfig config_;
    camsim::Server camera_;
    Child viewer_;
    fs::path drive_c_;
    int exit_code_ = 0;
};

// Declares `report` in the caller's scope. GTEST_SKIP and ASSERT_EQ return from the test body, so
// no later step of the test runs.
#define DRIVE_OR_SKIP(report, ...)                                                    \
    const std::string report = drive(__VA_ARGS__);                                    \
    if (exit_code_ == kChromiumMissing) GTEST_SKIP() << "chromium cannot start here"; \
    ASSERT_EQ(exit_code_, 0) << "driver failed; report: " << report

// The camera's picture as the page shows it, against the picture the viewer shows: the viewer
// adjusts what it decodes (levels), so its own screen is the picture that is sent on.
TEST_F(BrowserTest, PageShowsTheCameraPicture) {
    const fs::path shown = drive_c_ / "canvas.rgba";
    const fs::path screen = drive_c_ / "viewer.bmp";
    const std::string address = start_viewer("127.0.0.1:0", {"--screenshot", screen.string()});
    ASSERT_FALSE(address.empty());
    DRIVE_OR_SKIP(report, "picture", address, {shown.string()});
    EXPECT_EQ(text_in(report, "size"), "640x480");
    stop_viewer();
    const std::vector<uint8_t> canvas = read_file(shown);
    const std::vector<uint8_t> bmp = read_file(screen);
    const size_t width = config_.width, height = config_.height;
    ASSERT_EQ(canvas.size(), width * height * 4);
    // The 54 bytes are the BMP file and info headers. Rows are padded to four bytes, and 640 * 3 =
    // 1920 already is a multiple of four.
    ASSERT_EQ(bmp.size(), 54 + width * height * 3);  // 640 * 3 needs no row padding
    double squares = 0;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* c = &canvas[(y * width + x) * 4];
            // Canvas row y is BMP row height-1-y. Canvas channel k (R, G, B) pairs with BMP
            // channel 2-k, and the canvas's alpha byte is skipped.
            const uint8_t* b = &bmp[54 + ((height - 1 - y) * width + x) * 3];  // bottom-up BGR
            for (int k = 0; k < 3; ++k) squares += (double(c[k]) - b[2 - k]) * (c[k] - b[2 - k]);
        }
    const double mse = squares / double(width * height * 3);
    // With mse 65.025, 255*255/mse = 1000, which gives 30 dB, the threshold below. 99 stands for
    // identical pictures.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 30.0);
}

TEST_F(BrowserTest, RightClickOpensTheContextMenuInThePage) {
    const std::string address = start_viewer();
    ASSERT_FALSE(address.empty());
    DRIVE_OR_SKIP(report, "menu", address);
    // A field the driver left out gives -1e9 and fails these checks.
    EXPECT_GT(number_in(report, "changed"), 20) << report;
    EXPECT_GT(number_in(report, "light_share"), 0.5) << report;
}

TEST_F(BrowserTest, CtrlClickWritesTheSnapshotFile) {
    const std::string address = start_viewer();
    ASSERT_FALSE(address.empty());
    DRIVE_OR_SKIP(report, "snapshot", address);
    const fs::path folder = drive_c_ / "tmp/webcam";
    bool found = false;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".jpg" && fs::file_size(entry.path()) > 1000)
                found = true;
    EXPECT_TRUE(found) << "no snapshot under " << folder;
}

TEST_F(BrowserTest, DraggedRegionReachesTheCameraByteExact) {
    // The expected bytes hold the corners as four-digit zero-padded fields in the order x0 y0 x1
    // y1, so 20 becomes "0020". The second case is a one-pixel region.
    const struct {
        int x0, y0, x1, y1;
        const char* expected;
    } cases[] = {
        {100, 80, 300, 240, "kb730-md 0000 0015 0100 0080 0300 0240 \r\n\r\n"},
        {20, 30, 21, 31, "kb730-md 0000 0015 0020 0030 0021 0031 \r\n\r\n"},
    };
    const std::string address = start_viewer();
    ASSERT_FALSE(address.empty());
    for (const auto& c : cases) {
        // The same viewer serves both cases, so old requests are cleared and only this drag's text
        // request is counted.
        camera_.clear_requests();
        DRIVE_OR_SKIP(report, "region", address,
                      {std::to_string(c.x0), std::to_string(c.y0), std::to_string(c.x1),
                       std::to_string(c.y1)});
        ASSERT_TRUE(camera_.wait_for_requests(camsim::RequestKind::text, 1, 5000)) << c.expected;
        std::vector<std::string> texts;
        for (const auto& r : camera_.requests())
            if (r.kind == camsim::RequestKind::text) texts.push_back(r.bytes);
        // A drag must send exactly one text request, not one per mouse move.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], c.expected);
    }
}

TEST_F(BrowserTest, ScriptMembersGoThroughTheDispatchTableAndTheSnapshotIsServed) {
    const std::string address = start_viewer();
    ASSERT_FALSE(address.empty());
    DRIVE_OR_SKIP(report, "script", address);
    ASSERT_TRUE(camera_.wait_for_requests(camsim::RequestKind::command, 1, 5000));
    bool motor_up = false;
    for (const auto& r : camera_.requests())
        if (r.kind == camsim::RequestKind::command && r.bytes.find("Motor-up") != std::string::npos)
            motor_up = true;
    EXPECT_TRUE(motor_up);
    EXPECT_EQ(text_in(report, "put"), "ok") << report;
    EXPECT_EQ(text_in(report, "id"), "cam7") << report;
    EXPECT_EQ(number_in(report, "width"), 640) << report;
    EXPECT_EQ(text_in(report, "bad"), "err 0x80020005") << report;
    EXPECT_NE(text_in(report, "unknown").find("no member named"), std::string::npos) << report;
    EXPECT_EQ(text_in(report, "snapshot"), "200 image/jpeg picture") << report;
}

TEST_F(BrowserTest, ImageDialogFromTheMenuTakesClicks) {
    // The dialog is centred on the 640x480 viewer (screen pixels): a click on the brightness
    // bar's right arrow moves its thumb and value up a step (bar and value text change), and one
    // on the "rotate" check box sets its mark.
    const struct {
        const char* what;
        std::vector<std::string> area_and_click;
    } cases[] = {
        {"value bar", {"210", "88", "290", "24", "437", "100"}},
        {"check box", {"104", "323", "16", "16", "112", "331"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh viewer, because a click changes the dialog's state. It is stopped
        // at the end of the case.
        const std::string address = start_viewer();
        ASSERT_FALSE(address.empty());
        std::vector<std::string> args = c.area_and_click;
        if (const char* shot = std::getenv("LUMO482_BROWSER_SCREENSHOT"))
            args.push_back(std::string(shot) + "." + std::to_string(&c - cases) + ".png");
        DRIVE_OR_SKIP(report, "dialogclick", address, args);
        EXPECT_GT(number_in(report, "changed"), 2) << c.what << ": " << report;
        stop_viewer();
    }
}

TEST_F(BrowserTest, TheCamerasSoundReachesThePage) {
    // The built-in demo: the simulator's camera with its sound.
    const std::string address = start_viewer("127.0.0.1:0", {}, "demo");
    ASSERT_FALSE(address.empty());
    DRIVE_OR_SKIP(report, "sound", address);
    EXPECT_GT(number_in(report, "blocks"), 10) << report;
    EXPECT_EQ(text_in(report, "audio"), "running") << report;
}

TEST_F(BrowserTest, OffLoopbackEveryRequestNeedsTheToken) {
    // Listening on every interface makes the viewer print an address with a token.
    std::string address = start_viewer("0.0.0.0:0");
    ASSERT_NE(address.find("?token="), std::string::npos) << address;
    // Printed with the machine's name; reached through the loopback address only.
    address = std::regex_replace(address, std::regex("^http://[^:/]+:"), "http://127.0.0.1:");
    DRIVE_OR_SKIP(report, "token", address);
    EXPECT_EQ(number_in(report, "without"), 403) << report;
    EXPECT_EQ(text_in(report, "socket"), "refused") << report;
    EXPECT_EQ(number_in(report, "snapshot"), 403) << report;
    EXPECT_EQ(number_in(report, "wrong"), 403) << report;
}

}  // namespace
