// Child processes for end-to-end tests: fork, exec, collect, optionally interrupt.
#include "tests/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>
#include <fcntl.h>
#include <grp.h>  // setgroups
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs a child with its output and error sent into two pipes and reads both in one loop, so
// neither can fill up and stall the child. The loop ends when both pipes reach end of file or the
// time limit passes; only then is the child waited for and its status split into exit code or
// signal. The clock here drives both deadlines and is monotonic, so setting the system time does
// not move them. The remaining helpers drop root, search the PATH and number X servers.
static double now_s()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options)
{
    ProcessResult result;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Close-on-exec: a child another thread forks meanwhile must not hold
    // these pipes open (its end would keep ours from seeing end of file).
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so 1 and 2 survive execv while the pipe's own
        // descriptors close.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        for (const std::string& name : options.unset_env) unsetenv(name.c_str());
        // Names are removed first, so one in both lists ends up set. putenv keeps the pointer it
        // is given, hence the copy.
        for (const std::string& entry : options.set_env) putenv(strdup(entry.c_str()));
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(127);
        if (options.as_user && !give_up_root()) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search the PATH, and a relative program name is resolved after the chdir
        // above. It returns only on failure, which the parent sees as exit code 127.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held these write ends, its reads would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    const double start = now_s();
    bool interrupted = false;
    bool open_out = true;
    bool open_err = true;
    char buffer[4096];
    while (open_out || open_err) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        // Waking after at most 50 ms lets the deadlines below be checked even when the child
        // prints nothing.
        poll(fds, 2, 50);
        for (int i = 0; i < 2; i++) {
            // A hang-up can arrive with data still in the pipe, so a stream counts as closed only
            // when read returns no more.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, (size_t)n);
            } else {
                (i == 0 ? open_out : open_err) = false;
            }
        }
        const double elapsed = now_s() - start;
        if (!interrupted && options.interrupt_after_s >= 0 && elapsed >= options.interrupt_after_s) {
            kill(pid, options.interrupt_signal);
            interrupted = true;
        }
        if (elapsed > options.timeout_s) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool give_up_root()
{
    if (geteuid() != 0) return true;
    // The user goes last: once setuid has given up root, changing the groups is no longer
    // permitted.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

std::string find_program(const char* name)
{
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string file = dir + "/" + name;
        if (access(file.c_str(), X_OK) == 0) return file;
    }
    return "";
}

int x_server_number()
{
    static int runs = 0;  // written only here
    // Each process gets a block of eight numbers: pid 41234 gives 100 + 234 * 8 = 1972 up to 1979,
    // and the ninth run starts again at 1972.
    return 100 + (int)(getpid() % 1000) * 8 + (runs++ % 8);
}
