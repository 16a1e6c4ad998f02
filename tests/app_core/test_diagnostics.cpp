// The diagnostics snapshot in the program INI file: what each section holds after one run and
// after a second run with less, and what it leaves alone.
#include "app_core/diagnostics.h"
#include "app_core/settings.h"
#include "platform/ini/ini_file.h"
#include "tests/app/app_test_env.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ov::app {
namespace {
namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class DiagnosticsSnapshot : public test::AppCoreTest {
protected:
    // The keys of a section as "key=value" lines; nothing at all when the section is missing.
    std::vector<std::string> Section(const char* name) const {
        const ini::IniFile ini(IniPath());
        EXPECT_TRUE(ini.SectionExists(name)) << name;
        return ini.ReadSectionValues(name);
    }
    static int Mode(const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_mode & 0777;
    }
};

using Lines = std::vector<std::string>;

DiagnosticsModem Modem(const char* model, const char* driver, const char* port) {
    DiagnosticsModem m;
    m.Model = model;
    m.DriverDesc = driver;
    m.AttachedTo = port;
    return m;
}

Diagnostics FirstRun() {
    Diagnostics d;
    d.Printers = {"HP_LaserJet", "VED_Ize_Zedazez", "Caf\xe9"};
    d.OsVersion = "Debian GNU/Linux 12 (bookworm)";
    d.OsVersionNumber = "6.1.0-18-amd64";
    d.Owner = "anna";
    d.Organization = "Unknown";
    d.BuildNumber = "2.0.0";
    DiagnosticsModem usr = Modem("USR 5637", "U.S. Robotics (cdc_acm)", "/dev/ttyACM0");
    usr.HasFaxValues = true;
    usr.ResetCommand = "ATZ";
    usr.HighestSendSpeed = "14400";
    usr.HasInitCommands = true;
    usr.InitCommand1 = "AT&F";
    usr.InitCommand2 = "ATE0V1";
    d.Modems = {usr, Modem("", "serial", "COM1")};
    return d;
}

TEST_F(DiagnosticsSnapshot, WritesEverySectionBesideTheSettings) {
    // A file as the settings store and an earlier program left it, readable by others.
    WriteFile(IniPath(), "[settings]\npoppassword=x#Qz\nFaxTo=VED_Ize_Zedazez\n\n"
                         "[Open Processes]\n1=Inbox - Mail\n2=Bank statement.pdf\n");
    ::chmod(IniPath().c_str(), 0644);

    WriteDiagnostics(FirstRun(), IniPath());

    EXPECT_EQ(Mode(IniPath()), 0600);
    const ini::IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadSectionValues("settings"), (Lines{"poppassword=x#Qz", "FaxTo=VED_Ize_Zedazez"}));
    EXPECT_EQ(Section("Installed Printers"), (Lines{"0=HP_LaserJet", "1=VED_Ize_Zedazez", "2=Caf\xe9"}));
    EXPECT_EQ(Section("Installed Tapi Devices"), Lines{});
    EXPECT_EQ(Section("Environment"),
              (Lines{"OS Version=Debian GNU/Linux 12 (bookworm)", "OS Version Number=6.1.0-18-amd64",
                     "Windows Owner=anna", "Windows Org=Unknown", "Build Number=2.0.0"}));
    // Other programs' window titles are not ours to record; the ones an older version wrote go.
    EXPECT_EQ(Section("Open Processes"), Lines{});
    EXPECT_EQ(Section("Modem Models"), (Lines{"0=USR 5637", "1="}));
    EXPECT_EQ(Section("Modem Driver Desc"), (Lines{"0=U.S. Robotics (cdc_acm)", "1=serial"}));
    EXPECT_EQ(Section("Modem Ports"), (Lines{"0=/dev/ttyACM0", "1=COM1"}));
    EXPECT_EQ(Section("Modem Fax Reset Command"), (Lines{"0=ATZ", "1=No Registry Key Found"}));
    EXPECT_EQ(Section("HighestSendSpeed"), (Lines{"0=14400", "1=No Registry Key Found"}));
    EXPECT_EQ(Section("Modem Init Command 1"), (Lines{"0=AT&F", "1=No Registry Key"}));
    EXPECT_EQ(Section("Modem Init Command 2"), (Lines{"0=ATE0V1", "1=No Registry Key"}));

    // On a fresh file the sections follow in the snapshot's order.
    fs::remove(IniPath());
    WriteDiagnostics(FirstRun(), IniPath());
    EXPECT_EQ(ini::IniFile(IniPath()).ReadSections(),
              (Lines{"Installed Printers", "Installed Tapi Devices", "Environment", "Open Processes",
                     "Modem Models", "Modem Driver Desc", "Modem Ports", "Modem Fax Reset Command",
                     "HighestSendSpeed", "Modem Init Command 1", "Modem Init Command 2"}));
    EXPECT_EQ(Mode(IniPath()), 0600);
}

TEST_F(DiagnosticsSnapshot, ASecondRunWithLessKeepsOnlyTheCommandSectionsStaleEntries) {
    WriteDiagnostics(FirstRun(), IniPath());
    Diagnostics second = FirstRun();
    second.Printers = {"VED_Ize_Zedazez"};
    second.Modems = {Modem("", "serial", "COM1")}; // the USB modem is gone; the serial port is modem 0 now
    WriteDiagnostics(second, IniPath());

    EXPECT_EQ(Section("Installed Printers"), Lines{"0=VED_Ize_Zedazez"});
    EXPECT_EQ(Section("Modem Models"), Lines{"0="});
    EXPECT_EQ(Section("Modem Ports"), Lines{"0=COM1"});
    EXPECT_EQ(Section("Modem Fax Reset Command"),
              (Lines{"0=No Registry Key Found", "1=No Registry Key Found"}));
    EXPECT_EQ(Section("Modem Init Command 2"), (Lines{"0=No Registry Key", "1=No Registry Key"}));

    // No printers, no modems: the sections are there, empty.
    WriteDiagnostics(Diagnostics{}, IniPath());
    EXPECT_EQ(Section("Installed Printers"), Lines{});
    EXPECT_EQ(Section("Modem Ports"), Lines{});
    EXPECT_EQ(Section("HighestSendSpeed"), (Lines{"0=No Registry Key Found", "1=No Registry Key Found"}));
}

TEST_F(DiagnosticsSnapshot, AFileThatCannotBeWrittenRaisesTheWriteError) {
    // A folder in the INI file's place (a mode would not stop root).
    fs::create_directories(IniPath());
    try {
        WriteDiagnostics(FirstRun(), IniPath());
        FAIL() << "no error";
    } catch (const ini::IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + IniPath().string());
    }
}

} // namespace
} // namespace ov::app
