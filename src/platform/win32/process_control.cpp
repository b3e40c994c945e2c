// Other processes: whether one lives (tasklist), what it is, and stopping it with everything it
// started (taskkill). Both system programs run from the system folder without a console window.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/file_time.hpp"

#include <windows.h>

namespace vantrel::platform {

namespace {

constexpr DWORD TREE_GONE_LIMIT_MS = 10'000;

std::expected<Process, std::error_code> start_system_program(const wchar_t* file_name,
                                                             const std::vector<std::string>& arguments,
                                                             NativeHandle input, NativeHandle output,
                                                             NativeHandle error) {
    ChildStart start;
    start.application = system_program(file_name);
    start.command_line = build_command_line(start.application.native(), arguments);
    start.standard_input = input;
    start.standard_output = output;
    start.standard_error = error;
    start.creation_flags = CREATE_NO_WINDOW;
    return start_child(start);
}

OwnedFile open_null_device(DWORD access) {
    return OwnedFile(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

bool process_exists(ProcessId pid) {
    if (pid == 0) return false;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return false;
    OwnedFile reader(read_end);
    OwnedFile writer(write_end);
    OwnedFile no_input = open_null_device(GENERIC_READ);
    OwnedFile no_errors = open_null_device(GENERIC_WRITE);

    auto tasklist = start_system_program(L"tasklist.exe", tasklist_arguments(pid), no_input.get(),
                                         writer.get(), no_errors.get());
    // Our copy of the writing end must go, or the reader would never see the end of the output.
    writer = OwnedFile();
    if (!tasklist) return false;

    std::string output;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        output.append(buffer, got);
    }
    (void)tasklist->wait();
    // Not valid UTF-8 here and there changes nothing: the digits and quotes are ASCII.
    return tasklist_output_lists(output, pid);
}

std::expected<ProcessIdentity, std::error_code> process_identity(const ProcessHandle& process) {
    HANDLE handle = process.descriptor();
    // The handle keeps the process's id from passing to another one, but an ended process is
    // nobody's server.
    if (::WaitForSingleObject(handle, 0) != WAIT_TIMEOUT)
        return std::unexpected(std::error_code(ERROR_PROCESS_ABORTED, std::system_category()));
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(handle, 0, path.data(), &size)) {
            path.resize(size);
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768)
            return std::unexpected(last_windows_error());
        path.resize(path.size() * 2);
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(handle, &created, &exited, &kernel, &user))
        return std::unexpected(last_windows_error());
    // The system tells no documented way to read another process's current folder.
    return ProcessIdentity{std::filesystem::path(path), std::nullopt, from_file_time(created)};
}

namespace {

// The idle and system processes, and this shell itself, are never the server.
bool never_killed(ProcessId pid) {
    return pid == 0 || pid == 4 || pid == ::GetCurrentProcessId();
}

// `held` is a handle to the process that keeps its id from passing to another one until the
// kill is done, or none.
void kill_held_tree(ProcessId pid, HANDLE held) {
    auto taskkill =
        start_system_program(L"taskkill.exe", taskkill_arguments(pid), ::GetStdHandle(STD_INPUT_HANDLE),
                             ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
    const bool tree_killed = taskkill && taskkill->wait().value_or(1) == 0;
    // A taskkill that refused the request (one without /T, as Wine's) or could not start leaves
    // the root at least to be ended here. `held` keeps the id from passing to another process
    // meanwhile, so the id still names the same one.
    if (!tree_killed && is_valid_native_handle(held) && ::WaitForSingleObject(held, 0) == WAIT_TIMEOUT) {
        OwnedFile root(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
        if (root) ::TerminateProcess(root.get(), 1);
    }

    // The process is gone once its handle is signalled; one stuck in the kernel does not hold us
    // for ever.
    if (is_valid_native_handle(held)) ::WaitForSingleObject(held, TREE_GONE_LIMIT_MS);
}

}  // namespace

void kill_process_tree(ProcessId pid) {
    if (never_killed(pid)) return;
    OwnedFile root(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    kill_held_tree(pid, root.get());
}

void kill_process_tree(const ProcessHandle& root) {
    if (never_killed(root.id())) return;
    kill_held_tree(root.id(), root.descriptor());
}

}  // namespace vantrel::platform
