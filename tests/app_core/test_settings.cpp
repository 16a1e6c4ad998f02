/*
 * Exercises the settings store against a real ini file under the test's own root: defaults, round
 * trips, odd input, failed writes and side effects. A typical test changes the object behind
 * Globals() or writes the ini text, calls LoadSettings or SaveSettings, then checks the fields or
 * the file. Globals() is the working copy, while SettingsSnapshot() returns the last published
 * state, which a reader thread may take during changes. Hooks must be set before the load that is
 * to call them. The last test checks on its own the in-place password scrambling that keeps saved
 * passwords out of clear text.
 */
#include "app_core/autostart.h"
#include "app_core/password_scrambler.h"
#include "app_core/settings.h"
#include "platform/ini/ini_file.h"
#include "tests/app/app_test_env.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace ov::app {
namespace {
using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;

class SettingsStore : public test::AppCoreTest {};

// Counts matches case-sensitively and lets them overlap, because the search resumes one character
// after the last hit: "aa" in "aaa" gives 2.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

TEST_F(SettingsStore, NoFileGivesTheDefaultsTheFoldersAndTheDerivedPaths) {
    Globals().ZipFaxes = true; // a current-value key keeps its value when missing
    LoadSettings();
    const Settings& s = Globals();
    EXPECT_EQ(s.FaxClass, 1);
    EXPECT_EQ(s.AnswerOnRing, 2);
    EXPECT_EQ(s.RedialAttempts, 3);
    EXPECT_EQ(s.mailtimeout, 60);
    EXPECT_EQ(s.vf_Delay, 60);
    EXPECT_EQ(s.vf_MachineID, "001");
    EXPECT_EQ(s.vf_FtpDirectory, "ovvirtualfaxes");
    EXPECT_EQ(s.DefaultSizeIndex, 13);
    EXPECT_EQ(s.mo_send_baud, 9600);
    EXPECT_EQ(s.mo_recv_baud, 9600);
    EXPECT_EQ(s.windowstate, "normal");
    EXPECT_EQ(s.AnnFontName, "Arial");
    EXPECT_EQ(s.AnnFontSize, 12);
    EXPECT_EQ(s.defaultfaxsize, "letter");
    EXPECT_TRUE(s.UseImagingPrinter && s.FlatBed && s.PromptForCoverPage && s.NeverForward && s.mo_tone &&
                s.mo_noreset && s.BlindDial && s.usedialupnetworking);
    EXPECT_FALSE(s.UseTapi);
    EXPECT_TRUE(s.ZipFaxes);
    EXPECT_FALSE(s.ZipAttachments || s.AlwaysDisconnect || s.AlwaysDisconnectSend);
    EXPECT_TRUE(s.NoVirtualFaxTransport);
    EXPECT_DOUBLE_EQ(s.DefaultPageWidth, 8.5); // line 14 of the shipped papers.ini is Letter
    EXPECT_DOUBLE_EQ(s.DefaultPageLength, 11.0);

    const std::string p = Root().string() + "/";
    EXPECT_EQ(s.ProgramDir, p);
    EXPECT_EQ(s.ProgramIniFile, p + "ov2k2.ini");
    EXPECT_EQ(s.SentArchiveFile, p + "Archives/SentFaxes.zip");
    EXPECT_EQ(s.ReceivedArchiveFile, p + "Archives/RecvFaxes.zip");
    EXPECT_EQ(s.VirtualFaxReceivedDir, p + "VirtualFaxes/RecvFaxes");
    EXPECT_EQ(s.SentLogFile, p + "Data/sent.dat");
    EXPECT_EQ(s.VirtualFaxSentLogFile, p + "Data/vsent.dat");
    EXPECT_EQ(s.ClientFile, p + "Data/client.dat");
    EXPECT_EQ(s.SoundsDir, p + "sounds/");
    for (const char* folder :
         {"Data", "SentFaxes", "ReceivedFaxes", "VirtualFaxes/SentFaxes", "VirtualFaxes/RecvFaxes"})
        EXPECT_TRUE(fs::is_directory(Root() / folder)) << folder;
    // The archive paths are derived above, but a load does not create their folder, unlike the
    // five checked just before.
    EXPECT_FALSE(fs::exists(Root() / "Archives"));
    EXPECT_TRUE(fs::exists(Root() / "papers.ini"));
    EXPECT_TRUE(fs::exists(Root() / "modems.ini"));
    EXPECT_FALSE(fs::exists(IniPath())) << "loading writes nothing";
}

// Every key gets a value unlike its default, with awkward strings; a save and a load give them back.
TEST_F(SettingsStore, EveryKeySurvivesASaveAndALoad) {
    // Separators, quotes, outer blanks and bytes that are not UTF-8 could each be lost or misread
    // in an ini line. The key's name is appended below, so two keys sharing one of the twelve
    // texts still get different values and a mix-up between them shows.
    const std::vector<std::string> awkward = {",",      ";", "a,b;c", "\"quoted\"",       " lead", "trail ",
                                              " both ", "'", "=x=",   "caf\xe9 \xff\x80", "\"",    " "};
    Settings& s = Globals();
    std::size_t n = 0;
    // The member pointer's type picks the branch, since get_if gives null for the other types.
    // Integers run from -293 for the first key in steps of 7 and skip zero: key 42 gets -6 and key
    // 43 gets 1. A bool gets the opposite of its default, or true where the default is no bool.
    for (const SettingKey& key : SettingKeys()) {
        ++n;
        if (auto m = std::get_if<std::string Settings::*>(&key.member))
            s.*(*m) = awkward[n % awkward.size()] + key.name;
        else if (auto m = std::get_if<int Settings::*>(&key.member))
            s.*(*m) = int(n) * 7 - 300;
        else if (auto m = std::get_if<bool Settings::*>(&key.member))
            s.*(*m) = !(std::holds_alternative<bool>(key.default_value) && std::get<bool>(key.default_value));
    }
    // The loop may have switched this on, and saving would then create an autostart entry as well.
    s.WindowsAutoStart = false;
    s.poppassword = " \"pop pass' ";
    s.vf_PopPassword = "\xe9t\xe9 ";
    s.vf_FtpPassword = "\"";
    // A real copy is needed, because s refers to the global object that is reset and loaded again
    // further down.
    const Settings saved = s;
    SaveSettings();

    const std::string text = ReadFile(IniPath());
    EXPECT_EQ(Count(text, "PromptForCoverPage="), 1u);
    EXPECT_EQ(Count(text, "[settings]"), 1u);
    EXPECT_EQ(text.find("pop pass"), std::string::npos) << "a password in clear";
    // The mask drops the file type bits; what remains must be read and write for the owner alone,
    // as the file holds passwords.
    struct stat st {};
    ASSERT_EQ(::stat(IniPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const ini::IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString("settings", "mo_send_init", ""), saved.mo_send_init);

    // Without this reset a key missing from the file could keep its current value, and the
    // comparison would pass although nothing was stored.
    Globals() = Settings{};
    LoadSettings();
    for (const SettingKey& key : SettingKeys()) {
        // Keys of this kind are filled and saved with the rest, but a load is not expected to
        // bring their values back.
        if (key.default_kind == SettingKey::Default::NotRead) continue;
        if (auto m = std::get_if<std::string Settings::*>(&key.member)) {
            EXPECT_EQ(s.*(*m), saved.*(*m)) << key.name;
        } else if (auto m = std::get_if<int Settings::*>(&key.member)) {
            EXPECT_EQ(s.*(*m), saved.*(*m)) << key.name;
        } else if (auto m = std::get_if<bool Settings::*>(&key.member)) {
            EXPECT_EQ(s.*(*m), saved.*(*m)) << key.name;
        }
    }
    EXPECT_EQ(s.poppassword, saved.poppassword);
    EXPECT_EQ(s.vf_PopPassword, saved.vf_PopPassword);
    EXPECT_EQ(s.vf_FtpPassword, saved.vf_FtpPassword);
}

TEST_F(SettingsStore, KeysInOtherCasesHexGarbageAndOtherSections) {
    // Section and key names differ in case from the program's own. "abc" is no number, so
    // mailtimeout falls back to 60; 0x1E is read as hexadecimal, 16 + 14 = 30; 5 counts as true
    // for a bool. The sections around the settings are there to show that a save leaves them in
    // place.
    const std::string before =
        "[Diagnostics]\n0=first\n\n"
        "[SETTINGS]\nfaxclass=2\nMAILTIMEOUT=abc\nvf_delay=0x1E\nUseTapi=5\nvf_popuser=Ann\n"
        "faxcoverPage=c.fcp\nFormTop=12\nvf_UseLan=1\n\n"
        "[Installed Printers]\n0=Laser\n";
    WriteFile(IniPath(), before);
    // Starts empty, so a hook that was not called can be told from one called with false.
    std::optional<bool> monitoring;
    SettingsHooks hooks;
    hooks.enable_virtual_fax_monitoring = [&](bool on) { monitoring = on; };
    SetSettingsHooks(hooks);
    LoadSettings();
    const Settings& s = Globals();
    EXPECT_EQ(s.FaxClass, 2);
    EXPECT_EQ(s.mailtimeout, 60);
    EXPECT_EQ(s.vf_Delay, 30);
    EXPECT_TRUE(s.UseTapi);
    EXPECT_EQ(s.vf_PopUser, "Ann");
    EXPECT_EQ(s.faxcoverpage, "c.fcp");
    EXPECT_EQ(s.formtop, 12);
    EXPECT_FALSE(s.NoVirtualFaxTransport);
    EXPECT_EQ(monitoring, std::optional<bool>(true));

    SaveSettings();
    const std::string after = ReadFile(IniPath());
    // rfind with position 0 matches just at the start, so this is a prefix test: the foreign
    // section, the header's capitals and the first key's spelling all survive the save.
    EXPECT_EQ(after.rfind("[Diagnostics]\n0=first\n\n[SETTINGS]\nfaxclass=2\n", 0), 0u) << after;
    EXPECT_NE(after.find("\n\n[Installed Printers]\n0=Laser\n"), std::string::npos) << after;
    EXPECT_EQ(Count(after, "[Installed Printers]"), 1u);
    // Count is case-sensitive, so it would find a second, lower-case line added beside
    // MAILTIMEOUT. The next check shows the unreadable "abc" replaced by the 60 in use.
    EXPECT_EQ(Count(after, "mailtimeout"), 0u) << "the key keeps its spelling in the file";
    EXPECT_NE(after.find("MAILTIMEOUT=60\n"), std::string::npos);
}

// Scanner set-ups are kept per device, whatever characters its SANE name holds, in sections of
// their own that leave the rest of the file as it was.
TEST_F(SettingsStore, ScannerSetupsAreKeptPerDevice) {
    // %ZZ is no valid escape, so that section must not turn up as a device. The lower-case header
    // for test:9 is accepted, but of its three lines just the resolution is an option: one name is
    // unusable and "mode" has no value.
    WriteFile(IniPath(), "[settings]\nFaxClass=2\n\n"
                         "[Scanner Setup %ZZ]\nresolution=1\n"
                         "[scanner setup test:9]\nresolution=75\nNot An Option=1\nmode\n");
    const std::map<std::string, ScannerOptions> setups = {
        {"test:0", {{"resolution", "150"}}},
        {"net:[::1]:test:0", {{"resolution", "200"}, {"mode", "Gray"}}},
        {" hp:/usb/x?serial=1%2 ", {{"test-picture", "Grid"}}},
        {"line\nbreak", {{"source", "Automatic Document Feeder"}}},
    };
    SaveScannerSetup("test:0", {{"resolution", "100"}, {"mode", "Gray"}});
    for (const auto& [device, options] : setups)
        SaveScannerSetup(device, options);
    // An equals sign inside an option name could not be told from the one before the value, so
    // that option is dropped while depth is kept.
    SaveScannerSetup("test:1", {{"Bad=Name", "1"}, {"depth", "1"}});

    std::map<std::string, ScannerOptions> expected = setups; // test:0 replaced, not added to
    expected["test:9"] = {{"resolution", "75"}};
    expected["test:1"] = {{"depth", "1"}};
    EXPECT_EQ(LoadScannerSetups(), expected);
    const std::string text = ReadFile(IniPath());
    EXPECT_EQ(text.rfind("[settings]\nFaxClass=2\n", 0), 0u) << text;
    EXPECT_NE(text.find("[Scanner Setup test:0]\nresolution=150\n"), std::string::npos) << text;
    // Square brackets would end the section header early, so they are stored as % and their
    // hexadecimal code, 5B and 5D; colons stay as they are.
    EXPECT_NE(text.find("[Scanner Setup net:%5B::1%5D:test:0]\n"), std::string::npos) << text;
    EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsStore, AFileThatCannotBeWrittenRaisesTheErrorAndLeavesAutostartAlone) {
    LoadSettings();
    // A folder in the file's place makes the write fail even for root, whom permission bits would
    // not stop.
    fs::create_directory(IniPath());
    Globals().WindowsAutoStart = true;
    try {
        SaveSettings();
        FAIL() << "no error";
    } catch (const ini::IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + IniPath().string());
    }
    // The entry is absent although the setting is on, so a failed write must end the save before
    // autostart is touched.
    EXPECT_FALSE(fs::exists(AutoStartFile()));
    EXPECT_TRUE(SettingsSnapshot().WindowsAutoStart) << "the running program has the new values";
}

TEST_F(SettingsStore, WindowPlacementComesFromTheWindowAndAMinimisedWindowKeepsTheState) {
    WindowPlacement placement{WindowPlacement::State::Maximized, 10, 20, 300, 1920, 1080};
    std::string applied;
    SettingsHooks hooks;
    hooks.apply_window_state = [&](const std::string& st) { applied = st; };
    // The variable is captured by reference, so changing it between two saves changes what the
    // window reports to the second.
    hooks.window_placement = [&] { return std::optional<WindowPlacement>(placement); };
    SetSettingsHooks(hooks);
    LoadSettings();
    EXPECT_EQ(Globals().formtop, 10) << "missing keys take the window's placement";
    EXPECT_EQ(Globals().formleft, 20);
    EXPECT_EQ(Globals().formheight, 300);
    EXPECT_EQ(applied, "normal");
    SaveSettings();
    // The new position and screen size are stored, but "minimized" is not: the file keeps
    // "maximized" from the save before.
    placement = {WindowPlacement::State::Minimized, 1, 2, 3, 800, 600};
    SaveSettings();
    const ini::IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString("settings", "windowstate", ""), "maximized");
    EXPECT_EQ(ini.ReadInteger("settings", "formtop", 0), 1);
    EXPECT_EQ(ini.ReadInteger("settings", "formleft", 0), 2);
    EXPECT_EQ(ini.ReadInteger("settings", "formheight", 0), 3);
    EXPECT_EQ(ini.ReadInteger("settings", "Screenwidth", 0), 800);
    EXPECT_EQ(ini.ReadInteger("settings", "Screenheight", 0), 600);

