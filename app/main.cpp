// Program entry: the command line picks the show, the analysis tool or offline rendering.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"

#include <cstdio>

// Parses the arguments into command_line, then tests the modes in a fixed order and returns the
// status of the first that matches, so the show runs only when no tool was asked for. Parse
// errors, help and version return before the quit signals are installed.
int main(int argc, char** argv)
{
    settle_allocator();
    const int status = parse_command_line(argc, argv, command_line);
    if (status != 0) return status;
    if (command_line.help) {
        fputs(help_text(), stdout);
        return 0;
    }
    if (command_line.version) {
        printf("zirn %s\n", ZIRN_VERSION);
        return 0;
    }
    install_quit_signals();
    if (command_line.live && command_line.live_source == "list") return list_live_input_sources();
    if (command_line.analyse && command_line.live)
        return run_live_analysis(command_line.live_source.c_str(), command_line.fps_num, command_line.fps_den,
                                 command_line.frame_limit);
    if (!command_line.analyse_file.empty()) {
        prepare_track(command_line.analyse_file.c_str(), (float)command_line.bpm);
        // Asked only now because the check reads show_track, which describes the file once
        // prepare_track has run.
        if (tempo_given_to_module(command_line)) return 2;
        return run_analysis(command_line.fps_num, command_line.fps_den);
    }
    if (!command_line.render_target.empty()) return run_render(command_line);
    if (!command_line.join_target.empty()) return run_join(command_line);
    return run_show();
}
