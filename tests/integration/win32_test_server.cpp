// A stand-in for the local server on Windows, run as <payload>\node\node.exe by the shell's own
// launch. It keeps the contract: listens on 127.0.0.1:%PORT%, answers every request (GET
// /api/boot among them) with an HTTP reply, and writes runtime.lock (its process id),
// server.version (%VANTREL_VERSION%) and window.key into %VANTREL_DATA_DIR%. For the tests it
// records what it was given in server-record.txt beside them: its arguments, working folder,
// what standard input is, and its whole environment. It writes one line to each standard stream.
//
// Started with any other first argument it plays the browser installer: it writes its arguments
// to standard output and ends.
//
// %VANTREL_TEST_SERVER_LIFETIME_MS% ends it after that long, so that a failed test leaves nothing
// running for ever.
// Winsock before windows.h, which would otherwise declare the old sockets.
#include "support/win32_process_record.hpp"

#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vantrel::test::utf8;

std::wstring variable(const wchar_t* name) {
    wchar_t value[4096];
    DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

void write_to(DWORD stream, const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool write_file(const std::wstring& path, const std::string& content) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool done = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                written == content.size();
    ::CloseHandle(file);
    return done;
}

void answer(SOCKET client) {
    // The request up to its blank line; the reply does not depend on it.
    std::string request;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string body = "{\"server\":\"windows test server\"}";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, reply.data(), static_cast<int>(reply.size()), 0);
    ::shutdown(client, SD_SEND);
    ::closesocket(client);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || std::wstring(argv[1]) != L"src/server.js") {
        std::string line = "installer arguments:";
        for (int i = 1; i < argc; ++i) line.append(" ").append(utf8(argv[i]));
        write_to(STD_OUTPUT_HANDLE, line + "\n");
        return 0;
    }

    const std::wstring data = variable(L"VANTREL_DATA_DIR");
    const int port = std::atoi(utf8(variable(L"PORT")).c_str());
    if (data.empty() || port <= 0) {
        write_to(STD_ERROR_HANDLE, "test server: VANTREL_DATA_DIR or PORT is missing\n");
        return 2;
    }
    if (auto lifetime = std::atoi(utf8(variable(L"VANTREL_TEST_SERVER_LIFETIME_MS")).c_str()); lifetime > 0) {
        ::CreateThread(
            nullptr, 0,
            [](void* milliseconds) -> DWORD {
                ::Sleep(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(milliseconds)));
                ::ExitProcess(3);
            },
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(lifetime)), 0, nullptr);
    }

    write_file(data + L"\\server-record.txt", vantrel::test::process_record(argc, argv, 1));
    write_to(STD_OUTPUT_HANDLE, "test server output\n");
    write_to(STD_ERROR_HANDLE, "test server error output\n");

    WSADATA winsock{};
    ::WSAStartup(MAKEWORD(2, 2), &winsock);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL exclusive = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        write_to(STD_ERROR_HANDLE,
                 "test server: port " + std::to_string(port) + " is already running a server\n");
        return 1;
    }

    write_file(data + L"\\runtime.lock", std::to_string(::GetCurrentProcessId()));
    write_file(data + L"\\server.version", utf8(variable(L"VANTREL_VERSION")) + "\n");
    write_file(data + L"\\window.key", "windows-test-key");

    for (;;) {
        SOCKET client = ::accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        answer(client);
    }
}
