// The stand-in's COM objects: reference counting and QueryInterface over one interface family
// (every version of it answers, as the engine's own objects do), every method refused off the
// engine's thread, and the event table behind every add_<Event>/remove_<Event> method.
#pragma once

#include "webview2_standin/not_implemented.hpp"

#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace vantrel::standin {

using Microsoft::WRL::ComPtr;

template <typename Interface>
class ComObject : public NotImplemented<Interface> {
public:
    using interface_type = Interface;

    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!in_interface_chain<Interface>(iid)) {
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

private:
    std::atomic<ULONG> references_{1};
};

// A new object, owned by the returned pointer (its one reference). What the module calls on it
// from another thread than the engine's is refused, as the engine refuses it.
template <typename Object, typename... Arguments>
ComPtr<Object> make_object(Arguments&&... arguments) {
    static_assert(!std::is_final_v<Object>, "the engine-thread check derives from every stand-in object");
    ComPtr<Object> object;
    object.Attach(
        new EngineThreadOnly<Object, typename Object::interface_type>(std::forward<Arguments>(arguments)...));
    return object;
}

// Handlers added to one object's events. Raising copies the list first: a handler may remove
// itself or add others while it runs, as with the engine.
class EventTable {
public:
    // `owner` and `view` say in the journal whose event it is.
    EventTable(const char* owner, int view) : owner_(owner), view_(view) {}

    HRESULT add(const char* event, IUnknown* handler, EventRegistrationToken* token);
    HRESULT remove(const char* event, EventRegistrationToken token);
    bool has(const char* event) const;

    // Calls invoke(handler) for each handler of the event, in the order they were added. The
    // handler's type is the event's handler interface, which is what add() was given.
    template <typename Handler, typename Invoke>
    void raise(const char* event, Invoke invoke) {
        for (const auto& handler : handlers_of(event)) invoke(static_cast<Handler*>(handler.Get()));
    }

private:
    std::vector<ComPtr<IUnknown>> handlers_of(const char* event) const;

    struct Entry {
        std::string event;
        std::int64_t token;
        ComPtr<IUnknown> handler;
    };
    const char* owner_;
    int view_;
    std::vector<Entry> entries_;
    std::int64_t next_token_ = 1;
};

}  // namespace vantrel::standin
