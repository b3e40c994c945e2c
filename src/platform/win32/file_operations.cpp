// File work that the core does in more than one place, and paths as text.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"
#include "platform/win32/file_time.hpp"
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <atomic>
#include <climits>

namespace vantrel::platform {

namespace {

std::error_code windows_error(DWORD value) {
    return {static_cast<int>(value), std::system_category()};
}

}  // namespace

std::string path_to_utf8(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(widen(text));
}

std::expected<OwnedFile, std::error_code> duplicate(const OwnedFile& file) {
    HANDLE self = ::GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(self, file.get(), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return std::unexpected(last_windows_error());
    return OwnedFile(copy);
}

std::error_code write_all(const OwnedFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return last_windows_error();
        if (written == 0) return windows_error(ERROR_WRITE_FAULT);
        bytes.remove_prefix(written);
    }
    return {};
}

std::expected<std::chrono::system_clock::time_point, std::error_code> file_last_written(
    const std::filesystem::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
        return std::unexpected(last_windows_error());
    return from_file_time(data.ftLastWriteTime);
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& file) {
    OwnedFile in(::CreateFileW(file.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) return std::unexpected(last_windows_error());
    // A pipe or a device opened under that name is never read: it could block.
    if (::GetFileType(in.get()) != FILE_TYPE_DISK)
        return std::unexpected(windows_error(ERROR_INVALID_FUNCTION));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(in.get(), &information)) return std::unexpected(last_windows_error());
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::unexpected(windows_error(ERROR_DIRECTORY));
    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr))
            return std::unexpected(last_windows_error());
        if (got == 0) return content;
        content.append(buffer, got);
    }
}

std::error_code replace_file(const std::filesystem::path& file, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = file;
    temporary +=
        L"." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++) + L".tmp";
    std::error_code error;
    {
        OwnedFile out(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) return last_windows_error();
        error = write_all(out, content);
    }
    if (!error && ::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    if (!error) error = last_windows_error();
    ::DeleteFileW(temporary.c_str());
    return error;
}

std::error_code create_folder_with_parents(const std::filesystem::path& folder) {
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
    DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        std::filesystem::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return windows_error(error);
        if (auto parent_error = create_folder_with_parents(parent)) return parent_error;
        if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
        error = ::GetLastError();
    }
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        // A drive root answers "access denied"; what counts is whether a folder stands there.
        DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    }
    return windows_error(error);
}

std::error_code delete_file(const std::filesystem::path& file) {
    return ::DeleteFileW(file.c_str()) ? std::error_code() : last_windows_error();
}

std::error_code rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target, file or folder, makes the move fail.
    return ::MoveFileExW(from.c_str(), to.c_str(), 0) ? std::error_code() : last_windows_error();
}

}  // namespace vantrel::platform
