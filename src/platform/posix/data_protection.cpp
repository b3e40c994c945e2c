// Data sealed for the current user: authenticated encryption under a 256-bit key that only this
// user can read. The key lives in a private folder of the user's configuration, never in the
// product's data folder, so that copying or sharing the data folder does not carry the key along.
//
// A sealed blob is
//   "VTS" | version (1) | 24-byte nonce | ciphertext with its 16-byte tag
// where the four leading bytes are authenticated too (XChaCha20-Poly1305; random nonces are safe
// at this nonce size).
#include "platform/platform.hpp"
#include "platform/posix/data_protection_key.hpp"
#include "platform/posix/user_home.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace vantrel::platform {

namespace {

constexpr std::array<unsigned char, 4> BLOB_HEADER{'V', 'T', 'S', 1};
constexpr std::size_t MAGIC_SIZE = 3;
constexpr std::size_t NONCE_SIZE = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_SIZE = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t KEY_SIZE = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
static_assert(KEY_SIZE == 32);

constexpr const char* KEY_FOLDER = "vantrel";
constexpr const char* KEY_FILE = "data-protection.key";

std::error_code system_error(int value) {
    return {value, std::system_category()};
}
std::error_code last_error() {
    return system_error(errno);
}

// The key in memory, wiped when it goes.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::array<unsigned char, KEY_SIZE> bytes_{};
};

std::error_code ensure_sodium() {
    // Safe to call more than once and from several threads.
    if (sodium_init() < 0) return system_error(ENOSYS);
    return {};
}

// Creates each missing folder of an absolute path with mode 0700.
std::error_code create_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    }
    return {};
}

// The private key folder as text: "vantrel" in $XDG_CONFIG_HOME when that is an absolute path, else
// in $HOME/.config. The seal runs for every secret the server stores: the path is put together
// without path objects, whose parsing alone would bring in pages of code the seal otherwise never
// touches.
std::optional<std::string> key_folder_text() {
    // Relative values are ignored, as the base-directory convention asks.
    if (auto config = environment_variable("XDG_CONFIG_HOME"); config && config->starts_with('/'))
        return *config + '/' + KEY_FOLDER;
    auto home = user_home_text();
    if (!home || !home->starts_with('/')) return std::nullopt;
    return *home + "/.config/" + KEY_FOLDER;
}

