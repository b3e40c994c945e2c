#include "webview/win32/message_pump.hpp"

#include <windows.h>

#include <algorithm>
#include <optional>

namespace vantrel::webview::win32 {

namespace {

constexpr long long WAIT_SLICE_MS = 10;

}  // namespace

bool pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<WPARAM> quit;
    while (!done() && !quit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // In short slices: what is awaited may also come from another thread without a message.
        ::MsgWaitForMultipleObjectsEx(0, nullptr,
                                      static_cast<DWORD>(std::min<long long>(left.count(), WAIT_SLICE_MS)),
                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (!quit && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = message.wParam;
                break;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    if (quit) ::PostQuitMessage(static_cast<int>(*quit));
    return done();
}

}  // namespace vantrel::webview::win32
