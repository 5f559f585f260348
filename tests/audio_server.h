// A real PulseAudio server for the tests of the live input, started by the
// test itself in a temporary folder of its own (runtime folder, state,
// socket; no configuration files read) with one null sink, the default
// output, whose monitor is the default monitor. Stopped when the record goes
// out of scope (a failed assertion included) and, should the test process
// die, by the kernel (the server is told to end with its parent).
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct AudioServer {
    std::string folder;  // the temporary folder, removed at the end
    std::string socket;  // its native protocol socket
    pid_t pid = -1;
    std::string why;  // why it did not start

    // "unix:<socket>": what PULSE_SERVER is set to for clients of this server.
    std::string address() const { return "unix:" + socket; }
    bool running() const { return pid > 0; }

    // Starts pulseaudio and waits until its socket answers (at most 10 s).
    bool start()
    {
        char name[] = "/tmp/zirn-pulse-XXXXXX";
        if (!mkdtemp(name)) return why = "no temporary folder", false;
        folder = name;
        mkdir((folder + "/runtime").c_str(), 0700);
        mkdir((folder + "/state").c_str(), 0700);
        socket = folder + "/native";
        return launch();
    }

    // The server killed at once (SIGKILL, as a crash), its folder kept.
    void kill_server()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // A new server on the same socket, after kill_server: a restarted server.
    bool restart()
    {
        kill_server();
        unlink(socket.c_str());  // a killed server leaves its socket's name behind
        return launch();
    }

    // pulseaudio on this record's folder and socket.
    bool launch()
    {
        const std::string runtime = folder + "/runtime", state = folder + "/state";
        const std::string log = folder + "/server.log";
        pid = fork();
        if (pid == 0) {
            // Ends with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("HOME", folder.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
            setenv("PULSE_STATE_PATH", state.c_str(), 1);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            FILE* out = freopen(log.c_str(), "a", stderr);
            (void)out;
            const std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
            // -n: no default script (no hardware, no other modules). Run as
            // root (as CI does) pulseaudio only warns in this per-user mode.
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disable-shm=yes", "--log-target=stderr", "-L", native.c_str(), "-L",
                   "module-null-sink sink_name=zirn_test_sink", (char*)nullptr);
            _exit(127);
        }
        if (pid < 0) return why = "fork failed", false;
        for (int i = 0; i < 200; i++) {
            struct stat st;
            if (stat(socket.c_str(), &st) == 0) {
                usleep(100 * 1000);  // the modules after the socket
                return true;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                why = "pulseaudio ended at start (" + folder + "/server.log)";
                return false;
            }
            usleep(50 * 1000);
        }
        why = "pulseaudio did not open its socket";
        stop();
        return false;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(20 * 1000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = -1;
        }
        if (!folder.empty()) {
            const std::string remove = "rm -rf '" + folder + "'";
            if (system(remove.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder.c_str());
            folder.clear();
        }
    }

    ~AudioServer() { stop(); }
};

// Plays a WAV or other file paplay reads into the server's default output
// (or the sink named); returns the player's process id (waited for by wait_player).
inline pid_t start_player(const AudioServer& server, const std::string& file, const std::string& sink = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("PULSE_SERVER", server.address().c_str(), 1);
        if (sink.empty())
            execlp("paplay", "paplay", file.c_str(), (char*)nullptr);
        else
            execlp("paplay", "paplay", ("--device=" + sink).c_str(), file.c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid;
}

inline int wait_player(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void stop_player(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    wait_player(pid);
}
