// Ownership of one GObject reference.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vantrel::webview::gtk {

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

}  // namespace vantrel::webview::gtk
