/*
 * Exercises the helpers for code-page text, file names, the program's folders and counted text
 * atoms. Many tests run a table of inputs and expected results. The file-name tests follow a name
 * from outside as it is cut, placed in a folder and given a temporary name beside it, partly on
 * real files in a temporary folder. The folder tests set environment variables, and the one about
 * ownership needs root to create folders of another user. Atoms are counted, so the atom test
 * gives back each reference it takes.
 */
#include "platform/core/atom_table.h"
#include "platform/core/data_root.h"
#include "platform/core/file_names.h"
#include "platform/core/text_codec.h"
#include "tests/support/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::platform {
namespace {

TEST(TextCodec, Windows1252RoundTripOfEveryByte) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(char(c));
    EXPECT_EQ(ToCp1252(FromCp1252(all)), all);
    EXPECT_EQ(FromCp1252("\x80\x9f\xe9"), QString::fromUtf8("€Ÿé"));
    EXPECT_EQ(ToCp1252(QString::fromUtf8("Ω")), "?");
    EXPECT_EQ(Cp1252ToUtf8("caf\xe9"), "café");
    EXPECT_EQ(Utf8ToCp1252("café"), "caf\xe9");
}

TEST(TextCodec, Utf8InCp1252ReplacesEachCharacterTheCodePageLacksOnce) {
    // Input and output are both UTF-8; only the set of characters is cut down. An emoji takes four
    // bytes in UTF-8 and two units in a QString, yet gives one underscore, and so does a stray
    // byte that is not UTF-8.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"Fax 1.apf", "Fax 1.apf"},
        {"café €5 “quoted”", "café €5 “quoted”"},
        {"why?", "why?"},
        {"Ω", "_"},
        {"日本", "__"},
        {"a😀b", "a_b"}, // outside the BMP: one character, one replacement
        {"😀😀", "__"},
        {"x\xffy", "x_y"}, // not UTF-8
    };
    for (const Row& r : rows)
        EXPECT_EQ(Utf8InCp1252(r.in, '_'), r.out) << r.in;
}

TEST(FileNames, SafeBaseNameCutsPathsAndRefusesBadNames) {
    // Slash and backslash both end a folder part, so "dir/sub\\x.zip" leaves x.zip. The checks
    // apply to what remains: "a/.." leaves ".." and "trailing/" leaves nothing, and both are
    // refused. Spaces at the ends stay.
    struct Row {
        const char* in;
        const char* out; // nullptr: refused
    } rows[] = {
        {"fax.apf", "fax.apf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Faxes\\a.tif", "a.tif"},
        {"dir/sub\\x.zip", "x.zip"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"a/..", nullptr},
        {"bad\nname", nullptr},
        {"tab\tname", nullptr},
        {"trailing/", nullptr},
        {" spaced name ", " spaced name "},
    };
    for (const auto& r : rows) {
        auto got = SafeBaseName(r.in);
        if (r.out) {
            ASSERT_TRUE(got.has_value()) << r.in;
            EXPECT_EQ(*got, r.out) << r.in;
        } else {
            EXPECT_FALSE(got.has_value()) << r.in;
        }
    }
}

TEST(FileNames, InsideAndCaseInsensitiveLookup) {
    test::TempDir dir;
    test::WriteFile(dir / "Fax001.APF", "x");
    EXPECT_TRUE(IsInside(dir.path(), dir / "a/b"));
    // A folder does not count as inside itself, ".." is resolved before comparing, and whole path
    // parts are compared: "ab" starts with "a" but does not lie in it.
    EXPECT_FALSE(IsInside(dir.path(), dir.path()));
    EXPECT_FALSE(IsInside(dir.path(), dir / "../x"));
    EXPECT_FALSE(IsInside(dir / "a", dir / "ab"));
    auto found = FindFileNoCase(dir.path(), "fax001.apf");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->filename(), "Fax001.APF");
    EXPECT_FALSE(FindFileNoCase(dir.path(), "fax002.apf").has_value());
    EXPECT_TRUE(EndsWithNoCase("x.Apf", ".APF"));
}

