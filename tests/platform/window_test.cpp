// The window system on the headless backend: queue, repaint coalescing, threads, routing of input.
#include <atomic>
#include <thread>
#include <vector>

#include "platform/windows/window.h"
#include "window_fixture.h"

namespace lumo482 {
namespace {

using WindowTest = HeadlessWindows;

TEST_F(WindowTest, PostedMessagesFromManyThreadsArriveInOrderPerThread) {
    constexpr int kThreads = 4, kEach = 500;
    // last[t] holds the highest sequence number seen from thread t; it starts at -1 so that the
    // first post, numbered 0, counts as in order.
    std::vector<int> last(kThreads, -1);
    int received = 0;
    bool in_order = true;
    Window* w =
        make_window(Rect{0, 0, 10, 10}, [&](Window*, uint32_t m, WParam wp, LParam lp, LResult*) {
            // Returning false leaves every other message, such as the ones sent at creation,
            // unhandled and out of the count.
            if (m != WM_USER) return false;
            EXPECT_TRUE(on_window_thread());
            // wp carries the posting thread's index and lp its running number, so a number no
            // higher than the last one from that thread means a message came out of order or
            // twice.
            if (static_cast<int>(lp) <= last[wp]) in_order = false;
            last[wp] = static_cast<int>(lp);
            ++received;
            return true;
        });
    ASSERT_NE(w, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([w, t] {
            // Worked: 4 threads post 500 messages each, so the window must receive 2000 in all.
            for (int i = 0; i < kEach; ++i) EXPECT_TRUE(post_message(w, WM_USER, t, i));
        });
    // run_until pumps the queue while the threads are still posting, and it fails the test if the
    // 2000 messages have not all arrived within the limit.
    ASSERT_TRUE(run_until([&] { return received == kThreads * kEach; }, 20000));
    for (auto& t : threads) t.join();
    EXPECT_TRUE(in_order);
}

TEST_F(WindowTest, SendFromWorkerRunsOnWindowThreadAndReturnsResult) {
    Window* w =
        make_window(Rect{0, 0, 10, 10}, [](Window*, uint32_t m, WParam wp, LParam, LResult* r) {
            if (m != WM_USER + 1) return false;
            *r = on_window_thread() ? static_cast<LResult>(wp * 2) : -1;
            return true;
        });
    std::atomic<LResult> result{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // The worker's send is only answered once the window thread handles it, which happens
        // inside the run_until below.
        result = send_message(w, WM_USER + 1, 21, 0);
        finished = true;
    });
    ASSERT_TRUE(run_until([&] { return finished.load(); }, 20000));
    worker.join();
    // Worked: wp was 21, and the handler doubles it to 42.
    EXPECT_EQ(result.load(), 42);
    // Sent on the window thread itself: handled at once.
    EXPECT_EQ(send_message(w, WM_USER + 1, 5, 0), 10);
}

TEST_F(WindowTest, RepaintRequestsFromManyThreadsCoalesceIntoOnePaint) {
    int paints = 0;
    Rect painted{0, 0, 0, 0};
    Window* w =
        make_window(Rect{0, 0, 100, 80}, [&](Window* self, uint32_t m, WParam, LParam, LResult*) {
            if (m != WM_PAINT) return false;
            ++paints;
            PaintInfo info;
            DeviceContext* dc = begin_paint(self, &info);
            painted = info.area;
            end_paint(self, dc);
            return true;
        });
    // The paint that follows creation is pumped away and the count is reset, so that only the
    // paint caused by the threads is counted.
    pump_messages();  // the paint after creation
    paints = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([w, t] {
            for (int i = 0; i < 200; ++i) {
                // Worked: thread t marks x from t*10 + (0 to 4) to t*10 + 20 and y from 5 to 30 +
                // t. The union runs from x 0 (t 0, i % 5 == 0) to x 50 (t 3), and from y 5 to y
                // 33, which is the painted area expected below.
                Rect r{t * 10 + i % 5, 5, t * 10 + 20, 30 + t};
                invalidate_rect(w, &r, false);
            }
        });
    for (auto& t : threads) t.join();
    pump_messages();
    // All 800 requests land before the single pump, so one WM_PAINT covers their union.
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(painted, (Rect{0, 5, 50, 33}));
    pump_messages();
    EXPECT_EQ(paints, 1);  // nothing marked since
}

TEST_F(WindowTest, WorkerDrawsThroughItsContextWhileWindowThreadPaints) {
    Window* top = make_window(Rect{0, 0, 40, 30});
    Window* video =
        make_child(top, Rect{0, 0, 40, 30}, [](Window* self, uint32_t m, WParam, LParam, LResult*) {
            if (m != WM_PAINT) return false;
            PaintInfo info;
            DeviceContext* dc = begin_paint(self, &info);
            // The surface later reads this fill back as 0xFF0000, so fill_rect and pixel order the
            // colour bytes differently; 0x00FF00 reads the same either way.
            dc->fill_rect(Rect{0, 0, 20, 30}, 0x0000FF);
            end_paint(self, dc);
            return true;
        });
    // The first paint of a new window erases it; let it happen before the worker draws.
    pump_messages();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The worker's context draws into the child's surface off the window thread, while the
        // window thread may paint the left half at the same time.
        DeviceContext* dc = get_dc(video);
        for (int i = 0; i < 300; ++i) {
            // The worker fills only the right half and the handler only the left, so each half's
            // final colour shows the work of a single painter.
            dc->fill_rect(Rect{20, 0, 40, 30}, 0x00FF00);
            // A null rectangle asks for a repaint of the whole window.
            invalidate_rect(video, nullptr, false);
        }
        release_dc(video, dc);
        done = true;
    });
    ASSERT_TRUE(run_until([&] { return done.load(); }, 20000));
    worker.join();
    // One last pump handles any repaint that the worker's final request left pending.
    pump_messages();
    auto surface = window_surface(video);
    EXPECT_EQ(surface->pixel(5, 5), 0xFF0000u);
    EXPECT_EQ(surface->pixel(30, 5), 0x00FF00u);
}

