// The diagnostics snapshot's printers and system texts as this computer gives them, with the
// printers of a private cupsd.
#include "app_core/diagnostics.h"
#include "app_core/settings.h"
#include "platform/ini/ini_file.h"
#include "tests/app/app_test_env.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ov::app {
namespace {
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class DiagnosticsCups : public test::AppCoreTest {};

// The printers come from CUPS as it is at the time: a queue removed since the last run is gone
// from the list.
TEST_F(DiagnosticsCups, PrintersAsCupsListsThemNow) {
    if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/lib/cups/backend/socket") ||
        !test::HaveProgram("lpadmin"))
        GTEST_SKIP() << "CUPS missing";
    test::PrivateCups cups({{}, {"/usr/lib/cups/backend/socket"}, {}});
    ASSERT_EQ(cups.Error(), "");
    for (const char* queue : {"Alpha", "Beta"}) {
        const test::RunResult r = test::Run({"lpadmin", "-p", queue, "-E", "-v", "socket://127.0.0.1:9"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    LoadSettings();

    WriteDiagnostics();
    EXPECT_EQ(ini::IniFile(IniPath()).ReadSectionValues("Installed Printers"), (Lines{"0=Alpha", "1=Beta"}));
    struct stat st {};
    ::stat(IniPath().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const ini::IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString("Environment", "Build Number", ""), OV_VERSION);
    EXPECT_NE(ini.ReadString("Environment", "OS Version", ""), "");

    ASSERT_EQ(test::Run({"lpadmin", "-x", "Alpha"}).exit_code, 0);
    WriteDiagnostics();
    EXPECT_EQ(ini::IniFile(IniPath()).ReadSectionValues("Installed Printers"), Lines{"0=Beta"});
}

} // namespace
} // namespace ov::app
