// A helper program for the install tests. It plays several parts, chosen by its arguments:
//
//   <program> src/server.js                    a stand-in for the server runtime (see below)
//   <program> node_modules/playwright/cli.js … a stand-in for the browser installer (the same)
//   hold-lock <ready-file>                     takes the payload-update lock, creates the ready
//                                              file and waits until it is killed
//   settle <install-dir> <step>                settles a staged update and kills itself with
//                                              SIGKILL right after the named step
//   launch <node> <app-dir> <data-dir> <0|1>   launches the server for that layout, prints the
//                                              server's pid and waits until it is killed
//   launch-without-new-session <…same…>        the same with new sessions forbidden to this
//                                              process; waits for the server and exits
//   resolve <0|1>                              resolves the layout from this program's own
//                                              location and prints it
//   leader-exits                               ends its main thread while another one runs on
//
// As the runtime stand-in it writes a report to $FAKE_NODE_REPORT (NUL-separated records:
// cwd=, pid=, ppid=, sid=, stdin=null|other, arg=…, env=…), one line to each of standard output
// and standard error, and then exits, or waits to be killed when $FAKE_NODE_STAY is 1.
#include "install/install_layout.hpp"
#include "install/payload_update.hpp"
#include "install/server_launch.hpp"
#include "platform/platform.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

using namespace vantrel;

[[noreturn]] void wait_to_be_killed() {
    for (;;) ::pause();
}

int act_as_runtime(int argc, char** argv) {
    if (const char* report_path = std::getenv("FAKE_NODE_REPORT")) {
        std::string report;
        auto add = [&report](std::string_view key, std::string_view value) {
            report.append(key);
            report += '=';
            report.append(value);
            report += '\0';
        };
        std::error_code error;
        add("cwd", std::filesystem::current_path(error).native());
        add("pid", std::to_string(::getpid()));
        add("ppid", std::to_string(::getppid()));
        add("sid", std::to_string(::getsid(0)));
        struct stat input {};
        struct stat null_device {};
        bool from_null = ::fstat(0, &input) == 0 && ::stat("/dev/null", &null_device) == 0 &&
                         S_ISCHR(input.st_mode) && input.st_rdev == null_device.st_rdev;
        add("stdin", from_null ? "null" : "other");
        for (int i = 1; i < argc; ++i) add("arg", argv[i]);
        for (char** entry = environ; *entry != nullptr; ++entry) add("env", *entry);
        // Written aside and renamed, so that a reader sees all of it or nothing.
        std::string partial = std::string(report_path) + ".partial";
        std::ofstream(partial, std::ios::binary) << report;
        std::rename(partial.c_str(), report_path);
    }
    std::cout << "fake node output" << std::endl;
    std::cerr << "fake node error output" << std::endl;
    if (const char* stay = std::getenv("FAKE_NODE_STAY"); stay && std::string_view(stay) == "1")
        wait_to_be_killed();
    return 0;
}

const char* outcome_name(PayloadUpdateOutcome::Kind kind) {
    switch (kind) {
        case PayloadUpdateOutcome::Kind::nothing_to_do:
            return "nothing to do";
        case PayloadUpdateOutcome::Kind::committed:
            return "committed";
        case PayloadUpdateOutcome::Kind::rolled_back:
            return "rolled back";
        case PayloadUpdateOutcome::Kind::busy:
            return "busy";
        case PayloadUpdateOutcome::Kind::untrusted_lock_folder:
            return "untrusted lock folder";
        case PayloadUpdateOutcome::Kind::failed:
            return "failed";
    }
    return "?";
}

std::string step_to_die_at;

void die_at_step(std::string_view step) {
    if (step == step_to_die_at) ::kill(::getpid(), SIGKILL);
}

InstallLayout layout_from(char** argv) {
    InstallLayout layout;
    layout.node_exe = argv[0];
    layout.app_dir = argv[1];
    layout.data_dir = argv[2];
    layout.installed = std::string_view(argv[3]) == "1";
    return layout;
}

// Makes setsid fail with EPERM in this process and everything it starts.
bool forbid_new_sessions() {
#if defined(__x86_64__)
    constexpr unsigned architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned architecture = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setsid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        std::string_view first = argv[1];
        if (first == "src/server.js" || first == "node_modules/playwright/cli.js")
            return act_as_runtime(argc, argv);
    }
    std::string_view mode = argc >= 2 ? argv[1] : "";

    if (mode == "hold-lock" && argc == 3) {
        auto lock = platform::try_lock_payload_update();
        if (!lock) return 3;
        std::ofstream(argv[2]) << "held";
        wait_to_be_killed();
    }
    if (mode == "settle" && argc == 4) {
        step_to_die_at = argv[3];
        set_payload_step_hook_for_tests(die_at_step);
        auto outcome = apply_staged_payload(argv[2], NODE_PROGRAM_FILE);
        std::cout << outcome_name(outcome.kind) << '\n' << outcome.detail << std::endl;
        return 0;
    }
    if ((mode == "launch" || mode == "launch-without-new-session") && argc == 6) {
        const bool without_session = mode == "launch-without-new-session";
        if (without_session && !forbid_new_sessions()) return 77;
        auto process = launch_server(layout_from(argv + 2));
        if (!process) {
            std::cout << "error: " << launch_failure_message(process.error()) << std::endl;
            return 1;
        }
        std::cout << process->id() << std::endl;
        if (!without_session) wait_to_be_killed();
        auto status = process->wait();
        return status && *status == 0 ? 0 : 2;
    }
    if (mode == "leader-exits") {
        ::alarm(60);  // never outlives a test that failed to kill it
        std::thread(wait_to_be_killed).detach();
        ::pthread_exit(nullptr);
    }
    if (mode == "resolve" && argc == 3) {
        auto layout = resolve_install_layout(std::string_view(argv[2]) == "1");
        if (!layout) {
            std::cout << "error=" << layout.error() << '\n';
            return 0;
        }
        std::cout << "node_exe=" << layout->node_exe.native() << '\n'
                  << "app_dir=" << layout->app_dir.native() << '\n'
                  << "data_dir=" << layout->data_dir.native() << '\n'
                  << "installed=" << (layout->installed ? 1 : 0) << '\n';
        return 0;
    }
    std::cerr << "install_test_helper: unknown arguments\n";
    return 64;
}
