// The main of every test program: runs GoogleTest with drive "c:" mapped to a fresh temporary
// folder, so tests that start a viewer never write snapshots or index files into the user's home.
// The folder goes away with the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string folder;
    if (!std::getenv("LUMO482_DRIVE_C")) {
        std::string pattern = "/tmp/lumo482-test-XXXXXX";
        if (mkdtemp(pattern.data())) {
            folder = pattern;
            setenv("LUMO482_DRIVE_C", folder.c_str(), 1);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return result;
}
