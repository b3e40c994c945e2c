// How long "--vantrel-seal" of 1 KiB takes from start to exit, against a bare C program that reads
// the same input and exits, run side by side and alternating. The server runs the seal as a tool
// on every secret it stores, so its cost is dominated by start-up: the goal is a median ratio of at
// most 1.2, which leaves room for the cryptography and the key but for no library to load.
// To compare two builds, run this for each in turn (the program is the first argument), on each
// program as the linker wrote it: a fresh copy of the same file runs 0.02-0.04 faster until the
// page cache is dropped, which no installed program can count on.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int ROUNDS = 300;
constexpr double GOAL = 1.2;

struct Timing {
    double wall = 0;  // seconds from spawn to reaped
    double cpu = 0;   // the child's user and system time, less disturbed by a busy machine
};

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs the program with the input on a pipe, drains its output and waits; false unless it
// exited with 0.
bool time_run(const std::vector<const char*>& argv, const std::string& input, Timing& timing) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int failed =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (failed == 0) {
        // 1 KiB fits a pipe: written at once, then end of file.
        if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) failed = EIO;
    }
    close(in[1]);
    char buffer[8192];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (failed == 0 && wait4(pid, &status, 0, &usage) != pid) failed = errno;
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return failed == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Another build of the program may be named to compare it.
    const char* program = argc > 1 ? argv[1] : VANTREL_EXECUTABLE;
    // A key of the benchmark's own, made by the warm-up run and removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "vantrel-seal-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);

    const std::string input(1024, 'k');
    const std::vector<const char*> seal{program, "--vantrel-seal", nullptr};
    const std::vector<const char*> reference{BARE_READER, nullptr};

    Timing warm_up;
    bool ok = time_run(seal, input, warm_up) && time_run(reference, input, warm_up);
    std::vector<double> seal_times, reference_times, ratios, cpu_ratios;
    for (int round = 0; ok && round < ROUNDS; ++round) {
        Timing sealed, bare;
        // Alternate which goes first so that neither always meets a warmer machine.
        if (round % 2 == 0)
            ok = time_run(seal, input, sealed) && time_run(reference, input, bare);
        else
            ok = time_run(reference, input, bare) && time_run(seal, input, sealed);
        seal_times.push_back(sealed.wall);
        reference_times.push_back(bare.wall);
        ratios.push_back(sealed.wall / bare.wall);
        if (bare.cpu > 0) cpu_ratios.push_back(sealed.cpu / bare.cpu);
    }
    std::filesystem::remove_all(folder);
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double ratio = median(ratios);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("seal of 1 KiB, %d runs each, alternating (load average %.2f %.2f %.2f)\n", ROUNDS, load[0],
                load[1], load[2]);
    std::printf("  vantrel --vantrel-seal  median %.3f ms\n", median(seal_times) * 1e3);
    std::printf("  bare C reader           median %.3f ms\n", median(reference_times) * 1e3);
    std::printf("  median ratio            %.2f (goal: at most %.1f) %s\n", ratio, GOAL,
                ratio <= GOAL ? "met" : "NOT MET");
    if (!cpu_ratios.empty())
        std::printf("  median CPU-time ratio   %.2f (for a busy machine)\n", median(cpu_ratios));
    return 0;
}
