/*
 * Implements the built-in control classes as Window subclasses: static text, buttons, edit fields
 * and a horizontal scroll bar. Each paints itself through a DeviceContext and handles its own
 * messages in default_message, passing every other message to Window. User actions reach the
 * parent as WM_COMMAND (buttons, edits) or WM_HSCROLL (scroll bar). State changes arrive through
 * messages such as BM_SETCHECK, EM_SETSEL and SBM_SETRANGE. make_control maps a class name,
 * ignoring case, to a new control, and the shared helpers draw one-pixel lines, two-pixel bevels,
 * arrows and focus dots.
 */
#include "platform/windows/controls.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drawing/fonts.h"

namespace lumo482 {
namespace {

// Grey levels for bevels and disabled text; each has the same value in every channel, so the byte
// order of ColorRef does not matter for them.
constexpr ColorRef kLight = 0xFFFFFF;
constexpr ColorRef kShadow = 0x808080;
constexpr ColorRef kDark = 0x404040;
constexpr ColorRef kGrayText = 0x808080;
constexpr ColorRef kWindowColor = 0xFFFFFF;

// A one-pixel-high filled rectangle; callers pass one-past-the-end coordinates, as in the x + k +
// 1 of draw_arrow.
void hline(DeviceContext* dc, int32_t x0, int32_t x1, int32_t y, ColorRef c) {
    dc->fill_rect(Rect{x0, y, x1, y + 1}, c);
}
void vline(DeviceContext* dc, int32_t x, int32_t y0, int32_t y1, ColorRef c) {
    dc->fill_rect(Rect{x, y0, x + 1, y1}, c);
}

// A raised (button) or sunken (pressed button, edit field) frame two pixels wide.
void draw_frame(DeviceContext* dc, const Rect& r, bool raised) {
    // Raised: light top-left and dark bottom-right outside, window colour and shadow inside.
    // Sunken swaps the light and dark roles so the area looks pressed in.
    const ColorRef outer_tl = raised ? kLight : kShadow, outer_br = raised ? kDark : kLight;
    const ColorRef inner_tl = raised ? kWindowColor : kDark,
                   inner_br = raised ? kShadow : kFaceColor;
    // Top and left lines stop one pixel short of the far corner, so the bottom and right lines own
    // those corners; the inner ring repeats the pattern one pixel in.
    hline(dc, r.left, r.right - 1, r.top, outer_tl);
    vline(dc, r.left, r.top, r.bottom - 1, outer_tl);
    hline(dc, r.left, r.right, r.bottom - 1, outer_br);
    vline(dc, r.right - 1, r.top, r.bottom, outer_br);
    hline(dc, r.left + 1, r.right - 2, r.top + 1, inner_tl);
    vline(dc, r.left + 1, r.top + 1, r.bottom - 2, inner_tl);
    hline(dc, r.left + 1, r.right - 1, r.bottom - 2, inner_br);
    vline(dc, r.right - 2, r.top + 1, r.bottom - 1, inner_br);
}

// A small filled triangle pointing left (-1), right (+1), up (-2) or down (+2).
void draw_arrow(DeviceContext* dc, const Rect& r, int direction, ColorRef c) {
    const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    for (int32_t k = 0; k < 4; ++k) {
        switch (direction) {
            case -1:
                vline(dc, cx - 2 + k, cy - k, cy + k + 1, c);
                break;
            case 1:
                vline(dc, cx + 1 - k, cy - k, cy + k + 1, c);
                break;
            case -2:
                hline(dc, cx - k, cx + k + 1, cy - 2 + k, c);
                break;
            default:
                hline(dc, cx - k, cx + k + 1, cy + 1 - k, c);
                break;
        }
    }
}

// The dotted rectangle that marks the focused button.
void draw_focus_rect(DeviceContext* dc, const Rect& r) {
    // Every other pixel along each edge, starting at the corner; the row and column loops may both
    // set a corner pixel.
    for (int32_t x = r.left; x < r.right; x += 2) {
        dc->set_pixel(x, r.top, kDark);
        dc->set_pixel(x, r.bottom - 1, kDark);
    }
    for (int32_t y = r.top; y < r.bottom; y += 2) {
        dc->set_pixel(r.left, y, kDark);
        dc->set_pixel(r.right - 1, y, kDark);
    }
}

// Shared base of the controls: parent notification, mouse coordinate unpacking and a focus test.
class Control : public Window {
  protected:
    // WM_COMMAND to the parent with a notification code, as controls report to their dialog.
    void notify(uint32_t code) {
        // Low 16 bits are the control id and high 16 the code, so id 0x12 with code 1 gives
        // 0x00010012; lParam carries the control itself. Without a parent nothing is sent.
        if (parent() != nullptr)
            send_message(parent(), WM_COMMAND, static_cast<WParam>((id() & 0xFFFF) | (code << 16)),
                         reinterpret_cast<LParam>(this));
    }
    // Each half of lParam is read as signed 16 bits, so while captured a point left of or above
    // the control is negative, e.g. a low word of 0xFFFE gives x = -2.
    static Point point_of(LParam lparam) {
        return Point{static_cast<int16_t>(low_word(lparam)),
                     static_cast<int16_t>(high_word(lparam))};
    }
    bool has_focus() const { return get_focus() == this; }
};

// A static text. Mouse input passes through it to the window beneath.
class StaticControl : public Control {
  public:
    bool transparent_to_mouse() const override { return true; }
    // Handles WM_PAINT only. The text is drawn left-aligned in transparent mode over whatever lies
    // beneath, greyed when disabled. An empty text still goes through begin_paint and end_paint.
    LResult default_message(uint32_t message, WParam wparam, LParam lparam) override {
        if (message != WM_PAINT) return Window::default_message(message, wparam, lparam);
        PaintInfo info;
        DeviceContext* dc = begin_paint(this, &info);
        if (dc == nullptr) return 0;
        if (!text().empty()) {
            dc->set_bk_mode(kTransparent);
            dc->set_text_color(enabled() ? kControlTextColor : kGrayText);
            Rect area = get_client_rect(this);
            dc->draw_text(text().c_str(), -1, &area, kDtLeft);
        }
        end_paint(this, dc);
        return 0;
    }
};

// Push, default push, auto check box and auto radio buttons.
class ButtonControl : public Control {
  public:
    LResult default_message(uint32_t message, WParam wparam, LParam lparam) override {
        switch (message) {
            case WM_PAINT:
                paint();
                return 0;
            case WM_LBUTTONDOWN:
                // Capture keeps moves and the release coming here after the pointer leaves, so the
                // button can pop back out and a release outside does not click.
                set_capture(this);
                pressed_ = true;
                // Push buttons always take focus on a click, check and radio boxes only with
                // WS_TABSTOP; this relies on the two push types having the lowest type values.
                if (style() & WS_TABSTOP || kind() <= BS_DEFPUSHBUTTON) set_focus(this);
                invalidate_rect(this, nullptr, false);
                return 0;
            case WM_MOUSEMOVE:
                if (get_capture() == this) {
                    // While captured, the pressed look follows whether the pointer is over the
                    // button, with a repaint only when that changes.
                    bool inside = rect_contains(get_client_rect(this), point_of(lparam));
                    if (inside != pressed_) {
                        pressed_ = inside;
                        invalidate_rect(this, nullptr, false);
                    }
                }
                return 0;
            case WM_LBUTTONUP:
                if (get_capture() == this) {
                    release_capture();
                    pressed_ = false;
                    invalidate_rect(this, nullptr, false);
                    // The click fires on release and only inside, so dragging off and letting go
                    // cancels it.
                    if (rect_contains(get_client_rect(this), point_of(lparam))) click();
                }
                return 0;
            case WM_CAPTURECHANGED:
                // Capture lost by any other route clears the pressed state without a click; this
                // branch asks for no repaint.
                pressed_ = false;
                return 0;
            case WM_KEYDOWN:
                // Space clicks at once on key-down, with no pressed look.
                if (wparam == VK_SPACE) click();
                return 0;
            case WM_SETFOCUS:
            case WM_KILLFOCUS:
                invalidate_rect(this, nullptr, false);
                return 0;
            case BM_CLICK:
                click();
                return 0;
            case BM_GETCHECK:
                // Always 0 or 1: BM_SETCHECK stores 1 only for exactly BST_CHECKED, and any other
                // value unchecks.
                return checked_;
            case BM_SETCHECK:
                checked_ = wparam == BST_CHECKED ? 1 : 0;
                invalidate_rect(this, nullptr, false);
                return 0;
            default:
                return Window::default_message(message, wparam, lparam);
        }
    }

