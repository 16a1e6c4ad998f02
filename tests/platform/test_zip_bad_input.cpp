// Zip archives that are damaged or crafted, made by Python's zipfile: each ends in a clear error or
// in a file inside the folder it was extracted to, and nothing else is written anywhere.
#include "platform/zip/zip_archive.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ov::zip {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> FilesUnder(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(entry.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Writes the archive with this Python code (`z` is an open zipfile.ZipFile, `path` its name).
void MakeZip(const fs::path& zip, const std::string& body) {
    const test::RunResult r = test::Run({"python3", "-c",
                                         "import sys, zipfile\n"
                                         "path = sys.argv[1]\n"
                                         "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n" +
                                             body,
                                         zip.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
}

void Corrupt(const fs::path& file, const std::string& find, char to) {
    std::string bytes = test::ReadFile(file);
    const std::size_t at = bytes.find(find);
    ASSERT_NE(at, std::string::npos);
    bytes[at + find.size() / 2] = to;
    test::WriteFile(file, bytes);
}

TEST(ZipBadInput, DamagedOrCraftedArchivesStayInTheirFolder) {
    struct Case {
        const char* what;
        std::string python; // the archive; empty: `raw` is the file
        std::string raw;
        std::string corrupt;   // bytes whose middle is changed after writing
        const char* base_name; // the entry looked for
        bool opens, found, extracts;
        std::string content;
    } cases[] = {
        {"climbs out", "    z.writestr('../../e.tif', 'E')\n", "", "", "e.tif", true, true, true, "E"},
        {"backslashes", "    z.writestr('a\\\\..\\\\b.tif', 'B')\n", "", "", "b.tif", true, true, true, "B"},
        {"absolute", "    z.writestr('/etc/x.tif', 'X')\n", "", "", "x.tif", true, true, true, "X"},
        {"case differs", "    z.writestr('DOC.TIF', 'D')\n", "", "", "doc.tif", true, true, true, "D"},
        {"folder entry only", "    z.writestr('dir/', '')\n", "", "", "dir", true, false, false, ""},
        {"stored data changed", "    z.writestr('s.tif', 'S' * 4000, zipfile.ZIP_STORED)\n", "",
         std::string(4000, 'S'), "s.tif", true, true, false, ""},
        {"not a zip", "", "II*\0 this is no archive", "", "", false, false, false, ""},
        {"empty file", "", "", "", "", false, false, false, ""},
        {"cut short", "", "PK\x03\x04\x14\0\0\0\x08\0", "", "", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path zip = dir / "a.zip";
        fs::create_directories(dir / "out");
        if (!c.python.empty())
            MakeZip(zip, c.python);
        else
            test::WriteFile(zip, c.raw);
        if (!c.corrupt.empty()) Corrupt(zip, c.corrupt, 'T');
        const std::vector<std::string> before = FilesUnder(dir.path());
        try {
            ZipArchive archive(zip, ZipArchive::Mode::Read);
            EXPECT_TRUE(c.opens);
            const int entry = archive.Find(c.base_name);
            EXPECT_EQ(entry >= 0, c.found);
            if (entry < 0) continue;
            // Reading the entry into memory agrees with extracting it.
            if (c.extracts)
                EXPECT_EQ(archive.Read(entry), c.content);
            else
                EXPECT_THROW(archive.Read(entry), ZipError);
            EXPECT_THROW(archive.Read(entry, c.content.size() ? c.content.size() - 1 : 0), ZipError);
            const fs::path destination = dir / "out" / c.base_name;
            try {
                archive.Extract(entry, destination);
                EXPECT_TRUE(c.extracts);
                EXPECT_EQ(test::ReadFile(destination), c.content);
                EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all,
                          fs::perms::owner_read | fs::perms::owner_write);
                std::vector<std::string> expected = before;
                expected.push_back("out/" + std::string(c.base_name));
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(FilesUnder(dir.path()), expected);
            } catch (const ZipError& e) {
                EXPECT_FALSE(c.extracts) << e.what();
                EXPECT_EQ(FilesUnder(dir.path()), before);
            }
        } catch (const ZipError& e) {
            EXPECT_FALSE(c.opens) << e.what();
            EXPECT_EQ(FilesUnder(dir.path()), before);
        }
    }
}

// A file that cannot be extracted leaves the one already there as it was.
TEST(ZipBadInput, AFailedExtractionKeepsTheFileInPlace) {
    test::TempDir dir;
    const fs::path zip = dir / "a.zip";
    MakeZip(zip, "    z.writestr('s.tif', 'S' * 4000, zipfile.ZIP_STORED)\n");
    Corrupt(zip, std::string(4000, 'S'), 'T');
    test::WriteFile(dir / "s.tif", "mine");
    ZipArchive archive(zip, ZipArchive::Mode::Read);
    EXPECT_THROW(archive.Extract(archive.Find("s.tif"), dir / "s.tif"), ZipError);
    EXPECT_EQ(test::ReadFile(dir / "s.tif"), "mine");
}

} // namespace
} // namespace ov::zip
