// Fuzz target: the command line's numbers. The input is split at newlines
// into arguments after the program name; whatever parses must then give a
// render span over a track of any length without overflow or endless loops.
#include "app/app.h"
#include "tests/fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Arguments end at a newline; a NUL ends an argument early, as in argv.
    std::vector<std::string> words(1, "zirn");
    std::string word;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back((char)data[i]);
        }
    }
    if (!word.empty()) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    // The parser explains its refusals on standard error; the replay keeps them.
    Options options;
    const int status = parse_command_line((int)words.size(), argv.data(), options);
    if (status != 0) {
        if (fuzz_report) printf("refused (%d)\n", status);
        return 0;
    }
    // What was taken must be what a person wrote: a number option's value
    // decimal digits with a sign, a point or a fraction's slash (no
    // hexadecimal, exponents or blanks), a target or file never empty.
    for (size_t i = 1; i + 1 < words.size(); i++) {
        const std::string& option = words[i];
        const char* value = argv[i + 1];  // as the parser saw it, up to a NUL
        const bool number = option == "--bpm" || option == "--fps" || option == "--from" || option == "--to" ||
                            option == "--seed" || option == "--frames";
        const bool name = option == "--render" || option == "--track" || option == "--analyse";
        if (number && strspn(value, "0123456789+-./") != strlen(value)) {
            fprintf(stderr, "%s took the value '%s'\n", option.c_str(), value);
            abort();
        }
        if (name && !*value) {
            fprintf(stderr, "%s took an empty name\n", option.c_str());
            abort();
        }
        if (number || name) i++;
    }
    // The track lengths the show can meet: none, ours (141 s), the longest.
    const double lengths_ms[] = {0.0, 140830.0, 3600000.0};
    RenderSpan span;
    for (double ms : lengths_ms) span = render_span(options, ms);
    if (fuzz_report)
        printf("fps %lld/%lld, from %g to %g, frames %lld to %lld of the longest track\n", (long long)options.fps_num,
               (long long)options.fps_den, options.from_pattern, options.to_pattern, (long long)span.first,
               (long long)span.last);
    return 0;
}
