// The stretch of a camera picture over the video window: the fast form against the plain
// reference form, side by side (run: build/bench/bench_stretch).
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/drawing/device_context.h"

namespace {

using namespace lumo482;

// Sets the stretch form, fills the source with byte i*7 (mod 256), then stretches it over a
// 640x480 surface on each iteration; at the end the form goes back to fast so the setting does not
// carry into the next benchmark.
void stretch(benchmark::State& state, StretchForm form, int32_t source_w, int32_t source_h) {
    set_stretch_form(form);
    std::vector<uint8_t> picture(static_cast<size_t>(source_w) * source_h * 3);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    Surface surface(640, 480);
    DeviceContext dc(&surface, Point{0, 0}, Rect{0, 0, 640, 480});
    const DibInfo info{source_w, source_h, 24};
    for (auto _ : state) {
        dc.stretch_dib_bits(0, 0, 640, 480, 0, 0, source_w, source_h, picture.data(), info,
                            kSrcCopy);
        // Keeps the writes to the surface from being optimised away.
        benchmark::ClobberMemory();
    }
    // Items are destination pixels, 640*480 per iteration whatever the source size.
    state.SetItemsProcessed(state.iterations() * 640 * 480);
    set_stretch_form(StretchForm::fast);
}

// Each source size runs in both forms: 720x576 shrinks, 320x240 enlarges, 640x480 keeps the size.
BENCHMARK_CAPTURE(stretch, fast_720x576, StretchForm::fast, 720, 576);
BENCHMARK_CAPTURE(stretch, reference_720x576, StretchForm::reference, 720, 576);
BENCHMARK_CAPTURE(stretch, fast_320x240, StretchForm::fast, 320, 240);
BENCHMARK_CAPTURE(stretch, reference_320x240, StretchForm::reference, 320, 240);
BENCHMARK_CAPTURE(stretch, fast_640x480, StretchForm::fast, 640, 480);
BENCHMARK_CAPTURE(stretch, reference_640x480, StretchForm::reference, 640, 480);

}  // namespace

BENCHMARK_MAIN();
