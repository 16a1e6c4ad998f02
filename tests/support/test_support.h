#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace ov::test {

// A fresh folder under the build tree's test-tmp (or the system temp folder), removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_code = -1;
    std::string out; // stdout and stderr together
};

// Runs a program without a shell and collects its output.
RunResult Run(const std::vector<std::string>& argv);
// True when a program of that name is on PATH.
bool HaveProgram(const std::string& name);

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

} // namespace ov::test
