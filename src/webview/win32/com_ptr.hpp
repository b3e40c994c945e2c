// Owning COM pointers, the engine's strings and event handlers made from lambdas. MinGW has no
// __uuidof for the engine's interfaces, so every query names its interface identifier.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantrel::webview::win32 {

// "0x80070002": how an HRESULT is looked up.
inline std::string hresult_text(HRESULT result) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += HEX[(static_cast<unsigned long>(result) >> shift) & 0xF];
    return text;
}

// One reference to a COM object, released when the pointer goes.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference of its own.
    explicit ComPtr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Adopts a reference that the caller already owns (as an out parameter hands it over).
    static ComPtr adopt(T* object) {
        ComPtr pointer;
        pointer.object_ = object;
        return pointer;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For out parameters: releases what was held first.
    T** put() {
        reset();
        return &object_;
    }
    void reset() {
        if (auto* object = std::exchange(object_, nullptr)) object->Release();
    }

    // The same object through another of its interfaces; empty when it has not got that one.
    template <typename U>
    ComPtr<U> query(const IID& iid) const {
        ComPtr<U> other;
        if (object_) {
            void* raw = nullptr;
            if (SUCCEEDED(object_->QueryInterface(iid, &raw))) other = ComPtr<U>::adopt(static_cast<U*>(raw));
        }
        return other;
    }

private:
    T* object_ = nullptr;
};

// A string that the engine allocated with CoTaskMemAlloc and hands over to the caller.
class CoTaskString {
public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(text_); }

    LPWSTR* put() {
        ::CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }
    std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

private:
    LPWSTR text_ = nullptr;
};

// A copy of the text in memory from CoTaskMemAlloc, as out parameters of COM hand strings over.
inline HRESULT co_task_copy(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

// COM objects are deleted only by their own Release, through their most derived type; the
// interfaces' destructors are not virtual by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting and QueryInterface for an object that implements these interfaces, each
// named by its identifier (in the same order). IUnknown is the first interface's.
template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
    explicit ComObject(std::array<const IID*, sizeof...(Interfaces)> iids) : iids_(iids) {}
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        const std::array<void*, sizeof...(Interfaces)> interfaces{static_cast<Interfaces*>(this)...};
        *object = IsEqualIID(iid, IID_IUnknown) ? interfaces[0] : nullptr;
        for (std::size_t i = 0; i < iids_.size() && !*object; ++i)
            if (IsEqualIID(iid, *iids_[i])) *object = interfaces[i];
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

private:
    std::array<const IID*, sizeof...(Interfaces)> iids_;
    std::atomic<ULONG> references_{1};
};

namespace detail {

template <typename Interface, typename Method>
class Handler;

// The engine's handler interfaces each have one Invoke; this one forwards it to a callable.
template <typename Interface, typename... Arguments>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final
    : public ComObject<Interface> {
public:
    template <typename Function>
    Handler(const IID& iid, Function&& function)
        : ComObject<Interface>({&iid}), function_(std::forward<Function>(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        // Nothing may be thrown back into the engine.
        try {
            return function_(arguments...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    std::function<HRESULT(Arguments...)> function_;
};

}  // namespace detail

#pragma GCC diagnostic pop

// An event or completion handler of the engine that runs `function`.
template <typename Interface, typename Function>
ComPtr<Interface> make_handler(const IID& iid, Function&& function) {
    using Handler = detail::Handler<Interface, decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::adopt(new Handler(iid, std::forward<Function>(function)));
}

}  // namespace vantrel::webview::win32
