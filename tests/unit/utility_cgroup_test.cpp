#include "platform/posix/cgroup_memory.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vantrel {
namespace {

using platform::UnifiedCgroupMount;

TEST(CgroupMemoryFloor, FindsTheUnifiedCgroupOfAProcess) {
    EXPECT_EQ(platform::unified_cgroup_of("0::/user.slice/app.scope\n"), "/user.slice/app.scope");
    EXPECT_EQ(platform::unified_cgroup_of("12:memory:/a\n1:name=systemd:/b\n0::/c d\n"), "/c d");
    EXPECT_EQ(platform::unified_cgroup_of("0::/"), "/");
    EXPECT_EQ(platform::unified_cgroup_of("4:memory:/only-v1\n1:name=systemd:/\n"), std::nullopt);
    EXPECT_EQ(platform::unified_cgroup_of(""), std::nullopt);
}

TEST(CgroupMemoryFloor, FindsTheUnifiedMount) {
    const char* hybrid =
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:10 - cgroup2 cgroup2 rw\n";
    auto mount = platform::find_unified_mount(hybrid);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->mount_point, "/sys/fs/cgroup/unified");
    EXPECT_EQ(mount->root, "/");

    auto escaped = platform::find_unified_mount("7 1 0:5 /sub /mnt/my\\040cgroups rw - cgroup2 none rw\n");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->mount_point, "/mnt/my cgroups");
    EXPECT_EQ(escaped->root, "/sub");

    EXPECT_FALSE(
        platform::find_unified_mount("36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"));
}

TEST(CgroupMemoryFloor, MapsTheCgroupIntoTheMount) {
    const UnifiedCgroupMount whole{"/sys/fs/cgroup", "/"};
    const UnifiedCgroupMount subtree{"/sys/fs/cgroup", "/payload.slice"};
    EXPECT_EQ(platform::memory_min_file(whole, "/user.slice/a.scope"),
              "/sys/fs/cgroup/user.slice/a.scope/memory.min");
    EXPECT_EQ(platform::memory_min_file(whole, "/"), "/sys/fs/cgroup/memory.min");
    EXPECT_EQ(platform::memory_min_file(subtree, "/payload.slice/x"), "/sys/fs/cgroup/x/memory.min");
    auto outside = platform::memory_min_file(subtree, "/payload.slicer/x");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().value(), ENOENT);
    EXPECT_FALSE(platform::memory_min_file(whole, "/a/../../etc"));
}

TEST(CgroupMemoryFloor, WritesTheFloorOrSaysWhyNot) {
    test::TempFolder cgroup;
    test::write_file(cgroup / "memory.min", "0\n");
    EXPECT_FALSE(platform::write_memory_min(cgroup / "memory.min", 268435456));
    EXPECT_EQ(test::read_file(cgroup / "memory.min"), "268435456\n");

    // No memory controller there: the file does not exist, and nothing is created.
    auto missing = platform::write_memory_min(cgroup / "child" / "memory.min", 4096);
    EXPECT_EQ(missing.value(), EOPNOTSUPP);
    EXPECT_FALSE(std::filesystem::exists(cgroup / "child"));
}

}  // namespace
}  // namespace vantrel
