// peak_run REPORT PROGRAM [ARGS...]: runs the program to its end and writes
// to REPORT what wait4 says of it and of the processes it waited for:
// "seconds cpu_seconds peak_bytes status". The benchmark driver starts its
// programs through this small one because a process's peak resident memory
// counts the memory it had before its exec: started from the driver's
// interpreter, every program would seem to need at least the interpreter's
// own tens of megabytes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_run REPORT PROGRAM [ARGS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* report = std::fopen(argv[1], "w");
    if (!report) return 2;
    // Linux gives ru_maxrss in KiB.
    std::fprintf(report, "%.6f %.6f %lld %d\n", seconds, cpu, static_cast<long long>(usage.ru_maxrss) * 1024, code);
    std::fclose(report);
    return code;
}
