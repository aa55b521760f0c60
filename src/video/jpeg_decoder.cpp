#include "video/jpeg_decoder.h"

namespace lumo482 {

void jpeg_decoder_setup(ViewerState* state) {
    (void)state;  // the decoder arrives in its own change
}

}  // namespace lumo482
