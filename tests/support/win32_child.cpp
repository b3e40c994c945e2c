#include "support/win32_child.hpp"

#include "platform/win32/command_line.hpp"

#include <stdexcept>
#include <thread>

namespace vantrel::test {

namespace {

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// A pipe whose child end is inheritable and whose end of ours is not.
Pipe make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    if (!::CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = platform::quote_argument(program.native());
    for (const auto& argument : arguments) line += L" " + platform::quote_argument(argument);
    return line;
}

std::wstring environment_block(const std::vector<std::wstring>& entries) {
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

void read_all(HANDLE from, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

HANDLE start(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
             const std::optional<std::vector<std::wstring>>& environment,
             const std::optional<std::filesystem::path>& working_folder, HANDLE input, HANDLE output,
             HANDLE error, DWORD* id, HANDLE job = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::wstring line = command_line(program, arguments);
    std::wstring block = environment ? environment_block(*environment) : std::wstring();
    std::wstring folder = working_folder ? working_folder->native() : std::wstring();
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(
            program.c_str(), line.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (job != nullptr ? CREATE_SUSPENDED : 0),
            environment ? block.data() : nullptr, working_folder ? folder.c_str() : nullptr, &startup,
            &created))
        throw std::runtime_error("cannot start " + program.string() + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    // In the job before it runs a single instruction, so that everything it starts is in it too.
    if (job != nullptr) {
        if (!::AssignProcessToJobObject(job, created.hProcess)) {
            ::TerminateProcess(created.hProcess, 255);
            ::CloseHandle(created.hThread);
            ::CloseHandle(created.hProcess);
            throw std::runtime_error("cannot put the child in the job");
        }
        ::ResumeThread(created.hThread);
    }
    ::CloseHandle(created.hThread);
    *id = created.dwProcessId;
    return created.hProcess;
}

}  // namespace

ChildOutcome run_child(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                       const ChildOptions& options) {
    Pipe input = make_pipe(true);
    Pipe output = make_pipe(false);
    Pipe error = make_pipe(false);
    DWORD id = 0;
    HANDLE process = nullptr;
    try {
        process = start(program, arguments, options.environment, options.working_folder, input.read,
                        output.write, error.write, &id, options.job);
    } catch (...) {
        for (HANDLE handle : {input.read, input.write, output.read, output.write, error.read, error.write})
            ::CloseHandle(handle);
        throw;
    }
    ::CloseHandle(input.read);
    ::CloseHandle(output.write);
    ::CloseHandle(error.write);

    ChildOutcome outcome;
    std::thread output_reader([&] { read_all(output.read, outcome.output); });
    std::thread error_reader([&] { read_all(error.read, outcome.error); });
    DWORD written = 0;
    if (!options.input.empty())
        ::WriteFile(input.write, options.input.data(), static_cast<DWORD>(options.input.size()), &written,
                    nullptr);
    ::CloseHandle(input.write);

    const bool ended =
        ::WaitForSingleObject(process, static_cast<DWORD>(options.limit.count())) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(process, 255);
    output_reader.join();
    error_reader.join();
    ::CloseHandle(output.read);
    ::CloseHandle(error.read);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    if (!ended) throw std::runtime_error(program.string() + " did not end within its limit");
    outcome.exit_code = static_cast<int>(code);
    return outcome;
}

RunningChild::RunningChild(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    Pipe input = make_pipe(true);
    Pipe output = make_pipe(false);
    HANDLE no_errors = ::GetStdHandle(STD_ERROR_HANDLE);
    try {
        process_ =
            start(program, arguments, std::nullopt, std::nullopt, input.read, output.write, no_errors, &id_);
    } catch (...) {
        for (HANDLE handle : {input.read, input.write, output.read, output.write}) ::CloseHandle(handle);
        throw;
    }
    ::CloseHandle(input.read);
    ::CloseHandle(output.write);
    input_ = input.write;
    output_ = output.read;
}

RunningChild::~RunningChild() {
    close_input();
    if (process_ != nullptr) {
        if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            ::TerminateProcess(process_, 255);
            ::WaitForSingleObject(process_, 10'000);
        }
        ::CloseHandle(process_);
    }
    if (output_ != nullptr) ::CloseHandle(output_);
}

std::string RunningChild::read_line() {
    std::string line;
    char character = 0;
    DWORD got = 0;
    while (::ReadFile(output_, &character, 1, &got, nullptr) && got == 1) {
        if (character == '\n') break;
        if (character != '\r') line += character;
    }
    return line;
}

void RunningChild::close_input() {
    if (input_ != nullptr) ::CloseHandle(input_);
    input_ = nullptr;
}

std::optional<DWORD> RunningChild::wait(std::chrono::milliseconds limit) {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return code;
}

std::vector<std::wstring> own_environment() {
    std::vector<std::wstring> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1)
        entries.emplace_back(entry);
    if (block != nullptr) ::FreeEnvironmentStringsW(block);
    return entries;
}

std::filesystem::path program_folder() {
    wchar_t path[MAX_PATH * 4];
    DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vantrel::test
