#include "platform/platform.hpp"
#include "platform/posix/data_protection_key.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::open_for_user;
using platform::seal_for_user;

std::vector<std::byte> bytes_of(std::string_view text) {
    const auto* at = reinterpret_cast<const std::byte*>(text.data());
    return {at, at + text.size()};
}

std::string text_of(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0xFFFF;
    return status.st_mode & 07777;
}

constexpr std::size_t HEADER = 4, NONCE = 24, TAG = 16;

class DataProtection : public ::testing::Test {
protected:
    void SetUp() override { use_config(temp_ / "config-a"); }
    void use_config(const fs::path& folder) {
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        ::setenv("HOME", (temp_ / "home").c_str(), 1);
    }
    fs::path key_file() const { return *platform::key_file_path(); }

    test::TempFolder temp_;
};

TEST_F(DataProtection, SealsAndOpensUnderAPrivateKey) {
    for (std::string_view plain : {std::string_view(""), std::string_view("a secret token")}) {
        auto sealed = seal_for_user(bytes_of(plain));
        ASSERT_TRUE(sealed) << sealed.error().message();
        EXPECT_EQ(sealed->size(), HEADER + NONCE + plain.size() + TAG);
        auto opened = open_for_user(*sealed);
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(text_of(*opened), plain);
    }
    EXPECT_EQ(key_file(), temp_ / "config-a" / "vantrel" / "data-protection.key");
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(key_file()), 32u);

    // Fresh nonces: the same secret never seals to the same bytes, and never shows in them.
    auto first = seal_for_user(bytes_of("a secret token"));
    auto second = seal_for_user(bytes_of("a secret token"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(text_of(*first).find("secret"), std::string::npos);
}

TEST_F(DataProtection, KeyFolderComesFromTheConfigurationHome) {
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(platform::key_file_path(), temp_ / "home" / ".config" / "vantrel" / "data-protection.key");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::key_file_path(), temp_ / "home" / ".config" / "vantrel" / "data-protection.key");
    ASSERT_TRUE(seal_for_user(bytes_of("x")));
    EXPECT_TRUE(fs::exists(temp_ / "home" / ".config" / "vantrel" / "data-protection.key"));

    // Without HOME the home comes from the user database, as it does for the data folder (no seal
    // here: that would write into the real user's home).
    ::unsetenv("HOME");
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(platform::key_file_path(),
              fs::path(user->pw_dir) / ".config" / "vantrel" / "data-protection.key");
}

TEST_F(DataProtection, LooseKeyFolderIsMadePrivate) {
    fs::create_directories(temp_ / "config-a" / "vantrel");
    fs::permissions(temp_ / "config-a" / "vantrel", static_cast<fs::perms>(0755));
    ASSERT_TRUE(seal_for_user(bytes_of("x")));
    EXPECT_EQ(mode_of(temp_ / "config-a" / "vantrel"), 0700u);
}

TEST_F(DataProtection, DamagedBlobsDoNotOpen) {
    auto sealed = seal_for_user(bytes_of("the data that must not change"));
    ASSERT_TRUE(sealed);
    const std::size_t size = sealed->size();
    struct Damage {
        const char* what;
        std::size_t keep;     // bytes kept from the start
        std::size_t flip_at;  // byte to flip, or size for none
        int error;
    };
    const Damage cases[] = {
        {"empty", 0, size, EBADMSG},
        {"header only", HEADER, size, EBADMSG},
        {"shorter than a tag", HEADER + NONCE + TAG - 1, size, EBADMSG},
        {"last byte cut", size - 1, size, EBADMSG},
        {"magic", size, 0, EBADMSG},
        {"version", size, 3, EPROTONOSUPPORT},
        {"nonce", size, HEADER + 5, EBADMSG},
        {"ciphertext", size, HEADER + NONCE + 2, EBADMSG},
        {"tag", size, size - 1, EBADMSG},
    };
    for (const auto& damage : cases) {
        std::vector<std::byte> blob(sealed->begin(),
                                    sealed->begin() + static_cast<std::ptrdiff_t>(damage.keep));
        if (damage.flip_at < blob.size()) blob[damage.flip_at] ^= std::byte{0x01};
        auto opened = open_for_user(blob);
        ASSERT_FALSE(opened) << damage.what;
        EXPECT_EQ(opened.error().value(), damage.error) << damage.what;
    }
}

TEST_F(DataProtection, BlobSealedUnderAnotherKeyDoesNotOpen) {
    auto sealed = seal_for_user(bytes_of("for user a"));
    ASSERT_TRUE(sealed);
    use_config(temp_ / "config-b");
    ASSERT_TRUE(seal_for_user(bytes_of("makes the key of b")));
    auto opened = open_for_user(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().value(), EBADMSG);
}

TEST_F(DataProtection, OpeningWithoutAKeyFailsAndMakesNone) {
    auto sealed = seal_for_user(bytes_of("x"));
    ASSERT_TRUE(sealed);
    use_config(temp_ / "config-empty");
    auto opened = open_for_user(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().value(), ENOKEY);
    EXPECT_FALSE(fs::exists(temp_ / "config-empty"));
}