// Opens the key folder, creating it when asked. A folder that is not ours, or a symlink, is
// refused; a folder of ours that others may enter is made private again. The folder is there on
// every seal but the first, so it is opened first and created only when missing: the server
// waits for each seal.
std::expected<OwnedFile, std::error_code> open_key_folder(bool create, uid_t user) {
    auto path = key_folder_text();
    if (!path) return std::unexpected(system_error(ENOENT));
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    OwnedFile folder(::open(path->c_str(), FLAGS));
    if (!folder && errno == ENOENT && create) {
        if (auto error = create_folders(*path)) return std::unexpected(error);
        folder = OwnedFile(::open(path->c_str(), FLAGS));
    }
    if (!folder) return std::unexpected(last_error());
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return std::unexpected(last_error());
    if (status.st_uid != user) return std::unexpected(system_error(EKEYREJECTED));
    if ((status.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return std::unexpected(last_error());
    return folder;
}

// Reads the key file. ENOENT when there is none yet; a key file that is not a regular file of
// ours, that anyone else may read or write, or that has the wrong size is never used.
std::error_code read_key(int folder, uid_t user, Key& key) {
    OwnedFile file(::openat(folder, KEY_FILE, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file) return last_error();
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return last_error();
    if (!S_ISREG(status.st_mode) || status.st_uid != user || (status.st_mode & 077) != 0 ||
        status.st_size != static_cast<off_t>(KEY_SIZE))
        return system_error(EKEYREJECTED);
    std::size_t filled = 0;
    while (filled < KEY_SIZE) {
        ssize_t got = ::read(file.get(), key.data() + filled, KEY_SIZE - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return last_error();
        if (got == 0) return system_error(EKEYREJECTED);
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

// Writes a fresh key under a private temporary name and links it into place. Linking never
// replaces an existing key, so when two first seals race exactly one key wins and both then
// read that one.
std::error_code publish_new_key(int folder) {
    Key fresh;
    crypto_aead_xchacha20poly1305_ietf_keygen(fresh.data());

    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    std::string temporary = std::string(KEY_FILE) + ".new-";
    for (unsigned char byte : random) {
        constexpr const char* digits = "0123456789abcdef";
        temporary += digits[byte >> 4];
        temporary += digits[byte & 15];
    }

    OwnedFile file(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return last_error();
    auto discard = [&](std::error_code error) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    };
    if (::fchmod(file.get(), 0600) != 0) return discard(last_error());
    std::size_t written = 0;
    while (written < KEY_SIZE) {
        ssize_t put = ::write(file.get(), fresh.data() + written, KEY_SIZE - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return discard(last_error());
        written += static_cast<std::size_t>(put);
    }
    // A key that could vanish in a crash would make every blob sealed with it unreadable.
    if (::fsync(file.get()) != 0) return discard(last_error());
    int linked = ::linkat(folder, temporary.c_str(), folder, KEY_FILE, 0);
    int link_error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    if (linked != 0 && link_error != EEXIST) return system_error(link_error);
    ::fsync(folder);
    return {};
}

std::error_code load_key(Key& key, bool create) {
    const uid_t user = ::geteuid();
    auto folder = open_key_folder(create, user);
    if (!folder)
        return folder.error() == std::errc::no_such_file_or_directory && !create ? system_error(ENOKEY)
                                                                                 : folder.error();
    std::error_code error = read_key(folder->get(), user, key);
    if (error != std::errc::no_such_file_or_directory) return error;
    // No key yet: opening has nothing to open with; sealing makes the user's key.
    if (!create) return system_error(ENOKEY);
    if (auto published = publish_new_key(folder->get())) return published;
    return read_key(folder->get(), user, key);
}

std::expected<std::vector<std::byte>, std::error_code> seal_bytes(std::span<const std::byte> plain) {
    if (auto error = ensure_sodium()) return std::unexpected(error);
    Key key;
    if (auto error = load_key(key, true)) return std::unexpected(error);

    std::vector<std::byte> sealed(BLOB_HEADER.size() + NONCE_SIZE + plain.size() + TAG_SIZE);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, BLOB_HEADER.data(), BLOB_HEADER.size());
    unsigned char* nonce = out + BLOB_HEADER.size();
    randombytes_buf(nonce, NONCE_SIZE);
    unsigned long long cipher_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + NONCE_SIZE, &cipher_size, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        out, BLOB_HEADER.size(), nullptr, nonce, key.data());
    sealed.resize(BLOB_HEADER.size() + NONCE_SIZE + cipher_size);
    return sealed;
}

std::expected<std::vector<std::byte>, std::error_code> open_bytes(std::span<const std::byte> sealed) {
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    if (sealed.size() < BLOB_HEADER.size() + NONCE_SIZE + TAG_SIZE ||
        std::memcmp(in, BLOB_HEADER.data(), MAGIC_SIZE) != 0)
        return std::unexpected(system_error(EBADMSG));
    if (in[MAGIC_SIZE] != BLOB_HEADER[MAGIC_SIZE]) return std::unexpected(system_error(EPROTONOSUPPORT));

    if (auto error = ensure_sodium()) return std::unexpected(error);
    Key key;
    if (auto error = load_key(key, false)) return std::unexpected(error);

    const unsigned char* nonce = in + BLOB_HEADER.size();
    const unsigned char* cipher = nonce + NONCE_SIZE;
    const std::size_t cipher_size = sealed.size() - BLOB_HEADER.size() - NONCE_SIZE;
    std::vector<std::byte> plain(cipher_size - TAG_SIZE);
    unsigned long long plain_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
                                                   &plain_size, nullptr, cipher, cipher_size, in,
                                                   BLOB_HEADER.size(), nonce, key.data()) != 0)
        return std::unexpected(system_error(EBADMSG));
    plain.resize(plain_size);
    return plain;
}

}  // namespace

std::optional<std::filesystem::path> key_file_path() {
    auto folder = key_folder_text();
    if (!folder) return std::nullopt;
    return std::filesystem::path(*folder) / KEY_FILE;
}

// Results, not exceptions: an input too large to hold twice is the system's ENOMEM.
std::expected<std::vector<std::byte>, std::error_code> seal_for_user(std::span<const std::byte> plain) {
    try {
        return seal_bytes(plain);
    } catch (const std::bad_alloc&) {
        return std::unexpected(system_error(ENOMEM));
    }
}

std::expected<std::vector<std::byte>, std::error_code> open_for_user(std::span<const std::byte> sealed) {
    try {
        return open_bytes(sealed);
    } catch (const std::bad_alloc&) {
        return std::unexpected(system_error(ENOMEM));
    }
}

}  // namespace vantrel::platform
