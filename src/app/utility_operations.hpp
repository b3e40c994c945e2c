// The small operations that the local server runs the shell's executable for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

// Empty when element 1 is not a utility flag; otherwise runs it and returns its exit code.
std::optional<int> run_utility_operation(std::span<const std::string> arguments);

// An unsigned 64-bit decimal number: digits only after one optional leading "+", no other sign,
// no spaces, no overflow. Empty when the text is not one.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The process id a number names: its low 32 bits.
constexpr std::uint32_t process_id_from(std::uint64_t number) {
    return static_cast<std::uint32_t>(number);
}

enum class ProtectDirection { seal, unseal };

// Seals or unseals standard input onto standard output.
int protect_stream(ProtectDirection direction);

// "--vantrel-memory <process id> <byte count>": a hard floor under the process's memory.
int lock_working_set(std::span<const std::string> arguments);

// "--vantrel-awake <process id>": keeps the machine awake until that process ends.
int keep_awake_until_exit(std::span<const std::string> arguments);

}  // namespace vantrel