TEST_F(WindowTest, WorkerContextOutlivesItsWindow) {
    Window* top = make_window(Rect{0, 0, 40, 30});
    // The context is taken before the window goes and released only after it, with a null window,
    // so the test sees that it stays usable through destroy_window.
    DeviceContext* dc = get_dc(top);
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) dc->fill_rect(Rect{0, 0, 40, 30}, 0x00FF00);
    });
    go = true;
    destroy_window(top);
    pump_messages();
    worker.join();
    // The fills are still readable through the context's own surface after its window is gone.
    EXPECT_EQ(dc->surface()->pixel(3, 3), 0x00FF00u);
    release_dc(nullptr, dc);
}

TEST_F(WindowTest, ChildrenRepaintAfterTheirParentAndOnlyInsideTheirRectangle) {
    std::vector<int> order;
    // painter builds a handler that records its tag and fills far past every window's edges, so
    // only clipping limits what reaches the surface.
    auto painter = [&](int tag, ColorRef colour) {
        return [&order, tag, colour](Window* self, uint32_t m, WParam, LParam, LResult*) {
            if (m != WM_PAINT) return false;
            order.push_back(tag);
            PaintInfo info;
            DeviceContext* dc = begin_paint(self, &info);
            dc->fill_rect(Rect{-100, -100, 100, 100}, colour);
            end_paint(self, dc);
            return true;
        };
    };
    Window* top = make_window(Rect{0, 0, 40, 30}, painter(1, 0x000000));
    Window* child = make_child(top, Rect{10, 5, 20, 15}, painter(2, 0xFFFFFF));
    // The paints that follow creation are pumped and forgotten, so the order only records the
    // repaint caused by the invalidation.
    pump_messages();
    order.clear();
    invalidate_rect(top, nullptr, false);
    pump_messages();
    ASSERT_EQ(order, (std::vector<int>{1, 2}));
    // The parent's surface also shows the child's pixels, at the child's position in the parent's
    // coordinates.
    auto surface = window_surface(top);
    // Worked: the child covers {10, 5, 20, 15}, so (10, 5) and (19, 14) are its first and last
    // pixels and are white, while (20, 14) and (9, 5) lie just right and just left of it and are
    // black. Right and bottom edges are therefore exclusive.
    EXPECT_EQ(surface->pixel(10, 5), 0xFFFFFFu);
    EXPECT_EQ(surface->pixel(19, 14), 0xFFFFFFu);
    EXPECT_EQ(surface->pixel(20, 14), 0x000000u);
    EXPECT_EQ(surface->pixel(9, 5), 0x000000u);
    // A repaint of the child alone leaves the parent unpainted.
    order.clear();
    invalidate_rect(child, nullptr, false);
    pump_messages();
    EXPECT_EQ(order, (std::vector<int>{2}));
}

