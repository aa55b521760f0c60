// The one record of a viewer: every setting, buffer, handle, counter and flag, allocated once
// with the control (some five million bytes, nearly all of it buffers). Every worker thread gets a
// pointer to it. Fields that threads share without a lock are std::atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/bounded_queue.h"
#include "platform/bitmap_info_header.h"
#include "platform/geometry.h"
#include "platform/sockets.h"
#include "platform/sound/sound_output.h"
#include "platform/threads.h"
#include "platform/wake_signal.h"

namespace lumo482 {

inline constexpr size_t kFrameSlotSize = 130 * 1024;  // 133,120 bytes
inline constexpr int kFrameSlotCount = 10;
inline constexpr size_t kFrameHeaderSize = 40;
inline constexpr uint32_t kMaxFramePayload = kFrameSlotSize - kFrameHeaderSize;  // 133,080
inline constexpr size_t kPicturePixelBytes = 720 * 576 * 3;                      // 1,244,160
inline constexpr size_t kOverlaySize = 192;
inline constexpr size_t kAudioSlotSize = 4048;
inline constexpr int kAudioSlotCount = 4;
inline constexpr int kCommandSlotCount = 10;
inline constexpr size_t kCommandSlotSize = 256;
inline constexpr int kPictureParamCount = 10;
inline constexpr size_t kStatusTextSize = 256;

// One receive slot: a 40-byte frame header and the JPEG payload. Free when its first four bytes
// read "FREE"; that marker is the only ownership mark and is read and written atomically.
struct alignas(8) FrameSlot {
    uint8_t bytes[kFrameSlotSize];
};

bool slot_is_free(const uint8_t* slot);  // first four bytes read "FREE" (acquire)
void mark_slot_free(uint8_t* slot);      // writes "FREE" (release)

#pragma pack(push, 2)
struct BitmapFileHeader {  // 14 bytes
    uint16_t type;
    uint32_t size;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t pixel_offset;
};
#pragma pack(pop)
static_assert(sizeof(BitmapFileHeader) == 14);

// One of the two decoded pictures: headers, frame info, the camera's overlay record and 24-bit
// bottom-up BGR pixels (rows of width * 3 bytes without padding, at most 720 x 576).
struct PictureBuffer {
    BitmapFileHeader file_header;
    BitmapInfoHeader picture_header;
    int32_t frame_info[3];
    uint8_t overlay[kOverlaySize];
    alignas(32) uint8_t pixels[kPicturePixelBytes];
};

// The wave format record of IMA ADPCM sound (20 bytes: the common 18 and samples per block).
#pragma pack(push, 2)
struct AdpcmWaveFormat {
    uint16_t format_tag;  // 0x0011
    uint16_t channels;
    uint32_t samples_per_second;
    uint32_t average_bytes_per_second;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;  // 2
    uint16_t samples_per_block;
};
#pragma pack(pop)
static_assert(sizeof(AdpcmWaveFormat) == 20);

// One entry of the picture settings table. The names are written only while no worker runs (the
// index file's load at Start); the values are changed by the image dialog on the window thread
// while the decode thread reads them for every picture, so each value is atomic.
struct PictureParam {
    char name[16];
    std::atomic<int32_t> value;
};

struct ViewerState;
struct AviWriterState;

// The recorder's writer: open a file for the recording (0 or an error code), write one picture
// (0, an error code, or 112 when the disk is full), write a block of sound, close.
struct RecorderWriterOps {
    int32_t (*open)(ViewerState* state, uint32_t fourcc);
    int32_t (*write_video)(ViewerState* state, const uint8_t* picture);
    int32_t (*write_audio)(ViewerState* state, const uint8_t* bytes, int32_t length);
    void (*close)(ViewerState* state);
};

// Opaque objects owned by the window, capture and hosting layers.
class Window;
class DeviceContext;
class Menu;
class Picture;
struct JpegDecoder;
class HostBrowser;

struct ViewerState {
    // --- lifecycle -----------------------------------------------------------------------------
    std::atomic<uint8_t> stop_flag{0};
    uint8_t instance_number = 0;
    // Set by Start, cleared by Stop: refuses a second Start over running threads and keeps a
    // Stop without a Start from releasing what was never set up.
    std::atomic<uint8_t> running{0};
    // 1 while this viewer is counted in active_viewer_count.
    uint8_t counted_in = 0;

