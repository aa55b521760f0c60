#include "capture/avi_recorder.h"

namespace lumo482 {

void recorder_step(ViewerState* state) {
    (void)state;  // the recorder arrives later
}

}  // namespace lumo482
