/*
 * Writes a private SANE configuration folder and points the process at it through SANE_CONFIG_DIR,
 * replacing any value the variable already had.
 */
#include "tests/peers/sane/sane_test_backend.h"

#include "tests/support/test_support.h"

#include <cstdlib>

namespace ov::test {

void UseSaneTestBackend(const std::filesystem::path& folder, const std::string& options, bool backend) {
    std::filesystem::create_directories(folder);
    WriteFile(folder / "dll.conf", backend ? "test\n" : "");
    WriteFile(folder / "test.conf", options);
    ::setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
}

} // namespace ov::test