TEST_F(WindowTest, MouseGoesThroughStaticsToTheParentAndFollowsCapture) {
    struct Seen {
        Window* window;
        uint32_t message;
        WParam keys;
        uint32_t x, y;
    };
    std::vector<Seen> seen;
    auto record = [&](Window* self, uint32_t m, WParam wp, LParam lp, LResult*) {
        if (m >= WM_MOUSEMOVE && m <= WM_MBUTTONUP)
            seen.push_back(Seen{self, m, wp, low_word(lp), high_word(lp)});
        return false;
    };
    Window* top = make_window(Rect{100, 50, 140, 80}, record);
    Window* control = make_child(top, Rect{5, 5, 35, 25}, record);
    Window* video = make_child(control, Rect{0, 0, 30, 20}, record, "Static");
    ASSERT_NE(video, nullptr);
    // Worked: the point is in top's client coordinates. The control sits at {5, 5}, so the click
    // arrives as 5, 7. It lands on the Static child that fills the control, yet it is recorded by
    // the control.
    deliver_mouse(top, WM_LBUTTONDOWN, Point{10, 12}, MK_LBUTTON | MK_CONTROL);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].window, control);
    EXPECT_EQ(seen[0].keys, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(seen[0].x, 5u);
    EXPECT_EQ(seen[0].y, 7u);
    // Captured: a move left of and above the window arrives with wrapped 16-bit coordinates.
    set_capture(control);
    // Worked: {0, 1} minus the control's origin {5, 5} gives {-5, -4}; as 16-bit words these
    // become 65536 - 5 = 65531 and 65536 - 4 = 65532.
    deliver_mouse(top, WM_MOUSEMOVE, Point{0, 1}, MK_LBUTTON);
    EXPECT_EQ(seen.back().window, control);
    EXPECT_EQ(seen.back().x, 65531u);
    EXPECT_EQ(seen.back().y, 65532u);
    release_capture();
    // Without capture, {1, 1} lies outside the control, which starts at {5, 5}, so top gets the
    // move.
    deliver_mouse(top, WM_MOUSEMOVE, Point{1, 1}, 0);
    EXPECT_EQ(seen.back().window, top);
    // A disabled window and everything in it gets no input.
    size_t before = seen.size();
    enable_window(control, false);
    // This is the same point that reached the control before, but now no window records it, not
    // even top.
    deliver_mouse(top, WM_LBUTTONDOWN, Point{10, 12}, MK_LBUTTON);
    EXPECT_EQ(seen.size(), before);
    Point p{3, 4};
    EXPECT_TRUE(client_to_screen(video, &p));
    // Worked: video sits at {0, 0} in the control, the control at {5, 5} in top, and top at {100,
    // 50} on screen, so 3 + 5 + 100 = 108 and 4 + 5 + 50 = 59.
    EXPECT_EQ(p, (Point{108, 59}));
}

TEST_F(WindowTest, FocusChangesSendKillThenSet) {
    std::vector<std::pair<Window*, uint32_t>> seen;
    auto record = [&](Window* self, uint32_t m, WParam, LParam, LResult*) {
        if (m == WM_SETFOCUS || m == WM_KILLFOCUS) seen.emplace_back(self, m);
        return false;
    };
    Window* top = make_window(Rect{0, 0, 40, 30}, record);
    Window* a = make_child(top, Rect{0, 0, 10, 10}, record);
    Window* b = make_child(top, Rect{10, 0, 20, 10}, record);
    set_focus(a);
    // set_focus returns the window that had the focus before; the first call added only a's
    // WM_SETFOCUS, which is seen[0].
    EXPECT_EQ(set_focus(b), a);
    EXPECT_EQ(get_focus(), b);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], std::make_pair(a, WM_KILLFOCUS));
    EXPECT_EQ(seen[2], std::make_pair(b, WM_SETFOCUS));
    destroy_window(b);
    // Destroying the focused window leaves no window with focus.
    EXPECT_EQ(get_focus(), nullptr);
}

