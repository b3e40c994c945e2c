// File work that the core does in more than one place, and paths as text.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace vantrel::platform {

namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

std::string path_to_utf8(const std::filesystem::path& path) {
    // On POSIX the native form is the raw bytes of the name, returned without conversion.
    return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::expected<OwnedFile, std::error_code> duplicate(const OwnedFile& file) {
    // Sets close-on-exec on the copy in the same call, so no exec in another thread can see it
    // without the flag.
    int copy = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(last_error());
    return OwnedFile(copy);
}

std::error_code write_all(const OwnedFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(file.get(), bytes.data(), bytes.size());
        // Interrupted writes are retried and short writes continue from where they stopped; a
        // write of zero bytes is turned into io_error so the loop cannot spin.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return last_error();
        if (count == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& file) {
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open; the type check below then
    // refuses it anyway.
    OwnedFile in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!in) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return std::unexpected(last_error());
    // Directories report is_a_directory; FIFOs, devices and sockets report invalid_argument.
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                                          : std::errc::invalid_argument));
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(in.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(last_error());
        // Reads until end of file rather than trusting st_size, so growth during the read is kept.
        if (count == 0) return content;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

std::expected<std::chrono::system_clock::time_point, std::error_code> file_last_written(
    const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::unexpected(last_error());
    // Keeps the nanosecond part of the modification time.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

std::error_code replace_file(const std::filesystem::path& file, std::string_view content) {
    // The pid keeps processes apart and the shared counter keeps threads apart: "/a/b.json" from
    // process 1234 becomes "/a/b.json.1234.0.tmp", then ".1234.1.tmp".
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = file;
    temporary += "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    std::error_code error;
    {
        // O_EXCL makes an existing file of that name an error instead of writing into it.
        OwnedFile out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!out) return last_error();
        error = write_all(out, content);
    }
    // The block above has already closed the descriptor; rename swaps the whole file in at once,
    // and on any failure the temporary name is removed.
    if (!error && ::rename(temporary.c_str(), file.c_str()) == 0) return {};
    if (!error) error = last_error();
    ::unlink(temporary.c_str());
    return error;
}

std::error_code create_folder_with_parents(const std::filesystem::path& folder) {
    // Parents are only looked at when mkdir says one is missing. Example: for /a/b/c with only /a
    // present, mkdir c gives ENOENT, /a/b is made, then c.
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        std::filesystem::path parent = folder.parent_path();
        // Stops climbing at the root or at the first part of a relative path.
        if (parent.empty() || parent == folder) return {error, std::system_category()};
        if (auto parent_error = create_folder_with_parents(parent)) return parent_error;
        if (::mkdir(folder.c_str(), 0700) == 0) return {};
        error = errno;
    }
    if (error == EEXIST) {
        struct stat info {};
        // EEXIST is success only when a directory (or a link to one) is there.
        if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    }
    return {error, std::system_category()};
}

std::error_code delete_file(const std::filesystem::path& file) {
    return ::unlink(file.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // RENAME_NOREPLACE fails with EEXIST when the target exists; EINVAL or ENOSYS mean the file
    // system or kernel lacks the flag.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // File systems without the no-replace flag: look first, then rename.
    struct stat info {};
    // lstat, so even a dangling symlink at the target counts as present.
    if (::lstat(to.c_str(), &info) == 0) return {EEXIST, std::system_category()};
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

}  // namespace vantrel::platform
