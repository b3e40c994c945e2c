// The operating-system seam. Core code reaches processes, files that need OS-specific handling,
// sockets, data protection, power and memory settings and the user's default programs only
// through this header. posix/ implements it for Linux; win32/ for Windows. A facility that one
// platform lacks returns an explicit error, never a silent success.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vantrel::platform {

using ProcessId = std::uint32_t;

// ---- Per-user places and the environment -------------------------------------------------

// Full path of the running executable.
std::expected<std::filesystem::path, std::error_code> current_executable();

// Value of an environment variable; empty optional when it is not set.
std::optional<std::string> environment_variable(const char* name);

// The user's home folder ($HOME; the profile folder on Windows).
std::optional<std::filesystem::path> user_home_folder();

// The folder under which per-user application data lives ($XDG_DATA_HOME, else
// $HOME/.local/share; %APPDATA% on Windows). Empty when neither can be found.
std::optional<std::filesystem::path> user_data_root();

// Text of an OS error as the platform renders it ("No such file or directory").
std::string error_text(const std::error_code& error);

// ---- Processes ---------------------------------------------------------------------------

// An owned file descriptor (POSIX) or handle (Windows) that a child process can inherit.
class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(int fd) noexcept : fd_(fd) {}
    OwnedFile(OwnedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFile& operator=(OwnedFile&& other) noexcept;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Opens a file for appending, creating it when missing (mode 0644). Other processes may open,
// write and delete it meanwhile.
std::expected<OwnedFile, std::error_code> open_for_append(const std::filesystem::path& file);

// Creates or empties a file and opens it for writing.
std::expected<OwnedFile, std::error_code> open_truncated(const std::filesystem::path& file);

struct SpawnRequest {
    // A bare name without a separator is looked up on the program search path.
    std::filesystem::path program;
    std::vector<std::string> arguments;  // without the program itself
    std::optional<std::filesystem::path> working_folder;
    // The complete environment as NAME=VALUE entries; empty optional inherits the caller's.
    std::optional<std::vector<std::string>> environment;
    bool stdin_from_null = false;
    const OwnedFile* standard_output = nullptr;  // null: inherit
    const OwnedFile* standard_error = nullptr;   // null: inherit
    // Start the child detached from the caller: in its own session, so that it outlives the
    // caller and is not tied to its terminal or process group (the Windows breakaway).
    bool detach = false;
};

// A started child process. Holding it never keeps a zombie alive that looks like a running
// process: has_exited() reaps the child once it has ended.
class Process {
public:
    Process() = default;
    Process(ProcessId pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    ProcessId id() const noexcept { return pid_; }
    // Whether the process has ended, without waiting. An error when the question fails.
    std::expected<bool, std::error_code> has_exited();
    // Waits until the process ends and returns its exit status (a negative signal number when
    // it was killed by a signal).
    std::expected<int, std::error_code> wait();
    // Lets the process go: the caller keeps nothing of it.
    void release() noexcept;

private:
    ProcessId pid_ = 0;
    int pidfd_ = -1;
};

std::expected<Process, std::error_code> spawn(const SpawnRequest& request);

// The current process's environment as NAME=VALUE entries.
std::vector<std::string> current_environment();

// Whether a process with this id exists and has not ended (a zombie counts as ended).
bool process_exists(ProcessId pid);

// File name of the program that a process runs ("node"), when it can be read.
std::optional<std::string> process_program_name(ProcessId pid);

// Kills a process and everything below it, forcibly, and waits until they are gone.
void kill_process_tree(ProcessId pid);

// ---- Threads -----------------------------------------------------------------------------------

// Runs `body` on a new thread with the given stack size and waits for it to end. An error when
// the thread cannot be created.
std::error_code run_on_thread_with_stack(std::size_t stack_bytes, void (*body)(void*), void* context);

// ---- The payload-update lock ---------------------------------------------------------------

// Held for as long as the object lives. Taken without waiting; a holder that died released it.
class PayloadUpdateLock {
public:
    PayloadUpdateLock() = default;
    explicit PayloadUpdateLock(OwnedFile file) noexcept : file_(std::move(file)) {}

private:
    OwnedFile file_;
};

enum class LockError { busy, unavailable };

std::expected<PayloadUpdateLock, LockError> try_lock_payload_update();

// ---- Loopback TCP for the readiness probe ------------------------------------------------------

class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(int fd) noexcept : socket_(fd) {}

    // Connects to 127.0.0.1:port within the time limit.
    static std::expected<TcpStream, std::error_code> connect_loopback(std::uint16_t port,
                                                                    std::chrono::milliseconds limit);
    std::error_code set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);
    // One send call; returns the bytes written. Interruptions are retried inside.
    std::expected<std::size_t, std::error_code> send_some(std::span<const std::byte> bytes);
    // One receive call; 0 means the peer closed. Interruptions are retried inside.
    std::expected<std::size_t, std::error_code> receive_some(std::span<std::byte> buffer);

private:
    OwnedFile socket_;
};

// ---- Data protection, power and memory (the utility operations) -----------------------------

// Seals bytes so that only the current user can open them again. The error is the system's.
std::expected<std::vector<std::byte>, std::error_code> seal_for_user(std::span<const std::byte> plain);
std::expected<std::vector<std::byte>, std::error_code> open_for_user(std::span<const std::byte> sealed);

// A handle to another process that the operations below act on.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessId pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    ProcessId id() const noexcept { return pid_; }
    int descriptor() const noexcept { return pidfd_.get(); }

private:
    ProcessId pid_ = 0;
    OwnedFile pidfd_;
};

std::expected<ProcessHandle, std::error_code> open_process(ProcessId pid);

// Gives the process a hard minimum of resident memory.
std::error_code set_minimum_working_set(const ProcessHandle& process, std::uint64_t bytes);

// Keeps the machine from sleeping until the process ends, then returns. Waits without limit.
std::error_code keep_awake_while_running(const ProcessHandle& process);

// ---- The user's default programs ---------------------------------------------------------------

// Opens a URL with the user's default handler, detached, with no shell in between.
std::error_code open_with_default_handler(const std::string& url);

}  // namespace vantrel::platform
