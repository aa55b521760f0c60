// The device context's picture stretch, in its two forms: the reference one (each destination
// pixel maps its own sample) and the fast one (a column map made once per call, rows converted by
// the row kernel, enlarged rows copied). Both give the same pixels.

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/drawing/device_context.h"
#include "platform/drawing/stretch_rows.h"

namespace lumo482 {

namespace {

std::atomic<StretchForm>& current_stretch_form() {
    static std::atomic<StretchForm> form{StretchForm::fast};
    return form;
}

// One stretch with positive extents: the destination rectangle on the surface and its visible
// part, the source rectangle and the flips that negative extents asked for.
struct StretchJob {
    Rect dest, visible;
    int64_t sx, sy, sw, sh;
    bool mirror_x, mirror_y;
    const uint8_t* bits;
    int64_t width, picture_height, stride;
    bool bottom_up;
    uint32_t invert;
};

// The reference form; returns the changed area.
Rect stretch_reference(Surface* surface, const StretchJob& job) {
    const Rect& dest = job.dest;
    const Rect& visible = job.visible;
    const int64_t dw = rect_width(dest), dh = rect_height(dest);
    Rect changed{0, 0, 0, 0};
    for (int32_t y = visible.top; y < visible.bottom; ++y) {
        int64_t k = ((2LL * (y - dest.top) + 1) * job.sh) / (2LL * dh);
        if (job.mirror_y) k = job.sh - 1 - k;
        const int64_t memory_row = job.bottom_up ? job.sy + job.sh - 1 - k : job.sy + k;
        if (memory_row < 0 || memory_row >= job.picture_height) continue;
        for (int32_t x = visible.left; x < visible.right; ++x) {
            int64_t m = ((2LL * (x - dest.left) + 1) * job.sw) / (2LL * dw);
            if (job.mirror_x) m = job.sw - 1 - m;
            const int64_t source_x = job.sx + m;
            if (source_x < 0 || source_x >= job.width) continue;
            const uint8_t* p = job.bits + memory_row * job.stride + source_x * 3;
            surface->row(y)[x] =
                ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]) ^ job.invert;
            changed = rect_union(changed, Rect{x, y, x + 1, y + 1});
        }
    }
    return changed;
}

// The fast form; `column_map` is the context's reusable map. Returns the changed area.
Rect stretch_fast(Surface* surface, const StretchJob& job, std::vector<int32_t>* column_map) {
    const Rect& dest = job.dest;
    const Rect& visible = job.visible;
    const int64_t dw = rect_width(dest), dh = rect_height(dest);
    Rect changed{0, 0, 0, 0};
    // Column map for the visible columns: destination column i samples source column
    // floor((2i + 1) * sw / (2 dw)), the source pixel under the destination pixel's centre.
    const int32_t columns = rect_width(visible);
    if (column_map->size() < static_cast<size_t>(columns)) column_map->resize(columns);
    int32_t first = columns,
            last = -1;  // the valid columns form one run: the map is monotonic
    for (int32_t c = 0; c < columns; ++c) {
        int64_t i = visible.left - dest.left + c;
        int64_t k = ((2 * i + 1) * job.sw) / (2LL * dw);
        if (job.mirror_x) k = job.sw - 1 - k;
        int64_t source = job.sx + k;
        if (source >= 0 && source < job.width) {
            (*column_map)[c] = static_cast<int32_t>(source * 3);
            if (c < first) first = c;
            last = c;
        } else {
            (*column_map)[c] = -1;
        }
    }
    if (last < first) return changed;
    const int32_t* map = column_map->data();
    // The common case of a picture shown at its own width: the valid columns are
    // neighbours in the source row.
    const bool one_to_one = job.sw == dw && !job.mirror_x;
    const StretchKernels& kernels = stretch_kernels();

    int64_t previous_row = -1;
    uint32_t* previous_out = nullptr;
    for (int32_t y = visible.top; y < visible.bottom; ++y) {
        int64_t j = y - dest.top;
        int64_t k = ((2 * j + 1) * job.sh) / (2LL * dh);
        if (job.mirror_y) k = job.sh - 1 - k;
        // A bottom-up picture's source rectangle starts at its bottom row: the top of the
        // destination shows row sy + sh - 1 counted from the bottom, which is also its
        // index in memory.
        int64_t memory_row = job.bottom_up ? job.sy + job.sh - 1 - k : job.sy + k;
        if (memory_row < 0 || memory_row >= job.picture_height) continue;
        uint32_t* out = surface->row(y) + visible.left;
        if (memory_row == previous_row) {
            // Enlarging repeats source rows: copy the row just made.
            std::memcpy(out + first, previous_out + first, (last - first + 1) * sizeof(uint32_t));
            continue;
        }
        const uint8_t* source = job.bits + memory_row * job.stride;
        // A whole-window paint writes more than the cache holds: ask for the next row's
        // lines while this one is converted, so its stores do not wait for them.
        if (y + 1 < visible.bottom) {
            const auto* next =
                reinterpret_cast<const char*>(surface->row(y + 1) + visible.left + first);
            const auto* end = next + size_t(last - first + 1) * sizeof(uint32_t);
            for (const char* line = next; line < end; line += 64) __builtin_prefetch(line, 1, 3);
        }
        if (one_to_one) {
            kernels.copy_row(out + first, source + map[first], last - first + 1, job.invert);
        } else {
            for (int32_t c = first; c <= last; ++c) {
                const uint8_t* p = source + map[c];
                out[c] = ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]) ^ job.invert;
            }
        }
        previous_row = memory_row;
        previous_out = out;
        changed =
            rect_union(changed, Rect{visible.left + first, y, visible.left + last + 1, y + 1});
    }
    return changed;
}

}  // namespace

