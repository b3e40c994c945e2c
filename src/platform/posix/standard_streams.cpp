// The process's own standard streams as raw bytes.
#include "platform/platform.hpp"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <new>

namespace vantrel::platform {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Waits until a descriptor that said "try again" is ready; false when even that fails.
bool wait_until_ready(int fd, short events) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, -1);
        if (ready >= 0) return true;
        if (errno != EINTR) return false;
    }
}

std::error_code write_everything(int fd, const void* data, std::size_t size) {
    // A reader that went away must be an error here, not a silent death by signal.
    static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipe_signal_ignored;
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(fd, at, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, POLLOUT)) continue;
            return last_error();
        }
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

}  // namespace

std::error_code read_standard_input(std::vector<std::byte>& bytes) {
    // Small first: secrets are short, and every page touched costs start-up time.
    constexpr std::size_t FIRST_CHUNK = 4096;
    std::size_t filled = bytes.size();
    try {
        for (;;) {
            if (filled == bytes.size()) bytes.resize(std::max(FIRST_CHUNK, bytes.size() * 2));
            ssize_t got = ::read(STDIN_FILENO, bytes.data() + filled, bytes.size() - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(STDIN_FILENO, POLLIN))
                    continue;
                std::error_code error = last_error();
                bytes.resize(filled);
                return error;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        bytes.resize(filled);
        return std::make_error_code(std::errc::not_enough_memory);
    }
    bytes.resize(filled);
    return {};
}

std::error_code write_standard_output(std::span<const std::byte> bytes) {
    return write_everything(STDOUT_FILENO, bytes.data(), bytes.size());
}

std::error_code write_standard_error(std::string_view text) {
    return write_everything(STDERR_FILENO, text.data(), text.size());
}

}  // namespace vantrel::platform
