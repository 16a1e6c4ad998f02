#pragma once
// What the virtual-fax tests share: zips made by python3's zipfile, and a wait for a condition.
#include "tests/support/test_support.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace ov::test {

// A zip made by python3's zipfile: entries (name, bytes) in order.
inline void MakeZip(const std::filesystem::path& zip,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
    TempDir dir;
    std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                  "import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                  "for i in range(2, len(sys.argv), 2):\n"
                                  "    z.writestr(sys.argv[i], open(sys.argv[i + 1], 'rb').read())\n"
                                  "z.close()\n",
                                  zip.string()};
    int n = 0;
    for (const auto& [name, bytes] : entries) {
        const std::filesystem::path data = dir / std::to_string(n++);
        WriteFile(data, bytes);
        argv.push_back(name);
        argv.push_back(data.string());
    }
    ASSERT_EQ(Run(argv).exit_code, 0);
}

} // namespace ov::test
