#include "webview2_standin/journal.hpp"

#include "webview2_standin/protocol.hpp"

#include <cstdio>
#include <mutex>

namespace vantrel::standin {

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The journal file, opened once for appending; every line goes out in one write, so lines from
// several threads never interleave.
class JournalFile {
public:
    JournalFile() {
        wchar_t path[4096];
        DWORD length = ::GetEnvironmentVariableW(JOURNAL_VARIABLE, path, 4096);
        if (length == 0 || length >= 4096) return;
        file_ = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~JournalFile() {
        if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    }
    // The record without its closing brace; the sequence number follows the file's order.
    void append(const std::string& record) {
        if (file_ == INVALID_HANDLE_VALUE) return;
        std::lock_guard lock(mutex_);
        const std::string line = record + ",\"seq\":" + std::to_string(next_sequence_++) + "}\n";
        DWORD written = 0;
        ::WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::mutex mutex_;
    std::int64_t next_sequence_ = 1;
};

JournalFile& journal_file() {
    static JournalFile file;
    return file;
}

}  // namespace

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::wstring utf16(std::string_view text) {
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

Record::Record(std::string_view event) : line_("{\"event\":" + quoted(event)) {}

void Record::name(std::string_view field) {
    line_ += "," + quoted(field) + ":";
}

Record& Record::text(std::string_view field, std::string_view value) {
    name(field);
    line_ += quoted(value);
    return *this;
}

Record& Record::text(std::string_view field, std::wstring_view value) {
    return text(field, utf8(value));
}

Record& Record::text(std::string_view field, const wchar_t* value) {
    if (value != nullptr) return text(field, std::wstring_view(value));
    name(field);
    line_ += "null";
    return *this;
}

Record& Record::number(std::string_view field, std::int64_t value) {
    name(field);
    line_ += std::to_string(value);
    return *this;
}

Record& Record::flag(std::string_view field, bool value) {
    name(field);
    line_ += value ? "true" : "false";
    return *this;
}

Record& Record::window(std::string_view field, HWND value) {
    return number(field, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(value)));
}

void Record::write() {
    journal_file().append(line_);
}

HRESULT not_implemented(const char* method) {
    Record("not_implemented").text("method", std::string_view(method)).write();
    return E_NOTIMPL;
}

}  // namespace vantrel::standin