    // --- windows and menu ----------------------------------------------------------------------
    Window* video_window = nullptr;
    Menu* popup_menu = nullptr;
    Menu* menu_resource = nullptr;

    // --- camera address and switches -----------------------------------------------------------
    char camera_host[128] = {};
    int32_t camera_port = 0;
    int32_t audio_port = 0;
    std::atomic<uint8_t> video_on{0};
    std::atomic<uint8_t> audio_on{0};
    char cookie[16] = {};
    char webcamID[16] = {};
    char mdpc = 0;

    // --- pictures (decode thread, painting) ----------------------------------------------------
    PictureBuffer pictures[2];
    alignas(32) uint8_t flip_buffer[kPicturePixelBytes];
    std::atomic<uint8_t> display_index{0};
    // Size of the picture on display, written with display_index, for threads that may not read
    // the picture buffers' headers while the decode thread rewrites them (the record thread).
    std::atomic<int32_t> shown_width{0};
    std::atomic<int32_t> shown_height{0};
    std::atomic<uint8_t*> current_frame{nullptr};
    // The frame information kept with the picture on display (see DisplayedFrame), packed by
    // set_displayed_frame; 0 while none is shown.
    std::atomic<uint64_t> displayed_frame{0};
    uint8_t** row_table = nullptr;
    JpegDecoder* jpeg_decoder = nullptr;  // this viewer's own, from Start to Stop
    DeviceContext* paint_dc = nullptr;
    Rect paint_rect = {};
    std::atomic<int32_t> paint_busy{0};

    // --- decode pacing -------------------------------------------------------------------------
    int32_t pause_min = 0;
    int32_t pause_max = 0;
    float pause_ms = 0.0f;
    float pause_step = 0.0f;
    int32_t queue_target = 0;
    uint32_t decode_started_tick = 0;
    uint32_t decode_elapsed_ms = 0;
    int32_t decoder_option = 0;
    // Frames decoded and painted since the control was made (the host waits on it).
    std::atomic<uint32_t> frames_shown{0};

    // --- stream receiver -----------------------------------------------------------------------
    ThreadHandleSlot receiver_thread{nullptr};
    ThreadHandleSlot decode_thread{nullptr};
    BoundedQueue* frame_queue = nullptr;
    std::atomic<Socket*> receiver_socket{nullptr};
    Ipv4Address camera_address = {};
    int32_t bytes_received = 0;
    int32_t frame_length = 0;
    FrameSlot frame_slots[kFrameSlotCount];
    // Set whenever a consumer gives a slot back, so a receiver waiting for a free slot wakes at
    // once instead of at the end of its wait.
    AutoResetEvent frame_slot_given_back;
    // Raised with stop_flag: the receiver waits for data on its socket and on this signal together,
    // so it sees a stop at once however long it is prepared to wait for the camera. The receiver's
    // and the command sender's connects, and the workers' pauses, end on it too. Only Stop raises
    // it.
    WakeSignal receiver_wake;
    // camera_host and camera_address are rewritten by every thread that connects to the camera;
    // this lock keeps each rewrite whole.
    std::mutex camera_address_lock;
    // Receiver timing: the silence after which it resets the connection and the pause after a
    // failed connect. Tests shorten them; nothing else changes them.
    uint32_t receiver_silence_ms = 16000;
    uint32_t receiver_retry_pause_ms = 3000;
    // The longest single wait for data. A stop cuts it short through receiver_wake and data ends
    // it at once, so it only bounds how late a change of video_on is seen. Tests lengthen it.
    uint32_t receiver_wait_ms = 100;
    // Test hook: told about every read of the receiver (bytes asked for, recv's result).
    void (*receiver_read_hook)(void* context, size_t asked, long got) = nullptr;
    void* receiver_read_hook_context = nullptr;

