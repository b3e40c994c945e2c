// Threads whose stack size the caller chooses.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

namespace vantrel::platform {

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* context;
};

DWORD WINAPI thread_main(void* argument) {
    auto* start = static_cast<ThreadStart*>(argument);
    start->body(start->context);
    return 0;
}

}  // namespace

std::error_code run_on_thread_with_stack(std::size_t stack_bytes, void (*body)(void*), void* context) {
    ThreadStart start{body, context};
    // The size reserves the stack, as a thread created with that size on Linux gets it.
    HANDLE thread =
        ::CreateThread(nullptr, stack_bytes, thread_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return last_windows_error();
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return {};
}

}  // namespace vantrel::platform
