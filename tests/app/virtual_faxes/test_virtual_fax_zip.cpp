// Virtual-fax names and the unpacking of received zips: which files and subjects a machine takes,
// and archives crafted with python3's zipfile that must be refused with nothing written.
#include "app_core/data_files.h"
#include "app_core/virtual_fax_files.h"
#include "platform/core/text_codec.h"
#include "tests/app/virtual_fax_fixture.h"
#include "tests/platform/imaging_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;

TEST(VirtualFaxNames, WhichFilesAndSubjectsAMachineTakes) {
    struct Row {
        const char* machine;
        const char* name;
        std::optional<std::string> sender;
    } rows[] = {
        {"002", "002VF001Fax0101990001.zip", "001"},
        {"002", "003VF001Fax0101990001.zip", std::nullopt},
        {"01", "001VF002Fax0101990001.zip", std::nullopt}, // ids match exactly
        {"002", "1002VF001Fax0101990001.zip", std::nullopt},
        {"002", "002VF001Scan0101990001.zip", ""}, // no "Fax": no sender
        {"", "VF001Fax0101990001.zip", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(app::SenderOfFileName(r.machine, r.name), r.sender) << r.machine << " " << r.name;

    struct Subject {
        const char* machine;
        std::string subject;
        std::optional<std::string> sender;
    } subjects[] = {
        {"002", app::VirtualFaxSubject("001", "002"), "001"},
        {"02", app::VirtualFaxSubject("001", "002"), std::nullopt},
        {"002", app::VirtualFaxSubject("001", "0020"), std::nullopt},
        {"002", "Re: [#OVVF#][FROM: 001][TO: 002]", std::nullopt},
        {"002", "[TO: 002]", std::nullopt},
    };
    for (const auto& s : subjects)
        EXPECT_EQ(app::SenderOfSubject(s.machine, s.subject), s.sender) << s.subject;
    EXPECT_EQ(app::VirtualFaxSubject("001", "002"), "[#OVVF#][FROM: 001][TO: 002]");
    EXPECT_EQ(app::KeptCopyName("/k", "001", "/x/Fax0101990001.apf"), fs::path("/k/VF001Fax0101990001.tif"));
    EXPECT_EQ(app::RemoteFileName("002", "/k/VF001Fax0101990001.zip"), "002VF001Fax0101990001.zip");
}

TEST(VirtualFaxUnzip, OneEntryIsUnpackedAndEverythingElseRefused) {
    TempDir dir;
    const fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    const std::string doc = TiffBytes(200, 100);

    MakeZip(in / "good.zip", {{"Fax1.tif", doc}});
    WriteFile(out / "Fax1.tif", "an earlier fax");
    std::string why;
    auto file = app::UnzipVirtualFax(in / "good.zip", out, &why);
    ASSERT_TRUE(file) << why;
    EXPECT_EQ(file->parent_path(), out);
    EXPECT_NE(file->filename(), "Fax1.tif"); // the earlier fax stays
    EXPECT_TRUE(ReadFile(*file) == doc);
    EXPECT_EQ(ReadFile(out / "Fax1.tif"), "an earlier fax");
    struct stat st {};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    WriteFile(in / "corrupt.zip", "PK\x03\x04 this is no zip at all");
    MakeZip(in / "two.zip", {{"a.tif", "a"}, {"b.tif", "b"}});
    MakeZip(in / "dots.zip", {{"../evil.tif", "evil"}});
    MakeZip(in / "folder.zip", {{"sub/x.tif", "x"}});
    MakeZip(in / "big.zip", {{"big.tif", std::string(3000, 'b')}});
    MakeZip(in / "empty.zip", {});
    std::string truncated = ReadFile(in / "good.zip");
    WriteFile(in / "truncated.zip", truncated.substr(0, truncated.size() / 2));
    // What is not a TIFF document is none, whatever it is called.
    MakeZip(in / "profile.zip", {{".profile", "export PATH=/tmp/evil:$PATH\n"}});
    MakeZip(in / "hidden.zip", {{".tif", doc}});
    MakeZip(in / "script.zip", {{"Fax1.tif", "#!/bin/sh\nrm -rf ~\n"}});
    MakeZip(in / "text.zip", {{"Fax1.txt", doc}});
    ASSERT_EQ(ov::test::Run({"/usr/bin/python3", "-c",
                             "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                             "i = zipfile.ZipInfo('Fax1.tif')\n"
                             "i.create_system = 3\n"
                             "i.external_attr = 0o120777 << 16\n"
                             "z.writestr(i, '/etc/passwd')\n"
                             "z.close()\n",
                             (in / "symlink.zip").string()})
                  .exit_code,
              0);
    for (const char* name :
         {"corrupt.zip", "two.zip", "dots.zip", "folder.zip", "big.zip", "empty.zip", "truncated.zip",
          "profile.zip", "hidden.zip", "script.zip", "text.zip", "symlink.zip"}) {
        why.clear();
        EXPECT_FALSE(app::UnzipVirtualFax(in / name, out, &why, 2000)) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        files += e.is_regular_file() && e.path().parent_path() == out;
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(fs::exists(dir / "evil.tif"));
    EXPECT_FALSE(fs::is_symlink(out / "Fax1.tif"));
}

// The received log keeps single-byte names of at most 40 characters: the document is stored under
// the very name its row will hold, so that the row opens it.
TEST(VirtualFaxUnzip, TheDocumentIsStoredUnderTheNameItsLogRowHolds) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const std::string doc = TiffBytes(200, 100);
    const std::string long_name = std::string(60, 'n') + ".tif";
    struct Case {
        std::string entry;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"VF001Fax0101990001.tif", "VF001Fax0101990001.tif"},
        {"R\xc3\xa9sum\xc3\xa9.tif", "R\xc3\xa9sum\xc3\xa9.tif"}, // in the code page: kept
        {"ev\x1bil\n.tif", "ev_il_.tif"},                         // control bytes, read as CP437 glyphs
        {"\xce\xa9mega.tif", "_mega.tif"},                        // outside the code page
        {long_name, std::string(36, 'n') + ".tif"},
        {long_name, std::string(32, 'n') + " (2).tif"}, // numbered within the column too
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const fs::path zip = dir / ("in" + std::to_string(n++) + ".zip");
        MakeZip(zip, {{c.entry, doc}});
        std::string why;
        const auto file = app::UnzipVirtualFax(zip, out, &why);
        ASSERT_TRUE(file) << why;
        EXPECT_EQ(file->filename().string(), c.stored);
        // The row as the log writes and reads it names the same file.
        app::VirtualFaxLogRecord record;
        record.file = platform::Utf8ToCp1252(file->filename().string());
        std::uint8_t bytes[app::VirtualFaxLogRecord::kSize];
        record.Encode(bytes);
        EXPECT_EQ(out / platform::Cp1252ToUtf8(app::VirtualFaxLogRecord::Decode(bytes).file), *file);
        EXPECT_TRUE(ReadFile(*file) == doc);
    }
}

} // namespace
} // namespace ov::test
