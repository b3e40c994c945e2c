// What the generated base classes (not_implemented.hpp) call back into.
#pragma once

#include <windows.h>

namespace vantrel::standin {

// Records that a module called a method the stand-in does not implement, and answers E_NOTIMPL.
HRESULT not_implemented(const char* method);

}  // namespace vantrel::standin
