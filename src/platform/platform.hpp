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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vantrel::platform {

using ProcessId = std::uint32_t;

// What the system hands out for an open file or a process: a descriptor on POSIX, a HANDLE on
// Windows (where both null and INVALID_HANDLE_VALUE name nothing). Sockets have their own type,
// because Windows closes them with a call of their own.
#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle INVALID_NATIVE_HANDLE = nullptr;
inline bool is_valid_native_handle(NativeHandle handle) noexcept {
    return handle != nullptr && handle != reinterpret_cast<NativeHandle>(static_cast<std::intptr_t>(-1));
}
using NativeSocket = std::uintptr_t;  // SOCKET
inline constexpr NativeSocket INVALID_NATIVE_SOCKET = ~NativeSocket{0};
#else
using NativeHandle = int;
inline constexpr NativeHandle INVALID_NATIVE_HANDLE = -1;
constexpr bool is_valid_native_handle(NativeHandle handle) noexcept { return handle >= 0; }
using NativeSocket = int;
inline constexpr NativeSocket INVALID_NATIVE_SOCKET = -1;
#endif

// ---- Per-user places and the environment -------------------------------------------------

// The arguments of main as UTF-8 texts, element 0 the program. On Windows they are taken from
// the UTF-16 command line, which argv renders only in the ANSI code page.
std::vector<std::string> process_arguments(int argc, char** argv);

// Full path of the running executable.
std::expected<std::filesystem::path, std::error_code> current_executable();

// Value of an environment variable; empty optional when it is not set.
std::optional<std::string> environment_variable(const char* name);

// The user's home folder: $HOME, else the home folder that the user database names for this
// user (%USERPROFILE% on Windows).
std::optional<std::filesystem::path> user_home_folder();

// The folder under which per-user application data lives: $XDG_DATA_HOME, else .local/share in
// the home folder (%APPDATA%, else the system's roaming application data folder, on Windows).
// Empty when none can be found.
std::optional<std::filesystem::path> user_data_root();

// Text of an OS error as the platform renders it ("No such file or directory").
std::string error_text(const std::error_code& error);

// A path as UTF-8 text, and back. POSIX paths are bytes and pass through unchanged; Windows
// paths are UTF-16, and a lone surrogate becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// ---- Processes ---------------------------------------------------------------------------

// An owned file descriptor (POSIX) or handle (Windows) that a child process can inherit.
class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(NativeHandle fd) noexcept : fd_(fd) {}
    OwnedFile(OwnedFile&& other) noexcept : fd_(std::exchange(other.fd_, INVALID_NATIVE_HANDLE)) {}
    OwnedFile& operator=(OwnedFile&& other) noexcept;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();

    NativeHandle get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return is_valid_native_handle(fd_); }
    NativeHandle release() noexcept { return std::exchange(fd_, INVALID_NATIVE_HANDLE); }

private:
    NativeHandle fd_ = INVALID_NATIVE_HANDLE;
};

// Opens a file for appending, creating it when missing (mode 0644). Other processes may open,
// write and delete it meanwhile.
std::expected<OwnedFile, std::error_code> open_for_append(const std::filesystem::path& file);

// Creates or empties a file and opens it for writing. Others may open, write and delete it too.
std::expected<OwnedFile, std::error_code> open_truncated(const std::filesystem::path& file);

// A second handle to the same open file, sharing its position.
std::expected<OwnedFile, std::error_code> duplicate(const OwnedFile& file);

// Writes every byte, retrying short writes and interruptions.
std::error_code write_all(const OwnedFile& file, std::string_view bytes);

// The whole content of a regular file. A folder, device or pipe in its place is an error; the
// call never blocks on one.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& file);

// When a file's content was last written.
std::expected<std::chrono::system_clock::time_point, std::error_code> file_last_written(
    const std::filesystem::path& file);

// Replaces a file whole through a temporary file beside it, so that a reader never sees half.
std::error_code replace_file(const std::filesystem::path& file, std::string_view content);

// Creates a folder and its missing parents; an existing folder is fine, anything else in its
// place is the system's "already exists" error. New folders hold the user's data: on POSIX they
// are private to the user (0700); on Windows they take the access of their parent, which in the
// user's profile is the user's own.
std::error_code create_folder_with_parents(const std::filesystem::path& folder);

// Deletes a file, never a folder.
std::error_code delete_file(const std::filesystem::path& file);

// Renames a file or folder; fails with "already exists" instead of replacing anything.
std::error_code rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- The standard streams of this process, as raw bytes (no text-mode translation) ----------

