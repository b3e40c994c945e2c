#include "app/utility_operations.hpp"

#include "platform/platform.hpp"

#include <cstdio>
#include <limits>
#include <vector>

namespace vantrel {

namespace {

constexpr int SUCCEEDED = 0;
constexpr int OPERATION_FAILED = 1;
constexpr int BAD_ARGUMENTS_OR_STREAMS = 2;
constexpr int UNSEAL_FAILED = 3;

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
    // More input than memory counts as input that cannot be read.
    std::vector<std::byte> input;
    if (platform::read_standard_input(input)) return BAD_ARGUMENTS_OR_STREAMS;

    const bool sealing = direction == ProtectDirection::seal;
    auto output = sealing ? platform::seal_for_user(input) : platform::open_for_user(input);
    if (!output) {
        // Callers parse this line: its words and form stay exactly as they are.
        char line[96];
        int length = std::snprintf(line, sizeof line, "Windows could not %s the key (error 0x%x).\n",
                                   sealing ? "seal" : "open", static_cast<unsigned>(output.error().value()));
        if (length > 0) (void)platform::write_standard_error(std::string_view(line, static_cast<std::size_t>(length)));
        return sealing ? OPERATION_FAILED : UNSEAL_FAILED;
    }
    // A reader that went away is exit code 2, never a death by signal.
    if (platform::write_standard_output(*output)) return BAD_ARGUMENTS_OR_STREAMS;
    // Standard output is written unbuffered; a pipe or file has nothing left to flush.
    return SUCCEEDED;
}

int lock_working_set(std::span<const std::string> arguments) {
    if (arguments.size() < 4) return BAD_ARGUMENTS_OR_STREAMS;
    auto pid = process_argument(arguments, 2);
    auto bytes = parse_unsigned_decimal(arguments[3]);
    if (!pid || !bytes) return BAD_ARGUMENTS_OR_STREAMS;
    auto process = platform::open_process(*pid, platform::ProcessAccess::set_working_set);
    if (!process) return OPERATION_FAILED;
    return platform::set_minimum_working_set(*process, *bytes) ? OPERATION_FAILED : SUCCEEDED;
}

int keep_awake_until_exit(std::span<const std::string> arguments) {
    auto pid = process_argument(arguments, 2);
    if (!pid) return BAD_ARGUMENTS_OR_STREAMS;
    auto process = platform::open_process(*pid, platform::ProcessAccess::wait_for_exit);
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
