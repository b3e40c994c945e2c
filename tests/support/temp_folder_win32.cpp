// TempFolder for the Windows test programs: a fresh folder under the user's
// temporary folder (mkdtemp does not exist there).
#include "support/temp_folder.hpp"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace vantrel::test {

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / (L"vantrel-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

namespace {

// Deletes what it can, each entry once. Not std::filesystem::remove_all: under Wine a file that
// another process still holds open for deleting stays listed after its deletion, and
// remove_all then tries it again for ever.
void remove_tree(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((folder / L"*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const auto path = folder / name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                remove_tree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::~TempFolder() { remove_tree(path_); }

}  // namespace vantrel::test