void copy_row_plain(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert) {
    static_assert(std::endian::native == std::endian::little);
    for (int32_t c = 0; c + 1 < count; ++c, p += 3) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        out[c] = (v & 0xFFFFFF) ^ invert;
    }
    if (count > 0)
        out[count - 1] = ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]) ^ invert;
}

const StretchKernels kStretchPortableKernels{copy_row_plain};

void set_stretch_form(StretchForm form) {
    current_stretch_form() = form;
}
StretchForm stretch_form() {
    return current_stretch_form().load(std::memory_order_relaxed);
}

int DeviceContext::stretch_dib_bits(int32_t dx, int32_t dy, int32_t dw, int32_t dh, int32_t sx,
                                    int32_t sy, int32_t sw, int32_t sh, const uint8_t* bits,
                                    const DibInfo& info, uint32_t rop) {
    if (bits == nullptr || info.bit_count != 24 || info.width <= 0 || info.height == 0) return 0;
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return 0;
    if (rop != kSrcCopy && rop != kNotSrcCopy) return 0;
    const uint32_t invert = rop == kNotSrcCopy ? 0xFFFFFF : 0;
    const bool bottom_up = info.height > 0;
    const int64_t picture_height = bottom_up ? info.height : -static_cast<int64_t>(info.height);
    const int64_t stride = info.stride != 0 ? static_cast<int64_t>(info.stride) : info.width * 3LL;
    if (picture_height > (1 << 20) || info.width > (1 << 20)) return 0;

    // Negative extents mirror; bring both rectangles to positive extents and remember the flips.
    bool mirror_x = false, mirror_y = false;
    if (dw < 0) dx += dw + 1, dw = -dw, mirror_x = !mirror_x;
    if (dh < 0) dy += dh + 1, dh = -dh, mirror_y = !mirror_y;
    if (sw < 0) sx += sw + 1, sw = -sw, mirror_x = !mirror_x;
    if (sh < 0) sy += sh + 1, sh = -sh, mirror_y = !mirror_y;
    const int lines = dh;

    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        const Rect dest{origin_.x + dx, origin_.y + dy, origin_.x + dx + dw, origin_.y + dy + dh};
        const Rect visible = rect_intersect(dest, effective_clip());
        if (rect_empty(visible)) return lines;
        const StretchJob job{
            dest,       visible,        sx,     sy,        sw,    sh, mirror_x, mirror_y, bits,
            info.width, picture_height, stride, bottom_up, invert};
        changed = stretch_form() == StretchForm::reference
                      ? stretch_reference(surface_, job)
                      : stretch_fast(surface_, job, &column_map_);
        surface_->add_changed(changed);
    }
    finish(changed);
    return lines;
}

}  // namespace lumo482
