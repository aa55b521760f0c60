#include "capture/index_file.h"

namespace lumo482 {

void sync_index_file(ViewerState* state) {
    (void)state;  // the index file arrives with the snapshot files
}

}  // namespace lumo482
