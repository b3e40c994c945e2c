// Small parts the Windows tests need another process for:
//   hold-payload-lock  takes the payload-update mutex, says "held" (or "busy") on standard output,
//                      waits until its standard input closes, then ends WITHOUT releasing it, so
//                      that the mutex is left abandoned;
//   wait-for-input     waits until its standard input closes, then ends with code 7;
//   sleep MS           ends with code 5 after that many milliseconds;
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
    if (mode == L"describe") {
        say(vantrel::test::process_record(argc, argv, 2).c_str());
        return 0;
    }
    return 64;
}
