// LUMO482_TEST_STRETCH_FORM=reference runs this program's drawing with the reference form of the
// stretch (tests.cmake has a run that does): a setting of the tests, not of the viewer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/drawing/device_context.h"

namespace lumo482 {
namespace {

class StretchFormEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        const char* form = std::getenv("LUMO482_TEST_STRETCH_FORM");
        if (form != nullptr && std::strcmp(form, "reference") == 0)
            set_stretch_form(StretchForm::reference);
    }
};

const testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new StretchFormEnvironment);

}  // namespace
}  // namespace lumo482
