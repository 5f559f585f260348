// Child programs on Windows: CreateProcess with a pipe on the child's input.
#include "platform/platform.h"

#include <windows.h>
#include <bcrypt.h>

#include <cerrno>
#include <cstdio>
#include <vector>

// One argument as the C runtime of the child parses it back: quoted when it
// holds blanks or quotes, with backslashes doubled before a quote.
static void append_argument(std::string& line, const std::string& arg)
{
    // The space goes in only once the line holds something, so the program's name starts at the
    // first character.
    if (!line.empty()) line += ' ';
    // An empty argument takes the quoted path too and becomes a pair of quotes; written bare it
    // would vanish and shift the arguments after it.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    // Counts the backslashes held back until the next character shows whether they stand before a
    // quote.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // A quote inside the argument needs its backslashes doubled and one more for itself: one
        // backslash and a quote go out as three backslashes and a quote. Before other characters
        // the count stays as it was, so C:\my dir keeps its single backslash.
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled; otherwise the
    // last would escape that quote and the next argument would run into this one.
    line.append(backslashes * 2, '\\');
    line += '"';
}

static std::string system_message(DWORD code)
{
    // Zeroed, so a failed FormatMessageA leaves an empty text and the number is given instead,
    // such as "error 5".
    char text[512] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string((unsigned long)code) : s;
}

