/*
 * Exercises the INI reader and writer by changing a file through one object and then comparing the
 * bytes on disk or reading them back. The tests hold it to two promises: a value comes back
 * exactly as it was given, and a write leaves the unrelated lines where they were. Options decide
 * whether a change is written at once or waits for UpdateFile, and whether the file is narrowed to
 * mode 0600. Each test works in its own temporary folder, so they share no state and can run in
 * any order.
 */
#include "platform/ini/ini_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::ini {
namespace {
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Keeps only the read, write and execute bits, dropping the file type that st_mode also carries.
// If stat fails the test is marked as failed and, the struct being zeroed, the result is 0.
mode_t ModeOf(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(IniFile, AwkwardValuesSurviveAWriteAndARead) {
    TempDir dir;
    const auto file = dir / "x.ini";
    const std::vector<std::string> values = {",",
                                             ";",
                                             "a;b",
                                             "a,b,c",
                                             "\"quoted\"",
                                             "\"",
                                             "'",
                                             "'single'",
                                             " lead",
                                             "trail ",
                                             "  both  ",
                                             " ",
                                             "=",
                                             "a=b=c",
                                             "[not a section]",
                                             "\xe9\xff\x80\x81\x7f",
                                             "",
                                             "tab\tinside",
                                             "\" \"",
                                             "; comment-like"};
    {
        // The writing object is gone before the second one opens the file, so the values compared
        // below must have come from disk.
        IniFile ini(file);
        for (std::size_t i = 0; i < values.size(); ++i)
            ini.WriteString("settings", "k" + std::to_string(i), values[i]);
    }
    // The default "<missing>" tells a lost key from an empty value: k16 holds "" and must read
    // back as "", not as the default.
    IniFile again(file);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(again.ReadString("settings", "k" + std::to_string(i), "<missing>"), values[i]) << i;
    // The count catches a value that was split into a further key or that ended the section early,
    // as "[not a section]" might.
    EXPECT_EQ(again.ReadSection("settings").size(), values.size());
}

TEST(IniFile, NamesMatchWithoutRegardToCaseAndTheFirstLineWins) {
    TempDir dir;
    const auto file = dir / "x.ini";
    WriteFile(file, "[SETTINGS]\r\nfaxclass=2\r\n FaxClass = 3\r\n[Other]\nkey=1\n");
    IniFile ini(file);
    // Both lines name the same key once case and the blanks around the name are ignored; the first
    // gives 2 and the later 3 is never seen.
    EXPECT_EQ(ini.ReadInteger("settings", "FaxClass", 1), 2);
    EXPECT_EQ(ini.ReadString("Settings", "FAXCLASS", ""), "2"); // the CR of a Windows file is not part of it
    EXPECT_TRUE(ini.SectionExists("other"));
    EXPECT_TRUE(ini.ValueExists("OTHER", "KEY"));
    ini.WriteInteger("settings", "FAXCLASS", 5);
    // The write changes the first matching line and keeps its spelling, "faxclass", rather than
    // the caller's. The duplicate stays as it was, and the CR LF line ends come out as LF
    // throughout.
    EXPECT_EQ(ReadFile(file), "[SETTINGS]\nfaxclass=5\n FaxClass = 3\n[Other]\nkey=1\n");
}

// Text that is not wholly a number gives the default, so "12abc" is 99 and not 12; blanks around a
// number are allowed. Decimals must fit an int, so 2147483648 gives the default, while hex is
// taken as a 32-bit pattern: 0xFFFFFFFF reads as -1, and the nine digits of 0x123456789 are too
// many.
TEST(IniFile, NumbersAndBooleans) {
    struct Row {
        const char* text;
        int expected; // with default 99
    } rows[] = {
        {"0x1E", 30},
        {"0X1e", 30},
        {"0x", 99},
        {"0xG1", 99},
        {"0x123456789", 99},
        {"abc", 99},
        {"12abc", 99},
        {"", 99},
        {" 7 ", 7},
        {"-5", -5},
        {"+5", 5},
        {"-", 99},
        {"2147483647", 2147483647},
        {"2147483648", 99},
        {"-2147483648", -2147483647 - 1},
        {"0xFFFFFFFF", -1},
        {"1.5", 99},
        {"0x1E ", 30},
    };
    TempDir dir;
    // Without write-through the rows are read back from memory, and no file is written for each of
    // them.
    IniFile ini(dir / "n.ini", {.private_file = false, .write_through = false});
    for (const auto& r : rows) {
        ini.WriteString("s", "k", r.text);
        EXPECT_EQ(ini.ReadInteger("s", "k", 99), r.expected) << r.text;
    }
    // A boolean is read as a number, with anything but zero true, so "5" and "-1" are true and
    // "0x0" is false. Text that is no number, "yes" included, gives the default, which is why each
    // row is tried with both defaults.
    struct BoolRow {
        const char* text;
        bool with_default_false, with_default_true;
    } bools[] = {{"1", true, true},    {"0", false, false}, {"5", true, true},    {"-1", true, true},
                 {"yes", false, true}, {"", false, true},   {"0x0", false, false}};
    for (const auto& b : bools) {
        ini.WriteString("s", "b", b.text);
        EXPECT_EQ(ini.ReadBool("s", "b", false), b.with_default_false) << b.text;
        EXPECT_EQ(ini.ReadBool("s", "b", true), b.with_default_true) << b.text;
    }
    EXPECT_EQ(ini.ReadInteger("s", "missing", 13), 13);
    EXPECT_EQ(ini.ReadInteger("missing", "k", 13), 13);
}

TEST(IniFile, OtherLinesSectionsAndOrderSurviveAWrite) {
    TempDir dir;
    const auto file = dir / "x.ini";
    const std::string before = "; made by hand\n"
                               "[Installed Printers]\n0=Laser\n1=Ink, colour\n\n"
                               "[settings]\nFaxTo= spaced \nnot a key line\n; note\n\n"
                               "[Environment]\nOS Version=Debian\n";
    WriteFile(file, before);
    IniFile ini(file);
    ini.WriteString("settings", "FaxTo", "Fax");
    ini.WriteString("settings", "PrintTo", "Laser");
    ini.WriteString("new", "a", "1");
    // A changed key stays on its line, a new key goes after the last line of its section that is
    // not blank, and a new section goes to the end of the file. PrintTo therefore lands below ";
    // note" and above the blank line that parts it from [Environment]. Comments and lines without
    // "=" are kept.
    EXPECT_EQ(ReadFile(file), "; made by hand\n"
                              "[Installed Printers]\n0=Laser\n1=Ink, colour\n\n"
                              "[settings]\nFaxTo=Fax\nnot a key line\n; note\nPrintTo=Laser\n\n"
                              "[Environment]\nOS Version=Debian\n"
                              "[new]\na=1\n");
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"Installed Printers", "settings", "Environment", "new"}));
    EXPECT_EQ(ini.ReadSectionValues("Installed Printers"),
              (std::vector<std::string>{"0=Laser", "1=Ink, colour"}));
}

