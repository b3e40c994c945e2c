// The stand-in's journal: one JSON object a line, appended to the file named by
// JOURNAL_VARIABLE, so that a test in another process can follow what the module asked.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::standin {

std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);

// One record, built field by field and written whole with write().
class Record {
public:
    explicit Record(std::string_view event);

    Record& text(std::string_view name, std::string_view value);
    Record& text(std::string_view name, std::wstring_view value);
    Record& text(std::string_view name, const wchar_t* value);  // null: JSON null
    Record& number(std::string_view name, std::int64_t value);
    Record& flag(std::string_view name, bool value);
    Record& window(std::string_view name, HWND value);  // the handle as a decimal number

    // Appends the record as one line. Any thread.
    void write();

private:
    void name(std::string_view field);
    std::string line_;
};

}  // namespace vantrel::standin