    // --- mouse selection -----------------------------------------------------------------------
    // Written by the mouse handlers on the window thread, read and corrected by the painter,
    // which also runs on the decode thread.
    std::atomic<int32_t> select_state{0};
    std::atomic<int32_t> select_mode{0};
    std::atomic<int32_t> drag_start_x{0};
    std::atomic<int32_t> drag_start_y{0};
    std::atomic<int32_t> drag_end_x{0};
    std::atomic<int32_t> drag_end_y{0};

    // --- frame rate and status line ------------------------------------------------------------
    int32_t fps_frame_count = 0;
    uint32_t fps_tick = 0;
    // Written by the receiver and the decode thread, read by the painting: guarded by
    // status_lock; use set_status_text / copy_status_text.
    char status_text[kStatusTextSize] = {};
    std::mutex status_lock;
    std::atomic<uint16_t> picture_format{0};

    // --- audio ---------------------------------------------------------------------------------
    // Receiver, watchdog and player (src/audio); the slots pass receiver -> audio_queue -> player
    // -> sound output -> completion callback, which writes "FREE" back.
    ThreadHandleSlot audio_receiver_thread{nullptr};
    ThreadHandleSlot audio_player_thread{nullptr};
    ThreadHandleSlot audio_watchdog_thread{nullptr};
    BoundedQueue* audio_queue = nullptr;
    // The receiver's UDP socket; the watchdog sends its repeated requests on it.
    std::atomic<Socket> audio_socket{kInvalidSocket};
    // 2,020 decoded samples (bytes 0 to 4,039) and the datagram's 8-byte header (4,040 to
    // 4,047) each; free when the first four bytes read "FREE".
    alignas(8) uint8_t audio_slots[kAudioSlotCount][kAudioSlotSize];
    std::atomic<uint8_t> audio_watchdog_stop{0};
    // Next slot the receiver fills (0 to 4, wrapped to 0 before use); the player starts playing
    // once it reaches 2.
    std::atomic<int32_t> audio_slot_index{0};
    // The camera's sound address as the watchdog repeats requests to it; written by the receiver
    // before it starts the watchdog.
    Ipv4Address audio_peer = {};
    // Released (at most 1) by the receiver after every datagram from the camera.
    Semaphore audio_reply_sem{0, 1};
    // 1 while the receiver waits for a datagram.
    std::atomic<int32_t> audio_pending{0};
    // Raised by Stop, and by the watchdog when the camera stays silent for good: the receiver
    // waits for a datagram and on this together, so either ends its wait at once.
    WakeSignal audio_wake;
    // Set by the sound output's completion callback whenever a buffer has been played.
    AutoResetEvent audio_done_event;
    SoundOutput* wave_out = nullptr;  // the player's; null until opened
    // The watchdog's wait for an answer. Tests shorten it; nothing else changes it.
    uint32_t audio_watchdog_wait_ms = 400;
    // Test and benchmark hook: a datagram from the camera arrived (its slot not chosen yet: slot
    // null) / a slot was handed to the sound output.
    void (*audio_trace_hook)(void* context, int event, const uint8_t* slot) = nullptr;
    void* audio_trace_hook_context = nullptr;

    // --- snapshots -----------------------------------------------------------------------------
    std::atomic<int32_t> snapshot_request{0};
    std::atomic<int32_t> snapshot_kind{0};
    // The JPEG bytes of the frame on display exactly as received, for the "(org)" copy: the
    // frame's slot goes back to the pool right after decoding, while the snapshot may be painted
    // later. Filled by keep_displayed_frame_bytes under displayed_frame_lock.
    std::mutex displayed_frame_lock;
    uint32_t displayed_frame_length = 0;
    uint8_t displayed_frame_jpeg[kMaxFramePayload];
    // Counters used while the index table has no count/countmd entry (no index loaded).
    std::atomic<int32_t> unloaded_count{0};
    std::atomic<int32_t> unloaded_countmd{0};
    // Working storage of the snapshot writers and the index step (resampled picture, encoded
    // file), used under snapshot_lock; allocated with the record so a snapshot allocates nothing.
    std::mutex snapshot_lock;
    alignas(32) uint8_t snapshot_resampled[kPicturePixelBytes];
    uint8_t snapshot_file[kPicturePixelBytes + 4096];

