/*
 * Builds menu 210 as a tree of popup menus from a flat list of depth-tagged entries. Any other
 * resource number gives nullptr.
 */
#include "resources/menus.h"

#include <iterator>

namespace lumo482 {
namespace {

// Menu 210: one popup (submenu 0) in display order, no separators.
constexpr MenuTemplateItem kMenu210[] = {
    {0, 0, "popup", true},
    {1, kCmdImage, "image", false},
    {1, kCmdRecord, "record", false},
    {1, kCmdZoom, "zoom", false},
    {1, 0, "motion_detec", true},
    {2, kCmdRegion1, "1", false},
    {2, kCmdRegion2, "2", false},
    {1, kCmdMotionSettings, "Motion Detec Set", false},
};

// at_depth[d] is the menu that depth-d entries join. A submenu entry points slot d + 1 at its new
// popup, and a plain entry clears that slot. So in kMenu210, "1" and "2" land in the
// "motion_detec" popup.
Menu* build(const MenuTemplateItem* items, size_t count) {
    Menu* root = create_popup_menu();
    Menu* at_depth[8] = {root};
    for (size_t i = 0; i < count; ++i) {
        const MenuTemplateItem& item = items[i];
        // Holding depth below 7 keeps depth + 1 inside the 8 slots. A bad entry destroys the
        // partly built tree.
        if (item.depth < 0 || item.depth >= 7 || at_depth[item.depth] == nullptr) {
            destroy_menu(root);
            return nullptr;
        }
        Menu* into = at_depth[item.depth];
        if (item.submenu) {
            Menu* sub = create_popup_menu();
            append_menu(into, MF_POPUP, 0, item.text, sub);
            at_depth[item.depth + 1] = sub;
        } else {
            append_menu(into, 0, item.id, item.text);
            at_depth[item.depth + 1] = nullptr;
        }
    }
    return root;
}

}  // namespace

Menu* load_menu(int32_t resource_id) {
    if (resource_id == kContextMenuResource) return build(kMenu210, std::size(kMenu210));
    return nullptr;
}

}  // namespace lumo482
