// The show's one start-up and one frame step, shared by the live loop, the
// offline renderer and the benchmarks, so an offline frame is the live frame
// of the same music time by construction.
#include "app/app.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "geometry/geometry.h"
#include "overlay/overlay.h"
#include "render/render.h"
#include "scenes/scenes.h"

void start_show_graphics(uint32_t seed)
{
    // Made before seeding, so these texels are the same on every run.
    const int sides[4] = {32, 16, 8, 4};
    for (int i = 0; i < 4; i++)
        tex_noise[i] = make_noise_texture(sides[i], sides[i], 0, 255, make_vector(1, 1, 1), TEX_CLAMP);
    seed_random(seed);
    create_font();
    draw_loading_screen();
}

// The show's track: ours at 150 bpm as scripted, or with --track or --bpm
// the given one after the pre-pass over it, which sets track_file and
// track_tempo.
static bool set_up_track(const Options& o)
{
    if (o.track_file.empty() && !(o.bpm > 0.0)) return true;
    prepare_track(o.track_file.empty() ? track_file : o.track_file.c_str(), (float)o.bpm);
    return !tempo_given_to_module(o);
}

bool start_show(const Options& options, bool offline)
{
    // The object lists first, then the ramp texture and the pictures: the
    // order their GL names and random draws have always come in.
    build_objects();
    set_up_assets();
    if (options.live) {
        // Nothing is played: the music is already heard.
        live_end_seconds = options.live_end;
        start_live(options.live_source.c_str());
        return true;
    }
    if (!set_up_track(options)) return false;
    if (offline)
        start_music_offline(track_file, track_tempo);
    else
        start_music(track_file, track_tempo, loop_music);
    return true;
}

void decide_show_step(ShowStep& step)
{
    // The script's time at the music's pattern time: the same for our own
    // track; another track's length stretches the script's middle; the live
    // input's beats drive it from what has just arrived.
    if (music_live) update_live_music();
    step.pattern_time = script_time(music_time());
    analyse_music();
    // The pacing curve works in two-beat steps: eighths of a pattern.
    step.warped_time = warp_time(step.pattern_time * 8.0f) * 0.125f;
    direct_frame(step.warped_time, step.pattern_time, step.frame);
}

void draw_show_step(const ShowStep& step)
{
    draw_director_frame(step.frame);
    draw_overlay_layer(step.pattern_time);
    if (info_overlay_on) {
        // Read after the scene was drawn: the overlay runs slightly ahead of the frame.
        const int ms = music_time_ms();
        draw_info_overlay(music_time(), ms);
    }
}

void run_frame()
{
    ShowStep step;
    decide_show_step(step);
    draw_show_step(step);
}
