// Starting child processes and watching them through their process handle.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>

namespace vantrel::platform {

namespace {

// An inheritable copy of one of our handles for the time of one CreateProcessW call; the
// original stays private, so that no other child started meanwhile can inherit it.
class InheritableCopy {
public:
    explicit InheritableCopy(NativeHandle original) {
        if (!is_valid_native_handle(original)) return;
        HANDLE self = ::GetCurrentProcess();
        if (!::DuplicateHandle(self, original, self, &copy_, 0, TRUE, DUPLICATE_SAME_ACCESS)) copy_ = nullptr;
    }
    InheritableCopy(const InheritableCopy&) = delete;
    InheritableCopy& operator=(const InheritableCopy&) = delete;
    ~InheritableCopy() {
        if (copy_ != nullptr) ::CloseHandle(copy_);
    }
    HANDLE get() const { return copy_; }

private:
    HANDLE copy_ = nullptr;
};

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        ::DeleteProcThreadAttributeList(list);
        ::operator delete(list);
    }
};
using AttributeList =
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// The name part of NAME=VALUE; a leading "=" belongs to the name (the per-drive folders "=C:").
std::wstring_view entry_name(std::wstring_view entry) {
    auto equals = entry.find(L'=', 1);
    return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

bool name_less(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_LESS_THAN;
}

struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return name_less(a, b); }
};

}  // namespace

std::error_code last_windows_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::filesystem::path system_program(const wchar_t* file_name) {
    wchar_t folder[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32") / file_name;
    return std::filesystem::path(std::wstring(folder, length)) / file_name;
}

std::wstring environment_block(const std::vector<std::string>& entries) {
    std::map<std::wstring, std::wstring, NameLess> by_name;
    for (const auto& entry : entries) {
        std::wstring wide = widen(entry);
        if (wide.empty()) continue;
        std::wstring name(entry_name(wide));
        by_name.erase(name);  // a later entry of the same name replaces the earlier one
        by_name.emplace(std::move(name), std::move(wide));
    }
    std::wstring block;
    for (const auto& [name, entry] : by_name) {
        block += entry;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

std::expected<Process, std::error_code> start_child(const ChildStart& start) {
    InheritableCopy input(start.standard_input);
    InheritableCopy output(start.standard_output);
    InheritableCopy error(start.standard_error);
    std::vector<HANDLE> inherited;
    for (HANDLE handle : {input.get(), output.get(), error.get()})
        if (handle != nullptr) inherited.push_back(handle);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();

    // Only the three standard handles reach the child: no log, socket or lock of another operation.
    AttributeList attributes;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.reset(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size)));
        if (!::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)) {
            auto failure = last_windows_error();
            ::operator delete(attributes.release());
            return std::unexpected(failure);
        }
        if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                         nullptr))
            return std::unexpected(last_windows_error());
        startup.lpAttributeList = attributes.get();
    }

    std::wstring block;
    if (start.environment) block = environment_block(*start.environment);
    std::wstring command_line = start.command_line;  // CreateProcessW may write into it
    std::wstring application = start.application.native();
    std::wstring folder = start.working_folder ? start.working_folder->native() : std::wstring();

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | static_cast<DWORD>(start.creation_flags);
    if (attributes) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                          nullptr, attributes ? TRUE : FALSE, flags,
                          start.environment ? block.data() : nullptr,
                          start.working_folder ? folder.c_str() : nullptr, &startup.StartupInfo, &created))
        return std::unexpected(last_windows_error());
    ::CloseHandle(created.hThread);
    return Process(static_cast<ProcessId>(created.dwProcessId), created.hProcess);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, INVALID_NATIVE_HANDLE)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, INVALID_NATIVE_HANDLE);
        exit_status_ = std::exchange(other.exit_status_, std::nullopt);
    }
    return *this;
}

Process::~Process() {
    release();
}

std::expected<bool, std::error_code> Process::has_exited() {
    if (exit_status_) return true;
    if (!is_valid_native_handle(pidfd_))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    switch (::WaitForSingleObject(pidfd_, 0)) {
        case WAIT_OBJECT_0: {
            DWORD code = 0;
            if (::GetExitCodeProcess(pidfd_, &code)) exit_status_ = static_cast<int>(code);
            return true;
        }
        case WAIT_TIMEOUT:
            return false;
        default:
            return std::unexpected(last_windows_error());
    }
}

std::expected<int, std::error_code> Process::wait() {
    if (exit_status_) return *exit_status_;
    if (!is_valid_native_handle(pidfd_))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::WaitForSingleObject(pidfd_, INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(last_windows_error());
    DWORD code = 0;
    if (!::GetExitCodeProcess(pidfd_, &code)) return std::unexpected(last_windows_error());
    exit_status_ = static_cast<int>(code);
    return *exit_status_;
}

void Process::release() noexcept {
    // Windows keeps no zombies: closing the handle lets the process go.
    if (is_valid_native_handle(pidfd_)) ::CloseHandle(pidfd_);
    pidfd_ = INVALID_NATIVE_HANDLE;
    pid_ = 0;
    exit_status_.reset();
}

std::expected<Process, std::error_code> spawn(const SpawnRequest& request) {
    const std::wstring& program = request.program.native();
    if (program.empty())
        return std::unexpected(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
    ChildStart start;
    // A bare name is left to the system's program search; a path names the program itself, and
    // a relative one means the caller's current folder, not the child's working folder.
    if (program.find_first_of(L"\\/:") != std::wstring::npos) {
        std::error_code error;
        start.application = std::filesystem::absolute(request.program, error);
        if (error) return std::unexpected(error);
        start.command_line = build_command_line(start.application.native(), request.arguments);
    } else {
        start.command_line = build_command_line(program, request.arguments);
    }
    start.environment = request.environment;
    start.working_folder = request.working_folder;

    OwnedFile null_input;
    if (request.stdin_from_null) {
        null_input = OwnedFile(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!null_input) return std::unexpected(last_windows_error());
        start.standard_input = null_input.get();
    } else {
        start.standard_input = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    start.standard_output =
        request.standard_output ? request.standard_output->get() : ::GetStdHandle(STD_OUTPUT_HANDLE);
    start.standard_error =
        request.standard_error ? request.standard_error->get() : ::GetStdHandle(STD_ERROR_HANDLE);
    // No console window ever; a detached child also leaves any job the shell runs in, so that it
    // outlives the shell (the job may forbid that: then the start fails and the caller retries).
    start.creation_flags = CREATE_NO_WINDOW | (request.detach ? CREATE_BREAKAWAY_FROM_JOB : 0);
    return start_child(start);
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        std::wstring_view text(entry);
        entries.push_back(narrow(text));
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace vantrel::platform
