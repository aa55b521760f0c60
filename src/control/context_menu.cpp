#include "control/context_menu.h"

#include "platform/windows/menu.h"
#include "resources/menus.h"

namespace lumo482 {

void context_menu_step(ViewerState* state) {
    if (!state->stop_flag) {
        state->popup_menu = nullptr;
        state->menu_resource = load_menu(kContextMenuResource);
        if (state->menu_resource != nullptr)
            state->popup_menu = get_sub_menu(state->menu_resource, 0);
        return;
    }
    // The popup is part of the loaded menu: releasing the whole menu releases both, where
    // destroying only the popup would leave the menu behind at every Stop.
    if (state->menu_resource != nullptr)
        destroy_menu(state->menu_resource);
    else if (state->popup_menu != nullptr)
        destroy_menu(state->popup_menu);
    state->menu_resource = nullptr;
    state->popup_menu = nullptr;
}

}  // namespace lumo482
