#include "app/utility_operations.hpp"

#include "platform/platform.hpp"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

namespace vantrel {

namespace {

constexpr int SUCCEEDED = 0;
constexpr int OPERATION_FAILED = 1;
constexpr int BAD_ARGUMENTS_OR_STREAMS = 2;
constexpr int UNSEAL_FAILED = 3;

// Waits until a descriptor that said "try again" is ready; false when even that fails.
bool wait_until_ready(int fd, short events) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, -1);
        if (ready >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool read_all(int fd, std::vector<std::byte>& bytes) {
    // Small first: secrets are short, and every page touched costs start-up time.
    constexpr std::size_t FIRST_CHUNK = 4096;
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(std::max(FIRST_CHUNK, bytes.size() * 2));
        ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, POLLIN)) continue;
            return false;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(fd, at, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, POLLOUT)) continue;
            return false;
        }
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::optional<platform::ProcessId> process_argument(std::span<const std::string> arguments,
                                                    std::size_t index) {
    if (arguments.size() <= index) return std::nullopt;
    auto number = parse_unsigned_decimal(arguments[index]);
    if (!number) return std::nullopt;
    return process_id_from(*number);
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    for (char character : text) {
        if (character < '0' || character > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(character - '0');
        if (value > (MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

int protect_stream(ProtectDirection direction) {
    // A reader that went away must turn into exit code 2, not a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::byte> input;
    try {
        if (!read_all(STDIN_FILENO, input)) return BAD_ARGUMENTS_OR_STREAMS;
    } catch (const std::bad_alloc&) {
        return BAD_ARGUMENTS_OR_STREAMS;  // more input than memory: it cannot be read
    }

    const bool sealing = direction == ProtectDirection::seal;
    auto output = sealing ? platform::seal_for_user(input) : platform::open_for_user(input);
    if (!output) {
        // Callers parse this line: its words and form stay exactly as they are.
        char line[96];
        int length = std::snprintf(line, sizeof line, "Windows could not %s the key (error 0x%x).\n",
                                   sealing ? "seal" : "open", static_cast<unsigned>(output.error().value()));
        if (length > 0) write_all(STDERR_FILENO, line, static_cast<std::size_t>(length));
        return sealing ? OPERATION_FAILED : UNSEAL_FAILED;
    }
    if (!write_all(STDOUT_FILENO, output->data(), output->size())) return BAD_ARGUMENTS_OR_STREAMS;
    // Standard output is written unbuffered; a pipe or file has nothing left to flush.
    return SUCCEEDED;
}

int lock_working_set(std::span<const std::string> arguments) {
    if (arguments.size() < 4) return BAD_ARGUMENTS_OR_STREAMS;
    auto pid = process_argument(arguments, 2);
    auto bytes = parse_unsigned_decimal(arguments[3]);
    if (!pid || !bytes) return BAD_ARGUMENTS_OR_STREAMS;
    auto process = platform::open_process(*pid);
    if (!process) return OPERATION_FAILED;
    return platform::set_minimum_working_set(*process, *bytes) ? OPERATION_FAILED : SUCCEEDED;
}

int keep_awake_until_exit(std::span<const std::string> arguments) {
    auto pid = process_argument(arguments, 2);
    if (!pid) return BAD_ARGUMENTS_OR_STREAMS;
    auto process = platform::open_process(*pid);
    if (!process) return OPERATION_FAILED;
    // Only a wait that could not be carried out is a failure; a missing inhibitor is not.
    return platform::keep_awake_while_running(*process) ? OPERATION_FAILED : SUCCEEDED;
}

std::optional<int> run_utility_operation(std::span<const std::string> arguments) {
    if (arguments.size() < 2) return std::nullopt;
    const std::string& flag = arguments[1];
    if (flag == "--vantrel-seal") return protect_stream(ProtectDirection::seal);
    if (flag == "--vantrel-unseal") return protect_stream(ProtectDirection::unseal);
    if (flag == "--vantrel-memory") return lock_working_set(arguments);
    if (flag == "--vantrel-awake") return keep_awake_until_exit(arguments);
    return std::nullopt;
}

}  // namespace vantrel
