// Stand-ins of the system's tasklist.exe and taskkill.exe for the Wine prefix of the Windows
// tests: Wine's own tasklist prints nothing and its taskkill refuses /T. Built under each name,
// this program takes exactly the command line the shell gives the real one and refuses any
// other (as the real one refuses what it does not know), appends the command line to the file
// named by VANTREL_SYSTEM_TOOL_RECORD when that is set, and then does the work with calls Wine
// has: a process snapshot for the tree, TerminateProcess, and the exit code for "still running".
//   tasklist.exe /FI "PID eq N" /NH /FO CSV     the process's CSV line, or the INFO line
//   taskkill.exe /PID N /T /F                   ends N and every process it started, transitively
//   rundll32.exe url.dll,FileProtocolHandler U  nothing: the window tests read the hand-over of U
//                                               to the default program from the record
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

void record_command_line() {
    wchar_t path[4096];
    DWORD length = ::GetEnvironmentVariableW(L"VANTREL_SYSTEM_TOOL_RECORD", path, 4096);
    if (length == 0 || length >= 4096) return;
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::wstring line = std::wstring(::GetCommandLineW()) + L"\n";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr,
                          nullptr);
    DWORD written = 0;
    ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    ::CloseHandle(file);
}

// A process id in decimal, nothing else.
std::optional<DWORD> process_id(const std::wstring& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<DWORD>(value);
}

bool running(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    DWORD code = 0;
    const bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
                       ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

struct Entry {
    DWORD parent;
    std::wstring name;
};

std::map<DWORD, Entry> snapshot() {
    std::map<DWORD, Entry> processes;
    HANDLE all = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (all == INVALID_HANDLE_VALUE) return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(all, &entry); more; more = ::Process32NextW(all, &entry))
        processes[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
    ::CloseHandle(all);
    return processes;
}

ULONGLONG start_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

int tasklist(DWORD pid) {
    auto processes = snapshot();
    auto found = processes.find(pid);
    if (found == processes.end() || !running(pid)) {
        std::printf("INFO: No tasks are running which match the specified criteria.\r\n");
        return 0;
    }
    std::string name(found->second.name.begin(), found->second.name.end());
    std::printf("\"%s\",\"%lu\",\"Console\",\"1\",\"1,024 K\"\r\n", name.c_str(),
                static_cast<unsigned long>(pid));
    return 0;
}

int taskkill(DWORD pid) {
    HANDLE root =
        ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (root == nullptr || !running(pid)) {
        std::printf("ERROR: The process \"%lu\" not found.\r\n", static_cast<unsigned long>(pid));
        if (root != nullptr) ::CloseHandle(root);
        return 128;
    }
    // The tree: every process whose parent is in it and that started after that parent (a
    // parent's id may have passed to another process since).
    auto processes = snapshot();
    std::vector<std::pair<DWORD, HANDLE>> tree{{pid, root}};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const ULONGLONG parent_start = start_time(tree[i].second);
        for (const auto& [child, entry] : processes) {
            if (entry.parent != tree[i].first || child == tree[i].first) continue;
            bool known = false;
            for (const auto& member : tree) known = known || member.first == child;
            if (known) continue;
            HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                          FALSE, child);
            if (handle == nullptr) continue;
            if (start_time(handle) < parent_start) {
                ::CloseHandle(handle);
                continue;
            }
            tree.emplace_back(child, handle);
        }
    }
    int failures = 0;
    for (const auto& [member, handle] : tree) {
        if (::TerminateProcess(handle, 1)) {
            std::printf("SUCCESS: The process with PID %lu has been terminated.\r\n",
                        static_cast<unsigned long>(member));
        } else {
            ++failures;
        }
        ::CloseHandle(handle);
    }
    return failures == 0 ? 0 : 255;
}

}  // namespace

int wmain() {
    record_command_line();
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 1) return 1;
    std::vector<std::wstring> given(arguments + 1, arguments + count);
    std::wstring self = arguments[0];
    ::LocalFree(arguments);
    const auto slash = self.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? self : self.substr(slash + 1);
    for (auto& c : name) c = static_cast<wchar_t>(::towlower(c));

    if (name == L"tasklist.exe" || name == L"tasklist") {
        const std::wstring prefix = L"PID eq ";
        if (given.size() == 5 && given[0] == L"/FI" && given[1].starts_with(prefix) && given[2] == L"/NH" &&
            given[3] == L"/FO" && given[4] == L"CSV")
            if (auto pid = process_id(given[1].substr(prefix.size()))) return tasklist(*pid);
    } else if (name == L"taskkill.exe" || name == L"taskkill") {
        if (given.size() == 4 && given[0] == L"/PID" && given[2] == L"/T" && given[3] == L"/F")
            if (auto pid = process_id(given[1])) return taskkill(*pid);
    } else if (name == L"rundll32.exe" || name == L"rundll32") {
        // The hand-over to the default program: recorded, and nothing opened.
        if (given.size() == 2 && given[0] == L"url.dll,FileProtocolHandler" && !given[1].empty()) return 0;
    }
    std::fprintf(stderr, "ERROR: Invalid argument/option.\r\n");
    return 1;
}
