// The program speaks of what it does on this system: no text it can show (the string literals of
// its sources, its help pages, listings and desktop entry) names Windows or the registry. Stored
// names that other files and programs read stay as they are and are listed below with their reason.
#include "tests/support/test_support.h"

#include <QRegularExpression>
#include <QString>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace ov::test {
namespace {
namespace fs = std::filesystem;

const QRegularExpression kOtherSystem(R"(\bwindows\b|registry|\bwin ?(nt|9x|95|98|2000)\b)",
                                      QRegularExpression::CaseInsensitiveOption);

// Texts that must stay: the names of a stored format, not words to the user.
const std::map<std::string, const char*> kStored = {
    {"No Registry Key Found", "a value of the diagnostics snapshot in ov2k2.ini"},
    {"No Registry Key", "a value of the diagnostics snapshot in ov2k2.ini"},
    {"Windows Owner", "a key of the diagnostics snapshot in ov2k2.ini"},
    {"Windows Org", "a key of the diagnostics snapshot in ov2k2.ini"},
    {"windows-1252", "the character set's name in mail headers"},
};

struct Literal {
    std::string text;
    int line = 0;
};

// The string literals of a C or C++ source, comments and character literals left out; literals
// that follow one another with only blanks between are joined, as the compiler joins them.
std::vector<Literal> StringLiterals(const std::string& src) {
    std::vector<Literal> out;
    std::size_t i = 0, joinable_from = std::string::npos;
    int line = 1;
    while (i < src.size()) {
        const char c = src[i];
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (src.compare(i, 2, "/*") == 0) {
            const std::size_t end = src.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? src.size() : end + 2;
            line += int(std::count(src.begin() + long(i), src.begin() + long(stop), '\n'));
            i = stop;
            continue;
        }
        if (c == '\'' || c == '"') {
            std::string text;
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != c) {
                if (src[j] == '\\' && j + 1 < src.size()) text += src[j++];
                text += src[j++];
            }
            if (c == '"') {
                const bool joined = joinable_from != std::string::npos && !out.empty() &&
                                    src.find_first_not_of(" \t\r\n", joinable_from) == i;
                if (joined)
                    out.back().text += text;
                else
                    out.push_back({text, line});
                joinable_from = j + 1;
            }
            i = j + 1;
            continue;
        }
        if (c == '\n') ++line;
        ++i;
    }
    return out;
}

TEST(ProgramWords, NoTextOfTheProgramNamesWindowsOrTheRegistry) {
    const fs::path source = OV_SOURCE_DIR;
    std::vector<std::string> found;
    int literals = 0;
    for (const char* folder :
         {"app", "app_core", "cover_pages", "fax_printer", "fax_documents", "fax_transmission", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            for (const Literal& l : StringLiterals(ReadFile(entry.path()))) {
                ++literals;
                if (kStored.count(l.text) || !kOtherSystem.match(QString::fromStdString(l.text)).hasMatch())
                    continue;
                found.push_back(fs::relative(entry.path(), source).string() + ":" + std::to_string(l.line) +
                                ": \"" + l.text + "\"");
            }
        }
    }
    EXPECT_GT(literals, 1000) << "the sources were not read";
    // The help pages, the listings' templates and the desktop entry, as the user reads them.
    for (const auto& entry : fs::recursive_directory_iterator(source / "resources")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".html" && ext != ".rtm" && ext != ".desktop")) continue;
        const QString text = QString::fromStdString(ReadFile(entry.path()));
        if (const QRegularExpressionMatch m = kOtherSystem.match(text); m.hasMatch())
            found.push_back(fs::relative(entry.path(), source).string() + ": \"" +
                            m.captured().toStdString() + "\"");
    }
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// The scan itself: comments are not texts, joined literals are one text.
TEST(ProgramWords, StringLiteralsAreReadAsTheCompilerReadsThem) {
    const std::vector<Literal> got =
        StringLiterals("// found in the Windows registry\n"
                       "f(\"These modems were found in the \"\n"
                       "  \"Windows registry\", 'x', \"a \\\" b\"); /* \"c\" */\n"
                       "g(\"d\");\n");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "These modems were found in the Windows registry");
    EXPECT_EQ(got[0].line, 2);
    EXPECT_EQ(got[1].text, "a \\\" b");
    EXPECT_EQ(got[2].text, "d");
    EXPECT_EQ(got[2].line, 4);
}

} // namespace
} // namespace ov::test
