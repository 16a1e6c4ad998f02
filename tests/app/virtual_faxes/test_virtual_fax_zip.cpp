// Virtual-fax names and the unpacking of received zips: which files and subjects a machine takes,
// and archives crafted with python3's zipfile that must be refused with nothing written.
#include "app_core/virtual_fax_files.h"
#include "tests/app/virtual_fax_fixture.h"
#include "tests/peers/mail/mail_servers.h"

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
    const std::string doc = TestFileBytes(5000);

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
    for (const char* name :
         {"corrupt.zip", "two.zip", "dots.zip", "folder.zip", "big.zip", "empty.zip", "truncated.zip"}) {
        why.clear();
        EXPECT_FALSE(app::UnzipVirtualFax(in / name, out, &why, 2000)) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        files += e.is_regular_file() && e.path().parent_path() == out;
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(fs::exists(dir / "evil.tif"));
}

} // namespace
} // namespace ov::test
