// Small parts the Windows tests need another process for:
//   hold-payload-lock  takes the payload-update mutex, says "held" (or "busy") on standard output,
//                      waits until its standard input closes, then ends WITHOUT releasing it, so
//                      that the mutex is left abandoned;
//   wait-for-input     waits until its standard input closes, then ends with code 7;
//   sleep MS           ends with code 5 after that many milliseconds;
//   tree MS FILE       starts "sleep MS" of itself, writes that child's process id to FILE, then
//                      sleeps as long: a parent with a child, for a tree kill;
//   describe ARG...    writes its arguments, working folder, what standard input is and its whole
//                      environment to standard output, one "name=value" line each.
#include "support/win32_process_record.hpp"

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
    if (mode == L"tree" && argc > 3) {
        wchar_t self[MAX_PATH * 4];
        const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
        std::wstring command = L"\"" + std::wstring(self, length) + L"\" sleep " + argv[2];
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &child))
            return 65;
        ::CloseHandle(child.hThread);
        const std::string id = std::to_string(child.dwProcessId);
        HANDLE file = ::CreateFileW(argv[3], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (file == INVALID_HANDLE_VALUE ||
            !::WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr))
            return 66;
        ::CloseHandle(file);
        ::Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        ::CloseHandle(child.hProcess);
        return 5;
    }
    if (mode == L"describe") {
        say(vantrel::test::process_record(argc, argv, 2).c_str());
        return 0;
    }
    return 64;
}
