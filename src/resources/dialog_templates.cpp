/*
 * Holds the three dialog templates as constant tables and hands them out by resource number. Each
 * item row gives a control class name, its text, its id, its style bits and four layout numbers.
 * The style shorthands below combine the bits most controls share. kTemplates pairs each item
 * table with its resource number, caption and two size numbers. find_dialog_template returns a
 * pointer into that static list, so the caller never owns or frees the template.
 */
#include "resources/dialog_templates.h"

#include <iterator>

namespace lumo482 {
namespace {

// A shown control that Tab passes over; kStop adds WS_TABSTOP so Tab stops on it.
constexpr uint32_t kVisible = WS_VISIBLE;
constexpr uint32_t kStop = WS_VISIBLE | WS_TABSTOP;
// A shown static label with left-aligned text.
constexpr uint32_t kLabel = WS_VISIBLE | SS_LEFT;
// A shown horizontal scroll bar that Tab reaches, used for each setting row of the picture dialog.
constexpr uint32_t kBar = WS_VISIBLE | WS_TABSTOP | SBS_HORZ;
// A shown single-line edit with a border that Tab reaches; ES_AUTOHSCROLL lets typed text run past
// its right edge.
constexpr uint32_t kLineEdit = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

// Record dialog "avictrl".
constexpr DialogItemTemplate kRecordItems[] = {
    {"Static", "Frame rate", 208, kLabel, 10, 8, 60, 10},
    {"Button", "1", 216, kStop | WS_GROUP | BS_AUTORADIOBUTTON, 10, 20, 30, 12},
    {"Button", "3", 213, kVisible | BS_AUTORADIOBUTTON, 45, 20, 30, 12},
    {"Button", "5", 214, kVisible | BS_AUTORADIOBUTTON, 80, 20, 30, 12},
    {"Button", "10", 215, kVisible | BS_AUTORADIOBUTTON, 115, 20, 35, 12},
    // WS_GROUP ends the radio group: the arrows move among the four rates only.
    {"Static", "Save as", -1, kLabel | WS_GROUP, 10, 38, 60, 10},
    {"Edit", "", 211, kLineEdit, 10, 50, 180, 12},
    {"Edit", "", 219,
     kVisible | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 10, 68, 180,
     52},
    {"Button", "START", 202, kStop | BS_DEFPUSHBUTTON, 10, 128, 50, 14},
    {"Button", "STOP", 204, kStop | BS_PUSHBUTTON, 75, 128, 50, 14},
    {"Button", "CANCEL", 201, kStop | BS_PUSHBUTTON, 140, 128, 50, 14},
};

// Picture settings dialog "Image Ctrl": one row per setting (label, bar, value), then the
// "rotate" box and the buttons. CANCEL is there for Escape only and is not shown.
constexpr DialogItemTemplate kImageItems[] = {
    {"Static", "Brightness", -1, kLabel, 8, 10, 50, 10},
    {"ScrollBar", "", 220, kBar, 60, 8, 120, 12},
    {"Static", "Static", 221, kLabel, 186, 10, 36, 10},
    {"Static", "Contrast", -1, kLabel, 8, 26, 50, 10},
    {"ScrollBar", "", 223, kBar, 60, 24, 120, 12},
    {"Static", "Static", 222, kLabel, 186, 26, 36, 10},
    {"Static", "Saturation", -1, kLabel, 8, 42, 50, 10},
    {"ScrollBar", "", 225, kBar, 60, 40, 120, 12},
    {"Static", "Static", 224, kLabel, 186, 42, 36, 10},
    {"Static", "Sharpness", -1, kLabel, 8, 58, 50, 10},
    {"ScrollBar", "", 227, kBar, 60, 56, 120, 12},
    {"Static", "Static", 226, kLabel, 186, 58, 36, 10},
    {"Static", "Smooth", -1, kLabel, 8, 74, 50, 10},
    {"ScrollBar", "", 229, kBar, 60, 72, 120, 12},
    {"Static", "Static", 228, kLabel, 186, 74, 36, 10},
    {"Static", "Awb", -1, kLabel, 8, 90, 50, 10},
    {"ScrollBar", "", 232, kBar, 60, 88, 120, 12},
    {"Static", "Static", 231, kLabel, 186, 90, 36, 10},
    {"Static", "EV", 235, kLabel, 8, 106, 50, 10},
    {"ScrollBar", "", 233, kBar, 60, 104, 120, 12},
    {"Static", "Static", 234, kLabel, 186, 106, 36, 10},
    {"Button", "rotate", 230, kStop | BS_AUTOCHECKBOX, 8, 124, 60, 12},
    {"Button", "OK", IDOK, kStop | BS_DEFPUSHBUTTON, 20, 146, 50, 14},
    {"Button", "CANCEL", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 90, 146, 50, 14},
    {"Button", "RESET", 3, kStop | BS_PUSHBUTTON, 160, 146, 50, 14},
};

// Motion-detection settings dialog "Motion Det Set"; its buttons read OK and Cancel in Chinese.
constexpr DialogItemTemplate kMotionItems[] = {
    {"Static", "MD1", -1, kLabel, 10, 10, 30, 10},
    {"Edit", "", 231, kLineEdit, 45, 8, 40, 12},
    {"Static", "MD2", -1, kLabel, 10, 28, 30, 10},
    {"Edit", "", 232, kLineEdit, 45, 26, 40, 12},
    {"Button", "\xE7\xA2\xBA\xE5\xAE\x9A", IDOK, kStop | BS_DEFPUSHBUTTON, 15, 52, 45, 14},
    {"Button", "\xE5\x8F\x96\xE6\xB6\x88", IDCANCEL, kStop | BS_PUSHBUTTON, 80, 52, 45, 14},
};

// std::size takes each item count from its own table, so adding or removing a row keeps the count
// right without a separate edit.
constexpr DialogTemplate kTemplates[] = {
    {kRecordDialogResource, "avictrl", 200, 150, kRecordItems, std::size(kRecordItems)},
    {kImageDialogResource, "Image Ctrl", 230, 168, kImageItems, std::size(kImageItems)},
    {kMotionDialogResource, "Motion Det Set", 140, 76, kMotionItems, std::size(kMotionItems)},
};

}  // namespace

// A linear scan over the three entries. The first match wins, so if two entries shared a resource
// number the later one could never be found.
const DialogTemplate* find_dialog_template(int32_t resource_id) {
    for (const DialogTemplate& t : kTemplates)
        if (t.resource_id == resource_id) return &t;
    // Any number not listed, such as 0 or a negative id, gets nullptr.
    return nullptr;
}

}  // namespace lumo482
