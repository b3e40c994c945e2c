// How a test drives the stand-in engine of another process: find its control window, send it
// commands, and read what it recorded in its journal.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test::standin {

// One journal record: its fields, strings as decoded text, numbers and flags as written
// ("12", "true"), null as "null".
struct Record {
    std::map<std::string, std::string> fields;

    const std::string& event() const { return get("event"); }
    // The field's text; empty when it is missing.
    const std::string& get(const std::string& name) const;
    bool has(const std::string& name) const { return fields.contains(name); }
    long long number(const std::string& name) const;
    bool flag(const std::string& name) const { return get(name) == "true"; }
};

// A flat JSON object as the stand-in writes it; nothing when the line is not one.
std::optional<Record> parse_record(const std::string& line);

using Fields = std::vector<std::pair<std::string, std::string>>;

// Whether the record says the module misused the engine: called it from another thread, called
// what the stand-in does not implement, completed a deferral twice, answered a new-window request
// in a way the engine refuses, asked for a controller of no window, or sent a message while
// messages were off. A test fails on any it did not raise on purpose.
bool is_misuse(const Record& record);
// One line for each record, for a failure message.
std::string describe(const std::vector<Record>& records);

class Engine {
public:
    // The stand-in inside the process with this id, writing to this journal.
    Engine(DWORD process_id, std::filesystem::path journal);

    // Every record so far, in order.
    std::vector<Record> records() const;
    // The first record from `from` on (an index into records()) for which the test holds.
    std::optional<Record> wait_for(const std::function<bool(const Record&)>& test,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30),
                                   std::size_t from = 0) const;
    // The first record of this event (and, when given, with this field value).
    std::optional<Record> wait_for_event(const std::string& event, const Fields& matching = {},
                                         std::chrono::milliseconds limit = std::chrono::seconds(30),
                                         std::size_t from = 0) const;
    std::size_t count() const { return records().size(); }
    // The records of misuse from `from` on, less those of the events named in `on_purpose`.
    std::vector<Record> misuse(std::size_t from = 0, const std::vector<std::string>& on_purpose = {}) const;

    // The control window, once the module has created its environment.
    HWND control_window(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Sends the command and waits until the stand-in has run it; returns its "command" record.
    Record command(const std::string& verb, Fields fields,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    DWORD process_id_;
    std::filesystem::path journal_;
};

// The RGBA pixels of a journal's "rgba" field (hexadecimal).
std::vector<unsigned char> hex_bytes(const std::string& hex);

}  // namespace vantrel::test::standin
