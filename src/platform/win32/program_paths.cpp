// The files that programs and folders are: what a program name starts, and whether two paths
// lead to the same file.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

namespace vantrel::platform {

namespace {

struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileId&) const = default;
};

// The volume and index that name a file or folder whatever path leads there (case, short names,
// links).
std::optional<FileId> file_id(const std::filesystem::path& path) {
    OwnedFile file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
    return FileId{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

// A full path from the system, growing the buffer as it asks.
template <typename Call>
std::optional<std::filesystem::path> ask_for_path(Call call) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = call(path);
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        if (path.size() >= 32768) return std::nullopt;
        path.resize(length);
    }
}

}  // namespace

std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
    std::optional<std::filesystem::path> found;
    if (program.has_parent_path()) {
        found = ask_for_path([&](std::wstring& buffer) {
            return ::GetFullPathNameW(program.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                      nullptr);
        });
    } else {
        // A bare name through the program search, ".exe" added when it has no extension.
        found = ask_for_path([&](std::wstring& buffer) {
            return ::SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(buffer.size()),
                                 buffer.data(), nullptr);
        });
    }
    if (!found) return std::nullopt;
    const DWORD attributes = ::GetFileAttributesW(found->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return found;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto first = file_id(a);
    auto second = file_id(b);
    return first && second && *first == *second;
}

}  // namespace vantrel::platform
