#pragma once
// SANE's own "test" backend as the process's only scanners, behind a private configuration.
#include <filesystem>
#include <string>

namespace ov::test {

// Makes `folder` (made when missing) SANE's configuration folder (SANE_CONFIG_DIR): "dll.conf"
// names the "test" backend alone, or no backend at all without `backend`, so that no scanner is
// found; "test.conf" holds `options`, the backend's "name value" lines. SANE reads the
// configuration once per process, when it is first used.
void UseSaneTestBackend(const std::filesystem::path& folder, const std::string& options, bool backend = true);

} // namespace ov::test
