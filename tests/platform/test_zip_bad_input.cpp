// Zip archives that are damaged or crafted, made by Python's zipfile: each ends in a clear error or
// in a file inside the folder it was extracted to, and nothing else is written anywhere.
#include "platform/core/file_names.h"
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

// An archive is rewritten, and an entry extracted, into a new file beside it under the program's
// own temporary name (which the start-up upkeep removes when a run is killed meanwhile), never
// under a name a user's copy of the archive may have.
TEST(ZipArchiveFiles, WrittenUnderTheProgramsTemporaryNames) {
    test::TempDir dir;
    const fs::path zip = dir / "SentFaxes.zip";
    test::WriteFile(dir / "Fax0001.tif", std::string(200000, 'a'));
    test::WriteFile(dir / "Fax0002.tif", std::string(200000, 'b'));
    std::vector<std::vector<std::string>> seen;
    const auto look = [&](double, int) { seen.push_back(FilesUnder(dir.path())); };
    {
        ZipArchive archive(zip, ZipArchive::Mode::Create);
        archive.Add(dir / "Fax0001.tif", "Fax0001.tif");
        archive.Write(look);
    }
    {
        ZipArchive archive(zip, ZipArchive::Mode::Update);
        archive.Add(dir / "Fax0002.tif", "Fax0002.tif");
        archive.Write(look);
    }
    int while_written = 0;
    for (const auto& files : seen) {
        std::vector<std::string> written;
        for (const std::string& name : files)
            if (name.rfind("Fax000", 0) != 0 && name != "SentFaxes.zip") written.push_back(name);
        ASSERT_LE(written.size(), 1u) << ::testing::PrintToString(files);
        if (written.empty()) continue;
        ++while_written;
        EXPECT_EQ(written[0].rfind(".SentFaxes.zip", 0), 0u) << written[0];
        EXPECT_TRUE(platform::IsTemporaryName(written[0])) << written[0];
    }
    EXPECT_GT(while_written, 0);
    EXPECT_EQ(FilesUnder(dir.path()),
              (std::vector<std::string>{"Fax0001.tif", "Fax0002.tif", "SentFaxes.zip"}));
    {
        ZipArchive archive(zip, ZipArchive::Mode::Read);
        ASSERT_EQ(archive.Count(), 2);
        EXPECT_EQ(archive.Read(archive.Find("Fax0002.tif")), std::string(200000, 'b'));
        fs::create_directories(dir / "out");
        archive.Extract(archive.Find("Fax0001.tif"), dir / "out" / "Fax0001.tif");
        EXPECT_EQ(test::ReadFile(dir / "out" / "Fax0001.tif"), std::string(200000, 'a'));
    }
    // The last entry removed: the archive goes, and nothing is left beside it.
    {
        ZipArchive archive(zip, ZipArchive::Mode::Update);
        archive.Remove(0);
        archive.Remove(1);
        archive.Write();
    }
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_THROW(ZipArchive(zip, ZipArchive::Mode::Read), ZipError);
    EXPECT_EQ(FilesUnder(dir.path()),
              (std::vector<std::string>{"Fax0001.tif", "Fax0002.tif", "out", "out/Fax0001.tif"}));
}

} // namespace
} // namespace ov::zip