    // --- recorder ------------------------------------------------------------------------------
    ThreadHandleSlot recorder_thread{nullptr};
    std::atomic<uint8_t> recorder_stop{0};
    std::atomic<int32_t> recorder_state{0};
    // Hand-off of displayed pictures from the decode thread to the recorder.
    std::atomic<int32_t> recorder_frame_rate{0};
    std::atomic<int32_t> recorder_frames_wanted{0};
    uint32_t recorder_last_tick = 0;
    struct RecorderVideoSlot {
        std::atomic<int32_t> busy{0};
        uint8_t* destination = nullptr;  // changed only under recorder_video_lock
        std::atomic<uint32_t> capacity{0};
    } recorder_video_slots[6];
    int32_t recorder_video_index = 0;
    std::atomic<Semaphore*> recorder_video_sem{nullptr};
    std::atomic<CriticalSection*> recorder_video_lock{nullptr};
    // The lock recorder_video_lock names lives as long as the record: the decode thread
    // publishes it while it runs, and the record thread always takes it, so a record thread that
    // outlives the decode thread (a Stop while recording) never takes a lock that is gone.
    CriticalSection recorder_video_lock_object;
    // The record dialog and the record thread (capture/record_thread.h, capture/record_dialog.h).
    std::atomic<Semaphore*> recorder_stop_sem{nullptr};
    // Set whenever one of the recorder's three semaphores is released: the record thread waits
    // for any of them on it.
    AutoResetEvent recorder_wake;
    // The three semaphores live as long as the record (created by the first recording), so a
    // producer that read a pointer just before a recording ended never releases freed memory.
    std::unique_ptr<Semaphore> recorder_semaphores[3];
    std::atomic<int32_t> recorder_frames{0};
    uint8_t recorder_seq = 0;
    int32_t recorder_width = 0;
    int32_t recorder_height = 0;
    char recorder_path[260] = {};
    char recorder_drive[260] = {};
    char recorder_dir[260] = {};
    char recorder_fname[260] = {};
    char recorder_ext[260] = {};
    uint64_t recorder_free_bytes = 0;
    // The writer's operations (set up by Start) and its state for this viewer's recording.
    const RecorderWriterOps* recorder_writer = nullptr;
    AviWriterState* recorder_writer_state = nullptr;
    // The record dialog while it is open: the record thread reaches it only by posted messages.
    std::atomic<Window*> recorder_dialog{nullptr};
    // Status box texts the record thread has appended and the dialog has not shown yet.
    std::mutex recorder_status_lock;
    char recorder_status_pending[4096] = {};
    // The file named by the "in use" message box the dialog shows for the record thread.
    char recorder_in_use_path[260] = {};
    // Told every text appended to the status box, on the window thread (the host prints them).
    void (*recorder_status_sink)(void* context, const char* text) = nullptr;
    void* recorder_status_sink_context = nullptr;
    // Size at which a recording goes on in a new file, and the free space below which it stops.
    // Tests lower the first and raise the second; nothing else changes them.
    uint64_t recorder_split_bytes = 2000000000;
    uint64_t recorder_low_space_bytes = 1048576;
    // Hand-off of the camera's compressed sound from the audio receiver to the recorder.
    // - recorder_audio_format: the IMA ADPCM format of that sound. The receiver writes it after
    //   the first datagram (the values never change) and then sets recorder_audio_format_written
    //   (release); read it only after that flag reads 1 (acquire). All zero before any datagram.
    // - recorder_audio_buffer: after every datagram, when `full` reads 0, the receiver copies
    //   the datagram's 1,024 compressed bytes (four 256-byte blocks) into `data`, sets `length`
    //   to 1,024, increments `full` (release) and releases recorder_audio_sem (when it is not
    //   null). While `full` is not 0 the receiver leaves the buffer alone and that datagram is
    //   not handed over. The recorder reads `full` (acquire), takes data and length, then sets
    //   `full` back to 0 (release).
    // - recorder_audio_sem: made and removed by the recorder, like recorder_video_sem.
    AdpcmWaveFormat recorder_audio_format = {};
    std::atomic<uint8_t> recorder_audio_format_written{0};
    struct RecorderAudioBuffer {
        std::atomic<int32_t> full{0};
        uint8_t data[4096];
        int32_t length = 0;
    } recorder_audio_buffer;
    std::atomic<Semaphore*> recorder_audio_sem{nullptr};

