#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "app_core/sound_effects.h"
#include "platform/ini/ini_file.h"
#include "tests/app/app_test_env.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace ov::app {
namespace {
using test::HaveProgram;
using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;

class SharedServices : public test::AppCoreTest {
protected:
    // The base fixture must run first, as loading needs the program folder it prepares.
    void SetUp() override {
        test::AppCoreTest::SetUp();
        LoadSettings();
    }
    // The sound functions set by the tests refer to their local variables, which are gone by now,
    // so they are removed before anything else can call them.
    void TearDown() override {
        SetSoundOutput({});
        SetBeepFunction({});
        test::AppCoreTest::TearDown();
    }
};

TEST(AddTrailingBackslash, AddsTheFolderSeparatorOnce) {
    // An empty path stays empty; with a separator added, it would name the root folder.
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_EQ(AddTrailingBackslash("/srv/fax"), "/srv/fax/");
    EXPECT_EQ(AddTrailingBackslash("/srv/fax/"), "/srv/fax/");
    EXPECT_EQ(AddTrailingBackslash("/"), "/");
    EXPECT_EQ(AddTrailingBackslash("rel"), "rel/");
}

TEST_F(SharedServices, CompanyInformationRoundTripAndMissingFile) {
    EXPECT_EQ(Globals().CompanyName, "");
    AcceptCompanyInfo({" Acme, Inc. ", "+1 555 0100", "fax@acme.example"});
    // Cleared so that the name, with its outer blanks and comma, has to come back from the file.
    Globals().CompanyName.clear();
    LoadCompanyInfo();
    EXPECT_EQ(Globals().CompanyName, " Acme, Inc. ");
    EXPECT_EQ(Globals().CompanyFaxNumber, "+1 555 0100");
    EXPECT_EQ(Globals().CompanyEmail, "fax@acme.example");
    const ini::IniFile ini(Root() / "Data" / "company.ini");
    EXPECT_EQ(ini.ReadString("settings", "Name", ""), " Acme, Inc. ");

    fs::remove_all(Root() / "Data");
    LoadCompanyInfo();
    EXPECT_EQ(Globals().CompanyName, "") << "no file: empty strings";
    EXPECT_THROW(SaveCompanyInfo(), ini::IniWriteError) << "the Data folder is not created";
}

TEST_F(SharedServices, ModemInitStringsByTypeAndDirection) {
    Globals().mo_send_init = "AT&F";
    Globals().mo_recv_init = "ATZ";
    EXPECT_EQ(GetModemInitString(3, "sending"), "AT&F") << "missing key: the current value";
    EXPECT_EQ(GetModemInitString(3, "receiving"), "ATZ");
    // The semicolon starts a comment in some ini readers, so it must come back as part of the
    // value. The direction is matched in any case: saved as "SENDING", read as "Sending".
    Globals().mo_send_init = "AT+FCLASS=1;S7=60";
    SaveModemInitString(3, "SENDING");
    Globals().mo_recv_init = " ATS0=0 ";
    SaveModemInitString(3, "Receiving");
    // Emptied, because a missing key returns the current value and would hide a failed save. Type
    // 4 has no key, so it returns this empty text below.
    Globals().mo_send_init.clear();
    Globals().mo_recv_init.clear();
    EXPECT_EQ(GetModemInitString(3, "Sending"), "AT+FCLASS=1;S7=60");
    EXPECT_EQ(GetModemInitString(3, "receiving"), " ATS0=0 ");
    EXPECT_EQ(GetModemInitString(4, "sending"), "");

    Globals().mo_type = 3;
    // The send string in Globals() is empty at this point, so after the load it can come just from
    // the entry saved for modem type 3.
    SaveSettings();
    LoadSettings();
    EXPECT_EQ(Globals().mo_send_init, "AT+FCLASS=1;S7=60") << "loaded from modems.ini";
}

TEST_F(SharedServices, PaperSizesFromTheShippedFile) {
    const auto names = PaperSizeNames();
    ASSERT_GE(names.size(), 14u);
    EXPECT_EQ(names[13].rfind("Letter", 0), 0u) << names[13];
    double w = -1, l = -1;
    GetPaperSize(1, w, l);
    EXPECT_DOUBLE_EQ(w, 8.27);
    EXPECT_DOUBLE_EQ(l, 11.69);
    // An index past the list must overwrite both values with 0, here the 8.27 and 11.69 left by
    // the call before.
    GetPaperSize(99, w, l);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(l, 0);
}

TEST_F(SharedServices, PaperSizesAcceptEitherDecimalSeparator) {
    // Names go by their order, not their keys: the text after the first equals sign, or the whole
    // line without one. Sizes are looked up by index, with a comma or a point and with blanks
    // around them; "abc" and "1.2.3" are no numbers and give 0.
    WriteFile(Root() / "papers.ini", "[papersizes]\nA=First\nB=Second=with equals\nThird\n"
                                     "[widths]\n0=8,5\n1=8.27\n2=abc\n"
                                     "[lengths]\n0=11,0\n1= 11.69 \n2=1.2.3\n");
    EXPECT_EQ(PaperSizeNames(), (std::vector<std::string>{"First", "Second=with equals", "Third"}));
    double w, l;
    GetPaperSize(0, w, l);
    EXPECT_DOUBLE_EQ(w, 8.5);
    EXPECT_DOUBLE_EQ(l, 11.0);
    GetPaperSize(1, w, l);
    EXPECT_DOUBLE_EQ(l, 11.69);
    GetPaperSize(2, w, l);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(l, 0);

    Globals().DefaultSizeIndex = 13; // no such entry here
    LoadDefaultPaperSize();
    EXPECT_DOUBLE_EQ(Globals().DefaultPageWidth, 8.5);
    EXPECT_DOUBLE_EQ(Globals().DefaultPageLength, 11.0);
    Globals().DefaultSizeIndex = 1;
    LoadDefaultPaperSize();
    EXPECT_DOUBLE_EQ(Globals().DefaultPageWidth, 8.27);

    fs::remove(Root() / "papers.ini");
    EXPECT_TRUE(PaperSizeNames().empty());
}

TEST_F(SharedServices, ZipOneFileMakesAnArchiveThatUnzipReads) {
    if (!HaveProgram("unzip") || !HaveProgram("zipinfo")) GTEST_SKIP() << "unzip not installed";
    // The source lies in a subfolder, so the entry list shows whether the folder name got into the
    // archive.
    const fs::path source = Root() / "Temp" / "Fax121726_00001.tif";
    fs::create_directories(source.parent_path());
    // 5000 lines of 12 bytes make 60,000 bytes of repeating text, which compresses well.
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += "page line " + std::to_string(i % 7) + "\n";
    WriteFile(source, content);
    const fs::path zip = Root() / "out.zip";
    WriteFile(zip, "not a zip at all"); // an archive of that name is replaced

    ASSERT_TRUE(ZipOneFile(source.string(), zip.string()));
    const auto tested = test::Run({"unzip", "-t", zip.string()});
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    const auto list = test::Run({"zipinfo", "-1", zip.string()});
    EXPECT_EQ(list.out, "Fax121726_00001.tif\n") << "one entry, no folder";
    // zipinfo prints "defX" for a deflated entry marked as compressed at the maximum level.
    const auto info = test::Run({"zipinfo", zip.string()});
    EXPECT_NE(info.out.find("defX"), std::string::npos) << "best compression: " << info.out;
    const auto extracted = test::Run({"unzip", "-p", zip.string(), "Fax121726_00001.tif"});
    EXPECT_EQ(extracted.out, content);
}

TEST_F(SharedServices, ZipOneFileEdgeCases) {
    const fs::path source = Root() / "a.tif";
    WriteFile(source, "x");
    // Replacing the archive as usual would destroy the source here, as both are one file.
    EXPECT_TRUE(ZipOneFile(source.string(), source.string())) << "same name: success, nothing done";
    EXPECT_EQ(ReadFile(source), "x");

    // When the source is missing, the old archive goes too, so a stale one cannot pass for the
    // result.
    const fs::path zip = Root() / "old.zip";
    WriteFile(zip, "old");
    EXPECT_FALSE(ZipOneFile((Root() / "missing.tif").string(), zip.string()));
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(ZipOneFile(source.string(), (Root() / "no" / "folder.zip").string()));
}

TEST(SystemInfo, RegistrationAndVersionTexts) {
    std::string s;
    GetRegisteredOwner(s);
    EXPECT_FALSE(s.empty());
    EXPECT_NE(s, "Unknown");
    GetRegisteredOrganization(s);
    EXPECT_EQ(s, "Unknown");
    GetWindowsVersionNumber(s);
    // uname ends its output with a line break, which the version text does not have.
    EXPECT_EQ(s + "\n", test::Run({"uname", "-r"}).out);
    GetWindowsVersionName(s);
    EXPECT_FALSE(s.empty());

    test::TempDir dir;
    WriteFile(dir / "pretty", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    WriteFile(dir / "plain", "NAME=Debian\nVERSION='12 (bookworm)'\n");
    WriteFile(dir / "empty", "");
    // PRETTY_NAME wins when present; otherwise NAME and VERSION are joined by a blank. Double and
    // single quotes are both removed.
    EXPECT_EQ(OsReleaseName(dir / "pretty"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(OsReleaseName(dir / "plain"), "Debian 12 (bookworm)");
    EXPECT_EQ(OsReleaseName(dir / "empty"), "Unknown");
    EXPECT_EQ(OsReleaseName(dir / "missing"), "Unknown");
}

// Records the paths to play and counts the beeps. The functions from Output() keep a pointer to
// this object, so it has to outlive their use and must not be moved.
struct FakeSound {
    std::vector<std::string> played;
    int beeps = 0;
    bool play_works = true;
    SoundOutput Output() {
        return {[this](const std::string& path) {
                    played.push_back(path);
                    return play_works;
                },
                [this] { ++beeps; }};
    }
};

TEST_F(SharedServices, SoundEffectsPlayFoundFilesAndBeepOtherwise) {
    FakeSound sound;
    SetSoundOutput(sound.Output());
    ASSERT_TRUE(fs::exists(Root() / "sounds" / "alert.wav")) << "shipped sounds are copied";
    // The file is asked for in lower case but must be found, and the player must get the spelling
    // on disk.
    fs::rename(Root() / "sounds" / "alert.wav", Root() / "sounds" / "Alert.WAV");

    PlaySoundEffect("alert.wav");
    ASSERT_EQ(sound.played.size(), 1u);
    EXPECT_EQ(sound.played[0], (Root() / "sounds" / "Alert.WAV").string());
    EXPECT_EQ(sound.beeps, 0);

    PlaySoundEffect("nosuch.wav");
    EXPECT_EQ(sound.beeps, 1);
    // The player is now called but reports failure, so this beep has another cause than the one
    // for the missing file.
    sound.play_works = false;
    PlaySoundEffect("gotit.wav");
    EXPECT_EQ(sound.beeps, 2);

    Globals().DisableSound = true;
    // With the files gone, both calls would beep if the sound setting were not checked first.
    fs::remove_all(Root() / "sounds");
    PlaySoundEffect("alert.wav");
    PlaySoundEffect("nosuch.wav");
    EXPECT_EQ(sound.played.size(), 2u);
    EXPECT_EQ(sound.beeps, 2) << "sound off: no file, no beep";
}

TEST_F(SharedServices, AFileThatCannotBePlayedGivesTheBeep) {
    int beeps = 0;
    SetBeepFunction([&] { ++beeps; });
    WriteFile(Root() / "sounds" / "broken.wav", "RIFF? not a wave file at all");
    PlaySoundEffect("broken.wav");
    QElapsedTimer timer;
    timer.start();
    // Failure to play may be known just after events have run, so the loop handles them in steps
    // of 50 ms and gives up after 10 seconds.
    while (beeps == 0 && timer.elapsed() < 10000)
        test::WaitForEvents(50);
    EXPECT_EQ(beeps, 1);
}

} // namespace
} // namespace ov::app
