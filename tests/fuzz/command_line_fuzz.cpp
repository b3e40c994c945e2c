// The Windows command lines that the shell builds for the server, taskkill, tasklist and
// rundll32: read back with Windows' own rules (CommandLineToArgvW's, written out below), every
// command line must give exactly the program and the arguments it was built from. The input's
// texts between NUL bytes are the program and its arguments.
#include "fuzz/fuzz_check.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/wide_text.hpp"

namespace vantrel::platform {

// The Win32 build converts with MultiByteToWideChar; here each byte becomes one wide character,
// which is enough for the quoting: only blanks, quotes and backslashes matter to it.
std::wstring widen(std::string_view utf8) {
    std::wstring out;
    for (std::size_t i = 0; i < utf8.size(); ++i) out += static_cast<wchar_t>(static_cast<unsigned char>(utf8[i]));
    return out;
}

}  // namespace vantrel::platform

namespace {

bool blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// CommandLineToArgvW: the program name ends at the next quote when it starts with one, else at
// the first blank, with no escapes; each later argument ends at a blank outside quotes, where
// 2n backslashes before a quote are n backslashes and the quote opens or closes, 2n+1 are n
// backslashes and a literal quote, and backslashes before anything else are themselves.
std::vector<std::wstring> command_line_to_argv(std::wstring_view line) {
    std::vector<std::wstring> argv;
    std::size_t at = 0;
    std::wstring program;
    if (!line.empty() && line[0] == L'"') {
        std::size_t close = line.find(L'"', 1);
        program = line.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
        at = close == std::wstring_view::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && !blank(line[at])) program += line[at++];
    }
    argv.push_back(program);
    for (;;) {
        while (at < line.size() && blank(line[at])) ++at;
        if (at >= line.size()) return argv;
        std::wstring argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !blank(line[at]))) {
            if (line[at] == L'\\') {
                std::size_t backslashes = 0;
                while (at < line.size() && line[at] == L'\\') ++backslashes, ++at;
                if (at < line.size() && line[at] == L'"') {
                    argument.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        argument += L'"';
                        ++at;
                    }
                } else {
                    argument.append(backslashes, L'\\');
                }
            } else if (line[at] == L'"') {
                if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
                    argument += L'"';
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
            } else {
                argument += line[at++];
            }
        }
        argv.push_back(argument);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::platform;
    std::vector<std::string> parts = vantrel::fuzz::split_at_nul(vantrel::fuzz::as_text(data, size));
    const std::wstring program = widen(parts.front());
    std::vector<std::string> arguments(parts.begin() + 1, parts.end());

    // One argument alone reads back as itself.
    for (const auto& argument : arguments) {
        const std::wstring wide = widen(argument);
        auto read = command_line_to_argv(L"p " + quote_argument(wide));
        FUZZ_CHECK(read.size() == 2 && read[1] == wide);
    }

    // A program name cannot hold a quote on Windows; the shell's never do.
    if (program.find(L'"') != std::wstring::npos) return 0;
    std::vector<std::wstring> expected{program};
    for (const auto& argument : arguments) expected.push_back(widen(argument));
    FUZZ_CHECK(command_line_to_argv(build_command_line(program, arguments)) == expected);

    // The system programs' own lines, with the ids and addresses that reach them.
    if (!arguments.empty()) {
        const std::vector<std::string> open = open_url_arguments(arguments.front());
        FUZZ_CHECK(command_line_to_argv(build_command_line(L"rundll32.exe", open)) ==
                   (std::vector<std::wstring>{L"rundll32.exe", L"url.dll,FileProtocolHandler", widen(arguments.front())}));
    }
    const ProcessId pid = size >= 4 ? static_cast<ProcessId>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<ProcessId>(data[3]) << 24) : 0;
    auto tasklist = command_line_to_argv(build_command_line(L"tasklist.exe", tasklist_arguments(pid)));
    FUZZ_CHECK(tasklist.size() == 6 && tasklist[2] == L"PID eq " + widen(std::to_string(pid)));
    return 0;
}
