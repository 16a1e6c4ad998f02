/*
 * Checks that a named lock has one owner at a time, is free again once its holder is destroyed,
 * and that failing to set up a lock is reported apart from finding it taken. The locks depend on
 * XDG_RUNTIME_DIR, which the test points at a temporary folder and removes at the end.
 */
#include "platform/core/named_mutex.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace ov::platform {
namespace {

TEST(NamedMutex, OneOwnerAtATimeAndAMissingRuntimeFolderIsNotAnOwner) {
    test::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // Starts as true so that the false below proves the call set it.
    bool unavailable = true;
    auto first = NamedMutex::TryAcquire("OV 2000 2.0 Mutex", &unavailable);
    ASSERT_TRUE(first);
    EXPECT_FALSE(unavailable);
    EXPECT_FALSE(NamedMutex::TryAcquire("OV 2000 2.0 Mutex", &unavailable));
    EXPECT_FALSE(unavailable) << "held by another owner, not unavailable";
    EXPECT_TRUE(NamedMutex::TryAcquire("Another/Name", &unavailable));
    first.reset();
    EXPECT_TRUE(NamedMutex::TryAcquire("OV 2000 2.0 Mutex", &unavailable));

    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "missing" / "deeper").c_str(), 1);
    EXPECT_FALSE(NamedMutex::TryAcquire("OV 2000 2.0 Mutex", &unavailable));
    EXPECT_TRUE(unavailable);
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace ov::platform
