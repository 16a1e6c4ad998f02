// Filling a cover page template at send time: which macro a text takes, the filled copy on disk
// (its bytes, its mode, its name), and what a template that cannot be filled leads to.
#include "app_core/settings.h"
#include "app_core/sound_effects.h"
#include "cover_pages/cover_filling.h"
#include "tests/cover_pages/template_bytes.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using cover::CoverValues;

// Baseline values that the tests copy and then change in one or two fields. Action is an index
// counted from 0, so 1 ticks the second box. The message holds a CR LF pair so that a filling
// which altered line breaks would show up.
CoverValues Smith() {
    CoverValues v;
    v.FaxNumber = "555-0199";
    v.PageCount = 3;
    v.RecipientName = "Smith";
    v.SenderName = "Orvane Ltd";
    v.Subject = "Quote";
    v.Message = "Please call.\r\nThanks";
    v.Action = 1;
    v.Date = "1/2/03";
    v.Time = "1:05 PM";
    return v;
}

// FillMacro has three outcomes to tell apart: no known macro gives nullopt, a macro whose value is
// empty gives an empty string, and otherwise the filled text. Letter case of the macro does not
// matter, and just one macro is handled per text. $A and $M replace the whole text, so "Re: $A
// now" loses "Re: " and " now", while $R, $F, $I, $S, $D, $t and $N keep the words around them.
TEST(CoverMacros, FirstMacroOfEachTextIsFilled) {
    CoverValues no_name = Smith();
    no_name.RecipientName.clear();
    CoverValues no_action = Smith();
    // The boxes are numbered 0 to 4, so 5 is the first value that ticks none and yields an empty
    // line.
    no_action.Action = 5;
    struct Row {
        const char* text;
        CoverValues values;
        std::optional<std::string> filled;
    } rows[] = {
        {"To: $R", Smith(), "To: Smith"},
        {"to: $r", Smith(), "to: Smith"},
        {"To: $R  From: $F", Smith(), "To: Smith  From: $F"},
        {"From: $F  To: $R", Smith(), "From: $F  To: Smith"}, // $R comes before $F in the order
        {"$R", Smith(), "Smith"},
        {"$R", no_name, ""},
        {"Re: $A now", Smith(),
         "[_]Urgent  [X]For your Review  [_]Please Comment  [_]Please Reply  [_]Please Recycle"},
        {"$a", no_action, ""},
        {"$R says $M", Smith(), "Please call.\r\nThanks"},
        {"$M then $A", Smith(), cover::ActionLine(1)}, // $A before $M
        {"Fax: $I", Smith(), "Fax: 555-0199"},
        {"Title: $S", Smith(), "Title: Quote"},
        {"Date: $D", Smith(), "Date: 1/2/03"},
        {"Time: $t", Smith(), "Time: 1:05 PM"},
        {"$N of $N", Smith(), "3 of $N"}, // only the first occurrence
        {"Page $P", Smith(), std::nullopt},
        {"no macro at all", Smith(), std::nullopt},
        {"$", Smith(), std::nullopt},
    };
    // The trace names the template text, because a failed comparison in a loop would otherwise not
    // tell which row it came from.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(cover::FillMacro(r.text, r.values), r.filled);
    }
}

// ActionLine ticks exactly one box for 0 and 4, the two ends of its range, and returns an empty
// string from 5 upwards instead of a line with no box ticked. ReplaceMacro ignores letter case and
// stops after the first hit: in "x$ry$R" the lower-case $r becomes AB and the later $R stays. A
// text without the macro comes back unchanged.
TEST(CoverMacros, ActionLinesAndReplaceMacro) {
    EXPECT_EQ(cover::ActionLine(0),
              "[X]Urgent  [_]For your Review  [_]Please Comment  [_]Please Reply  [_]Please Recycle");
    EXPECT_EQ(cover::ActionLine(4),
              "[_]Urgent  [_]For your Review  [_]Please Comment  [_]Please Reply  [X]Please Recycle");
    EXPECT_EQ(cover::ActionLine(5), "");
    EXPECT_EQ(cover::ActionLine(255), "");
    EXPECT_EQ(cover::ReplaceMacro("$R", "x$ry$R", "AB"), "xABy$R");
    EXPECT_EQ(cover::ReplaceMacro("$R", "$R", "Value"), "Value");
    EXPECT_EQ(cover::ReplaceMacro("$R", "none", "Value"), "none");
}

