// Who listens on a loopback port, from the system's TCP tables with the owning process of each
// listener, and the user of that process from its token.
//
// The IP helper library is loaded when first asked, so that the utility operations, which never
// ask, start without it.
#include "platform/platform.hpp"

#include "platform/socket_table.hpp"
#include "platform/win32/child_process.hpp"
#include "platform/win32/user_token.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <vector>

namespace vantrel::platform {

namespace {

using GetExtendedTcpTableFunction = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

std::expected<GetExtendedTcpTableFunction, std::error_code> tcp_table_function() {
    static const auto function = []() -> std::expected<GetExtendedTcpTableFunction, std::error_code> {
        HMODULE library = ::LoadLibraryW(L"iphlpapi.dll");
        if (library == nullptr) return std::unexpected(last_windows_error());
        FARPROC found = ::GetProcAddress(library, "GetExtendedTcpTable");
        if (found == nullptr) return std::unexpected(last_windows_error());
        return reinterpret_cast<GetExtendedTcpTableFunction>(reinterpret_cast<void*>(found));
    }();
    return function;
}

// The listener table of one address family, grown until it fits (listeners may come meanwhile).
std::expected<std::vector<std::byte>, std::error_code> listener_table(ULONG family) {
    auto get_table = tcp_table_function();
    if (!get_table) return std::unexpected(get_table.error());
    std::vector<std::byte> table(16 * 1024);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(table.size());
        DWORD result = (*get_table)(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return std::unexpected(std::error_code(static_cast<int>(result), std::system_category()));
        table.resize(static_cast<std::size_t>(size) + 4096);
    }
    return std::unexpected(std::error_code(ERROR_INSUFFICIENT_BUFFER, std::system_category()));
}

bool on_port(DWORD table_port, std::uint16_t port) {
    return ::ntohs(static_cast<u_short>(table_port & 0xffff)) == port;
}

// The processes whose listening sockets take connections to 127.0.0.1:port: bound to it or to
// every address (an IPv6 socket on every address counts, IPv6-only or not).
std::expected<std::set<DWORD>, std::error_code> listener_processes(std::uint16_t port) {
    std::set<DWORD> owners;
    auto ipv4 = listener_table(AF_INET);
    if (!ipv4) return std::unexpected(ipv4.error());
    const auto* rows4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(ipv4->data());
    for (DWORD i = 0; i < rows4->dwNumEntries; ++i) {
        const auto& row = rows4->table[i];
        const bool address = row.dwLocalAddr == ::htonl(INADDR_LOOPBACK) || row.dwLocalAddr == ::htonl(INADDR_ANY);
        if (row.dwState == MIB_TCP_STATE_LISTEN && address && on_port(row.dwLocalPort, port))
            owners.insert(row.dwOwningPid);
    }

    // A system without IPv6 has no such table; that hides no listener. Any other failure might.
    auto ipv6 = listener_table(AF_INET6);
    if (!ipv6 && ipv6.error() == std::error_code(ERROR_NOT_SUPPORTED, std::system_category())) return owners;
    if (!ipv6) return std::unexpected(ipv6.error());
    static constexpr unsigned char any[16] = {};
    static constexpr unsigned char mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const auto* rows6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(ipv6->data());
    for (DWORD i = 0; i < rows6->dwNumEntries; ++i) {
        const auto& row = rows6->table[i];
        const bool address = std::memcmp(row.ucLocalAddr, any, sizeof any) == 0 ||
                             std::memcmp(row.ucLocalAddr, mapped_loopback, sizeof mapped_loopback) == 0;
        if (row.dwState == MIB_TCP_STATE_LISTEN && address && on_port(row.dwLocalPort, port))
            owners.insert(row.dwOwningPid);
    }
    return owners;
}

// ---- Wine ---------------------------------------------------------------------------------------
// Wine 8 reports no owning process for any socket (0 in every row), so that no listener could be
// told ours. Under Wine the kernel's own socket tables are read through Wine's view of the Unix
// file system instead, and their owners compared with the user that runs this process. Remove
// once Wine reports the owners.

bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> read_unix_file(const std::wstring& unix_path) {
    OwnedFile file(::CreateFileW((L"\\\\?\\unix" + unix_path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    if (!file) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) return content;
        content.append(buffer, got);
    }
}

std::expected<ListenerOwner, std::error_code> wine_listener_owner(std::uint16_t port) {
    const auto unreadable = std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
    std::vector<TableListener> found;
    for (const wchar_t* table : {L"\\proc\\net\\tcp", L"\\proc\\net\\tcp6"}) {
        auto text = read_unix_file(table);
        if (!text && std::wstring_view(table).ends_with(L"6")) continue;  // a kernel without IPv6
        if (!text) return std::unexpected(unreadable);
        if (auto error = add_loopback_listeners(*text, port, found)) return std::unexpected(error);
    }
    if (found.empty()) return ListenerOwner::nobody;  // no need to know who we are
    // "Uid:" then the real, effective, saved and file-system ids: a socket belongs to the last.
    auto status = read_unix_file(L"\\proc\\self\\status");
    if (!status) return std::unexpected(unreadable);
    auto at = status->find("\nUid:");
    if (at == std::string::npos) return std::unexpected(unreadable);
    auto line = status->substr(at + 5, status->find('\n', at + 1) - (at + 5));
    unsigned long ids[4] = {};
    if (std::sscanf(line.c_str(), "%lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) != 4)
        return std::unexpected(unreadable);
    return owner_of_listeners(found, static_cast<std::uint32_t>(ids[3]));
}

}  // namespace

std::expected<ListenerOwner, std::error_code> loopback_listener_owner(std::uint16_t port) {
    auto owners = listener_processes(port);
    if (!owners) return std::unexpected(owners.error());
    if (owners->empty()) return ListenerOwner::nobody;
    if (owners->contains(0) && running_under_wine()) return wine_listener_owner(port);
    for (DWORD pid : *owners)
        if (!runs_as_current_user(pid)) return ListenerOwner::another_user;
    return ListenerOwner::current_user;
}

std::expected<bool, std::error_code> holds_loopback_listener(const ProcessHandle& process, std::uint16_t port) {
    auto owners = listener_processes(port);
    if (!owners) return std::unexpected(owners.error());
    // The held handle keeps the id from passing to another process.
    return owners->contains(static_cast<DWORD>(process.id()));
}

}  // namespace vantrel::platform
