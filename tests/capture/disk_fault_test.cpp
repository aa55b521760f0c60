// Snapshots, motion snapshots and the index file on a disk that is full or read-only: nothing
// crashes, a file that was whole stays whole (no half-written file replaces it, no half-written
// placeholder is left to stand for a snapshot), no temporary file is left behind, and the
// counters advance as they do for any file that cannot be written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "capture/index_file.h"
#include "capture/snapshot_files.h"
#include "machine_lacks.h"
#include "support/faulty_disk.h"
#include "support/files.h"
#include "support/test_picture.h"

namespace lumo482 {
namespace {

namespace fs = std::filesystem;
using test::DiskFault;

// What the child saw; files are compared by a hash of their bytes.
struct WriterReport {
    char target[64];  // the file the step must leave as it was, under the drive
    uint64_t target_hash = 0;
    int32_t count_before = 0, count_after = 0;
    int32_t countmd_before = 0, countmd_after = 0;
};

uint64_t hash_bytes(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

enum class Writer { snapshot, as_received, motion_snapshot, index_save, index_load };

const char* writer_name(Writer writer) {
    switch (writer) {
        case Writer::snapshot:
            return "snapshot";
        case Writer::as_received:
            return "as-received snapshot";
        case Writer::motion_snapshot:
            return "motion snapshot";
        case Writer::index_save:
            return "index save";
        case Writer::index_load:
            return "index load";
    }
    return "?";
}

int32_t param(ViewerState* state, const char* name) {
    for (const PictureParam& p : state->picture_params)
        if (std::string(p.name) == name) return p.value;
    return -1;
}
void set_param(ViewerState* state, const char* name, int32_t value) {
    for (PictureParam& p : state->picture_params)
        if (std::string(p.name) == name) p.value = value;
}

class DiskFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = test_support::lacks_private_mounts(); !why.empty())
            GTEST_SKIP() << why;
        char pattern[] = "/tmp/lumo482-diskfault-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        if (const char* previous = std::getenv("LUMO482_DRIVE_C")) previous_drive_ = previous;
    }
    void TearDown() override {
        if (!base_.empty()) fs::remove_all(base_);
        if (previous_drive_.empty())
            unsetenv("LUMO482_DRIVE_C");
        else
            setenv("LUMO482_DRIVE_C", previous_drive_.c_str(), 1);
    }

    // A fresh viewer whose drive "c:" is a small tmpfs; the writer's step on the faulty disk.
    test::FaultyDiskRun<WriterReport> run(Writer writer, DiskFault fault, const fs::path& after) {
        const fs::path drive = base_ / "c";
        fs::remove_all(drive);
        fs::remove_all(after);
        fs::create_directories(drive);
        fs::create_directories(after);
        setenv("LUMO482_DRIVE_C", drive.c_str(), 1);
        std::unique_ptr<ViewerState> owned = make_viewer_state();
        ViewerState* state = owned.get();
        state->video_on = 1;
        state->mdpc = 'y';
        copy_text(state->webcamID, "cam1");

        auto show = [state](const test::TestPicture& picture) {
            PictureBuffer& shown = state->pictures[0];
            shown.picture_header.width = picture.width();
            shown.picture_header.height = picture.height();
            const std::vector<uint8_t> pixels = picture.bottom_up();
            std::memcpy(shown.pixels, pixels.data(), pixels.size());
        };
        auto prepare = [&](WriterReport* report) {
            // A started viewer: folders, placeholders; then one real file of each kind and an
            // index file holding count 5.
            sync_index_file(state);
            show(test::scene_picture(160, 120));
            const std::vector<uint8_t> received = test::read_file(drive / "tmp/webcam/empty.jpg");
            keep_displayed_frame_bytes(state, received.data(), received.size());
            state->snapshot_request = 1;
            state->snapshot_kind = 1;
            write_snapshot(state);
            write_motion_snapshot(state);
            set_param(state, "count", 5);
            state->stop_flag = 1;
            sync_index_file(state);
            state->stop_flag = 0;
            set_param(state, "count", 0);
            set_param(state, "countmd", 0);
            const char* target = "tmp/webcam/0cam1.jpg";
            if (writer == Writer::as_received) target = "tmp/webcam/0cam1(org).jpg";
            if (writer == Writer::motion_snapshot) target = "tmp/webmd/0cam1md.jpg";
            if (writer == Writer::index_save || writer == Writer::index_load)
                target = "tmp/webcam/cam1index";
            // A load on the faulty disk has placeholders to make again.
            if (writer == Writer::index_load) {
                fs::remove(drive / "tmp/webcam/empty.jpg");
                fs::remove(drive / "tmp/webcam/47cam1.jpg");
            }
            copy_text(report->target, target);
            report->target_hash = hash_bytes(test::read_file(drive / target));
        };
        auto act = [&](WriterReport* report) {
            // Larger files than those they replace, so that the space the old ones free is not
            // enough: a 640 x 480 picture, and 64 KiB of bytes as received.
            show(test::scene_picture(640, 480));
            std::vector<uint8_t> received(65536, 0x55);
            received[0] = received[65534] = 0xFF;
            received[1] = 0xD8;
            received[65535] = 0xD9;
            keep_displayed_frame_bytes(state, received.data(), received.size());
            report->count_before = param(state, "count");
            report->countmd_before = param(state, "countmd");
            switch (writer) {
                case Writer::snapshot:
                case Writer::as_received:
                    state->snapshot_request = 1;
                    state->snapshot_kind = writer == Writer::as_received ? 1 : 0;
                    write_snapshot(state);
                    break;
                case Writer::motion_snapshot:
                    write_motion_snapshot(state);
                    break;
                case Writer::index_save:
                    set_param(state, "count", 9);
                    state->stop_flag = 1;
                    sync_index_file(state);
                    break;
                case Writer::index_load:
                    sync_index_file(state);
                    break;
            }
            report->count_after = param(state, "count");
            report->countmd_after = param(state, "countmd");
        };
        return test::run_on_faulty_disk<WriterReport>(drive, after, 1 << 20, fault, prepare, act);
    }