// A key that someone else could have read, written or planted is never used, nor replaced.
TEST_F(DataProtection, UnsafeKeyFilesAreRefused) {
    auto sealed = seal_for_user(bytes_of("x"));
    ASSERT_TRUE(sealed);
    const std::string good_key = test::read_file(key_file());
    const fs::path spare = temp_ / "spare.key";

    struct Unsafe {
        const char* what;
        void (*make)(const fs::path& key, const fs::path& spare);
        int error;
    };
    const Unsafe cases[] = {
        {"group readable", [](const fs::path& key, const fs::path&) { ::chmod(key.c_str(), 0640); },
         EKEYREJECTED},
        {"group writable", [](const fs::path& key, const fs::path&) { ::chmod(key.c_str(), 0620); },
         EKEYREJECTED},
        {"world readable", [](const fs::path& key, const fs::path&) { ::chmod(key.c_str(), 0604); },
         EKEYREJECTED},
        {"world writable", [](const fs::path& key, const fs::path&) { ::chmod(key.c_str(), 0602); },
         EKEYREJECTED},
        {"another user's",
         [](const fs::path& key, const fs::path&) { ASSERT_EQ(::chown(key.c_str(), 4321, 4321), 0); },
         EKEYREJECTED},
        {"a symlink to a private key",
         [](const fs::path& key, const fs::path& spare_key) {
             fs::copy_file(key, spare_key, fs::copy_options::overwrite_existing);
             ::chmod(spare_key.c_str(), 0600);
             fs::remove(key);
             fs::create_symlink(spare_key, key);
         },
         ELOOP},
        {"cut short", [](const fs::path& key, const fs::path&) { fs::resize_file(key, 31); }, EKEYREJECTED},
    };
    for (const auto& unsafe : cases) {
        fs::remove(key_file());
        test::write_file(key_file(), good_key);
        ::chmod(key_file().c_str(), 0600);
        unsafe.make(key_file(), spare);
        const std::string planted = fs::is_symlink(key_file()) ? "" : test::read_file(key_file());

        auto resealed = seal_for_user(bytes_of("x"));
        ASSERT_FALSE(resealed) << unsafe.what;
        EXPECT_EQ(resealed.error().value(), unsafe.error) << unsafe.what;
        auto opened = open_for_user(*sealed);
        ASSERT_FALSE(opened) << unsafe.what;
        EXPECT_EQ(opened.error().value(), unsafe.error) << unsafe.what;
        if (!planted.empty()) {
            EXPECT_EQ(test::read_file(key_file()), planted) << unsafe.what;
        }
    }
}

// The key folder is opened by its whole path: one that is a symlink, or that another user owns, is
// neither used nor written into, whether it holds a key or not.
TEST_F(DataProtection, UnsafeKeyFoldersAreRefused) {
    const fs::path folder = key_file().parent_path();
    const fs::path target = temp_ / "elsewhere";

    struct Unsafe {
        const char* what;
        void (*make)(const fs::path& folder, const fs::path& target);
        std::vector<int> errors;
        std::size_t entries_in_target;  // what the link's target holds afterwards
    };
    const Unsafe cases[] = {
        {"a symlink to a private folder with a key",
         [](const fs::path& key_folder, const fs::path& link_target) {
             fs::rename(key_folder, link_target);
             fs::create_directory_symlink(link_target, key_folder);
         },
         {ELOOP, ENOTDIR}, 1},
        {"a symlink to an empty private folder",
         [](const fs::path& key_folder, const fs::path& link_target) {
             fs::remove_all(key_folder);
             fs::create_directory(link_target);
             fs::permissions(link_target, fs::perms::owner_all);
             fs::create_directory_symlink(link_target, key_folder);
         },
         {ELOOP, ENOTDIR}, 0},
        {"another user's",
         [](const fs::path& key_folder, const fs::path&) {
             ASSERT_EQ(::chown(key_folder.c_str(), 4321, 4321), 0);
         },
         {EKEYREJECTED}, 0},
    };
    for (const auto& unsafe : cases) {
        fs::remove_all(target);
        fs::remove_all(folder);
        ASSERT_TRUE(seal_for_user(bytes_of("x"))) << unsafe.what;  // a sound folder and key again
        unsafe.make(folder, target);

        auto sealed = seal_for_user(bytes_of("x"));
        ASSERT_FALSE(sealed) << unsafe.what;
        EXPECT_NE(std::ranges::find(unsafe.errors, sealed.error().value()), unsafe.errors.end())
            << unsafe.what << ": " << sealed.error().message();
        if (fs::is_symlink(folder)) {
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target)) ++entries;
            EXPECT_EQ(entries, unsafe.entries_in_target) << unsafe.what;
        } else {
            EXPECT_EQ(mode_of(folder), 0700u) << unsafe.what;
            ASSERT_EQ(::chown(folder.c_str(), ::getuid(), ::getgid()), 0);
        }
    }
}

TEST_F(DataProtection, FirstSealsAtOnceEndWithOneKey) {
    constexpr int SEALERS = 8;
    std::vector<std::vector<std::byte>> blobs(SEALERS);
    std::vector<std::thread> sealers;
    for (int i = 0; i < SEALERS; ++i)
        sealers.emplace_back([&, i] {
            auto sealed = seal_for_user(bytes_of("sealer " + std::to_string(i)));
            if (sealed) blobs[static_cast<std::size_t>(i)] = *sealed;
        });
    for (auto& sealer : sealers) sealer.join();
    for (int i = 0; i < SEALERS; ++i) {
        auto opened = open_for_user(blobs[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(opened) << "sealer " << i << ": " << opened.error().message();
        EXPECT_EQ(text_of(*opened), "sealer " + std::to_string(i));
    }
    // No temporary key files are left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(key_file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace vantrel