// The locale is passed in, so the result does not hang on the settings of the machine that runs
// the tests. The 9 seconds of the sample time must not appear, and 13:05 becomes 1:05 PM or stays
// 13:05 depending on the locale.
TEST(CoverMacros, DateAndTimeInTheLocaleShortFormats) {
    const QDateTime when(QDate(2003, 1, 2), QTime(13, 5, 9));
    EXPECT_EQ(cover::ShortDateText(when, QLocale(QLocale::English, QLocale::UnitedStates)), "1/2/03");
    EXPECT_EQ(cover::ShortTimeText(when, QLocale(QLocale::English, QLocale::UnitedStates)), "1:05 PM");
    EXPECT_EQ(cover::ShortTimeText(when, QLocale(QLocale::German, QLocale::Germany)), "13:05");
    EXPECT_EQ(cover::ShortDateText(when, QLocale(QLocale::German, QLocale::Germany)), "02.01.03");
}

// Runs BuildCoverPage in a temporary folder and records what it reports. Status and warning texts
// share one list, so their order relative to each other can be compared; sounds go into a second
// list and message passes into a counter.
class CoverBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths have to be derived first, because SoundsDir is read from the globals just
        // below and must point into the temporary folder.
        app::DerivePaths(app::Globals(), dir_.path().string());
        // The globals outlive a single test, so the flag is set here explicitly; a fixture that
        // turned sound off earlier would otherwise leave the sound list empty.
        app::Globals().DisableSound = false;
        fs::create_directories(app::Globals().SoundsDir);
        WriteFile(fs::path(app::Globals().SoundsDir) / "alert.wav", "RIFF");
        // Nothing is played: the first callback notes the file name of a sound and reports
        // success, the second notes a plain beep. A test can thus tell the alert sound from the
        // fallback.
        app::SetSoundOutput({[this](const std::string& path) {
                                 sounds_.push_back(fs::path(path).filename().string());
                                 return true;
                             },
                             [this] { sounds_.push_back("beep"); }});
        fs::create_directories(folder_);
        hooks_.Status = [this](const std::string& s) { events_.push_back("status: " + s); };
        hooks_.Warning = [this](const std::string& s) { events_.push_back("warning: " + s); };
        hooks_.ProcessMessages = [this] { ++message_passes_; };
    }
    // The sound callbacks hold a pointer to this fixture, so they must be replaced before it is
    // destroyed; the output setting itself lives on after the test.
    void TearDown() override { app::SetSoundOutput({}); }

    TempDir dir_;
    // Members are initialised in the order of their declaration, so dir_ has to stay above
    // folder_, which is built from it.
    fs::path folder_ = dir_ / "CoverPages";
    cover::CoverPageHooks hooks_;
    std::vector<std::string> events_, sounds_;
    int message_passes_ = 0;
};

