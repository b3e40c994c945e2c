// How a started Windows test program was started, as it reports it itself: its arguments, its
// working folder, what its standard input is and its whole environment, one "name=value" line
// each. The stand-in programs (win32_test_helper, win32_test_server) write it; the tests read it.
// Header only: the stand-ins link nothing of ours.
#pragma once

#include <windows.h>

#include <cwchar>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test {

inline std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

// The null device is a character device that reads as empty at once.
inline std::string describe_standard_input() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return "none";
    if (::GetFileType(input) != FILE_TYPE_CHAR) return "not a character device";
    char byte = 0;
    DWORD got = 0;
    return ::ReadFile(input, &byte, 1, &got, nullptr) && got == 0 ? "null device" : "a character device with data";
}

// The record of this process, reporting argv[first_argument] onwards.
inline std::string process_record(int argc, wchar_t** argv, int first_argument) {
    std::string text;
    for (int i = first_argument; i < argc; ++i) text += "argument=" + utf8(argv[i]) + "\n";
    wchar_t folder[MAX_PATH * 4];
    DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    text += "folder=" + utf8(std::wstring(folder, length)) + "\n";
    text += "input=" + describe_standard_input() + "\n";
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (entry[0] == L'=') continue;  // the per-drive folders that Windows keeps itself
        text += "environment=" + utf8(entry) + "\n";
    }
    ::FreeEnvironmentStringsW(block);
    return text;
}

struct ProcessRecord {
    std::vector<std::string> arguments;
    std::string folder;
    std::string input;
    std::set<std::string> environment;
};

inline ProcessRecord parse_process_record(const std::string& text) {
    ProcessRecord record;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto equals = line.find('=');
        auto name = line.substr(0, equals);
        auto value = line.substr(equals + 1);
        if (name == "argument") record.arguments.push_back(value);
        if (name == "folder") record.folder = value;
        if (name == "input") record.input = value;
        if (name == "environment") record.environment.insert(value);
    }
    return record;
}

}  // namespace vantrel::test
