// A headless window system for one test.
#pragma once

#include <gtest/gtest.h>

#include "platform/windows/window.h"

namespace lumo482 {

// Each test gets a fresh window system on the headless backend: SetUp starts it and TearDown shuts
// it down, so make_window and make_child belong only inside a test's body.
class HeadlessWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        DisplayKind kind = DisplayKind::headless;
        // A fatal failure here keeps the test's body from running at all when the headless system
        // cannot start.
        ASSERT_TRUE(init_window_system(&kind));
    }
    void TearDown() override { shutdown_window_system(); }

    // A top-level window whose handler records messages through `on`.
    static Window* make_window(Rect rect, MessageHandler handler = nullptr,
                               const char* class_name = "") {
        // The class name is left empty and the style is the one WindowSpec starts with; only the
        // rectangle and the handler are set.
        WindowSpec spec;
        spec.class_name = class_name;
        spec.rect = rect;
        spec.handler = std::move(handler);
        return create_window(spec);
    }
    static Window* make_child(Window* parent, Rect rect, MessageHandler handler = nullptr,
                              const char* class_name = "", int32_t id = 0) {
        WindowSpec spec;
        spec.class_name = class_name;
        spec.rect = rect;
        spec.parent = parent;
        // Children are made visible at once, while make_window leaves a top-level window's style
        // as WindowSpec sets it.
        spec.style = WS_CHILD | WS_VISIBLE;
        spec.handler = std::move(handler);
        // The id is how get_dlg_item finds the child later; 0 is passed when the test does not
        // look it up.
        spec.id = id;
        return create_window(spec);
    }
};

}  // namespace lumo482