TEST_F(WindowTest, DestroyingFromInsideOwnHandlerIsSafe) {
    std::vector<uint32_t> seen;
    Window* top = make_window(Rect{0, 0, 40, 30});
    Window* child = make_child(top, Rect{0, 0, 10, 10},
                               [&](Window* self, uint32_t m, WParam, LParam, LResult*) {
                                   seen.push_back(m);
                                   // The handler destroys its own window while still inside its
                                   // own call, and it goes on receiving messages during that,
                                   // WM_DESTROY among them.
                                   if (m == WM_USER) destroy_window(self);
                                   return false;
                               });
    post_message(child, WM_USER);
    post_message(child, WM_USER + 1);  // dropped: the window is gone by then
    pump_messages();
    EXPECT_FALSE(is_window(child));
    EXPECT_TRUE(is_window(top));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), WM_DESTROY) != seen.end());
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), WM_USER + 1) == seen.end());
    // The destroyed child is also removed from its parent's list of children.
    EXPECT_TRUE(top->children().empty());
}

TEST_F(WindowTest, QuitEndsTheLoopWithItsCode) {
    make_window(Rect{0, 0, 10, 10});
    // The quit is posted from another thread, and the loop's return value is the code given there.
    std::thread poster([] { post_quit_message(7); });
    EXPECT_EQ(run_message_loop(), 7);
    poster.join();
}

TEST_F(WindowTest, TextMessagesAndCrossThreadEnable) {
    Window* top = make_window(Rect{0, 0, 40, 30});
    // id 5 is what get_dlg_item looks up below.
    Window* label = make_child(top, Rect{0, 0, 40, 16}, nullptr, "Static", 5);
    set_window_text(label, "fps=12");
    EXPECT_EQ(get_window_text(label), "fps=12");
    EXPECT_EQ(get_dlg_item(top, 5), label);
    std::atomic<bool> done{false};
    std::string from_worker;
    std::thread worker([&] {
        enable_window(label, false);
        set_window_text(label, "Receiving data...");
        from_worker = get_window_text(label);
        done = true;
    });
    // The window thread keeps pumping while the worker changes the label's state and text.
    ASSERT_TRUE(run_until([&] { return done.load(); }, 20000));
    worker.join();
    EXPECT_FALSE(is_window_enabled(label));
    EXPECT_EQ(from_worker, "Receiving data...");
}

// A worker that Stop gave up on may still post, ask for repaints or draw through a context while
// the window thread shuts the window system down (and starts another): every call it makes
// either reaches a live system or fails cleanly, never a system already taken down. The
// sanitizer runs of the suite see any touch of a freed system.
TEST(WindowSystemLifetime, WorkersRacingShutdownFailCleanly) {
    std::atomic<bool> stop{false};
    // target is null between rounds, so the worker also makes each call with a null window.
    std::atomic<Window*> target{nullptr};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        while (!stop) {
            Window* w = target.load();
            post_message(w, WM_USER, 0, 0);
            invalidate_rect(w, nullptr, false);
            // The fill and release happen only when get_dc gave a context.
            if (DeviceContext* dc = get_dc(w)) {
                dc->fill_rect(Rect{0, 0, 4, 4}, 0x00FF00);
                release_dc(w, dc);
            }
            is_window_enabled(w);
            // display_kind takes no window, so it reaches the system itself.
            display_kind();
            ++calls;
        }
    });
    for (int round = 0; round < 300; ++round) {
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        WindowSpec spec;
        spec.rect = Rect{0, 0, 16, 16};
        Window* w = create_window(spec);
        ASSERT_NE(w, nullptr);
        // The window is published only once it exists, and from then on the worker aims its calls
        // at it.
        target = w;
        pump_messages();
        // Let the worker in before the system goes, so that it is inside calls as it does.
        for (const int seen = calls.load(); calls.load() < seen + 2;) std::this_thread::yield();
        shutdown_window_system();
        // Between the shutdown and this store, the worker may still use the pointer to a window of
        // the system that has just gone down.
        target = nullptr;
    }
    stop = true;
    worker.join();
    EXPECT_GT(calls.load(), 0);
    // After the last shutdown, calls with a null window fail: the post returns false and get_dc
    // returns null.
    EXPECT_FALSE(post_message(nullptr, WM_USER, 0, 0));
    EXPECT_EQ(get_dc(nullptr), nullptr);
}

}  // namespace
}  // namespace lumo482