TEST(IniFile, EraseClearAndDelete) {
    TempDir dir;
    const auto file = dir / "x.ini";
    WriteFile(file, "[a]\nx=1\n[b]\ny=2\nz=3\n[c]\nw=4\n");
    IniFile ini(file);
    // Clearing takes the keys and leaves the header, so the section still exists; erasing takes
    // the header too.
    ini.ClearSection("b");
    EXPECT_TRUE(ini.SectionExists("b"));
    EXPECT_TRUE(ini.ReadSection("b").empty());
    ini.EraseSection("a");
    ini.DeleteKey("c", "W");
    // [c] stays although its only key is gone, and "W" removed "w=4" because deleting ignores case
    // as well.
    EXPECT_EQ(ReadFile(file), "[b]\n[c]\n");
}

TEST(IniFile, AValueIsCutAtALineBreakSoItCannotAddKeys) {
    TempDir dir;
    IniFile ini(dir / "x.ini");
    // Written as it stands, this value would put a section and a key of its own into the file;
    // only the text before the first line break is stored.
    ini.WriteString("settings", "mailserver", "smtp.example\n[other]\nevil=1");
    IniFile again(dir / "x.ini");
    EXPECT_EQ(again.ReadString("settings", "mailserver", ""), "smtp.example");
    EXPECT_FALSE(again.SectionExists("other"));
}

TEST(IniFile, AFileThatCannotBeWrittenRaisesTheWriteError) {
    TempDir dir;
    const auto folder = dir / "ov2k2.ini";
    std::filesystem::create_directory(folder); // root may write anywhere, but never over a folder
    IniFile ini(folder);
    // Neither opening nor reading reports an unreadable file: the caller gets the default, and the
    // error comes at the first write.
    EXPECT_EQ(ini.ReadString("settings", "k", "default"), "default");
    try {
        ini.WriteString("settings", "k", "v");
        FAIL() << "no error";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + folder.string());
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder itself is the one entry expected, so a failed write must clear away whatever it
    // made beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left";
    // Missing parent folders are not created; the write fails with the same error type.
    IniFile nowhere(dir / "no" / "such" / "x.ini");
    EXPECT_THROW(nowhere.WriteString("s", "k", "v"), IniWriteError);
}

TEST(IniFile, PrivateFilesAreMode0600AndOthersKeepTheirMode) {
    TempDir dir;
    IniFile secret(dir / "secret.ini", {.private_file = true, .write_through = true});
    secret.WriteString("settings", "poppassword", "x");
    EXPECT_EQ(ModeOf(dir / "secret.ini"), 0600u);

    WriteFile(dir / "wide.ini", "[settings]\n");
    ::chmod((dir / "wide.ini").c_str(), 0644);
    IniFile wide(dir / "wide.ini", {.private_file = true, .write_through = true});
    wide.WriteString("settings", "k", "v");
    // The mode is corrected on a file that already exists, not just set on a new one.
    EXPECT_EQ(ModeOf(dir / "wide.ini"), 0600u) << "a private file is narrowed";

    WriteFile(dir / "plain.ini", "");
    ::chmod((dir / "plain.ini").c_str(), 0640);
    IniFile plain(dir / "plain.ini");
    plain.WriteString("s", "k", "v");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so it shows that the
    // old mode was carried over.
    EXPECT_EQ(ModeOf(dir / "plain.ini"), 0640u);
}

TEST(IniFile, DeferredWritesReachTheFileAtUpdateFile) {
    TempDir dir;
    const auto file = dir / "x.ini";
    IniFile ini(file, {.private_file = false, .write_through = false});
    ini.WriteString("s", "a", "1");
    ini.WriteString("s", "b", "2");
    // Both values are held in memory until UpdateFile; the file is not even created before that.
    EXPECT_FALSE(std::filesystem::exists(file));
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(file), "[s]\na=1\nb=2\n");
}

} // namespace
} // namespace ov::ini
