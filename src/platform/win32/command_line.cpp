#include "platform/win32/command_line.hpp"

#include "platform/win32/wide_text.hpp"

namespace vantrel::platform {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        if (character == L'"') {
            // Each backslash before a quote is doubled, and the quote itself escaped.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += character;
    }
    // Backslashes before the closing quote are doubled so that they do not escape it.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring build_command_line(std::wstring_view program, std::span<const std::string> arguments) {
    // The first word ends at the first blank outside quotes; backslashes are not special there.
    std::wstring line;
    if (program.empty() || program.find_first_of(L" \t") != std::wstring_view::npos) {
        line = L"\"";
        line += program;
        line += L'"';
    } else {
        line = program;
    }
    for (const auto& argument : arguments) {
        line += L' ';
        line += quote_argument(widen(argument));
    }
    return line;
}

std::vector<std::string> taskkill_arguments(ProcessId pid) {
    return {"/PID", std::to_string(pid), "/T", "/F"};
}

std::vector<std::string> tasklist_arguments(ProcessId pid) {
    return {"/FI", "PID eq " + std::to_string(pid), "/NH", "/FO", "CSV"};
}

std::vector<std::string> open_url_arguments(std::string_view url) {
    return {"url.dll,FileProtocolHandler", std::string(url)};
}

bool tasklist_output_lists(std::string_view output, ProcessId pid) {
    return output.find("\"" + std::to_string(pid) + "\"") != std::string_view::npos;
}

}  // namespace vantrel::platform