// Builds a template that mixes a macro inside a text, macros standing alone, a picture and a plain
// text, then compares the whole output file byte for byte. This catches a field that is dropped,
// moved or re-encoded as well as a wrong text.
TEST_F(CoverBuildTest, FilledCopyBesideTheTemplateIsPrivate) {
    TempDir pictures;
    const std::string bmp = NetpbmBmp(pictures.path(), "green", 5, 5);
    const std::string tmpl = TemplateBytes()
                                 .Header()
                                 .I32(5)
                                 .TextField(1, 1, 3, 0.2, "To: $R")
                                 .TextField(1, 2, 3, 0.2, "$R")
                                 .ImageField(0.5, 0.5, 1, 1, bmp)
                                 .TextField(1, 3, 3, 0.2, "$A")
                                 .TextField(1, 4, 3, 0.2, "plain text")
                                 .str();
    WriteFile(folder_ / "Letter.fcp", tmpl);
    CoverValues values = Smith();
    // With no recipient and an action outside 0 to 4, $R and $A are found but have empty values.
    // The fields must be written as empty texts and not keep their macros.
    values.RecipientName.clear();
    values.Action = 5;
    const cover::BuiltCoverPage built =
        cover::BuildCoverPage((folder_ / "Letter.fcp").string(), values, hooks_);

    EXPECT_TRUE(built.Built);
    EXPECT_EQ(built.TempCoverTemplate, (folder_ / "ov2k2temp.fcp").string());
    // "To: " stays, "$R" and "$A" become empty texts (length 1), the picture and the rest unchanged.
    const std::string expected = TemplateBytes()
                                     .Header()
                                     .I32(5)
                                     .TextField(1, 1, 3, 0.2, "To: ")
                                     .TextField(1, 2, 3, 0.2, "")
                                     .ImageField(0.5, 0.5, 1, 1, bmp)
                                     .TextField(1, 3, 3, 0.2, "")
                                     .TextField(1, 4, 3, 0.2, "plain text")
                                     .str();
    EXPECT_EQ(ReadFile(built.TempCoverTemplate), expected);
    struct stat st {};
    // The mode is masked with 0777 to drop the file type bits. 0600 lets only the owner read and
    // write, which matters because the copy holds the recipient and the message.
    ASSERT_EQ(::stat(built.TempCoverTemplate.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Filling must work on a copy: the template still has its macros afterwards and can serve the
    // next fax.
    EXPECT_EQ(ReadFile(folder_ / "Letter.fcp"), tmpl);
    // The whole list is compared, so a warning in a successful build would fail here too.
    EXPECT_EQ(events_, (std::vector<std::string>{"status: Constructing Cover Page...",
                                                 "status: Cover Page Constructed"}));
    EXPECT_TRUE(sounds_.empty());
    EXPECT_EQ(message_passes_, 2);
}

// A message longer than a field holds is cut in the filled copy, which the renderer then reads.
TEST_F(CoverBuildTest, AMessageLongerThanAFieldHoldsIsCutInTheCopy) {
    WriteFile(folder_ / "Memo.fcp", TemplateBytes().Header().I32(1).TextField(1, 1, 6, 5, "$M").str());
    CoverValues values = Smith();
    values.Message.clear();
    // Each pass adds 24 characters and the loop ends at the first size above the limit, so the
    // message is between 1 and 24 characters too long and must be cut.
    while (values.Message.size() <= cover::kMaxFieldText)
        values.Message += "A line of the message.\r\n";
    const auto built = cover::BuildCoverPage((folder_ / "Memo.fcp").string(), values, hooks_);
    ASSERT_TRUE(built.Built);
    const std::string text = cover::ReadCoverTemplateFile(built.TempCoverTemplate, false).Fields.at(0).Text;
    EXPECT_LE(text.size(), cover::kMaxFieldText);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // stored text is a prefix of the message: cut at the end, not altered or shortened elsewhere.
    EXPECT_EQ(values.Message.rfind(text, 0), 0u);
    EXPECT_NE(text.back(), '\r'); // never half a line break
}

// The template's name differs from the usual name of the copy in letter case alone. The copy must
// still go into the same folder under a path other than the template's, so that filling does not
// overwrite its own source.
TEST_F(CoverBuildTest, TemplateNamedLikeTheCopyIsKept) {
    const std::string tmpl = TemplateBytes().Header().I32(1).TextField(1, 1, 3, 0.2, "To: $R").str();
    WriteFile(folder_ / "OV2K2TEMP.fcp", tmpl);
    const auto built = cover::BuildCoverPage((folder_ / "OV2K2TEMP.fcp").string(), Smith(), hooks_);
    ASSERT_TRUE(built.Built);
    EXPECT_NE(built.TempCoverTemplate, (folder_ / "OV2K2TEMP.fcp").string());
    EXPECT_EQ(fs::path(built.TempCoverTemplate).parent_path(), folder_);
    EXPECT_EQ(ReadFile(folder_ / "OV2K2TEMP.fcp"), tmpl);
    EXPECT_EQ(cover::ReadCoverTemplateFile(built.TempCoverTemplate, true).Fields.at(0).Text, "To: Smith");
}

TEST_F(CoverBuildTest, TemplateThatCannotBeReadWarnsAndLeavesNoCopy) {
    // A filled copy of an earlier job lies there: it must not be taken for this one.
    WriteFile(folder_ / "ov2k2temp.fcp",
              TemplateBytes().Header().I32(1).TextField(1, 1, 3, 0.2, "To: Jones").str());
    // The count promises three fields but one follows, so reading fails after a valid start and
    // not at the header.
    const std::string damaged = TemplateBytes().Header().I32(3).TextField(1, 1, 3, 0.2, "To: $R").str();
    WriteFile(folder_ / "Damaged.fcp", damaged);
    struct Row {
        const char* name;
        fs::path file;
    } rows[] = {{"missing", folder_ / "Missing.fcp"}, {"damaged", folder_ / "Damaged.fcp"}};
    // The earlier copy exists for the first row only, since that pass must already delete it. The
    // second row shows that a failed build does not create a copy either.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both rows share one fixture, so the records of the previous row are dropped before the
        // exact comparison.
        events_.clear();
        sounds_.clear();
        const auto built = cover::BuildCoverPage(r.file.string(), Smith(), hooks_);
        // The path is filled in even when the build fails, so a caller has to test Built and
        // cannot take a non-empty path as a sign of success.
        EXPECT_FALSE(built.Built);
        EXPECT_EQ(built.TempCoverTemplate, (folder_ / "ov2k2temp.fcp").string());
        EXPECT_FALSE(fs::exists(built.TempCoverTemplate));
        EXPECT_EQ(sounds_, std::vector<std::string>{"alert.wav"});
        // The closing status is the same as after a successful build. Only the warning between the
        // two texts, the alert sound and Built tell the failure.
        EXPECT_EQ(events_, (std::vector<std::string>{"status: Constructing Cover Page...",
                                                     "warning: Temporary cover page could not be created",
                                                     "status: Cover Page Constructed"}));
    }
    EXPECT_EQ(ReadFile(folder_ / "Damaged.fcp"), damaged);
}

} // namespace
} // namespace ov::test
