// A private place for the user's folders in install tests, with environment changes that are
// undone, payload folders and folder snapshots. Portable: the Windows test programs use it too.
#pragma once

#include "platform/platform.hpp"
#include "support/temp_folder.hpp"

#ifdef _WIN32
#include "platform/win32/wide_text.hpp"

#include <windows.h>
#else
#include <cstdlib>
#endif

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::test {

namespace fs = std::filesystem;

// Sets and unsets environment variables; puts every one back as it was.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }

    void set(const std::string& name, std::optional<std::string> value) {
        saved_.emplace_back(name, platform::environment_variable(name.c_str()));
        apply(name, value);
    }
    void unset(const std::string& name) { set(name, std::nullopt); }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        const std::wstring wide_value = value ? platform::widen(*value) : L"";
        ::SetEnvironmentVariableW(platform::widen(name).c_str(), value ? wide_value.c_str() : nullptr);
#else
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
#endif
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The user's folders inside a temporary folder (HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR; on
// Windows USERPROFILE and APPDATA), VANTREL_HOME unset: the tests neither read nor write the real
// user's files, and their update lock is theirs alone.
class InstallSandbox {
public:
#ifdef _WIN32
    static constexpr const char* HOME_VARIABLE = "USERPROFILE";
    static constexpr const char* DATA_ROOT_VARIABLE = "APPDATA";
#else
    static constexpr const char* HOME_VARIABLE = "HOME";
    static constexpr const char* DATA_ROOT_VARIABLE = "XDG_DATA_HOME";
#endif

    InstallSandbox() {
        fs::create_directories(home());
        environment.set(HOME_VARIABLE, platform::path_to_utf8(home()));
        environment.set(DATA_ROOT_VARIABLE, platform::path_to_utf8(data_root()));
#ifndef _WIN32
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        environment.set("XDG_RUNTIME_DIR", runtime().string());
#endif
        environment.unset("VANTREL_HOME");
    }

    fs::path home() const { return root.path() / "home"; }
    fs::path data_root() const { return root.path() / "xdg-data"; }
    fs::path runtime() const { return root.path() / "run"; }
    fs::path default_data_folder() const { return data_root() / "Vantrel"; }
    fs::path hint_file() const { return home() / ".vantrel" / "data-folder.txt"; }

    std::optional<std::string> hint() const {
        if (!fs::exists(hint_file())) return std::nullopt;
        return read_file(hint_file());
    }

    TempFolder root;
    ScopedEnvironment environment;
};

// A payload folder with the runtime and the server script; `marker` adds .vantrel-complete.
inline void make_payload(const fs::path& payload, bool marker, std::string_view tag = "payload") {
    write_file(payload / "node" / "node", "runtime");
    write_file(payload / "app" / "src" / "server.js", "// server");
    write_file(payload / "tag", tag);
    if (marker) write_file(payload / ".vantrel-complete", "");
}

// Every file below `folder` (relative path with "/" and content); folders end in "/" when empty.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), folder).generic_string();
        if (it->is_directory() && !it->is_symlink()) {
            if (fs::is_empty(it->path())) files[relative + "/"] = "";
        } else if (it->is_symlink()) {
            files[relative] = "-> " + fs::read_symlink(it->path()).string();
        } else {
            files[relative] = read_file(it->path());
        }
    }
    return files;
}

// NAME=VALUE entries as a map (the first entry of a name wins).
inline std::map<std::string, std::string> environment_map(const std::vector<std::string>& entries) {
    std::map<std::string, std::string> map;
    for (const auto& entry : entries) {
        auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        map.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return map;
}

}  // namespace vantrel::test
