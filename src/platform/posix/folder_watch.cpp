// Waiting for named files of a folder to be written, over inotify.
#include "platform/platform.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vantrel::platform {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Closed after writing, or renamed into the folder: the two ways a whole file appears. Plain
// modifications are left out, so that a log written line by line never wakes anyone.
constexpr std::uint32_t WRITE_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO;

}  // namespace

struct FolderWriteWatch::State {
    OwnedFile inotify;
    std::vector<std::string> file_names;

    // Reads every queued event without blocking: whether one of them names a watched file. A
    // queue that overflowed may have dropped one, so it counts as a write.
    std::expected<bool, std::error_code> drain() {
        bool written = false;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return written;
            if (got <= 0)
                return std::unexpected(got < 0 ? last_error() : std::make_error_code(std::errc::io_error));
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) written = true;
                if (!(event->mask & WRITE_EVENTS) || event->len == 0) continue;
                const std::string_view name(event->name);  // NUL-padded to len
                if (std::ranges::find(file_names, name) != file_names.end()) written = true;
            }
        }
    }
};

FolderWriteWatch::FolderWriteWatch(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
FolderWriteWatch::FolderWriteWatch(FolderWriteWatch&&) noexcept = default;
FolderWriteWatch& FolderWriteWatch::operator=(FolderWriteWatch&&) noexcept = default;
FolderWriteWatch::~FolderWriteWatch() = default;

std::expected<bool, std::error_code> FolderWriteWatch::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto written = state_->drain();
        if (!written || *written) return written;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{state_->inotify.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<FolderWriteWatch, std::error_code> watch_folder_writes(const std::filesystem::path& folder,
                                                                     std::vector<std::string> file_names) {
    OwnedFile inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return std::unexpected(last_error());
    if (::inotify_add_watch(inotify.get(), folder.c_str(), WRITE_EVENTS | IN_ONLYDIR) < 0)
        return std::unexpected(last_error());
    return FolderWriteWatch(std::make_unique<FolderWriteWatch::State>(
        FolderWriteWatch::State{std::move(inotify), std::move(file_names)}));
}

}  // namespace vantrel::platform
