// The server runs the utility operations for every secret it stores, so they must start as a small
// C program does: the running executable maps no shared library but the C library and the loader.
// Looked at in the live process, while it waits for its input, so that a library pulled in at
// run time counts as well as one the executable names.
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace vantrel {
namespace {

// What the process is doing, as the kernel's "syscall" file says: the number and first argument
// of the call it is blocked in, or "running".
std::string blocked_call(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, first;
    file >> number >> first;
    return number + " " + first;
}

// File names of the shared objects mapped into the process.
std::set<std::string> mapped_libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> names;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(line.rfind('/') + 1);
        if (name.find(".so") != std::string::npos) names.insert(name);
    }
    return names;
}

TEST(UtilityLoadedLibraries, SealAndUnsealMapOnlyTheCLibraryAndTheLoader) {
    struct Case {
        const char* flag;
        int exit_code;  // of empty input: sealed to a blob; as a blob, refused
    };
    for (const auto& [flag, exit_code] : {Case{"--vantrel-seal", 0}, Case{"--vantrel-unseal", 3}}) {
        SCOPED_TRACE(flag);
        test::TempFolder temp;
        const std::string config = "XDG_CONFIG_HOME=" + temp.path().string();
        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::putenv(const_cast<char*>(config.c_str()));
            ::execl(VANTREL_EXECUTABLE, VANTREL_EXECUTABLE, flag, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);

        // Waiting for its input on descriptor 0: the loader is done and main has begun.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (blocked_call(pid) != "0 0x0" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool waiting = blocked_call(pid) == "0 0x0";
        const auto libraries = mapped_libraries(pid);
        ::close(input[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        ASSERT_TRUE(waiting) << "the program never waited for its input";
        std::set<std::string> others;
        for (const auto& name : libraries)
            if (name != "libc.so.6" && !name.starts_with("ld-linux")) others.insert(name);
        std::ostringstream listed;
        for (const auto& name : others) listed << " " << name;
        EXPECT_TRUE(others.empty()) << "also mapped:" << listed.str();
        EXPECT_TRUE(libraries.contains("libc.so.6"));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), exit_code);
    }
}

}  // namespace
}  // namespace vantrel
