// What the generated base classes (not_implemented.hpp) call back into.
#pragma once

#include <windows.h>

namespace vantrel::standin {

// Records that a module called a method the stand-in does not implement, and answers E_NOTIMPL.
HRESULT not_implemented(const char* method);

// S_OK on the engine's thread. Elsewhere it records the call and answers RPC_E_WRONG_THREAD, as
// the engine does to a call from any thread but the one that created the environment.
HRESULT refuse_off_engine_thread(const char* method);

}  // namespace vantrel::standin
