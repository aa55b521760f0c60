/*
 * Tests the snapshot and index-file code against a temporary folder that LUMO482_DRIVE_C maps
 * drive "c:" to, so every file it writes lands under that folder. Each fixture test gets a new
 * viewer state with video on and camera id "cam1". start() and stop() set stop_flag and call
 * sync_index_file: at start it makes the folders and placeholder pictures and loads cam1index into
 * picture_params, and at stop it writes the table back. show() puts a test picture in the
 * displayed buffer. snapshot() raises snapshot_request and calls write_snapshot, which takes its
 * file number from the "count" setting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/index_file.h"
#include "capture/snapshot_files.h"
#include "jpeg_test_support.h"

namespace lumo482 {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes exactly these bytes.
void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A fresh drive "c:" in a temporary folder and a viewer with video on.
class SnapshotTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so each test gets its own folder, and the earlier
    // LUMO482_DRIVE_C value is kept for TearDown to put back.
    void SetUp() override {
        char pattern[] = "/tmp/lumo482-snapshot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        drive_ = pattern;
        if (const char* previous = std::getenv("LUMO482_DRIVE_C")) previous_drive_ = previous;
        setenv("LUMO482_DRIVE_C", drive_.c_str(), 1);
        // The camera id is the file-name stem, so the snapshots are named like "0cam1.jpg" and the
        // index "cam1index".
        state_ = make_viewer_state();
        state_->video_on = 1;
        copy_text(state_->webcamID, "cam1");
    }
    // Removes the whole temporary drive, including anything a test left in it.
    void TearDown() override {
        fs::remove_all(drive_);
        // Back to the folder the test program maps "c:" to, never the user's home.
        if (previous_drive_.empty())
            unsetenv("LUMO482_DRIVE_C");
        else
            setenv("LUMO482_DRIVE_C", previous_drive_.c_str(), 1);
    }
    // Stays empty when the variable was unset before SetUp, and then TearDown unsets it again.
    std::string previous_drive_;

    // Where snapshots and motion snapshots go under the mapped drive, as "c:\tmp\webcam" and
    // "c:\tmp\webmd".
    fs::path webcam() const { return drive_ / "tmp" / "webcam"; }
    fs::path webmd() const { return drive_ / "tmp" / "webmd"; }

    // With stop_flag 0, sync_index_file makes the folders and placeholders and loads the index.
    void start() {
        state_->stop_flag = 0;
        sync_index_file(state_.get());
    }
    // With stop_flag 1, sync_index_file writes the loaded table to cam1index.
    void stop() {
        state_->stop_flag = 1;
        sync_index_file(state_.get());
    }
    // Looks a setting up by name in the loaded table; a missing name fails the test and gives -1.
    int32_t param(const char* name) {
        for (const PictureParam& p : state_->picture_params)
            if (std::string(p.name) == name) return p.value;
        ADD_FAILURE() << "no " << name;
        return -1;
    }
    // Puts a picture on display.
    void show(const test::TestPicture& picture) {
        // Writes into the buffer that display_index selects, which write_snapshot encodes; the
        // caller's picture must fit that buffer.
        PictureBuffer& buffer = state_->pictures[state_->display_index.load()];
        buffer.picture_header.width = picture.width;
        buffer.picture_header.height = picture.height;
        std::memcpy(buffer.pixels, picture.bgr.data(), picture.bgr.size());
    }
    // Kind 1 also writes the kept frame bytes as an "(org)" file; kind 0 writes only the JPEG.
    void snapshot(int kind = 0) {
        state_->snapshot_request = 1;
        state_->snapshot_kind = kind;
        write_snapshot(state_.get());
    }

    fs::path drive_;
    std::unique_ptr<ViewerState> state_;
};

// The text saved for a table loaded from nothing: nine name=value& lines ending in CRLF, in table
// order.
const char* const kDefaultIndexText =
    "count=0&\r\ncountmd=0&\r\nbrightness=45&\r\ncontrast=60&\r\nsaturation=65&\r\n"
    "sharpness=80&\r\nsmooth=0&\r\nrotate=0&\r\nawb=0&\r\n";

TEST_F(SnapshotTest, FreshDriveGetsFoldersPlaceholdersAndNoIndexUntilStop) {
    start();
    ASSERT_TRUE(fs::is_directory(webcam()));
    EXPECT_FALSE(fs::exists(webmd()));  // mdpc is 'n'
    const std::string empty = read_all(webcam() / "empty.jpg");
    ASSERT_GT(empty.size(), 642u);
    const auto decoded =
        test::decode_with_turbojpeg(reinterpret_cast<const uint8_t*>(empty.data()), empty.size());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 160);
    EXPECT_EQ(decoded.height, 120);
    // Placeholders 0 to 47, each byte-identical to empty.jpg.
    for (int n = 0; n < 48; ++n)
        EXPECT_EQ(read_all(webcam() / (std::to_string(n) + "cam1.jpg")), empty) << n;
    EXPECT_FALSE(fs::exists(webcam() / "48cam1.jpg"));
    // The table is loaded, but no index file exists until stop.
    EXPECT_FALSE(fs::exists(webcam() / "cam1index"));
    EXPECT_EQ(param("count"), 0);
    EXPECT_EQ(param("brightness"), 45);
    // An empty tenth name ends the table after nine settings.
    EXPECT_EQ(state_->picture_params[9].name[0], 0);

    show(test::scene_picture(320, 240));
    snapshot();
    snapshot();
    state_->motion_snapshot_request = 1;
    write_motion_snapshot(state_.get());  // no motion folder: not written, still counted
    stop();
    // Two snapshots made count 2, and the motion snapshot that was not written still made countmd
    // 1.
    EXPECT_EQ(read_all(webcam() / "cam1index"),
              "count=2&\r\ncountmd=1&\r\nbrightness=45&\r\ncontrast=60&\r\nsaturation=65&\r\n"
              "sharpness=80&\r\nsmooth=0&\r\nrotate=0&\r\nawb=0&\r\n");
    // No temporary index file is left after the save.
    EXPECT_FALSE(fs::exists(webcam() / "cam1index.tmp"));
    EXPECT_NE(read_all(webcam() / "0cam1.jpg"), empty);
    EXPECT_NE(read_all(webcam() / "1cam1.jpg"), empty);
    // Slot 2 was never written, so it keeps its placeholder.
    EXPECT_EQ(read_all(webcam() / "2cam1.jpg"), empty);
}

TEST_F(SnapshotTest, ExistingFilesAreKeptAtStart) {
    start();
    write_all(webcam() / "5cam1.jpg", "mine");
    write_all(webcam() / "empty.jpg", "also mine");
    // A second start keeps existing pictures, including a changed empty.jpg.
    start();
    EXPECT_EQ(read_all(webcam() / "5cam1.jpg"), "mine");
    EXPECT_EQ(read_all(webcam() / "empty.jpg"), "also mine");
}

TEST_F(SnapshotTest, IndexFileContentsAndTheirValues) {
    struct Case {
        std::string text;
        int32_t count, countmd, brightness, rotate;
    };
    // Each case writes its index text, starts and checks four values; any name the text lacks
    // keeps its default (count 0, countmd 0, brightness 45, rotate 0). Numbers too large clamp to
    // the int32 limits, and text that is not a number reads as 0.
    const Case cases[] = {
        {"count=7&", 7, 0, 45, 0},
        // No count line: the search for "count" meets "countmd" and reads "d=3" after it.
        {"countmd=3&", 0, 3, 45, 0},
        {"brightness=-12&\r\nrotate=1&\r\n", 0, 0, -12, 1},
        {"garbage without names", 0, 0, 45, 0},
        {"count=abc&", 0, 0, 45, 0},
        {"count=99999999999999999999&", INT32_MAX, 0, 45, 0},
        {"count=-99999999999999999999&", INT32_MIN, 0, 45, 0},
        // Text after a zero byte is not read; the defaults follow the first zero.
        {std::string("count=4&\0count=9", 16), 4, 0, 45, 0},
        // A value without any "&" after it anywhere: the defaults text supplies one.
        {"rotate=3", 0, 0, 45, 3},
    };
    // One state is reused, but each start reloads the defaults and the file, so no case keeps
    // values from the one before it (the count 7 of the first case is 0 in the second).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fs::create_directories(webcam());
        write_all(webcam() / "cam1index", c.text);
        start();
        EXPECT_EQ(param("count"), c.count);
        EXPECT_EQ(param("countmd"), c.countmd);
        EXPECT_EQ(param("brightness"), c.brightness);
        EXPECT_EQ(param("rotate"), c.rotate);
        EXPECT_EQ(param("awb"), 0);
    }
}

TEST_F(SnapshotTest, LoadedCountNamesTheNextSnapshot) {
    fs::create_directories(webcam());
    write_all(webcam() / "cam1index", "count=7&");
    start();
    const std::string placeholder = read_all(webcam() / "7cam1.jpg");
    show(test::scene_picture(320, 240));
    snapshot();
    EXPECT_NE(read_all(webcam() / "7cam1.jpg"), placeholder);
    // Each snapshot moves the count on by one.
    EXPECT_EQ(param("count"), 8);
    // write_snapshot clears the request once it has handled it.
    EXPECT_EQ(state_->snapshot_request, 0);
}

TEST_F(SnapshotTest, RingWrapsAfter48) {
    start();
    const std::string placeholder = read_all(webcam() / "0cam1.jpg");
    show(test::scene_picture(160, 120));
    // Forty-eight snapshots fill slots 0 to 47 and bring the count back to 0.
    for (int i = 0; i < 48; ++i) snapshot();
    EXPECT_EQ(param("count"), 0);
    const std::string first = read_all(webcam() / "0cam1.jpg");
    EXPECT_NE(first, placeholder);
    show(test::bars_picture(160, 120));
    snapshot();
    // The forty-ninth snapshot overwrites slot 0 with the new picture.
    EXPECT_NE(read_all(webcam() / "0cam1.jpg"), first);
    EXPECT_EQ(param("count"), 1);
    EXPECT_FALSE(fs::exists(webcam() / "48cam1.jpg"));
}

TEST_F(SnapshotTest, CountOutsideTheRingIsBroughtIntoIt) {
    fs::create_directories(webcam());
    write_all(webcam() / "cam1index", "count=-5&");
    start();
    show(test::scene_picture(160, 120));
    snapshot();
    // -5 is brought into the ring of 48 as -5 + 48 = 43, the snapshot goes to slot 43, and the
    // count then moves on to 44.
    EXPECT_EQ(param("count"), 44);
    EXPECT_FALSE(fs::exists(webcam() / "-5cam1.jpg"));
}

TEST_F(SnapshotTest, MotionSnapshotsCountWithoutLimit) {
    state_->mdpc = 'y';
    fs::create_directories(webcam());
    write_all(webcam() / "cam1index", "countmd=1000&");
    start();
    // With mdpc 'y' start also makes the webmd folder.
    ASSERT_TRUE(fs::is_directory(webmd()));
    show(test::scene_picture(320, 240));
    for (int i = 0; i < 3; ++i) write_motion_snapshot(state_.get());
    // Motion snapshots have no ring: files 1000 to 1002 are written and countmd ends at 1003,
    // while count is left as it was.
    EXPECT_EQ(param("countmd"), 1003);
    for (int n = 1000; n < 1003; ++n)
        EXPECT_TRUE(fs::exists(webmd() / (std::to_string(n) + "cam1md.jpg"))) << n;
    EXPECT_EQ(param("count"), 0);
}

TEST_F(SnapshotTest, MotionSnapshotsStillCountWhenTheFolderIsMissing) {
    start();
    show(test::scene_picture(320, 240));
    write_motion_snapshot(state_.get());
    write_motion_snapshot(state_.get());
    // The writes fail without webmd, but countmd still rises once for each call.
    EXPECT_EQ(param("countmd"), 2);
    EXPECT_FALSE(fs::exists(webmd()));
}

TEST_F(SnapshotTest, CountersStartFromZeroWithoutALoadedIndex) {
    state_->video_on = 0;
    // With video off, start leaves the table empty (its first name is empty).
    start();  // loads nothing
    EXPECT_EQ(state_->picture_params[0].name[0], 0);
    fs::create_directories(webcam());
    fs::create_directories(webmd());
    show(test::scene_picture(160, 120));
    snapshot();
    snapshot();
    write_motion_snapshot(state_.get());
    // Without a loaded table, both counters start at 0.
    EXPECT_TRUE(fs::exists(webcam() / "0cam1.jpg"));
    EXPECT_TRUE(fs::exists(webcam() / "1cam1.jpg"));
    EXPECT_TRUE(fs::exists(webmd() / "0cam1md.jpg"));
    EXPECT_EQ(state_->picture_params[0].name[0], 0);  // the settings table is left alone
    stop();
    // stop saves no index when none was loaded.
    EXPECT_FALSE(fs::exists(webcam() / "cam1index"));
}

TEST_F(SnapshotTest, SizeRule) {
    struct Case {
        int width, height, file_width, file_height;
    };
    // Picture size, then file size: 160x112 becomes 160x120, 704x240 and 640x240 become 640x480,
    // and the other sizes are kept.
    const Case cases[] = {{160, 112, 160, 120}, {704, 240, 640, 480}, {640, 240, 640, 480},
                          {320, 240, 320, 240}, {160, 64, 160, 64},   {704, 576, 704, 576}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const test::TestPicture source = test::scene_picture(c.width, c.height);
        show(source);
        const int number = param("count");
        snapshot();
        const std::string file = read_all(webcam() / (std::to_string(number) + "cam1.jpg"));
        const auto decoded =
            test::decode_with_turbojpeg(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.width, c.file_width);
        ASSERT_EQ(decoded.height, c.file_height);
        // Against the source resampled by nearest sample.
        std::vector<uint8_t> expected(static_cast<size_t>(c.file_width) * c.file_height * 3);
        for (int y = 0; y < c.file_height; ++y)
            for (int x = 0; x < c.file_width; ++x) {
                // Nearest sample with integer division. For 640x240 to 640x480 this reads source
                // row y / 2, and for 704x240 it reads column x * 1.1, rounded down.
                const int sy = y * c.height / c.file_height;
                const int sx = static_cast<int>(static_cast<double>(x) * c.width / c.file_width);
                std::memcpy(&expected[(static_cast<size_t>(y) * c.file_width + x) * 3],
                            &source.bgr[(static_cast<size_t>(sy) * c.width + sx) * 3], 3);
            }
        // 35 dB or more leaves room for JPEG loss.
        EXPECT_GE(test::psnr(decoded.bgr.data(), expected.data(), expected.size()), 35.0);
    }
}

TEST_F(SnapshotTest, PictureThatCannotBeEncodedWritesNothingButCounts) {
    start();
    const std::string placeholder = read_all(webcam() / "0cam1.jpg");
    show(test::scene_picture(100, 50));  // width not a multiple of 16
    snapshot();
    // The placeholder stays, but the count still moves on.
    EXPECT_EQ(read_all(webcam() / "0cam1.jpg"), placeholder);
    EXPECT_EQ(param("count"), 1);
    PictureBuffer& buffer = state_->pictures[state_->display_index.load()];
    buffer.picture_header.width = 100000;  // larger than any picture buffer
    buffer.picture_header.height = 100000;
    snapshot();
    // A size beyond the buffer writes nothing either, and the count still rises.
    EXPECT_EQ(param("count"), 2);
}

TEST_F(SnapshotTest, AsReceivedCopyKeepsTheFrameBytes) {
    start();
    show(test::scene_picture(320, 240));
    std::string jpeg(5000, '\0');
    // The byte pattern i * 7, cut to a char, so that any shift or change in the copied bytes
    // shows.
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<char>(i * 7);
    keep_displayed_frame_bytes(state_.get(), reinterpret_cast<const uint8_t*>(jpeg.data()),
                               jpeg.size());
    jpeg[0] = 'x';  // the slot is reused: the kept copy must not change
    snapshot(1);
    std::string expected(5000, '\0');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i * 7);
    EXPECT_EQ(read_all(webcam() / "0cam1(org).jpg"), expected);
    // The snapshot sets the kind back to 0.
    EXPECT_EQ(state_->snapshot_kind, 0);
    snapshot(0);
    // Kind 0 writes no "(org)" file.
    EXPECT_FALSE(fs::exists(webcam() / "1cam1(org).jpg"));
    // More than a slot can hold is cut to the slot's payload size.
    std::vector<uint8_t> big(kMaxFramePayload + 100, 1);
    keep_displayed_frame_bytes(state_.get(), big.data(), big.size());
    EXPECT_EQ(state_->displayed_frame_length, kMaxFramePayload);
}

// The decode thread keeps each new frame's bytes while the window thread may be writing a
// snapshot with the previous ones: every "(org)" file is one whole frame.
TEST_F(SnapshotTest, KeptFrameBytesAndSnapshotsOnTwoThreads) {
    start();
    show(test::scene_picture(160, 120));
    const std::vector<uint8_t> first(3000, 0xEE);
    keep_displayed_frame_bytes(state_.get(), first.data(), first.size());
    std::atomic<bool> done{false};
    std::thread decode([&] {
        std::vector<uint8_t> frame(3000);
        // Frame n is filled with the value n and shortened by n % 7 bytes, so its length is 3000
        // down to 2994; a copy that mixed two frames would hold two values or a wrong length.
        for (uint8_t n = 0; !done; ++n) {
            std::fill(frame.begin(), frame.end(), n);
            keep_displayed_frame_bytes(state_.get(), frame.data(), frame.size() - n % 7);
        }
    });
    for (int i = 0; i < 20; ++i) snapshot(1);
    done = true;
    decode.join();
    for (int n = 0; n < 20; ++n) {
        const std::string org = read_all(webcam() / (std::to_string(n) + "cam1(org).jpg"));
        // At most six bytes short and every byte equal, so each file is one whole frame.
        ASSERT_GE(org.size(), 3000u - 6) << n;
        EXPECT_EQ(org.find_first_not_of(org[0]), std::string::npos) << n;
    }
}

// Nothing here deletes a user's file: a "Debug.txt" in the current folder stays.
TEST_F(SnapshotTest, DebugTxtInTheCurrentFolderIsLeftAlone) {
    const fs::path previous = fs::current_path();
    // The test works inside the temporary drive so that Debug.txt sits in the current folder, and
    // it moves back before checking.
    fs::current_path(drive_);
    write_all("Debug.txt", "the user's notes");
    start();
    show(test::scene_picture(160, 120));
    snapshot();
    const std::string kept = read_all("Debug.txt");
    fs::current_path(previous);
    EXPECT_EQ(kept, "the user's notes");
}

TEST_F(SnapshotTest, CameraIdCannotLeadOutOfTheFolder) {
    copy_text(state_->webcamID, "../../x\\y:z");
    start();
    show(test::scene_picture(160, 120));
    snapshot();
    // Each '/', '\' and ':' in the id becomes '_', so "../../x\y:z" gives ".._.._x_y_z"; the dots
    // stay.
    EXPECT_TRUE(fs::exists(webcam() / "0.._.._x_y_z.jpg"));
    stop();
    EXPECT_TRUE(fs::exists(webcam() / ".._.._x_y_zindex"));
    // Every entry under the drive starts with drive/tmp.
    for (const auto& entry : fs::recursive_directory_iterator(drive_))
        EXPECT_EQ(entry.path().string().rfind((drive_ / "tmp").string(), 0), 0u) << entry.path();
}

TEST_F(SnapshotTest, IndexSaveFailsQuietlyWithoutItsFolder) {
    start();
    fs::remove_all(webcam());
    // With its folder removed, stop writes no index and does not make the folder again.
    stop();
    EXPECT_FALSE(fs::exists(webcam()));
}

TEST(IndexText, FormatsEveryEntryUpToTheFirstEmptyName) {
    PictureParam table[kPictureParamCount] = {};
    // Loading from empty text of length 0 gives the nine defaults.
    load_picture_params(table, "", 0);
    char text[1024];
    // The return value is the length of the text written.
    EXPECT_EQ(format_picture_params(table, text, sizeof text), std::strlen(kDefaultIndexText));
    EXPECT_STREQ(text, kDefaultIndexText);
    std::memset(table[3].name, 0, sizeof table[3].name);  // an empty name ends the table
    format_picture_params(table, text, sizeof text);
    EXPECT_STREQ(text, "count=0&\r\ncountmd=0&\r\nbrightness=45&\r\n");
    // A 16-character name fills its field without a terminator.
    std::memcpy(table[0].name, "abcdefghijklmnop", 16);
    table[0].value = -7;
    format_picture_params(table, text, sizeof text);
    EXPECT_STREQ(text, "abcdefghijklmnop=-7&\r\ncountmd=0&\r\nbrightness=45&\r\n");
    // The first line alone, "abcdefghijklmnop=-7&\r\n", needs 22 bytes, more than the 10 given.
    EXPECT_EQ(format_picture_params(table, text, 10), 0u);  // no partial line
    EXPECT_STREQ(text, "");
}

TEST(Placeholder, BlackWithWhiteTextInsideItsBox) {
    const std::vector<uint8_t> dib = make_placeholder_picture(160, 120);
    // A 14-byte file header and a 40-byte info header at offset 14, then 3 bytes per pixel; 160 *
    // 3 is a multiple of 4, so rows have no padding.
    ASSERT_EQ(dib.size(), 54u + 160 * 120 * 3);
    EXPECT_EQ(dib[0], 'B');
    EXPECT_EQ(dib[1], 'M');
    BitmapInfoHeader info;
    std::memcpy(&info, dib.data() + 14, sizeof info);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
    EXPECT_EQ(info.bit_count, 24);
    int white = 0;
    for (int row = 0; row < 120; ++row)
        for (int x = 0; x < 160; ++x) {
            // Rows are stored bottom up, so picture row r is stored row 119 - r.
            const uint8_t* px = &dib[54 + (static_cast<size_t>(119 - row) * 160 + x) * 3];
            // The text box is rows 50 to 61 and columns 20 up to 80 (20 + 5 * 12); white anywhere
            // else fails.
            const bool inside = row >= 50 && row < 62 && x >= 20 && x < 20 + 5 * 12;
            if (px[0] == 0xFF && px[1] == 0xFF && px[2] == 0xFF) {
                ++white;
                EXPECT_TRUE(inside) << x << "," << row;
            } else {
                EXPECT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0) << x << "," << row;
            }
        }
    EXPECT_GT(white, 100);
    // Small pictures: the text is cut, never written outside the picture or on its bottom row.
    const std::vector<uint8_t> small = make_placeholder_picture(40, 56);
    // The first stored row is the picture's bottom row, and the first byte of each of its pixels
    // stays 0.
    for (int x = 0; x < 40; ++x) EXPECT_EQ(small[54 + x * 3], 0) << x;
}

}  // namespace
}  // namespace lumo482
