#include "webview2_standin/taskbar_recorder.hpp"

#include "webview2_standin/journal.hpp"

#include <windows.h>

#include <shobjidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <vector>

// COM interfaces have no virtual destructor by design; their objects delete themselves.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vantrel::standin {

namespace {

using Microsoft::WRL::ComPtr;

// The icon's colour pixels as RGBA, row by row from the top, in hexadecimal.
std::string icon_pixels(HICON icon, int* width, int* height) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) return {};
    std::string hex;
    BITMAP bitmap{};
    if (info.hbmColor != nullptr && ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap) {
        *width = bitmap.bmWidth;
        *height = bitmap.bmHeight;
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = bitmap.bmWidth;
        format.bmiHeader.biHeight = -bitmap.bmHeight;
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        std::vector<unsigned char> bgra(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
        HDC screen = ::GetDC(nullptr);
        if (::GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), bgra.data(), &format,
                        DIB_RGB_COLORS) == bitmap.bmHeight) {
            for (std::size_t i = 0; i < bgra.size(); i += 4) {
                char pixel[9];
                std::snprintf(pixel, sizeof pixel, "%02x%02x%02x%02x", bgra[i + 2], bgra[i + 1], bgra[i],
                              bgra[i + 3]);
                hex += pixel;
            }
        }
        ::ReleaseDC(nullptr, screen);
    }
    if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
    return hex;
}

class TaskbarRecorder final : public ITaskbarList3 {
public:
    explicit TaskbarRecorder(ComPtr<ITaskbarList3> system) : system_(std::move(system)) {}
    virtual ~TaskbarRecorder() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 ||
            iid == IID_ITaskbarList3) {
            *object = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon, LPCWSTR description) override {
        int width = 0, height = 0;
        std::string pixels = icon != nullptr ? icon_pixels(icon, &width, &height) : std::string();
        HRESULT result = system_ ? system_->SetOverlayIcon(window, icon, description) : S_OK;
        Record record("overlay_icon");
        record.window("window", window).flag("cleared", icon == nullptr).text("description", description);
        if (icon != nullptr) record.number("width", width).number("height", height).text("rgba", pixels);
        record.number("result", result).write();
        return result;
    }

    HRESULT STDMETHODCALLTYPE HrInit() override { return system_ ? system_->HrInit() : S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND window) override { return forward(&ITaskbarList3::AddTab, window); }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) override {
        return forward(&ITaskbarList3::DeleteTab, window);
    }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) override {
        return forward(&ITaskbarList3::ActivateTab, window);
    }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) override {
        return forward(&ITaskbarList3::SetActiveAlt, window);
    }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND window, BOOL full) override {
        return forward(&ITaskbarList3::MarkFullscreenWindow, window, full);
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done, ULONGLONG total) override {
        return forward(&ITaskbarList3::SetProgressValue, window, done, total);
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) override {
        return forward(&ITaskbarList3::SetProgressState, window, flags);
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND tab, HWND window) override {
        return forward(&ITaskbarList3::RegisterTab, tab, window);
    }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND tab) override {
        return forward(&ITaskbarList3::UnregisterTab, tab);
    }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND tab, HWND before) override {
        return forward(&ITaskbarList3::SetTabOrder, tab, before);
    }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND tab, HWND window, DWORD reserved) override {
        return forward(&ITaskbarList3::SetTabActive, tab, window, reserved);
    }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND window, UINT count, LPTHUMBBUTTON buttons) override {
        return forward(&ITaskbarList3::ThumbBarAddButtons, window, count, buttons);
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND window, UINT count, LPTHUMBBUTTON buttons) override {
        return forward(&ITaskbarList3::ThumbBarUpdateButtons, window, count, buttons);
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND window, HIMAGELIST images) override {
        return forward(&ITaskbarList3::ThumbBarSetImageList, window, images);
    }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND window, LPCWSTR tip) override {
        return forward(&ITaskbarList3::SetThumbnailTooltip, window, tip);
    }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND window, RECT* clip) override {
        return forward(&ITaskbarList3::SetThumbnailClip, window, clip);
    }

private:
    template <typename Method, typename... Arguments>
    HRESULT forward(Method method, Arguments... arguments) {
        return system_ ? (system_.Get()->*method)(arguments...) : S_OK;
    }

    ComPtr<ITaskbarList3> system_;
    std::atomic<ULONG> references_{1};
};

class TaskbarFactory final : public IClassFactory {
public:
    explicit TaskbarFactory(ComPtr<ITaskbarList3> system) : system_(std::move(system)) {}
    virtual ~TaskbarFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* recorder = new TaskbarRecorder(system_);
        HRESULT result = recorder->QueryInterface(iid, object);
        recorder->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ComPtr<ITaskbarList3> system_;
    std::atomic<ULONG> references_{1};
};

}  // namespace

void install_taskbar_recorder() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The system's object first, before ours takes its class id in this apartment.
    ComPtr<ITaskbarList3> system;
    ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&system));
    auto* factory = new TaskbarFactory(system);
    DWORD cookie = 0;
    HRESULT result = ::CoRegisterClassObject(CLSID_TaskbarList, factory, CLSCTX_INPROC_SERVER,
                                             REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    Record("taskbar_recorder").flag("system_taskbar", system != nullptr).number("result", result).write();
}

}  // namespace vantrel::standin