// Starts args[0] with a pipe as its input and error_path as its error output. On failure the
// handles opened here are closed again and why holds the reason; on success child owns the process
// and the pipe's write end until wait_for_child closes them.
bool start_child(ChildProgram& child, const std::vector<std::string>& args, const char* error_path, std::string& why)
{
    child = ChildProgram();
    // TRUE makes the handles created with this inheritable, which the child's three standard
    // handles must be.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties a file left from an earlier run; the sharing flags let others open it
    // while the child writes.
    HANDLE error_file = CreateFileA(error_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (error_file == INVALID_HANDLE_VALUE) {
        why = std::string("cannot open ") + error_path + ": " + system_message(GetLastError());
        return false;
    }
    HANDLE null_output =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // A large pipe: a whole frame goes over in few writes.
    if (!CreatePipe(&read_end, &write_end, &inherit, CHILD_PIPE_BYTES)) {
        why = "cannot create a pipe: " + system_message(GetLastError());
        CloseHandle(error_file);
        if (null_output != INVALID_HANDLE_VALUE) CloseHandle(null_output);
        return false;
    }
    // Our end must not go to the child, or it never sees the end of its input.
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

    std::string line;
    for (const std::string& a : args) append_argument(line, a);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    // Without the NUL device the child's ordinary output lands in the error file.
    startup.hStdOutput = null_output != INVALID_HANDLE_VALUE ? null_output : error_file;
    startup.hStdError = error_file;
    PROCESS_INFORMATION info = {};
    // No application name: the system finds args[0] (adding ".exe") beside
    // us, in the system folders and on the PATH.
    const BOOL started =
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // Read before the CloseHandle calls, which may change the last error.
    const DWORD start_error = GetLastError();
    // The child has its own copy by now. If ours stayed open, a write after the child's end would
    // not fail, and would block once the pipe was full.
    CloseHandle(read_end);
    CloseHandle(error_file);
    if (null_output != INVALID_HANDLE_VALUE) CloseHandle(null_output);
    if (!started) {
        CloseHandle(write_end);
        why = start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND ? "not found"
                                                                                         : system_message(start_error);
        return false;
    }
    CloseHandle(info.hThread);
    child.process = (intptr_t)info.hProcess;
    child.input = (intptr_t)write_end;
    return true;
}

// Blocks while the pipe is full. False means the child no longer reads or its input is closed;
// part of the data may have gone over by then.
bool write_to_child(ChildProgram& child, const void* data, size_t bytes)
{
    if (child.input == -1) return false;
    const uint8_t* p = (const uint8_t*)data;
    size_t done = 0;
    while (done < bytes) {
        // WriteFile counts in 32 bits, so at most 1 GiB goes in one call.
        const DWORD chunk = (DWORD)(bytes - done > (1u << 30) ? (1u << 30) : bytes - done);
        DWORD written = 0;
        if (!WriteFile((HANDLE)child.input, p + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// Only ends the process. Its handle stays open, so wait_for_child must still follow.
void kill_child(const ChildProgram& child)
{
    if (child.process == 0) return;
    TerminateProcess((HANDLE)child.process, 1);
}

int wait_for_child(ChildProgram& child, int* signal_number, int32_t quit_level)
{
    // Closing the pipe tells the child that its input is over. This has to come before the wait,
    // as a child that reads to the end would otherwise never finish.
    if (child.input != -1) CloseHandle((HANDLE)child.input);
    child.input = -1;
    if (child.process == 0) return -1;
    HANDLE process = (HANDLE)child.process;
    // Looked at every 10 ms: Ctrl+C ends a child that waits on something
    // that never comes within that.
    while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
        if (quit_requested.load() >= quit_level) {
            kill_child(child);
            // TerminateProcess returns before the process is gone; this wait makes sure it has
            // ended when the caller goes on.
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
            child.process = 0;
            if (signal_number) *signal_number = 0;
            return CHILD_ENDED_BY_QUIT;
        }
    }
    // Stays 1, a failure, if the status cannot be read.
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    child.process = 0;
    if (signal_number) *signal_number = 0;  // Windows ends programs with an exit status only
    // The top bit is cleared to keep the result from being negative and mistaken for the -1 of a
    // missing process: 0xC0000005 comes back as 0x40000005.
    return (int)(status & 0x7FFFFFFF);
}

long current_process_id()
{
    return (long)GetCurrentProcessId();
}

// On success the file already exists, empty, and removing it is left to the caller.
bool make_temporary_file(const char* prefix, std::string& path)
{
    char folder[MAX_PATH + 1] = {0};
    char name[MAX_PATH + 1] = {0};
    if (!GetTempPathA(sizeof folder, folder)) return false;
    // GetTempFileName takes three letters of the prefix and makes the file.
    if (!GetTempFileNameA(folder, prefix, 0, name)) return false;
    path = name;
    return true;
}

bool replace_file(const char* from, const char* to)
{
    // MOVEFILE_COPY_ALLOWED lets the move cross volumes, where it becomes a copy and a delete.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool rename_new_file(const char* from, const char* to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name in use.
    if (MoveFileExA(from, to, MOVEFILE_COPY_ALLOWED)) return true;
    const DWORD error = GetLastError();
    // The Windows error is turned into errno, so a name in use can be told from other failures by
    // EEXIST.
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
            : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                        : EIO;
    return false;
}

// SHA-256 through the system's Cryptography API: Next Generation.
struct Sha256State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Once false it stays false: later data is skipped and sha256_end gives an empty string.
    bool ok = false;
};

Sha256State* sha256_begin()
{
    Sha256State* state = new Sha256State;
    // The hash is created only if the provider opened; a handle that was not made stays null,
    // which sha256_end checks.
    state->ok = BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
                BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0) == 0;
    return state;
}

void sha256_add(Sha256State* state, const void* data, size_t bytes)
{
    const unsigned char* p = (const unsigned char*)data;
    while (state->ok && bytes > 0) {
        const ULONG n = (ULONG)(bytes > (1u << 30) ? (1u << 30) : bytes);
        state->ok = BCryptHashData(state->hash, (PUCHAR)p, n, 0) == 0;
        p += n;
        bytes -= n;
    }
}

// Frees the state whether or not the sum succeeded, so it must not be used afterwards.
std::string sha256_end(Sha256State* state)
{
    unsigned char sum[32] = {0};
    const bool ok = state->ok && BCryptFinishHash(state->hash, sum, sizeof sum, 0) == 0;
    if (state->hash) BCryptDestroyHash(state->hash);
    if (state->algorithm) BCryptCloseAlgorithmProvider(state->algorithm, 0);
    delete state;
    std::string digest;
    // Two digits a byte, with a leading zero where needed (10 gives "0a"), make 64 characters.
    for (unsigned char b : sum) {
        char hex[3] = {0};
        snprintf(hex, sizeof hex, "%02x", b);
        digest += hex;
    }
    return ok ? digest : std::string();
}

bool file_digest(const char* path, std::string& digest)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    Sha256State* state = sha256_begin();
    std::vector<unsigned char> block(1 << 16);
    size_t n = 0;
    while ((n = fread(block.data(), 1, block.size(), f)) > 0) sha256_add(state, block.data(), n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart. After a read
    // error digest holds the sum of the part read, so it counts only when the result is true.
    const bool read_whole = !ferror(f);
    fclose(f);
    digest = sha256_end(state);
    return read_whole && !digest.empty();
}