// Reads standard input to its end.
std::error_code read_standard_input(std::vector<std::byte>& bytes);
// Write every byte; a reader that went away is an error, never a signal.
std::error_code write_standard_output(std::span<const std::byte> bytes);
std::error_code write_standard_error(std::string_view text);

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
    // The handle names the process for good: a pidfd on Linux, the process handle on Windows.
    Process(ProcessId pid, NativeHandle pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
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
    // Lets the process go: the caller keeps nothing of it. A child that ends later is still
    // reaped in the background, so it never lingers as a zombie.
    void release() noexcept;

private:
    ProcessId pid_ = 0;
    NativeHandle pidfd_ = INVALID_NATIVE_HANDLE;
    std::optional<int> exit_status_;  // known once the child has been reaped
};

std::expected<Process, std::error_code> spawn(const SpawnRequest& request);

// The current process's environment as NAME=VALUE entries.
std::vector<std::string> current_environment();

// Whether a process with this id exists and has not ended (a zombie counts as ended).
bool process_exists(ProcessId pid);

// The file that running `program` starts: a bare name through the program search (".exe" added
// on Windows), links followed on POSIX. Empty when there is none.
std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program);

// Whether two paths lead to the same existing file or folder.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Kills a process and everything below it, forcibly, and waits until they are gone. A process
// that leads its own group goes with the whole group in one call, then whatever left the group;
// nothing is ever stopped first. Ids that no process can have are never signalled.
void kill_process_tree(ProcessId pid);

// ---- Watching a folder for written files --------------------------------------------------------

// Lets a thread sleep until one of a few named files of a folder is written, or a time limit
// passes. A file counts when it is closed after writing (created and written, or rewritten) or
// moved into place under its name; other files of the folder, such as logs that are written all
// the time, never wake it.
class FolderWriteWatch {
public:
    struct State;  // the platform's own: inotify on Linux, ReadDirectoryChangesW on Windows
    explicit FolderWriteWatch(std::unique_ptr<State> state) noexcept;
    FolderWriteWatch(FolderWriteWatch&&) noexcept;
    FolderWriteWatch& operator=(FolderWriteWatch&&) noexcept;
    ~FolderWriteWatch();

    // Sleeps until one of the files has been written since the watch began or the last wait
    // returned, or until the limit has passed: true when a write ended it. Writes that came
    // together count once.
    std::expected<bool, std::error_code> wait(std::chrono::milliseconds limit);

private:
    std::unique_ptr<State> state_;
};

std::expected<FolderWriteWatch, std::error_code> watch_folder_writes(const std::filesystem::path& folder,
                                                                     std::vector<std::string> file_names);

// ---- Threads -----------------------------------------------------------------------------------

// Runs `body` on a new thread with the given stack size and waits for it to end. An error when
// the thread cannot be created.
std::error_code run_on_thread_with_stack(std::size_t stack_bytes, void (*body)(void*), void* context);

// ---- Loadable modules and fatal errors ------------------------------------------------------

// Why a module's entry point could not be had.
struct ModuleLoadError {
    enum class Kind { cannot_load, no_entry_point } kind;
    std::string detail;  // the loader's own words
};

// Loads a module (a shared library, kept loaded for the life of the process) and finds one of
// its functions.
std::expected<void*, ModuleLoadError> load_module_function(const std::filesystem::path& module,
                                                           const char* function_name);

// Tells the user about an error that ends the program: on standard error, and on Windows also in
// a message box, since a GUI-subsystem program has no console that anyone sees.
void report_fatal_error(std::string_view message);

// ---- The payload-update lock ---------------------------------------------------------------

// Held for as long as the object lives. Taken without waiting; a holder that died released it.
class PayloadUpdateLock {
public:
    PayloadUpdateLock() = default;
    explicit PayloadUpdateLock(OwnedFile file) noexcept : file_(std::move(file)) {}
#ifdef _WIN32
    // The named mutex is released before its handle closes, so that the next taker finds it
    // free rather than abandoned. Destroy it on the thread that took it.
    PayloadUpdateLock(PayloadUpdateLock&&) noexcept = default;
    PayloadUpdateLock& operator=(PayloadUpdateLock&& other) noexcept;
    ~PayloadUpdateLock();
#endif

private:
    OwnedFile file_;
};

enum class LockError { busy, unavailable, untrusted_folder };

std::expected<PayloadUpdateLock, LockError> try_lock_payload_update();

// The folder that holds the lock's file; empty where the lock is a named object (Windows).
std::optional<std::filesystem::path> payload_lock_folder();

