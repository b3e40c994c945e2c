#include "webview2_standin/standin_client.hpp"

#include "webview2_standin/protocol.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantrel::test::standin {

namespace {

void append_utf8(std::string& out, unsigned code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool string(std::string& out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            char escape = text_[at_++];
            switch (escape) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
                        at_ += 2;
                        unsigned low = 0;
                        if (!hex4(low)) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default:
                    out += escape;
            }
        }
        return false;
    }

    bool value(std::string& out) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == '"') return string(out);
        auto end = text_.find_first_of(",}", at_);
        if (end == std::string::npos) return false;
        out = text_.substr(at_, end - at_);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        at_ = end;
        return !out.empty();
    }

    bool take(char c) {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }

private:
    bool hex4(unsigned& code) {
        if (at_ + 4 > text_.size()) return false;
        code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
        at_ += 4;
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

const std::string& Record::get(const std::string& name) const {
    static const std::string none;
    auto found = fields.find(name);
    return found == fields.end() ? none : found->second;
}

long long Record::number(const std::string& name) const {
    try {
        return std::stoll(get(name));
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<Record> parse_record(const std::string& line) {
    Reader reader(line);
    Record record;
    if (!reader.take('{')) return std::nullopt;
    if (reader.take('}')) return record;
    do {
        std::string name, value;
        if (!reader.string(name) || !reader.take(':') || !reader.value(value)) return std::nullopt;
        record.fields[name] = value;
    } while (reader.take(','));
    if (!reader.take('}')) return std::nullopt;
    return record;
}

Engine::Engine(DWORD process_id, std::filesystem::path journal)
    : process_id_(process_id), journal_(std::move(journal)) {}

std::vector<Record> Engine::records() const {
    std::vector<Record> records;
    std::istringstream lines(read_all(journal_));
    std::string line;
    // A line still being written has no line end yet: getline gives it, the parser refuses it.
    while (std::getline(lines, line)) {
        if (lines.eof()) break;
        if (auto record = parse_record(line)) records.push_back(std::move(*record));
    }
    return records;
}

bool is_misuse(const Record& record) {
    static const std::string misuse[] = {
        "wrong_thread",       "not_implemented",    "deferral_completed_twice",
        "new_window_refused", "controller_refused", "web_message_dropped"};
    return std::ranges::find(misuse, record.event()) != std::end(misuse);
}

std::string describe(const std::vector<Record>& records) {
    std::string text;
    for (const auto& record : records) {
        text += "  ";
        for (const auto& [name, value] : record.fields) text += name + "=" + value + " ";
        text += "\n";
    }
    return text;
}

std::vector<Record> Engine::misuse(std::size_t from, const std::vector<std::string>& on_purpose) const {
    std::vector<Record> found;
    auto all = records();
    for (std::size_t i = from; i < all.size(); ++i)
        if (is_misuse(all[i]) && std::ranges::find(on_purpose, all[i].event()) == on_purpose.end())
            found.push_back(all[i]);
    return found;
}

std::optional<Record> Engine::wait_for(const std::function<bool(const Record&)>& test,
                                       std::chrono::milliseconds limit, std::size_t from) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto all = records();
        for (std::size_t i = from; i < all.size(); ++i)
            if (test(all[i])) return all[i];
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<Record> Engine::wait_for_event(const std::string& event, const Fields& matching,
                                             std::chrono::milliseconds limit, std::size_t from) const {
    return wait_for(
        [&](const Record& record) {
            if (record.event() != event) return false;
            for (const auto& [name, value] : matching)
                if (record.get(name) != value) return false;
            return true;
        },
        limit, from);
}

HWND Engine::control_window(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (HWND window = nullptr;;) {
            window = ::FindWindowExW(HWND_MESSAGE, window, vantrel::standin::CONTROL_WINDOW_CLASS, nullptr);
            if (window == nullptr) break;
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == process_id_) return window;
        }
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Record Engine::command(const std::string& verb, Fields fields, std::chrono::milliseconds limit) const {
    static std::atomic<unsigned> next_id{1};
    const std::string id = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next_id++);
    fields.emplace_back("id", id);
    std::string payload = verb;
    for (const auto& [name, value] : fields) {
        payload += '\0';
        payload += name;
        payload += '\0';
        payload += value;
    }
    HWND window = control_window(limit);
    if (window == nullptr)
        throw std::runtime_error("no stand-in engine in process " + std::to_string(process_id_));
    COPYDATASTRUCT data{vantrel::standin::COMMAND_MAGIC, static_cast<DWORD>(payload.size()), payload.data()};
    DWORD_PTR accepted = 0;
    if (!::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                               static_cast<UINT>(limit.count()), &accepted) ||
        accepted != TRUE)
        throw std::runtime_error("the stand-in engine did not take the command " + verb);
    auto done = wait_for_event("command", {{"id", id}}, limit);
    if (!done) throw std::runtime_error("the stand-in engine did not run the command " + verb);
    return *done;
}

std::vector<unsigned char> hex_bytes(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace vantrel::test::standin
