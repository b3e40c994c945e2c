// Waiting for named files of a folder to be written, over ReadDirectoryChangesW with an overlapped
// read that stays queued between waits, so that no change falls between two of them.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <algorithm>
#include <array>

namespace vantrel::platform {

namespace {

// A new name (created or renamed into place) and a new last write: the file-level changes. The
// folder reports them for every file; only the watched names count.
constexpr DWORD CHANGE_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

bool same_name(std::wstring_view a, std::wstring_view b) {
    // File names on Windows compare without regard to case.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

}  // namespace

struct FolderWriteWatch::State {
    OwnedFile folder;
    OwnedFile event;
    std::vector<std::wstring> file_names;
    OVERLAPPED overlapped{};
    bool queued = false;
    alignas(DWORD) std::array<std::byte, 16 * 1024> buffer{};

    State(OwnedFile folder_handle, OwnedFile event_handle, std::vector<std::wstring> names)
        : folder(std::move(folder_handle)), event(std::move(event_handle)), file_names(std::move(names)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The system writes into the buffer until the read completes: it must end before the
    // buffer goes.
    ~State() {
        if (!queued) return;
        ::CancelIoEx(folder.get(), &overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(folder.get(), &overlapped, &ignored, TRUE);
    }

    std::error_code queue_read() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        ::ResetEvent(event.get());
        if (!::ReadDirectoryChangesW(folder.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FALSE,
                                     CHANGE_FILTER, nullptr, &overlapped, nullptr))
            return last_windows_error();
        queued = true;
        return {};
    }

    // Whether the completed read names a watched file. A read that came back empty means the
    // system lost track of changes, which counts as a write.
    bool names_a_watched_file(DWORD bytes) const {
        if (bytes == 0) return true;
        for (DWORD offset = 0;;) {
            const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer.data() + offset);
            const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(WCHAR));
            const bool file_change = record->Action == FILE_ACTION_ADDED ||
                                     record->Action == FILE_ACTION_MODIFIED ||
                                     record->Action == FILE_ACTION_RENAMED_NEW_NAME;
            if (file_change && std::ranges::any_of(
                                   file_names, [&](const auto& watched) { return same_name(name, watched); }))
                return true;
            if (record->NextEntryOffset == 0) return false;
            offset += record->NextEntryOffset;
        }
    }
};

FolderWriteWatch::FolderWriteWatch(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
FolderWriteWatch::FolderWriteWatch(FolderWriteWatch&&) noexcept = default;
FolderWriteWatch& FolderWriteWatch::operator=(FolderWriteWatch&&) noexcept = default;
FolderWriteWatch::~FolderWriteWatch() = default;

std::expected<bool, std::error_code> FolderWriteWatch::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool written = false;
    for (;;) {
        if (!state_->queued)
            if (auto error = state_->queue_read()) return std::unexpected(error);
        // Changes that came together are taken in one go: only the wait that finds none blocks.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (written || left.count() < 0) left = std::chrono::milliseconds(0);
        const DWORD woken = ::WaitForSingleObject(
            state_->event.get(), static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1)));
        if (woken == WAIT_TIMEOUT) return written;
        if (woken != WAIT_OBJECT_0) return std::unexpected(last_windows_error());
        DWORD bytes = 0;
        const BOOL completed =
            ::GetOverlappedResult(state_->folder.get(), &state_->overlapped, &bytes, FALSE);
        state_->queued = false;
        if (completed)
            written = written || state_->names_a_watched_file(bytes);
        else if (::GetLastError() == ERROR_NOTIFY_ENUM_DIR)
            written = true;  // too many changes to list
        else
            return std::unexpected(last_windows_error());
    }
}

std::expected<FolderWriteWatch, std::error_code> watch_folder_writes(const std::filesystem::path& folder,
                                                                     std::vector<std::string> file_names) {
    OwnedFile handle(::CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle) return std::unexpected(last_windows_error());
    OwnedFile event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::unexpected(last_windows_error());
    std::vector<std::wstring> names;
    for (const auto& name : file_names) names.push_back(widen(name));
    auto state =
        std::make_unique<FolderWriteWatch::State>(std::move(handle), std::move(event), std::move(names));
    // Queued at once: a write between now and the first wait is not missed.
    if (auto error = state->queue_read()) return std::unexpected(error);
    return FolderWriteWatch(std::move(state));
}

}  // namespace vantrel::platform
