// Child programs on POSIX: posix_spawn with a pipe on the child's input.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

bool start_child(ChildProgram& child, const std::vector<std::string>& args, const char* error_path, std::string& why)
{
    child = ChildProgram();
    const int error_fd = open(error_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error_fd < 0) {
        why = std::string("cannot open ") + error_path + ": " + strerror(errno);
        return false;
    }
    int pipe_fds[2] = {-1, -1};
    if (pipe(pipe_fds) != 0) {
        why = std::string("cannot create a pipe: ") + strerror(errno);
        close(error_fd);
        return false;
    }
    // Our end must not leak into the child, or it never sees the end of its input.
    fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
#ifdef F_SETPIPE_SZ
    // CHILD_PIPE_BYTES, as on Windows: a whole 640x480 video frame
    // (900 KB) goes in with one write and one wake-up of the reader, where
    // the default 64 KB took fifteen. The system may cap the size
    // (/proc/sys/fs/pipe-max-size, 1 MB by default); the pipe then keeps the
    // largest size it grants, and a smaller pipe only costs more wake-ups.
    for (int size = CHILD_PIPE_BYTES; size > 65536 && fcntl(pipe_fds[1], F_SETPIPE_SZ, size) < 0; size /= 2) {
    }
#endif

    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: Ctrl+C in the terminal reaches us, and we end it in order.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int status = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_fds[0]);
    close(error_fd);
    if (status != 0) {
        close(pipe_fds[1]);
        why = status == ENOENT ? "not found" : strerror(status);
        return false;
    }
    // A dead child must show up as a failed write, not kill us.
    signal(SIGPIPE, SIG_IGN);
    child.process = pid;
    child.input = pipe_fds[1];
    return true;
}

bool write_to_child(ChildProgram& child, const void* data, size_t bytes)
{
    if (child.input < 0) return false;
    const uint8_t* p = (const uint8_t*)data;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = write((int)child.input, p + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

void kill_child(const ChildProgram& child)
{
    if (child.process <= 0) return;
    // Its own process group: whatever it started goes with it.
    kill(-(pid_t)child.process, SIGKILL);
    kill((pid_t)child.process, SIGKILL);
}

int wait_for_child(ChildProgram& child, int* signal_number, int32_t quit_level)
{
    if (child.input >= 0) close((int)child.input);
    child.input = -1;
    if (child.process <= 0) return -1;
    int status = 0;
    // Looked at every 10 ms: a quit signal ends a child that waits on
    // something that never comes (a pipe no one writes) within that.
    for (;;) {
        const pid_t done = waitpid((pid_t)child.process, &status, WNOHANG);
        if (done == (pid_t)child.process) break;
        if (done < 0 && errno != EINTR) {
            child.process = 0;
            return -1;
        }
        if (quit_requested.load() >= quit_level) {
            kill_child(child);
            while (waitpid((pid_t)child.process, &status, 0) < 0 && errno == EINTR) {
            }
            child.process = 0;
            if (signal_number) *signal_number = SIGKILL;
            return CHILD_ENDED_BY_QUIT;
        }
        usleep(10000);
    }
    child.process = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (signal_number) *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return -1;
}

long current_process_id()
{
    return (long)getpid();
}

bool make_temporary_file(const char* prefix, std::string& path)
{
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return false;
    close(fd);
    path = name;
    return true;
}

bool replace_file(const char* from, const char* to)
{
    return rename(from, to) == 0;
}

bool rename_new_file(const char* from, const char* to)
{
    // One step: a file that appears under the name at any moment before is kept.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // File systems that cannot rename so: a hard link fails on a name in use
    // just the same.
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
    // Nor hard links (FAT, some network file systems): look, then rename.
    struct stat there;
    if (lstat(to, &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

// SHA-256 through nettle.
struct Sha256State {
    sha256_ctx context;
};

Sha256State* sha256_begin()
{
    Sha256State* state = new Sha256State;
    sha256_init(&state->context);
    return state;
}

void sha256_add(Sha256State* state, const void* data, size_t bytes)
{
    sha256_update(&state->context, bytes, (const uint8_t*)data);
}

std::string sha256_end(Sha256State* state)
{
    uint8_t sum[SHA256_DIGEST_SIZE];
    sha256_digest(&state->context, sizeof sum, sum);
    delete state;
    std::string digest;
    for (uint8_t b : sum) {
        char hex[3] = {0};
        snprintf(hex, sizeof hex, "%02x", b);
        digest += hex;
    }
    return digest;
}

// Read in blocks of 64 KiB.
bool file_digest(const char* path, std::string& digest)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    Sha256State* state = sha256_begin();
    std::vector<uint8_t> block(1 << 16);
    size_t n = 0;
    while ((n = fread(block.data(), 1, block.size(), f)) > 0) sha256_add(state, block.data(), n);
    const bool read_whole = !ferror(f);
    fclose(f);
    digest = sha256_end(state);
    return read_whole;
}
