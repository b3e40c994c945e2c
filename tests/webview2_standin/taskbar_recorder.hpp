// The taskbar as the module in this process sees it: the stand-in registers a class object for
// CLSID_TaskbarList in the module's apartment, so that the module's own CoCreateInstance gets a
// recorder in front of the system's taskbar list. Wine's taskbar ignores overlay icons, and an
// icon's pixels can only be read in the process that made it: the recorder writes them to the
// journal, then passes every call on to the system's object.
#pragma once

namespace vantrel::standin {

// On the module's UI thread, once COM is initialised there.
void install_taskbar_recorder();

}  // namespace vantrel::standin
