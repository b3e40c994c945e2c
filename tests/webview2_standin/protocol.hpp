// What the stand-in engine and the tests that drive it agree on: how a test finds the stand-in
// of a process, how a command travels, and where the journal goes. Header only: the stand-in
// DLL and the test programs both include it.
//
// A command is one WM_COPYDATA message to the stand-in's message-only control window, with
// COMMAND_MAGIC as dwData and UTF-8 fields separated by NUL bytes: the verb, then name and value
// pairs. The stand-in queues it and runs it on the thread that created the environment (the
// module's UI thread, where the engine raises its events), then writes a "command" record with
// the command's "id" field to the journal.
//
// The journal is a file of JSON objects, one a line, each with "event" and "seq"; the stand-in
// appends to it, the tests read it.
#pragma once

#include <windows.h>

namespace vantrel::standin {

inline constexpr wchar_t CONTROL_WINDOW_CLASS[] = L"VantrelWebView2StandInControl";
inline constexpr wchar_t VIEW_WINDOW_CLASS[] = L"VantrelWebView2StandInView";
inline constexpr ULONG_PTR COMMAND_MAGIC = 0x57563253;  // "WV2S"

// The journal file; unset: nothing is recorded.
inline constexpr wchar_t JOURNAL_VARIABLE[] = L"VANTREL_WEBVIEW2_STANDIN_JOURNAL";
// "missing": the stand-in behaves as a loader that finds no WebView2 runtime.
inline constexpr wchar_t RUNTIME_VARIABLE[] = L"VANTREL_WEBVIEW2_STANDIN_RUNTIME";

// The runtime version the stand-in reports.
inline constexpr wchar_t BROWSER_VERSION[] = L"131.0.2903.40";

}  // namespace vantrel::standin
