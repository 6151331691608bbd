// Runs a reference program of a benchmark (ping, fping, the C floor) and collects what it
// printed on one of its streams.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace bench {

// Runs args[0] (looked up in PATH) with args, a null-terminated list, and appends what it
// writes to the stream `captured` (STDOUT_FILENO or STDERR_FILENO) to *output; stdout goes
// to /dev/null when stderr is the one captured. The child's exit code; -1 when it could
// not be started or did not exit by itself, 127 when the program was not found.
inline int ChildOutput(const char* const* args, int captured, std::string* output) {
    std::fflush(stdout);  // the child must not print what is still buffered here
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], captured);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (captured != STDOUT_FILENO && !std::freopen("/dev/null", "w", stdout)) _exit(126);
        execvp(args[0], const_cast<char* const*>(args));
        _exit(127);
    }
    close(pipeFds[1]);
    char chunk[65536];
    for (ssize_t got; pid > 0 && (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        output->append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace bench
