// A small host of the stand-in engine for its own tests: it does what a window module does
// (loads WebView2Loader.dll from beside itself, creates the environment with options, a
// controller in a window, and answers the engine's events, each through a deferral), so that
// the stand-in can be checked before any module runs on it.
//   standin_host.exe        runs until it is ended
#include "webview2_standin/not_implemented.hpp"

#include <windows.h>

#include <shlwapi.h>
#include <wrl/client.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

// COM interfaces have no virtual destructor by design; their objects delete themselves.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The options object's other methods: the host sets nothing else.
HRESULT vantrel::standin::not_implemented(const char*) {
    return E_NOTIMPL;
}

namespace {

using Microsoft::WRL::ComPtr;

// A handler object around a function: its Invoke takes the arguments of the interface's own.
template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class Callback;

template <typename Interface, typename... Arguments>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final : public Interface {
public:
    explicit Callback(std::function<HRESULT(Arguments...)> function) : function_(std::move(function)) {}
    virtual ~Callback() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Nothing asks a handler for more than IUnknown here.
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return function_(arguments...); }

private:
    std::function<HRESULT(Arguments...)> function_;
    ULONG references_ = 1;
};

template <typename Interface, typename Function>
ComPtr<Interface> callback(Function function) {
    ComPtr<Interface> made;
    made.Attach(new Callback<Interface>(std::move(function)));
    return made;
}

class Options final : public vantrel::standin::NotImplemented<ICoreWebView2EnvironmentOptions> {
public:
    virtual ~Options() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!vantrel::standin::in_interface_chain<ICoreWebView2EnvironmentOptions>(iid)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        static const wchar_t arguments[] = L"--autoplay-policy=no-user-gesture-required";
        *value = static_cast<LPWSTR>(::CoTaskMemAlloc(sizeof arguments));
        std::memcpy(*value, arguments, sizeof arguments);
        return S_OK;
    }

private:
    ULONG references_ = 1;
};

constexpr UINT RUN_LATER = WM_APP + 7;
HWND host_window = nullptr;

// Answers later, from the message loop, as a module does when it asks someone first.
void later(std::function<void()> task) {
    ::PostMessageW(host_window, RUN_LATER, 0,
                   reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_LATER) {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

ComPtr<ICoreWebView2Environment> environment;
ComPtr<ICoreWebView2Controller> main_controller;
ComPtr<ICoreWebView2Controller> page_controller;

void answer_events(ICoreWebView2* view) {
    EventRegistrationToken token{};
    view->AddWebResourceRequestedFilter(L"https://host.test/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                ComPtr<ICoreWebView2Deferral> deferral;
                args->GetDeferral(&deferral);
                ComPtr<ICoreWebView2WebResourceRequestedEventArgs> held(args);
                later([held, deferral] {
                    static const char page[] = "<title>Host page</title><p>served</p>";
                    ComPtr<IStream> body;
                    body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(page), sizeof page - 1));
                    ComPtr<ICoreWebView2WebResourceResponse> response;
                    environment->CreateWebResourceResponse(
                        body.Get(), 200, L"OK",
                        L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'none'", &response);
                    held->put_Response(response.Get());
                    deferral->Complete();
                });
                return S_OK;
            })
            .Get(),
        &token);
    view->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                ComPtr<ICoreWebView2Deferral> deferral;
                args->GetDeferral(&deferral);
                ComPtr<ICoreWebView2NewWindowRequestedEventArgs> held(args);
                environment->CreateCoreWebView2Controller(
                    host_window, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                     [held, deferral](HRESULT result, ICoreWebView2Controller* controller) {
                                         if (FAILED(result)) return deferral->Complete();
                                         page_controller = controller;
                                         ComPtr<ICoreWebView2> page;
                                         controller->get_CoreWebView2(&page);
                                         held->put_NewWindow(page.Get());
                                         deferral->Complete();
                                         return S_OK;
                                     })
                                     .Get());
                return S_OK;
            })
            .Get(),
        &token);
    view->add_PermissionRequested(
        callback<ICoreWebView2PermissionRequestedEventHandler>([](ICoreWebView2*,
                                                                  ICoreWebView2PermissionRequestedEventArgs*
                                                                      args) {
            COREWEBVIEW2_PERMISSION_KIND kind{};
            args->get_PermissionKind(&kind);
            if (kind != COREWEBVIEW2_PERMISSION_KIND_MICROPHONE) return S_OK;
            ComPtr<ICoreWebView2Deferral> deferral;
            args->GetDeferral(&deferral);
            ComPtr<ICoreWebView2PermissionRequestedEventArgs> held(args);
            later([held, deferral] {
                ComPtr<ICoreWebView2PermissionRequestedEventArgs3> third;
                if (SUCCEEDED(held->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3, &third)))
                    third->put_SavesInProfile(FALSE);
                held->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                deferral->Complete();
            });
            return S_OK;
        }).Get(),
        &token);
    view->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler>(
            [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
                LPWSTR text = nullptr;
                const bool off_thread = SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text != nullptr &&
                                        std::wcscmp(text, L"call from another thread") == 0;
                ::CoTaskMemFree(text);
                if (off_thread) {
                    // What a module must not do: call the engine from a thread of its own. What
                    // the engine answered goes back to the page from the right thread.
                    ComPtr<ICoreWebView2> target(sender);
                    HRESULT result = S_OK;
                    std::thread([&] {
                        result = target->PostWebMessageAsString(L"from another thread");
                    }).join();
                    wchar_t answer[64];
                    std::swprintf(answer, 64, L"off the engine's thread: 0x%08lX",
                                  static_cast<unsigned long>(result));
                    return sender->PostWebMessageAsString(answer);
                }
                LPWSTR json = nullptr;
                args->get_WebMessageAsJson(&json);
                sender->PostWebMessageAsJson(json);
                ::CoTaskMemFree(json);
                return S_OK;
            })
            .Get(),
        &token);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"StandInHost";
    ::RegisterClassExW(&window_class);
    host_window = ::CreateWindowExW(0, L"StandInHost", L"Stand-in host", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                                    nullptr, nullptr, instance, nullptr);

    wchar_t path[MAX_PATH * 4];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring loader(path, length);
    loader = loader.substr(0, loader.find_last_of(L'\\') + 1) + L"WebView2Loader.dll";
    HMODULE module = ::LoadLibraryW(loader.c_str());
    if (module == nullptr) return 3;
    auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) return 4;

    ComPtr<ICoreWebView2EnvironmentOptions> options;
    options.Attach(new Options());
    HRESULT created = create(
        nullptr, nullptr, options.Get(),
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [](HRESULT result, ICoreWebView2Environment* made) {
                if (FAILED(result)) return result;
                environment = made;
                return environment->CreateCoreWebView2Controller(
                    host_window,
                    callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                        [](HRESULT status, ICoreWebView2Controller* controller) {
                            if (FAILED(status)) return status;
                            main_controller = controller;
                            ComPtr<ICoreWebView2Controller2> second;
                            if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2, &second)))
                                second->put_DefaultBackgroundColor({255, 10, 14, 25});
                            controller->put_Bounds({0, 0, 800, 600});
                            ComPtr<ICoreWebView2> view;
                            controller->get_CoreWebView2(&view);
                            ComPtr<ICoreWebView2Settings> settings;
                            view->get_Settings(&settings);
                            settings->put_AreDevToolsEnabled(FALSE);
                            answer_events(view.Get());
                            view->ExecuteScript(L"window.ready = 1", nullptr);
                            return view->Navigate(L"https://host.test/index.html");
                        })
                        .Get());
            })
            .Get());
    if (FAILED(created)) return 5;

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