TEST(FileNames, FreePathInsideNeverNamesAnExistingFile) {
    test::TempDir dir;
    test::WriteFile(dir / "fax.tif", "1");
    test::WriteFile(dir / "fax (2).tif", "2");
    std::filesystem::create_directory(dir / "folder");
    // The target does not exist, so a check that follows links would call this name free, and
    // writing to it would go to wherever the link points.
    std::filesystem::create_symlink("/nonexistent", dir / "link.tif");
    // "../../fax.tif" is cut to fax.tif; that and "fax (2).tif" are taken, so the result is "fax
    // (3).tif", with the number before the extension. A refused name gives way to the fallback,
    // and when that is empty too there is no path.
    struct Row {
        const char* name;
        const char* fallback;
        const char* out; // nullptr: nothing
    } rows[] = {
        {"new.tif", "x", "new.tif"},
        {"../../fax.tif", "x", "fax (3).tif"},
        {"folder", "x", "folder (2)"},
        {"link.tif", "x", "link (2).tif"}, // a dangling link counts as taken
        {"..", "attachment", "attachment"},
        {"bad\x01name", "attachment", "attachment"},
        {".hidden", "x", ".hidden"},
        {"archive.tar.gz", "x", "archive.tar.gz"},
        {"", "", nullptr},
    };
    for (const auto& r : rows) {
        auto got = FreePathInside(dir.path(), r.name, r.fallback);
        if (!r.out) {
            EXPECT_FALSE(got.has_value()) << r.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << r.name;
        EXPECT_EQ(*got, dir / r.out) << r.name;
    }
    // Too long for the file system: cut at a character boundary, the extension kept.
    std::string long_name;
    // 200 two-byte characters plus ".tif" make 404 bytes. The limit of 255 leaves 251 for the
    // stem, so at most 125 whole characters fit, 254 bytes in all.
    for (int i = 0; i < 200; ++i)
        long_name += "é";
    auto cut = FreePathInside(dir.path(), long_name + ".tif", "x");
    ASSERT_TRUE(cut.has_value());
    const std::string base = cut->filename().string();
    EXPECT_LE(base.size(), 255u);
    EXPECT_EQ(cut->extension(), ".tif");
    // Decoding half a character yields a replacement character, so a name that comes back
    // unchanged was cut between characters.
    EXPECT_EQ(QString::fromUtf8(base.c_str()).toStdString(), base) << "a character was split";
}

// A name from outside may be longer than the file system takes: every path made from it is cut to
// fit, keeping the extension, and can be made; so can the temporary file beside it.
TEST(FileNames, PathsMadeFromLongNamesFitTheFileSystem) {
    test::TempDir dir;
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "\xc3\xa9"; // é
    // Two limits apply, bytes for the file system and characters for the caller. At 40 characters
    // the accented name can keep 36 before ".apf", only 76 bytes; at kNameMax the bytes decide.
    // 4086 letters shrink to 251 so that ".tif" still fits in 255.
    struct Row {
        std::string name;
        std::size_t max_chars;
        std::string expected; // "" : only the limits are checked
    } rows[] = {
        {std::string(4086, 'a') + ".tif", kNameMax, std::string(251, 'a') + ".tif"},
        {"dir/" + std::string(300, 'b'), kNameMax, std::string(255, 'b')},
        {accents + ".apf", kNameMax, ""},
        {accents + ".apf", 40, ""},
        {"short.tif", 40, "short.tif"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.substr(0, 20) + " at most " + std::to_string(r.max_chars));
        const auto name = SafeFileName(r.name, r.max_chars);
        ASSERT_TRUE(name);
        if (!r.expected.empty()) {
            EXPECT_EQ(*name, r.expected);
        }
        EXPECT_LE(name->size(), kNameMax);
        EXPECT_LE(std::size_t(QString::fromStdString(*name).size()), r.max_chars);
        EXPECT_EQ(QString::fromUtf8(name->c_str()).toStdString(), *name) << "a character was split";
        EXPECT_EQ(std::filesystem::path(*name).extension(), std::filesystem::path(r.name).extension());

        const auto path = PathInside(dir.path(), r.name);
        ASSERT_TRUE(path);
        EXPECT_TRUE(IsInside(dir.path(), *path));
        test::WriteFile(*path, "x");
        EXPECT_TRUE(std::filesystem::exists(*path));

        // The name may already fill all 255 bytes, so the pattern has to shorten it again to make
        // room for the leading dot, the mark and the six random characters.
        std::string pattern = TemporaryPattern(*path);
        EXPECT_EQ(std::filesystem::path(pattern).parent_path(), dir.path());
        // mkstemp replaces the last six characters in place, which is why the random part comes
        // after the extension and the string must be writable.
        const int fd = ::mkstemp(pattern.data());
        EXPECT_GE(fd, 0) << std::strerror(errno);
        if (fd >= 0) ::close(fd);
        const std::string temp = std::filesystem::path(pattern).filename().string();
        EXPECT_EQ(temp.front(), '.');
        const std::size_t tail = kTemporaryMark.size() + 6;
        EXPECT_EQ(temp.substr(temp.size() - tail - path->extension().string().size(),
                              path->extension().string().size()),
                  path->extension().string());
        EXPECT_TRUE(IsTemporaryName(temp)) << temp;
    }
}

// Only the names the program gives its temporary files are taken for them: a user's backups and
// copies beside the program's files, however alike, are not.
TEST(FileNames, TemporaryNamesAreKnownByTheirMarkAlone) {
    // A temporary name needs a leading dot, a file's name, the mark and exactly six letters or
    // digits at the end; a name that lacks one of these is taken for the user's.
    const struct {
        const char* name;
        bool temporary;
    } rows[] = {
        {".sent.dat.ovtmp-Ab12Cd", true},
        {".SentFaxes.zip.ovtmp-x9Y8z7", true},
        {".Fax1218260002.apf.ovtmp-000000", true},
        {".ovtmp-Ab12Cd", false},          // no file's name before the mark
        {".sent.dat.ovtmp-Ab12C", false},  // five, not six
        {".sent.dat.ovtmp-Ab1_Cd", false}, // not a letter or digit
        {"sent.dat.ovtmp-Ab12Cd", false},  // not hidden
        {".sent.dat.backup", false},
        {".sent.dat.Ab12Cd", false},
        {"SentFaxes.zip.backup", false},
        {"RecvFaxes.zip.2024Q1", false},
        {".Letterhead.fcp.backup", false},
        {".scan.tiff.edited", false},
        {".ov-unzip-a1B2c3", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsTemporaryName(row.name), row.temporary) << row.name;
}

TEST(DataRoot, EnvironmentChoosesTheFolder) {
    // Each variable is cleared before the next is tried, so that it cannot decide the result.
    // ORVANEFAX_HOME names the folder itself, while XDG_DATA_HOME and HOME name a place in which
    // the program's folder lies.
    setenv("ORVANEFAX_HOME", "/srv/faxes", 1);
    EXPECT_EQ(DataRoot(), "/srv/faxes");
    unsetenv("ORVANEFAX_HOME");
    setenv("XDG_DATA_HOME", "/home/u/.data", 1);
    EXPECT_EQ(DataRoot(), "/home/u/.data/orvanefax");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DataRoot(), "/home/u/.local/share/orvanefax");
}

// A folder the program keeps its data or its socket in is the user's own, and nobody else can
// change it or swap it for another on the way to it.
TEST(DataRoot, OnlyAFolderOfTheUsersOwnIsUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    namespace fs = std::filesystem;
    const uid_t nobody = 65534;
    test::TempDir tmp;
    // The mode is set by a separate chmod because the umask would take write permission for others
    // away from a folder at its creation.
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
        fs::create_directories(tmp / name);
        EXPECT_EQ(::chown((tmp / name).c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod((tmp / name).c_str(), mode), 0);
    };
    folder("own", 0700);
    folder("readable", 0755);
    folder("open", 0777);
    folder("foreign", 0700, nobody);
    folder("foreign-open", 0777, nobody);
    folder("foreign-open/mine", 0700);
    folder("group", 0775);
    folder("group/mine", 0700);
    // Others may add entries to a sticky folder but not rename or remove someone else's, so a
    // private folder inside it is accepted while the sticky folder itself is refused. Without the
    // sticky bit, as in "group", those with write permission could swap "mine" for another folder.
    folder("sticky", 01777);
    folder("sticky/mine", 0700);
    folder("setgid", 02775);
    test::WriteFile(tmp / "file", "");
    fs::create_symlink(tmp / "own", tmp / "sticky" / "my-link");
    fs::create_symlink(tmp / "own", tmp / "sticky" / "planted-link");
    // lchown changes the link itself, where chown would change the folder it points to. Both links
    // lead to "own", so only the owner of the link separates the accepted one from the refused
    // one.
    ASSERT_EQ(::lchown((tmp / "sticky" / "planted-link").c_str(), nobody, nobody), 0);

    const std::string t = tmp.path().string();
    const struct {
        std::string path;
        std::string reason;
    } rows[] = {
        {"own", ""},
        {"readable", ""},
        {"sticky/mine", ""},
        {"sticky/not-yet/made", ""}, // judged by the folders on its way
        {"sticky/my-link", ""},
        {"open", "others may change " + t + "/open"},
        {"foreign", t + "/foreign belongs to another user (nobody)"},
        {"foreign-open/mine", t + "/foreign-open belongs to another user (nobody)"},
        {"foreign-open/not-yet", t + "/foreign-open belongs to another user (nobody)"},
        {"group/mine", "others may change " + t + "/group"},
        {"setgid", "others may change " + t + "/setgid"},
        {"sticky", "others may change " + t + "/sticky"},
        {"sticky/planted-link", t + "/sticky/planted-link is a link of another user (nobody)"},
        {"file", t + "/file is not a folder"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ForeignFolderReason(tmp / row.path), row.reason) << row.path;

    // The runtime folder: made private when it is missing, refused when someone else made it first.
    folder("run", 0700);
    ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    std::string problem;
    EXPECT_EQ(RuntimeDir(&problem), tmp / "run" / "orvanefax");
    EXPECT_EQ(problem, "");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "run" / "orvanefax").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::remove(tmp / "run" / "orvanefax");
    folder("run/orvanefax", 0777, nobody);
    // A refusal is an empty path, with the reason left in problem.
    EXPECT_EQ(RuntimeDir(&problem), fs::path());
    EXPECT_EQ(problem, t + "/run/orvanefax belongs to another user (nobody)");
    ASSERT_EQ(::stat((tmp / "run" / "orvanefax").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "someone else's folder was changed";
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(AtomTable, CountedTextsOfAtMost255Characters) {
    const std::string text = "R\xe9sum\xe9\x1b/home/u/SentFaxes/Fax12172600001.apf";
    const Atom a = GlobalAddAtom(text);
    ASSERT_GE(a, kFirstTextAtom);
    EXPECT_EQ(GlobalGetAtomName(a), text);
    // The second argument limits the bytes returned; in Windows-1252 each accented letter is one
    // byte, so six give the whole first word.
    EXPECT_EQ(GlobalGetAtomName(a, 6), "R\xe9sum");
    // Same text, same atom and one more reference; another case is another text.
    EXPECT_EQ(GlobalAddAtom(text), a);
    const Atom upper = GlobalAddAtom("R\xc9SUM\xc9");
    EXPECT_NE(upper, a);
    // Two additions made two references: the text is still there after the first delete and goes
    // with the second. A delete returns 0 when it worked and the atom itself when there was
    // nothing to delete.
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalGetAtomName(a), text);
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalGetAtomName(a), "");
    EXPECT_EQ(GlobalDeleteAtom(a), a); // already gone
    EXPECT_EQ(GlobalDeleteAtom(upper), 0);

    // 0 is the answer for a text that is not taken, here an empty one and one of 256 characters;
    // 255 is the longest accepted.
    EXPECT_EQ(GlobalAddAtom(""), 0);
    EXPECT_EQ(GlobalAddAtom(std::string(256, 'x')), 0);
    const Atom longest = GlobalAddAtom(std::string(255, 'x'));
    EXPECT_NE(longest, 0);
    EXPECT_EQ(GlobalGetAtomName(longest).size(), 255u);
    GlobalDeleteAtom(longest);
}

} // namespace
} // namespace ov::platform
