// Small parts the Windows tests need another process for:
//   hold-payload-lock  takes the payload-update mutex, says "held" (or "busy") on standard output,
//                      waits until its standard input closes, then ends WITHOUT releasing it, so
//                      that the mutex is left abandoned;
//   wait-for-input     waits until its standard input closes, then ends with code 7;
//   sleep MS           ends with code 5 after that many milliseconds;
//   describe ARG...    writes its arguments, working folder, what standard input is and its whole
//                      environment to standard output, one "name=value" line each.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void say(const char* text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

void wait_for_end_of_input() {
    char byte = 0;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::string describe_standard_input() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return "none";
    if (::GetFileType(input) != FILE_TYPE_CHAR) return "not a character device";
    char byte = 0;
    DWORD got = 0;
    return ::ReadFile(input, &byte, 1, &got, nullptr) && got == 0 ? "null device"
                                                                  : "a character device with data";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"hold-payload-lock") {
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\VantrelPayloadSwap");
        DWORD waited = mutex != nullptr ? ::WaitForSingleObject(mutex, 0) : WAIT_FAILED;
        say(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? "held\n" : "busy\n");
        wait_for_end_of_input();
        // Ends while owning the mutex: the system marks it abandoned.
        ::ExitProcess(0);
    }
    if (mode == L"wait-for-input") {
        say("waiting\n");
        wait_for_end_of_input();
        return 7;
    }
    if (mode == L"sleep" && argc > 2) {
        ::Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        return 5;
    }
    if (mode == L"describe") {
        std::string text;
        for (int i = 2; i < argc; ++i) text += "argument=" + utf8(argv[i]) + "\n";
        wchar_t folder[MAX_PATH * 4];
        DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
        text += "folder=" + utf8(std::wstring(folder, length)) + "\n";
        text += "input=" + describe_standard_input() + "\n";
        wchar_t* block = ::GetEnvironmentStringsW();
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
            if (entry[0] != L'=') text += "environment=" + utf8(entry) + "\n";
        ::FreeEnvironmentStringsW(block);
        say(text.c_str());
        return 0;
    }
    return 64;
}
