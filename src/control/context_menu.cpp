#include "control/context_menu.h"

namespace lumo482 {

void context_menu_step(ViewerState* state) {
    (void)state;  // the menu arrives with the window layer
}

}  // namespace lumo482
