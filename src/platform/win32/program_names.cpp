// Program names as processes report them: file names are compared as Windows compares them.
#include "platform/platform.hpp"

#include "platform/win32/wide_text.hpp"

#include <windows.h>

namespace vantrel::platform {

bool program_name_matches(std::string_view running, const std::filesystem::path& program) {
    const std::wstring actual = widen(running);
    std::wstring expected = program.filename().native();
    if (actual.empty() || expected.empty()) return false;
    if (!std::filesystem::path(expected).has_extension()) expected += L".exe";
    return ::CompareStringOrdinal(actual.data(), static_cast<int>(actual.size()), expected.data(),
                                  static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace vantrel::platform