    // The first load left "normal" here; cleared, the string shows whether the next load calls the
    // hook at all. "Maximized" with a capital must not.
    applied.clear();
    WriteFile(IniPath(), "[settings]\nwindowstate=Maximized\n");
    LoadSettings();
    EXPECT_EQ(applied, "") << "only the exact texts are applied";
}

TEST_F(SettingsStore, AutostartEntryFollowsTheSetting) {
    LoadSettings();
    Globals().WindowsAutoStart = true;
    SaveSettings();
    const fs::path entry = ConfigDir() / "autostart" / "orvanefax.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = ReadFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Name=Orvane Fax 2000\n"), std::string::npos);
    // The command starts with a quote and a slash: an absolute path, quoted so that blanks in it
    // do not split it.
    EXPECT_NE(text.find("Exec=\"/"), std::string::npos);
    Globals().WindowsAutoStart = false;
    SaveSettings();
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(SettingsStore, SnapshotsAreConsistentCopiesOfWhatWasPublished) {
    LoadSettings();
    Globals().vf_Delay = 5;
    EXPECT_EQ(SettingsSnapshot().vf_Delay, 60) << "not yet published";
    PublishSettings();
    EXPECT_EQ(SettingsSnapshot().vf_Delay, 5);

    // A reader thread never sees a half-published state: the two values always change together.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            Settings copy = SettingsSnapshot();
            // The pair before the loop is 5 and "001", which does not match the pattern, so values
            // under 1000 are left out. From then on 1001 with "id1000" would count as torn.
            if (copy.vf_MachineID != "id" + std::to_string(copy.vf_Delay) && copy.vf_Delay >= 1000) ++torn;
        }
    });
    for (int i = 1000; i < 3000; ++i) {
        Globals().vf_Delay = i;
        Globals().vf_MachineID = "id" + std::to_string(i);
        PublishSettings();
    }
    // The reader loops until it sees this flag, so join would wait forever if it came first.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(PasswordScrambler, RoundTripsAndKeepsTheStoredForm) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(char(c));
    const std::vector<std::string> texts = {"",       "a",     "secret", " lead",
                                            "trail ", "\"q\"", all,      std::string(300, 'x')};
    for (const auto& text : texts) {
        std::string t = text;
        ScramblePassword(t);
        ASSERT_EQ(t.size(), text.size());
        for (std::size_t i = 0; i < t.size(); ++i) {
            const auto in = static_cast<unsigned char>(text[i]), out = static_cast<unsigned char>(t[i]);
            // Bytes outside 32 to 127 pass unchanged and the others stay within that range, so
            // scrambling adds no control characters or line breaks to the ini file.
            if (in < 32 || in > 127)
                EXPECT_EQ(out, in);
            else
                EXPECT_TRUE(out >= 32 && out <= 127);
        }
        UnscramblePassword(t);
        EXPECT_EQ(t, text);
    }
    // Stored files must stay readable: the scrambled form of a known text never changes.
    std::string known = "Pass word\xe9!";
    ScramblePassword(known);
    // The result depends on position as well as on the character: the two letters s of "Pass"
    // become ":" and "9".
    EXPECT_EQ(known, "Q/:9;!TuM\xe9_");
}

} // namespace
} // namespace ov::app