    fs::path base_;
    std::string previous_drive_;
};

// Every file the viewer names, and nothing else (no temporary file left behind); every JPEG whole.
void expect_only_whole_files(const fs::path& after) {
    const std::regex webcam(R"(\d+cam1(\(org\))?\.jpg|empty\.jpg|cam1index)");
    const std::regex webmd(R"(\d+cam1md\.jpg)");
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(after)) {
        if (e.is_directory()) continue;
        ++files;
        const std::string name = e.path().filename().string();
        const std::string folder = e.path().parent_path().filename().string();
        EXPECT_TRUE(std::regex_match(name, folder == "webmd" ? webmd : webcam))
            << "left behind: " << e.path();
        if (e.path().extension() != ".jpg") continue;
        const std::vector<uint8_t> bytes = test::read_file(e.path());
        const bool whole = bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
                           bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9;
        EXPECT_TRUE(whole) << e.path() << " is not a whole JPEG (" << bytes.size() << " bytes)";
    }
    EXPECT_GT(files, 0);
}

TEST_F(DiskFaultTest, WritersKeepWholeFilesAndCountOn) {
    struct Case {
        Writer writer;
        DiskFault fault;
    };
    const Case cases[] = {
        {Writer::snapshot, DiskFault::full},        {Writer::snapshot, DiskFault::read_only},
        {Writer::as_received, DiskFault::full},     {Writer::as_received, DiskFault::read_only},
        {Writer::motion_snapshot, DiskFault::full}, {Writer::motion_snapshot, DiskFault::read_only},
        {Writer::index_save, DiskFault::full},      {Writer::index_save, DiskFault::read_only},
        {Writer::index_load, DiskFault::full},      {Writer::index_load, DiskFault::read_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(writer_name(c.writer)) + " on a " +
                     test::disk_fault_name(c.fault) + " disk");
        const fs::path after = base_ / "after";
        const auto run = this->run(c.writer, c.fault, after);
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        ASSERT_TRUE(run.exited && run.exit_code == 0)
            << "the step crashed: signal " << run.signal << ", exit code " << run.exit_code;
        const WriterReport& r = run.report;
        EXPECT_EQ(hash_bytes(test::read_file(after / r.target)), r.target_hash)
            << r.target << " changed";
        expect_only_whole_files(after);
        switch (c.writer) {
            case Writer::snapshot:
            case Writer::as_received:
                EXPECT_EQ(r.count_after, r.count_before + 1);
                EXPECT_EQ(r.countmd_after, r.countmd_before);
                break;
            case Writer::motion_snapshot:
                EXPECT_EQ(r.countmd_after, r.countmd_before + 1);
                EXPECT_EQ(r.count_after, r.count_before);
                break;
            case Writer::index_save:
                EXPECT_EQ(r.count_after, 9);  // in memory; the file keeps the count it had
                EXPECT_NE(test::read_text(after / r.target).find("count=5&\r\n"),
                          std::string::npos);
                break;
            case Writer::index_load:
                EXPECT_EQ(r.count_after, 5);  // as the file holds them
                EXPECT_EQ(r.countmd_after, 1);
                break;
        }
    }
}

}  // namespace
}  // namespace lumo482