    // --- hosting -------------------------------------------------------------------------------
    HostBrowser* host_browser = nullptr;

    // --- picture settings and image dialog -----------------------------------------------------
    // The dialog's windows are set while it is open and null otherwise (window thread only).
    Window* image_dialog = nullptr;
    PictureParam picture_params[kPictureParamCount] = {};
    Window* param_controls[kPictureParamCount] = {};  // the entry's scroll bar or check box
    Window* param_labels[kPictureParamCount] = {};    // the static showing the entry's value
    Window* ev_scroll = nullptr;
    Window* ev_label = nullptr;
    int32_t target_y_default = 0;
    int32_t target_y = 0;

    // --- camera commands -----------------------------------------------------------------------
    ThreadHandleSlot command_thread{nullptr};
    BoundedQueue* command_queue = nullptr;
    std::atomic<uint8_t> command_busy[kCommandSlotCount] = {};
    char command_slots[kCommandSlotCount][kCommandSlotSize] = {};
    // How long a synchronous command waits for the camera's one reply. Tests shorten it;
    // nothing else changes it.
    uint32_t command_reply_timeout_ms = 5000;

    // --- motion detection ----------------------------------------------------------------------
    Window* md1_edit = nullptr;
    Window* md2_edit = nullptr;
    // Set by the settings dialog on the window thread, read by the painter on the decode thread.
    std::atomic<uint8_t> md_sensitivity[2] = {};
    std::atomic<int32_t> motion_snapshot_request{0};
    std::atomic<uint16_t> stream_session_id{0};

    // --- painting switches ---------------------------------------------------------------------
    std::atomic<uint8_t> show_flags[6] = {};  // set by the page, read by the painters
    uint8_t is_win9x = 0;

    // --- credentials ---------------------------------------------------------------------------
    // The page may change credentials and the cookie while workers format requests from them:
    // both sides hold this lock (credentials_of in the camera link takes a copy under it).
    mutable std::mutex credentials_lock;
    char authorization[128] = {};
    char account[16] = {};
    char password[16] = {};

    // --- background picture --------------------------------------------------------------------
    char background_path[256] = {};
    Picture* background_picture = nullptr;

    // The record is some 7.7 MB, most of it buffers a viewer may never use whole (the flip
    // buffer, the snapshot's working storage, the tail of every frame slot). Its storage comes
    // zeroed from the system's pages, which cost no memory until touched; make_viewer_state
    // default-initialises into it, so nothing writes the buffers before they are used.
    static void* operator new(size_t size);
    static void operator delete(void* record, size_t size);
};

// Allocates a zero-filled record (its pages resident only once used) and fills the construction
// defaults (ports, cookie, mdpc, background path, instance number).
std::unique_ptr<ViewerState> make_viewer_state();

// Copies at most size - 1 bytes of `text` and always terminates.
void copy_text(char* destination, size_t size, const char* text);
template <size_t N>
void copy_text(char (&destination)[N], const char* text) {
    copy_text(destination, N, text);
}

// Writes "FREE" into a frame slot the caller is done with and wakes a waiting receiver.
void give_back_frame_slot(ViewerState* state, uint8_t* slot);

// A worker's pause that Stop cuts short (it raises receiver_wake): false when the viewer stops.
bool pause_unless_stopping(ViewerState* state, uint32_t milliseconds);

// What the scripting reports of the picture on display: its frame header's size and its overlay's
// users-on-line count. The decode thread sets it as it puts a picture on display; the frame's
// slot has gone back to the receiver long before a page asks, so nothing reads that slot.
struct DisplayedFrame {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t users_on_line = 0;
};
void set_displayed_frame(ViewerState* state, const DisplayedFrame& frame);
void clear_displayed_frame(ViewerState* state);
// False, with *frame untouched, while no picture is on display.
bool get_displayed_frame(const ViewerState* state, DisplayedFrame* frame);

void set_status_text(ViewerState* state, const char* text);
void copy_status_text(ViewerState* state, char* out, size_t size);

}  // namespace lumo482