// ---- Loopback TCP for the readiness probe ------------------------------------------------------

#ifdef _WIN32
// An owned Winsock socket, closed with closesocket.
class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(NativeSocket socket) noexcept : socket_(socket) {}
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_NATIVE_SOCKET)) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept;
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    ~OwnedSocket();

    NativeSocket get() const noexcept { return socket_; }
    explicit operator bool() const noexcept { return socket_ != INVALID_NATIVE_SOCKET; }
    NativeSocket release() noexcept { return std::exchange(socket_, INVALID_NATIVE_SOCKET); }

private:
    NativeSocket socket_ = INVALID_NATIVE_SOCKET;
};
#else
using OwnedSocket = OwnedFile;
#endif

class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(NativeSocket fd) noexcept : socket_(fd) {}

    // Connects to 127.0.0.1:port within the time limit. A port where nothing listens gives an
    // error equal to std::errc::connection_refused on every system.
    static std::expected<TcpStream, std::error_code> connect_loopback(std::uint16_t port,
                                                                    std::chrono::milliseconds limit);
    std::error_code set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);
    // One send call; returns the bytes written. Interruptions are retried inside.
    std::expected<std::size_t, std::error_code> send_some(std::span<const std::byte> bytes);
    // One receive call; 0 means the peer closed. Interruptions are retried inside.
    std::expected<std::size_t, std::error_code> receive_some(std::span<std::byte> buffer);

private:
    OwnedSocket socket_;
};

// ---- Who listens on a loopback port ------------------------------------------------------------

// Every user of the machine shares the loopback ports: a program of another user may hold one.
enum class ListenerOwner {
    nobody,        // no socket listens there
    current_user,  // every socket that listens there is this user's
    another_user,  // at least one is another user's, or one whose user cannot be told
};

// Who holds the listening sockets that take connections to 127.0.0.1:port (bound to that address
// or to every address): the owner of each socket on Linux, the user of each owning process on
// Windows. An error when the system's tables cannot be read.
std::expected<ListenerOwner, std::error_code> loopback_listener_owner(std::uint16_t port);

// ---- Data protection, power and memory (the utility operations) -----------------------------

// Seals bytes so that only the current user can open them again. The error is the system's.
std::expected<std::vector<std::byte>, std::error_code> seal_for_user(std::span<const std::byte> plain);
std::expected<std::vector<std::byte>, std::error_code> open_for_user(std::span<const std::byte> sealed);

// A handle to another process that the operations below act on.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessId pid, NativeHandle pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    ProcessId id() const noexcept { return pid_; }
    NativeHandle descriptor() const noexcept { return pidfd_.get(); }

private:
    ProcessId pid_ = 0;
    OwnedFile pidfd_;
};

// What a process handle is for. Windows grants only the rights asked for, so each use asks for
// its own (querying and setting quotas; waiting for the end; telling what it is, then stopping
// it); POSIX needs no such choice.
enum class ProcessAccess { set_working_set, wait_for_exit, inspect_and_stop };

std::expected<ProcessHandle, std::error_code> open_process(ProcessId pid, ProcessAccess access);

// What a running process is beyond its id: enough to tell one program from another that has
// since been given the same id.
struct ProcessIdentity {
    std::filesystem::path program;  // the file it runs, as a full path
    // Its current folder; empty where the system does not tell another process's (Windows).
    std::optional<std::filesystem::path> working_folder;
    std::chrono::system_clock::time_point started;
};

// The identity of a held process that still runs. Taken through a handle, so that it belongs to
// the process that is acted on afterwards.
std::expected<ProcessIdentity, std::error_code> process_identity(const ProcessHandle& process);

// Whether the held process itself holds a socket listening for 127.0.0.1:port. It tells a
// server from a program that has since been given its id without asking any clock.
std::expected<bool, std::error_code> holds_loopback_listener(const ProcessHandle& process, std::uint16_t port);

// kill_process_tree for a held process (inspect_and_stop): its id cannot pass to another process
// before the kill is done.
void kill_process_tree(const ProcessHandle& root);

// Gives the process a hard minimum of resident memory.
std::error_code set_minimum_working_set(const ProcessHandle& process, std::uint64_t bytes);

// Keeps the machine from sleeping until the process ends, then returns. Waits without limit.
std::error_code keep_awake_while_running(const ProcessHandle& process);

// ---- The user's default programs ---------------------------------------------------------------

// Opens a URL with the user's default handler, detached, with no shell in between.
std::error_code open_with_default_handler(const std::string& url);

}  // namespace vantrel::platform
