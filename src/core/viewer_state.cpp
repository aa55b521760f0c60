/*
 * Creates the per-viewer record on zero-filled pages, fills in its start-up defaults and numbers
 * each instance. It also provides the shared-access helpers the threads use on the record. Slot
 * markers are written with release and read with acquire, status text goes through status_lock,
 * and the displayed frame is packed into one atomic word.
 */
#include "core/viewer_state.h"

#include <algorithm>
#include <new>

#include "platform/memory_pages.h"

namespace lumo482 {
namespace {

constexpr uint32_t free_marker() {
    // "FREE" as it lies in memory, read as one little-endian 32-bit value.
    return uint32_t('F') | uint32_t('R') << 8 | uint32_t('E') << 16 | uint32_t('E') << 24;
}

std::atomic<uint32_t> instance_counter{0};

}  // namespace

// Acquire pairs with the release in mark_slot_free, so a thread that sees the marker also sees the
// writes made to the slot before it was marked.
bool slot_is_free(const uint8_t* slot) {
    auto& marker = *reinterpret_cast<const std::atomic<uint32_t>*>(slot);
    return marker.load(std::memory_order_acquire) == free_marker();
}

void mark_slot_free(uint8_t* slot) {
    auto& marker = *reinterpret_cast<std::atomic<uint32_t>*>(slot);
    marker.store(free_marker(), std::memory_order_release);
}

// The slot is marked before the event is set, so a thread woken by frame_slot_given_back finds it
// free.
void give_back_frame_slot(ViewerState* state, uint8_t* slot) {
    mark_slot_free(slot);
    state->frame_slot_given_back.set();
}

// A failed page allocation throws rather than returning null.
void* ViewerState::operator new(size_t size) {
    if (void* record = allocate_zeroed_pages(size)) return record;
    throw std::bad_alloc();
}

void ViewerState::operator delete(void* record, size_t size) {
    free_zeroed_pages(record, size);
}

// True only when the wait on receiver_wake returns false and stop_flag is clear, so a wake raised
// by Stop cuts the pause short.
bool pause_unless_stopping(ViewerState* state, uint32_t milliseconds) {
    return !state->receiver_wake.wait(milliseconds) && !state->stop_flag;
}

std::unique_ptr<ViewerState> make_viewer_state() {
    // Default-initialisation: members without an initialiser keep the pages' zeros, untouched.
    // (Value-initialisation would zero-fill the whole record again, page by page.)
    std::unique_ptr<ViewerState> state(new ViewerState);
    state->camera_port = 80;
    state->audio_port = 1500;
    state->video_on = 0;
    state->audio_on = 0;
    state->current_frame = nullptr;
    copy_text(state->cookie, "XtfhSuslzr44124");
    state->mdpc = 'n';
    state->authorization[0] = 0;
    state->account[0] = 0;
    state->password[0] = 0;
    copy_text(state->background_path, "c:\\tmp\\webcam\\empty.jpg");
    state->is_win9x = 0;  // never the 9x family here
    // Numbered 1, 2, ... 254, 0, 1, ...: the counter advances by one modulo 255.
    uint32_t previous = instance_counter.load();
    // Retries when another thread moved the counter in between, so creations running at the same
    // time take different numbers.
    while (!instance_counter.compare_exchange_weak(previous, (previous + 1) % 255)) {
    }
    state->instance_number = static_cast<uint8_t>((previous + 1) % 255);
    return state;
}

// Copies at most size - 1 bytes and always terminates: size 4 and "abcdef" give "abc"; a null text
// gives an empty one.
void copy_text(char* destination, size_t size, const char* text) {
    if (size == 0) return;
    size_t length = 0;
    if (text)
        while (length + 1 < size && text[length]) ++length;
    std::memcpy(destination, text ? text : "", length);
    destination[length] = 0;
}

void set_status_text(ViewerState* state, const char* text) {
    std::lock_guard lock(state->status_lock);
    // Clearing the whole buffer leaves nothing of a longer earlier text after the new terminator.
    std::memset(state->status_text, 0, sizeof state->status_text);
    copy_text(state->status_text, text);
}

void copy_status_text(ViewerState* state, char* out, size_t size) {
    std::lock_guard lock(state->status_lock);
    copy_text(out, size, state->status_text);
}

// One word, so a reader never sees the size of one frame with the users of another.
void set_displayed_frame(ViewerState* state, const DisplayedFrame& frame) {
    // Bit 40 marks a frame as present, so even a 0 x 0 frame with no users differs from the
    // cleared value 0; users fill bits 32-39, width bits 16-31, height bits 0-15.
    state->displayed_frame.store(uint64_t{1} << 40 | uint64_t{frame.users_on_line} << 32 |
                                 uint64_t{frame.width} << 16 | frame.height);
}

void clear_displayed_frame(ViewerState* state) {
    state->displayed_frame.store(0);
}

bool get_displayed_frame(const ViewerState* state, DisplayedFrame* frame) {
    const uint64_t packed = state->displayed_frame.load();
    if (packed == 0) return false;
    frame->width = static_cast<uint16_t>(packed >> 16);
    frame->height = static_cast<uint16_t>(packed);
    frame->users_on_line = static_cast<uint8_t>(packed >> 32);
    return true;
}

}  // namespace lumo482