  private:
    uint32_t kind() const { return style() & BS_TYPEMASK; }

    // Auto check boxes toggle and auto radio buttons check themselves before BN_CLICKED goes out,
    // so the parent already sees the new state; push buttons only notify.
    void click() {
        if (kind() == BS_AUTOCHECKBOX) {
            checked_ = !checked_;
            invalidate_rect(this, nullptr, false);
        } else if (kind() == BS_AUTORADIOBUTTON) {
            check_in_group();
        }
        notify(BN_CLICKED);
    }

    // Checks this radio button and clears the others of its group: the siblings from the last
    // WS_GROUP at or before it up to the next WS_GROUP.
    void check_in_group() {
        if (parent() == nullptr) return;
        const auto& siblings = parent()->children();
        auto me = std::find(siblings.begin(), siblings.end(), static_cast<Window*>(this));
        if (me == siblings.end()) return;
        // Walks back to the nearest sibling with WS_GROUP, this button included; if none has it,
        // the group starts at the first sibling.
        auto first = me;
        while (first != siblings.begin() && !((*first)->style() & WS_GROUP)) --first;
        for (auto it = first; it != siblings.end(); ++it) {
            // The group ends at the next WS_GROUP after its start.
            if (it != first && ((*it)->style() & WS_GROUP)) break;
            // Only auto radio buttons of class "Button" are set, through BM_SETCHECK so each
            // repaints itself; other controls in the range are skipped without ending the group.
            if ((*it)->class_name() == "Button" &&
                ((*it)->style() & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                send_message(*it, BM_SETCHECK, *it == this ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }

    void paint() {
        PaintInfo info;
        DeviceContext* dc = begin_paint(this, &info);
        if (dc == nullptr) return;
        Rect r = get_client_rect(this);
        dc->set_bk_mode(kTransparent);
        dc->set_text_color(enabled() ? kControlTextColor : kGrayText);
        // Push buttons: a face fill, then a one-pixel black outline for a default or focused
        // button, which moves the bevel one pixel in on each side.
        if (kind() == BS_PUSHBUTTON || kind() == BS_DEFPUSHBUTTON) {
            dc->fill_rect(r, kFaceColor);
            Rect face = r;
            if (kind() == BS_DEFPUSHBUTTON || has_focus()) {
                dc->select_brush(stock_brush(kNullBrush));
                dc->select_pen(stock_pen(kBlackPen));
                dc->rectangle(r.left, r.top, r.right, r.bottom);
                face = Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            }
            // Raised at rest, sunken while pressed, with the label shifted one pixel right and
            // down to match.
            draw_frame(dc, face, !pressed_);
            Rect text_area = face;
            if (pressed_) text_area = rect_offset(text_area, 1, 1);
            dc->draw_text(text().c_str(), -1, &text_area, kDtCenter | kDtVCenter | kDtSingleLine);
            // Focus dots sit 3 pixels inside the bevel, clear of its two-pixel frame.
            if (has_focus())
                draw_focus_rect(dc,
                                Rect{face.left + 3, face.top + 3, face.right - 3, face.bottom - 3});
        } else {
            // Check and radio boxes: a 12-pixel box at the left, centred vertically; a
            // 20-pixel-high control gives top = 4 and a box from y = 4 to y = 16.
            const int32_t box = 12;
            const int32_t top = (rect_height(r) - box) / 2;
            Rect mark{r.left + 1, top, r.left + 1 + box, top + box};
            // The box takes the face colour while the mouse holds the button down.
            dc->fill_rect(mark, pressed_ ? kFaceColor : kWindowColor);
            if (kind() == BS_AUTORADIOBUTTON) {
                // A round-cornered box with a dot.
                dc->fill_rect(Rect{mark.left, mark.top, mark.left + 2, mark.top + 2}, kFaceColor);
                dc->fill_rect(Rect{mark.right - 2, mark.top, mark.right, mark.top + 2}, kFaceColor);
                dc->fill_rect(Rect{mark.left, mark.bottom - 2, mark.left + 2, mark.bottom},
                              kFaceColor);
                dc->fill_rect(Rect{mark.right - 2, mark.bottom - 2, mark.right, mark.bottom},
                              kFaceColor);
                // Shadow on top and left, dark on bottom and right, each edge two pixels short of
                // the corners. One pixel inside the top-left and bottom-right corners rounds them.
                hline(dc, mark.left + 2, mark.right - 2, mark.top, kShadow);
                vline(dc, mark.left, mark.top + 2, mark.bottom - 2, kShadow);
                hline(dc, mark.left + 2, mark.right - 2, mark.bottom - 1, kDark);
                vline(dc, mark.right - 1, mark.top + 2, mark.bottom - 2, kDark);
                dc->set_pixel(mark.left + 1, mark.top + 1, kShadow);
                dc->set_pixel(mark.right - 2, mark.bottom - 2, kDark);
                // The dot is the box inset by 4 on each side, 4 by 4 pixels; colour 0 is black.
                if (checked_)
                    dc->fill_rect(
                        Rect{mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4}, 0);
            } else {
                // Check boxes get a sunken frame. The tick is two polylines a row apart, each
                // going down 2 to its lowest point and then up 4 to the right.
                draw_frame(dc, mark, false);
                if (checked_) {
                    dc->select_pen(stock_pen(kBlackPen));
                    for (int t = 0; t < 2; ++t) {
                        dc->move_to(mark.left + 3, mark.top + 5 + t);
                        dc->line_to(mark.left + 5, mark.top + 7 + t);
                        dc->line_to(mark.left + 9, mark.top + 3 + t);
                    }
                }
            }
            // The label starts 4 pixels right of the box.
            Rect text_area{mark.right + 4, r.top, r.right, r.bottom};
            dc->draw_text(text().c_str(), -1, &text_area, kDtLeft | kDtVCenter | kDtSingleLine);
            if (has_focus()) {
                dc->select_brush(stock_brush(kNullBrush));
                // The focus outline is a grey rectangle around the label, as wide as its glyphs in
                // whole font cells plus a pixel each side, and no wider than the control.
                dc->select_pen(create_pen(kPenSolid, 1, kShadow));
                int32_t width = glyph_count(text().c_str(), static_cast<int>(text().size())) *
                                dc->font().cell_width;
                dc->rectangle(text_area.left - 1, r.top,
                              std::min(r.right, text_area.left + width + 1), r.bottom);
            }
        }
        end_paint(this, dc);
    }

    int checked_ = 0;
    bool pressed_ = false;
};

// Single-line (auto-scrolling) and multi-line edits; multi-line ones may be read-only with a
// vertical scroll bar. A single-line edit has a caret and a selection: typing replaces the
// selection, the arrows, Home and End move the caret (with Shift they extend the selection) and
// Backspace and Delete remove the selection or the character beside the caret. Setting the text
// puts the caret at its end, so a status box that appends with EM_REPLACESEL keeps growing at the
// bottom.
class EditControl : public Control {
  public:
    LResult default_message(uint32_t message, WParam wparam, LParam lparam) override {
        switch (message) {
            case WM_PAINT:
                paint();
                return 0;
            case WM_SETTEXT: {
                // Window stores the text first. Then caret and anchor both go to its end, leaving
                // no selection, and both scroll offsets return to zero, so a later EM_REPLACESEL
                // adds after the old text.
                LResult r = Window::default_message(message, wparam, lparam);
                caret_ = anchor_ = text().size();
                top_line_ = 0;
                scroll_x_ = 0;
                return r;
            }
            case WM_LBUTTONDOWN: {
                set_focus(this);
                Point p = point_of(lparam);
                // A click in the rightmost kBarWidth pixels of a scrolling edit works the bar. The
                // top and bottom squares scroll one line. The track between them pages by the
                // visible line count: up if the click is in the upper half of the edit, down
                // otherwise.
                if (has_vscroll() && p.x >= rect_width(rect()) - kBarWidth) {
                    const int32_t h = rect_height(rect());
                    if (p.y < kBarWidth)
                        scroll_lines(-1);
                    else if (p.y >= h - kBarWidth)
                        scroll_lines(1);
                    else
                        scroll_lines(p.y < h / 2 ? -visible_lines() : visible_lines());
                } else if (!multi_line()) {
                    // Only single-line edits place the caret by mouse; Shift keeps the anchor,
                    // extending the selection. Multi-line edits ignore clicks outside the bar.
                    caret_ = index_at(p.x);
                    if (!(wparam & MK_SHIFT)) anchor_ = caret_;
                    invalidate_rect(this, nullptr, false);
                }
                return 0;
            }
            case WM_SETFOCUS:
            case WM_KILLFOCUS:
                invalidate_rect(this, nullptr, false);
                return 0;
            case WM_KEYDOWN:
                key(wparam);
                return 0;
            case WM_CHAR:
                // Bytes 32 to 255 except 127 are inserted one char each; control characters and
                // larger values are dropped.
                if (!read_only() && wparam >= 32 && wparam < 256 && wparam != 127)
                    replace_selection(std::string(1, static_cast<char>(wparam)));
                return 0;
            case EM_REPLACESEL: {
                const char* add = reinterpret_cast<const char*>(lparam);
                // A null lParam acts as empty text and just deletes the selection. This works on
                // read-only edits too, and multi-line ones then scroll to the end.
                replace_selection(add != nullptr ? add : "");
                if (multi_line()) scroll_to_end();
                return 0;
            }
            case EM_SETSEL: {
                // (0, -1) selects everything; a start of -1 removes the selection.
                const intptr_t start = static_cast<intptr_t>(wparam);
                if (start < 0) {
                    anchor_ = caret_;
                } else {
                    const size_t length = text().size();
                    // Both ends are clamped to the text length, and a negative lParam puts the
                    // caret at the end. The anchor takes the start and the caret the end, so a
                    // reversed pair leaves the caret before the anchor.
                    anchor_ = std::min(static_cast<size_t>(start), length);
                    caret_ = lparam < 0 ? length : std::min(static_cast<size_t>(lparam), length);
                }
                invalidate_rect(this, nullptr, false);
                return 0;
            }
            case EM_GETSEL:
                // Each non-null pointer receives a 32-bit offset; the return value packs start and
                // end through make_long.
                if (wparam != 0) *reinterpret_cast<uint32_t*>(wparam) = selection_start();
                if (lparam != 0) *reinterpret_cast<uint32_t*>(lparam) = selection_end();
                return make_long(selection_start(), selection_end());
            case EM_GETLINECOUNT:
                // lines() always holds at least one entry, so an empty edit reports 1.
                return static_cast<LResult>(lines().size());
            case EM_GETFIRSTVISIBLELINE:
                return top_line_;
            case EM_LINESCROLL:
                // Only lParam is used, as a signed line count, and the result is always 1.
                scroll_lines(static_cast<int32_t>(lparam));
                return 1;
            default:
                return Window::default_message(message, wparam, lparam);
        }
    }

  private:
    static constexpr int32_t kBarWidth = 16;
    static constexpr ColorRef kSelectionColor = rgb(0, 0, 128);
    bool multi_line() const { return (style() & ES_MULTILINE) != 0; }
    bool read_only() const { return (style() & ES_READONLY) != 0; }
    bool has_vscroll() const { return multi_line() && (style() & WS_VSCROLL) != 0; }
    // The selection is the span between caret and anchor in either order; when they are equal
    // there is none.
    uint32_t selection_start() const { return static_cast<uint32_t>(std::min(caret_, anchor_)); }
    uint32_t selection_end() const { return static_cast<uint32_t>(std::max(caret_, anchor_)); }

    // Splits on CR LF, a lone CR or a lone LF, each one break, and a trailing break gives a final
    // empty line: "a\r\nb\n" yields "a", "b" and "".
    std::vector<std::string> lines() const {
        std::vector<std::string> out(1);
        const std::string& t = text();
        for (size_t i = 0; i < t.size(); ++i) {
            // The CR of a CR LF is skipped so that the LF makes the single break.
            if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;
            if (t[i] == '\n' || t[i] == '\r')
                out.emplace_back();
            else
                out.back().push_back(t[i]);
        }
        return out;
    }
    // Lines are 16 pixels high with 4 taken for the border, never fewer than one: a 100-pixel-high
    // edit shows (100 - 4) / 16 = 6 lines.
    int32_t visible_lines() const { return std::max(1, (rect_height(rect()) - 4) / 16); }
    void scroll_lines(int32_t delta) {
        // The top line is clamped so the last page stays full: with 20 lines and 6 visible,
        // top_line_ stays in 0..14. It repaints only on a real change.
        const int32_t last = std::max(0, static_cast<int32_t>(lines().size()) - visible_lines());
        const int32_t top = std::clamp(top_line_ + delta, 0, last);
        if (top != top_line_) {
            top_line_ = top;
            invalidate_rect(this, nullptr, false);
        }
    }
    // 1 << 20 exceeds the line count of any text shorter than that, so the clamp lands on the last
    // page.
    void scroll_to_end() { scroll_lines(1 << 20); }

    // Character boundaries: a step never splits a multi-byte character, nor a CR LF pair.
    static bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    // Steps back over UTF-8 continuation bytes to the lead byte, and over both bytes of a CR LF:
    // in "a\r\n" from 3 the result is 1.
    size_t previous_boundary(size_t at) const {
        const std::string& t = text();
        if (at == 0) return 0;
        size_t i = at - 1;
        while (i > 0 && continuation(t[i])) --i;
        if (i > 0 && t[i] == '\n' && t[i - 1] == '\r') --i;
        return i;
    }
    // Steps past the byte at `at`, any continuation bytes after it, and the LF after a CR; from
    // the end or beyond it returns the end.
    size_t next_boundary(size_t at) const {
        const std::string& t = text();
        if (at >= t.size()) return t.size();
        size_t i = at + 1;
        while (i < t.size() && continuation(t[i])) ++i;
        if (t[at] == '\r' && i < t.size() && t[i] == '\n') ++i;
        return i;
    }

    void replace_selection(const std::string& add) {
        const size_t start = selection_start(), end = selection_end();
        // Nothing to delete and nothing to insert: no change and no EN_CHANGE.
        if (add.empty() && start == end) return;
        std::string t = text();
        t.replace(start, end - start, add);
        // The new text goes through Window's WM_SETTEXT handling, not this class's own, so the
        // caret and scroll offsets are not reset; the caret then lands just after the inserted
        // text.
        Window::default_message(WM_SETTEXT, 0, reinterpret_cast<LParam>(t.c_str()));
        caret_ = anchor_ = start + add.size();
        // EN_CHANGE reaches the parent only after text, caret and scroll are all updated.
        if (style() & ES_AUTOVSCROLL) scroll_to_end();
        notify(EN_CHANGE);
    }

    // Moves the caret; with Shift held the selection grows from its anchor, otherwise it goes.
    void move_caret(size_t to) {
        caret_ = to;
        if (!key_is_down(VK_SHIFT)) anchor_ = caret_;
        invalidate_rect(this, nullptr, false);
    }

    void key(WParam k) {
        const bool selected = caret_ != anchor_;
        switch (k) {
            case VK_BACK:
                if (read_only()) break;
                // With no selection, Backspace first moves the anchor back one character so the
                // shared deletion removes it. At the start of the text the span is empty and
                // nothing happens; Delete works the same at the end.
                if (!selected) anchor_ = previous_boundary(caret_);
                replace_selection("");
                break;
            case VK_DELETE:
                if (read_only()) break;
                if (!selected) anchor_ = next_boundary(caret_);
                replace_selection("");
                break;
            case VK_LEFT:
                // With a selection and no Shift, Left and Right collapse it to its left or right
                // end instead of moving a character.
                move_caret(selected && !key_is_down(VK_SHIFT) ? selection_start()
                                                              : previous_boundary(caret_));
                break;
            case VK_RIGHT:
                move_caret(selected && !key_is_down(VK_SHIFT) ? selection_end()
                                                              : next_boundary(caret_));
                break;
            case VK_RETURN:
                // Return inserts CR LF only in writable multi-line edits.
                if (multi_line() && !read_only()) replace_selection("\r\n");
                break;
            // Up, Down, Page Up and Page Down scroll only; the caret does not move.
            case VK_UP:
                scroll_lines(-1);
                break;
            case VK_DOWN:
                scroll_lines(1);
                break;
            case VK_PRIOR:
                scroll_lines(-visible_lines());
                break;
            case VK_NEXT:
                scroll_lines(visible_lines());
                break;
            case VK_HOME:
                // Home and End scroll a multi-line edit to its top or bottom, and move the caret
                // only in a single-line edit.
                if (multi_line())
                    scroll_lines(-(1 << 20));
                else
                    move_caret(0);
                break;
            case VK_END:
                if (multi_line())
                    scroll_to_end();
                else
                    move_caret(text().size());
                break;
            default:
                break;
        }
    }

    // Every glyph is taken as one fixed-width cell of the system font.
    int32_t cell_width() const { return system_font().cell_width; }
    // Width in pixels of the first `bytes` bytes of the text.
    int32_t width_of(size_t bytes) const {
        // Glyph count times cell width, over at most the whole text.
        return glyph_count(text().c_str(), static_cast<int>(std::min(bytes, text().size()))) *
               cell_width();
    }
    // The caret position nearest to x (client coordinates) in a single-line edit.
    size_t index_at(int32_t x) const {
        // Takes off the 3-pixel inset and adds the horizontal scroll. It then keeps the last
        // boundary whose edge, less half a cell, is not past the target, so a click beyond a
        // glyph's middle goes after it. With 8-pixel cells and target 13, boundaries at 0, 8 and
        // 16 pixels pass (-4, 4, 12) and 24 fails (20), giving the boundary at 16.
        const int32_t target = x - 3 + scroll_x_;
        size_t best = 0;
        for (size_t i = 0; i <= text().size(); i = next_boundary(i)) {
            if (width_of(i) - cell_width() / 2 > target) break;
            best = i;
            // next_boundary returns the end again once there, so this stop ends the loop.
            if (i == text().size()) break;
        }
        return best;
    }

    void paint() {
        PaintInfo info;
        DeviceContext* dc = begin_paint(this, &info);
        if (dc == nullptr) return;
        Rect r = get_client_rect(this);
        // Read-only or disabled edits get the face colour, writable ones the window colour.
        dc->fill_rect(r, read_only() || !enabled() ? kFaceColor : kWindowColor);
        Rect inner = r;
        // A border is the sunken frame, taking two pixels off each side of the text area.
        if (style() & WS_BORDER) {
            draw_frame(dc, r, false);
            inner = Rect{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        }
        if (has_vscroll()) {
            Rect bar{inner.right - kBarWidth, inner.top, inner.right, inner.bottom};
            inner.right = bar.left;
            draw_vertical_bar(dc, bar);
        }
        DeviceContext& d = *dc;
        // The clip keeps long lines and scrolled text off the frame and the bar.
        d.intersect_clip(inner);
        d.set_bk_mode(kTransparent);
        d.set_text_color(enabled() ? kControlTextColor : kGrayText);
        const int32_t cell = d.font().cell_width;
        int32_t caret_x = inner.left + 1, caret_y = inner.top;
        if (multi_line()) {
            std::vector<std::string> all = lines();
            // Lines are drawn 16 pixels apart from top_line_, stopping once one has started below
            // the bottom. The caret position is set at the end of the last drawn line, not from
            // caret_.
            for (int32_t n = top_line_, y = inner.top; n < static_cast<int32_t>(all.size());
                 ++n, y += 16) {
                d.text_out(inner.left + 1, y, all[n].c_str(), static_cast<int>(all[n].size()));
                caret_x = inner.left + 1 + static_cast<int32_t>(all[n].size()) * cell;
                caret_y = y;
                if (y > inner.bottom) break;
            }
        } else {
            // Auto-scrolled: the caret stays in view, and no blank shows past the text's end.
            const int32_t room = rect_width(inner) - 3;
            const int32_t caret = width_of(caret_);
            // scroll_x_ moves only as far as needed to bring the caret into room, then is clamped
            // to 0..(text width - room). With room 100, text 240 wide and caret at 180 from scroll
            // 0, it becomes 80, inside 0..140. paint is the only place it changes after
            // WM_SETTEXT.
            if (caret - scroll_x_ > room) scroll_x_ = caret - room;
            if (caret < scroll_x_) scroll_x_ = caret;
            scroll_x_ = std::clamp(scroll_x_, 0, std::max(0, width_of(text().size()) - room));
            const int32_t x = inner.left + 1 - scroll_x_;
            // The 16-pixel text row is centred vertically in the inner area.
            const int32_t y = inner.top + (rect_height(inner) - 16) / 2;
            d.text_out(x, y, text().c_str(), static_cast<int>(text().size()));
            // A selection shows only while focused: a navy band with the selected bytes redrawn
            // over it in white.
            if (has_focus() && caret_ != anchor_) {
                const size_t start = selection_start(), end = selection_end();
                d.fill_rect(Rect{x + width_of(start), y, x + width_of(end), y + 16},
                            kSelectionColor);
                d.set_text_color(kWindowColor);
                d.text_out(x + width_of(start), y, text().c_str() + start,
                           static_cast<int>(end - start));
            }
            caret_x = x + caret;
            caret_y = y;
        }
        // The caret is a 14-pixel black line, only in a focused, writable edit.
        if (has_focus() && !read_only()) vline(dc, caret_x, caret_y + 1, caret_y + 15, 0);
        end_paint(this, dc);
    }

    void draw_vertical_bar(DeviceContext* dc, const Rect& bar) {
        dc->fill_rect(bar, 0xE8E8E8);
        Rect up{bar.left, bar.top, bar.right, bar.top + kBarWidth};
        Rect down{bar.left, bar.bottom - kBarWidth, bar.right, bar.bottom};
        dc->fill_rect(up, kFaceColor);
        dc->fill_rect(down, kFaceColor);
        draw_frame(dc, up, true);
        draw_frame(dc, down, true);
        draw_arrow(dc, up, -2, 0);
        draw_arrow(dc, down, 2, 0);
        // The thumb is kBarWidth high and slides over what is left after both arrows and its own
        // height. A 100-pixel bar gives 52, so top_line_ 7 of a last line of 14 puts the thumb 16
        // + 26 pixels below the bar's top. Nothing is drawn when every line fits.
        const int32_t count = static_cast<int32_t>(lines().size());
        const int32_t last = std::max(0, count - visible_lines());
        const int32_t track = rect_height(bar) - 3 * kBarWidth;
        if (last > 0 && track > 0) {
            int32_t y = up.bottom + track * top_line_ / last;
            Rect thumb{bar.left, y, bar.right, y + kBarWidth};
            dc->fill_rect(thumb, kFaceColor);
            draw_frame(dc, thumb, true);
        }
    }

    // caret_ and anchor_ are byte offsets into the text; top_line_ is the first line a multi-line
    // edit paints, scroll_x_ the pixel scroll of a single-line one.
    size_t caret_ = 0;
    size_t anchor_ = 0;
    int32_t top_line_ = 0;
    int32_t scroll_x_ = 0;
};

// A horizontal scroll bar control: arrows at both ends and a thumb. It reports to its parent with
// WM_HSCROLL (low word: the scroll code, high word: the thumb position for SB_THUMBTRACK and
// SB_THUMBPOSITION; lParam: the bar) and moves only when told to with SBM_SETPOS.
class ScrollBarControl : public Control {
  public:
    LResult default_message(uint32_t message, WParam wparam, LParam lparam) override {
        switch (message) {
            case WM_PAINT:
                paint();
                return 0;
            case SBM_SETPOS: {
                const int old = position_;
                // Clamps to the range and returns the old position; a non-zero lParam asks for a
                // repaint, and no WM_HSCROLL is sent.
                position_ =
                    std::clamp(static_cast<int>(static_cast<intptr_t>(wparam)), minimum_, maximum_);
                if (lparam != 0) invalidate_rect(this, nullptr, false);
                return old;
            }
            case SBM_GETPOS:
                return position_;
            case SBM_SETRANGE:
                minimum_ = static_cast<int>(static_cast<intptr_t>(wparam));
                // The maximum never falls below the minimum, and the position is pulled inside;
                // nothing is repainted.
                maximum_ = std::max(minimum_, static_cast<int>(lparam));
                position_ = std::clamp(position_, minimum_, maximum_);
                return 0;
            case SBM_GETRANGE:
                // Null pointers are skipped.
                if (wparam != 0) *reinterpret_cast<int*>(wparam) = minimum_;
                if (lparam != 0) *reinterpret_cast<int*>(lparam) = maximum_;
                return 0;
            case WM_LBUTTONDOWN:
                press(point_of(lparam));
                return 0;
            case WM_MOUSEMOVE:
                // pointer_ is kept on every move so the timer can tell whether the pointer is
                // still over the held part.
                pointer_ = point_of(lparam);
                if (dragging_) drag(pointer_);
                return 0;
            case WM_TIMER:
                // Held on an arrow or the track: repeat while the pointer stays on that part.
                if (active_ && !dragging_ && part_at(pointer_) == held_part_) {
                    report(held_part_, 0);
                    // Each repeat re-arms the timer at kRepeatMs, after the kRepeatDelayMs wait
                    // that press set.
                    set_timer(this, kRepeatTimer, kRepeatMs);
                }
                return 0;
            case WM_LBUTTONUP:
                // finish runs whether or not capture was still held, and does nothing unless a
                // press is active.
                if (get_capture() == this) release_capture();
                finish();
                return 0;
            case WM_CAPTURECHANGED:
                // release_capture may itself deliver this message; the active_ check in finish
                // keeps the closing messages from going out twice.
                finish();
                return 0;
            case WM_KEYDOWN:
                // A key moves the bar as a click on that part would; letting go of it ends the
                // scroll, so a held key repeats its step and ends with one SB_ENDSCROLL.
                if (const uint32_t code = key_code(wparam); code != kNoCode) {
                    // The step is reported with position 0, as a click on that part would be.
                    key_held_ = true;
                    report(code, 0);
                }
                return 0;
            case WM_KEYUP:
                // Only a key that maps to a scroll code ends the scroll, and only after a key-down
                // set key_held_.
                if (key_held_ && key_code(wparam) != kNoCode) {
                    key_held_ = false;
                    report(SB_ENDSCROLL, 0);
                }
                return 0;
            case WM_KILLFOCUS:
                // Losing focus with a key still down closes the scroll here with SB_ENDSCROLL.
                if (key_held_) {
                    key_held_ = false;
                    report(SB_ENDSCROLL, 0);
                }
                invalidate_rect(this, nullptr, false);
                return 0;
            case WM_SETFOCUS:
                invalidate_rect(this, nullptr, false);
                return 0;
            default:
                return Window::default_message(message, wparam, lparam);
        }
    }

  private:
    // Marks keys with no scroll action; it fits the 16-bit code field and matches none of the
    // codes key_code returns.
    static constexpr uint32_t kNoCode = 0xFFFF;
    static uint32_t key_code(WParam key) {
        switch (key) {
            case VK_LEFT:
            case VK_UP:
                return SB_LINELEFT;
            case VK_RIGHT:
            case VK_DOWN:
                return SB_LINERIGHT;
            case VK_PRIOR:
                return SB_PAGELEFT;
            case VK_NEXT:
                return SB_PAGERIGHT;
            case VK_HOME:
                return SB_LEFT;
            case VK_END:
                return SB_RIGHT;
            default:
                return kNoCode;
        }
    }

    // Arrow squares are as wide as the bar is high but at most half its width. A 200 by 16 bar has
    // 16-pixel arrows, a 168-pixel track and a 16-pixel thumb (at least 6, at most half the
    // track).
    int32_t arrow() const { return std::min(rect_height(rect()), rect_width(rect()) / 2); }
    int32_t thumb_width() const { return std::max(6, std::min(arrow(), track_length() / 2)); }
    int32_t track_length() const { return rect_width(rect()) - 2 * arrow(); }
    // Left edge of the thumb for a position.
    int32_t thumb_x(int position) const {
        // Maps the position linearly onto the track less the thumb, in 64 bits so span times the
        // range cannot overflow. An empty range or no free track puts the thumb at the left. With
        // span 152, range 0..100 and position 50: 16 + 76 = 92.
        const int32_t span = track_length() - thumb_width();
        if (maximum_ <= minimum_ || span <= 0) return arrow();
        return arrow() + static_cast<int32_t>(static_cast<int64_t>(span) * (position - minimum_) /
                                              (maximum_ - minimum_));
    }
    // Position for a thumb left edge, rounded to the nearest.
    int position_at(int32_t x) const {
        // The inverse, rounded to nearest with the offset clamped to 0..span: x 92 with the same
        // numbers gives offset 76 and (7600 + 76) / 152 = 50.
        const int32_t span = track_length() - thumb_width();
        if (maximum_ <= minimum_ || span <= 0) return minimum_;
        const int64_t offset = std::clamp<int64_t>(x - arrow(), 0, span);
        return minimum_ + static_cast<int>((offset * (maximum_ - minimum_) + span / 2) / span);
    }

    // The code goes in the low 16 bits and the position in the high 16, so only positions that fit
    // in 16 bits arrive whole.
    void report(uint32_t code, int position) {
        if (parent() != nullptr)
            send_message(
                parent(), WM_HSCROLL,
                static_cast<WParam>((code & 0xFFFF) | (static_cast<uint32_t>(position) << 16)),
                reinterpret_cast<LParam>(this));
    }

    // The scroll code of the part under a point, or SB_THUMBTRACK for the thumb.
    uint32_t part_at(Point p) const {
        // Tests in order: left arrow, right arrow, track left of the thumb, track right of it,
        // else the thumb, which is placed from position_.
        const int32_t thumb = thumb_x(position_);
        if (p.x < arrow()) return SB_LINELEFT;
        if (p.x >= rect_width(rect()) - arrow()) return SB_LINERIGHT;
        if (p.x < thumb) return SB_PAGELEFT;
        if (p.x >= thumb + thumb_width()) return SB_PAGERIGHT;
        return SB_THUMBTRACK;
    }

    void press(Point p) {
        // Only a bar with WS_TABSTOP takes focus on a click; capture keeps moves and the release
        // here for the whole press.
        if (style() & WS_TABSTOP) set_focus(this);
        set_capture(this);
        active_ = true;
        pointer_ = p;
        held_part_ = part_at(p);
        // On the thumb the press becomes a drag. grab_ keeps where in the thumb it was caught so
        // the thumb does not jump to the pointer. track_ follows the drag while position_ waits
        // for SBM_SETPOS.
        if (held_part_ == SB_THUMBTRACK) {
            dragging_ = true;
            grab_ = p.x - thumb_x(position_);
            track_ = position_;
            return;
        }
        // Arrows and track report one step at once, then repeat from the timer.
        report(held_part_, 0);
        set_timer(this, kRepeatTimer, kRepeatDelayMs);
    }

    void drag(Point p) {
        // Reports SB_THUMBTRACK and repaints only when the rounded position changes.
        const int position = position_at(p.x - grab_);
        if (position == track_) return;
        track_ = position;
        invalidate_rect(this, nullptr, false);
        report(SB_THUMBTRACK, position);
    }

    // A drag ends with SB_THUMBPOSITION carrying the last tracked position, and every press ends
    // with SB_ENDSCROLL; position_ is still whatever SBM_SETPOS last set.
    void finish() {
        if (!active_) return;
        active_ = false;
        kill_timer(this, kRepeatTimer);
        if (dragging_) {
            dragging_ = false;
            report(SB_THUMBPOSITION, track_);
            invalidate_rect(this, nullptr, false);
        }
        report(SB_ENDSCROLL, 0);
    }

    void paint() {
        PaintInfo info;
        DeviceContext* dc = begin_paint(this, &info);
        if (dc == nullptr) return;
        const Rect r = get_client_rect(this);
        // A disabled bar has a flat track the colour of the face, so the row reads as greyed.
        dc->fill_rect(r, enabled() ? 0xE8E8E8 : kFaceColor);
        // Disabled: shadow lines along the top and bottom edges.
        if (!enabled()) {
            hline(dc, r.left, r.right, r.top, kShadow);
            hline(dc, r.left, r.right, r.bottom - 1, kShadow);
        }
        Rect left{r.left, r.top, r.left + arrow(), r.bottom};
        Rect right{r.right - arrow(), r.top, r.right, r.bottom};
        // Arrow ink is grey when disabled.
        const ColorRef ink = enabled() ? 0x000000 : kGrayText;
        for (const Rect& a : {left, right}) {
            dc->fill_rect(a, kFaceColor);
            draw_frame(dc, a, true);
        }
        draw_arrow(dc, left, -1, ink);
        draw_arrow(dc, right, 1, ink);
        // The thumb shows only when enabled and narrower than the track; during a drag it is drawn
        // at track_.
        if (enabled() && track_length() > thumb_width()) {
            const int32_t x = thumb_x(dragging_ ? track_ : position_);
            Rect thumb{x, r.top, x + thumb_width(), r.bottom};
            dc->fill_rect(thumb, kFaceColor);
            draw_frame(dc, thumb, true);
            if (has_focus()) {
                // The focused bar's thumb carries a dark core, as the keys move it.
                dc->fill_rect(
                    Rect{thumb.left + 4, thumb.top + 4, thumb.right - 4, thumb.bottom - 4}, kDark);
            }
        }
        end_paint(this, dc);
    }

    static constexpr uintptr_t kRepeatTimer = 1;
    static constexpr uint32_t kRepeatDelayMs = 400;
    static constexpr uint32_t kRepeatMs = 60;

    // active_ lasts from a press to finish, dragging_ while the thumb is held, and key_held_ from
    // a scroll key's down to its up. held_part_ is the pressed part, grab_ the offset into the
    // thumb, and track_ the dragged position.
    int minimum_ = 0, maximum_ = 100, position_ = 0;
    bool active_ = false, dragging_ = false, key_held_ = false;
    uint32_t held_part_ = SB_ENDSCROLL;
    Point pointer_{0, 0};
    int32_t grab_ = 0;
    int track_ = 0;
};

}  // namespace

// Names match ignoring case; a null or unknown name gives nullptr.
std::unique_ptr<Window> make_control(const char* class_name) {
    if (class_name == nullptr) return nullptr;
    if (strcasecmp(class_name, "Static") == 0) return std::make_unique<StaticControl>();
    if (strcasecmp(class_name, "Button") == 0) return std::make_unique<ButtonControl>();
    if (strcasecmp(class_name, "Edit") == 0) return std::make_unique<EditControl>();
    if (strcasecmp(class_name, "ScrollBar") == 0) return std::make_unique<ScrollBarControl>();
    return nullptr;
}

}  // namespace lumo482
