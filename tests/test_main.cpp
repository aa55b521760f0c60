// The main of every test program: runs GoogleTest with drive "c:" mapped to a fresh temporary
// folder, so tests that start a viewer never write snapshots or index files into the user's home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (!std::getenv("LUMO482_DRIVE_C")) {
        std::string folder = "/tmp/lumo482-test-XXXXXX";
        if (mkdtemp(folder.data())) setenv("LUMO482_DRIVE_C", folder.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
