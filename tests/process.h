// Runs the zirn program (or any program) as a child for end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, 0 if it exited
    std::string out;     // standard output
    std::string err;     // standard error
};

struct ProcessOptions {
    std::vector<std::string> set_env;    // "NAME=value" entries added to the environment
    std::vector<std::string> unset_env;  // names removed from the environment
    std::string working_dir;             // empty: the test's own
    double interrupt_after_s = -1.0;     // send interrupt_signal after this many seconds (negative: never)
    int interrupt_signal = 2;            // SIGINT; SIGTERM (15) and SIGHUP (1) end the program alike
    double timeout_s = 120.0;            // killed with SIGKILL after this long
    bool as_user = false;                // run without root's privileges (see give_up_root)
};

// In a child process (a death test's or one run_process starts), gives up
// root so that file permissions apply as to anyone: becomes "nobody"
// (65534). True when not root to begin with.
bool give_up_root();

// Runs program with args; waits for it and collects its output.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = ProcessOptions());

// The full path of a program found on the PATH, or empty.
std::string find_program(const char* name);

// The X server number an xvfb-run (-a -n N) starts its search from: one of
// this test program's own for every run. Parallel test programs seldom meet,
// and a run never meets the server of the run before it, which may still be
// going away: such a server removes its socket's name even after a new server
// of the same number has made it, and the new run then finds no display.
int x_server_number();
