#pragma once
// A private program folder, config folder and the source tree's resources for each test, and
// settings reset to their state before the first load.
#include <cstdlib>
#include <gtest/gtest.h>

#include "app_core/settings.h"
#include "tests/support/test_support.h"

namespace ov::test {

class AppCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.path() / "data");
        ::setenv("ORVANEFAX_HOME", (home_.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
        ::setenv("ORVANEFAX_RESOURCES", OV_RESOURCE_DIR, 1);
        app::Globals() = app::Settings{};
        app::SetSettingsHooks({});
        app::PublishSettings();
    }
    void TearDown() override {
        app::Globals() = app::Settings{};
        app::SetSettingsHooks({});
    }
    std::filesystem::path Root() const { return home_.path() / "data"; }
    std::filesystem::path IniPath() const { return Root() / "ov2k2.ini"; }
    std::filesystem::path ConfigDir() const { return home_.path() / "config"; }

    TempDir home_;
};

} // namespace ov::test
