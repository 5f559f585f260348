// A stand-in for ffmpeg.exe, which Debian does not package for Windows: it
// lets scripts/test-windows.sh check the Windows program's side of a video
// render under Wine (the child started from the PATH, its argument list, the
// raw frames through the pipe, its exit status, the finished file's rename).
// Reads standard input to its end and writes into the file named by its last
// argument "bytes N" and then each argument on a line of its own. With
// ZIRN_STAND_IN_EXIT=N in the environment it reads nothing and exits with N
// at once, like an encoder that fails on start.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

int main(int argc, char** argv)
{
    if (const char* status = getenv("ZIRN_STAND_IN_EXIT")) {
        fprintf(stderr, "ffmpeg stand-in: exiting with %s as asked\n", status);
        return atoi(status);
    }
    if (argc < 2) return 2;
    _setmode(_fileno(stdin), _O_BINARY);
    static char chunk[1 << 16];
    long long bytes = 0;
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) bytes += (long long)got;
    FILE* out = fopen(argv[argc - 1], "wb");
    if (!out) return 3;
    fprintf(out, "bytes %lld\n", bytes);
    for (int i = 0; i < argc; i++) fprintf(out, "%s\n", argv[i]);
    return fclose(out) == 0 ? 0 : 4;
}
