// Figures of the tempo finder and the beat tracker on music with known beats,
// beside Debian's aubio on the same files in the same run:
//   bench_tempo render MODULE OUT.wav OUT.beats [SECONDS]  a tracker module and its beats from its rows
//   bench_tempo synth DIR      the synthetic songs (ramp, change, intro, swing, triplets, half time, dotted, off-beat, off-beat bass, break)
//   bench_tempo run DIR... [--held-out DIR...]  every DIR/*.wav with its .beats: Accuracy 1 and 2, beat F-measure,
//                              files with their beats half a beat off; the files of the DIRs after --held-out (MIDI
//                              songs, see midi_beats.py) count apart; a render with a .module file beside it (the
//                              module's path) is also read as the module itself, its beats from its rows
// bench/tempo_corpus.sh builds the corpus and runs it. Files are 44.1 kHz
// 16-bit stereo WAV written here; beat files hold one time in seconds a line.
#include "audio/audio.h"
#include "tests/test_track_fixtures.h"

#ifdef ZIRN_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const int RATE = 44100;
// Beats count as hit within 70 ms; the first 5 s are left out of the beat
// figures, as the field's evaluations do (a tracker needs a few beats to lock).
const double F_WINDOW_S = 0.07;
const double SKIP_S = 5.0;
const double TEMPO_WINDOW = 0.04;
const double FASTEST_TAPPED = 162.0;
const double SLOWEST_TAPPED = 81.0;

// Reads back a WAV written by write_wav (its header is 44 bytes).
std::vector<int16_t> read_wav(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<int16_t> pcm;
    const long size = (long)f.tellg();
    if (size <= 44) return pcm;
    pcm.resize((size_t)(size - 44) / 2);
    f.seekg(44);
    f.read(reinterpret_cast<char*>(pcm.data()), (std::streamsize)(pcm.size() * 2));
    return pcm;
}

bool write_beats(const std::string& path, const std::vector<double>& beats)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    for (double b : beats) fprintf(f, "%.4f\n", b);
    return fclose(f) == 0;
}

std::vector<double> read_numbers(FILE* f)
{
    std::vector<double> v;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char* end = nullptr;
        const double x = strtod(line, &end);
        if (end != line) v.push_back(x);
    }
    return v;
}

std::vector<double> read_beats(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return {};
    std::vector<double> v = read_numbers(f);
    fclose(f);
    return v;
}

double median_tempo(const std::vector<double>& beats)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < beats.size(); i++) gaps.push_back(beats[i] - beats[i - 1]);
    if (gaps.empty()) return 0.0;
    std::nth_element(gaps.begin(), gaps.begin() + (long)(gaps.size() / 2), gaps.end());
    return 60.0 / gaps[gaps.size() / 2];
}

bool tempo_right(double found, double truth, const std::vector<double>& factors)
{
    for (double f : factors)
        if (std::fabs(found - f * truth) <= TEMPO_WINDOW * f * truth) return true;
    return false;
}

// Beat F-measure: each reference beat matched at most once by the nearest
// found beat within the window.
double f_measure(std::vector<double> truth, std::vector<double> found)
{
    auto trim = [](std::vector<double>& v) { v.erase(v.begin(), std::lower_bound(v.begin(), v.end(), SKIP_S)); };
    std::sort(found.begin(), found.end());
    trim(truth);
    trim(found);
    if (truth.empty() || found.empty()) return 0.0;
    size_t hits = 0, j = 0;
    for (double t : truth) {
        while (j < found.size() && found[j] < t - F_WINDOW_S) j++;
        if (j < found.size() && std::fabs(found[j] - t) <= F_WINDOW_S) {
            hits++;
            j++;
        }
    }
    const double p = (double)hits / (double)found.size(), r = (double)hits / (double)truth.size();
    return p + r > 0.0 ? 2.0 * p * r / (p + r) : 0.0;
}

// Most found beats sit half a beat off: they match the off-beats (halfway
// between true beats) far better than the beats, at an F-measure of at least
// 0.5. Beats at twice the tempo match both alike and do not count.
bool half_beat_off(const std::vector<double>& truth, const std::vector<double>& found)
{
    std::vector<double> off;
    for (size_t i = 0; i + 1 < truth.size(); i++) off.push_back(0.5 * (truth[i] + truth[i + 1]));
    const double on_f = f_measure(truth, found), off_f = f_measure(off, found);
    return off_f >= 0.5 && off_f > 1.5 * on_f;
}

// The median offset of found beats from the nearest true beat (ms): a
// constant lead or lag, or beats on the off-beat, show here.
double median_offset_ms(const std::vector<double>& truth, const std::vector<double>& found)
{
    std::vector<double> offsets;
    for (double f : found) {
        const auto it = std::lower_bound(truth.begin(), truth.end(), f);
        double best = 1e9;
        if (it != truth.end()) best = *it - f;
        if (it != truth.begin() && std::fabs(*(it - 1) - f) < std::fabs(best)) best = *(it - 1) - f;
        if (best < 1e8) offsets.push_back(-1000.0 * best);
    }
    if (offsets.empty()) return 0.0;
    std::nth_element(offsets.begin(), offsets.begin() + (long)(offsets.size() / 2), offsets.end());
    return offsets[offsets.size() / 2];
}

std::vector<double> run_command(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    std::vector<double> v = read_numbers(p);
    pclose(p);
    return v;
}

struct Figures {
    int files = 0, acc1 = 0, acc2 = 0, half_off = 0;
    double f_sum = 0.0;
    void add(double tempo, double truth, double f, bool off)
    {
        files++;
        acc1 += tempo_right(tempo, truth, {1.0});
        acc2 += tempo_right(tempo, truth, {1.0 / 3, 0.5, 1.0, 2.0, 3.0});
        f_sum += f;
        half_off += off;
    }
};

void print_figures(const char* set, const char* who, const Figures& f)
{
    if (!f.files) return;
    printf("%-10s %-18s %3d files  Accuracy 1 %5.1f %%  Accuracy 2 %5.1f %%  F-measure %.3f  half a beat off %d\n", set,
           who, f.files, 100.0 * f.acc1 / f.files, 100.0 * f.acc2 / f.files, f.f_sum / f.files, f.half_off);
}

// The first beat after change_s from which every tracked beat lies within the
// window of a true one, counted in true beats after the change.
int beats_to_follow(const std::vector<double>& truth, const std::vector<double>& found, double change_s)
{
    auto near = [&](double t) {
        const auto it = std::lower_bound(found.begin(), found.end(), t - F_WINDOW_S);
        return it != found.end() && std::fabs(*it - t) <= F_WINDOW_S;
    };
    int first = -1;
    for (size_t i = 0; i < truth.size(); i++) {
        if (truth[i] < change_s) continue;
        if (!near(truth[i]))
            first = -1;
        else if (first < 0)
            first = (int)i;
    }
    if (first < 0) return 1 << 20;
    int n = 0;
    for (double t : truth)
        if (t >= change_s && t < truth[(size_t)first]) n++;
    return n;
}

// The worst deviation of the tracked tempo, over spans of 4 beats, from the
// true tempo at the same time, past the first 4 beats (percent).
double worst_tempo_error(const std::vector<double>& truth, const std::vector<double>& found)
{
    double worst = 0.0;
    for (size_t i = 4; i + 4 < found.size(); i++) {
        const double mid = found[i];
        if (mid < truth[4] || mid > truth[truth.size() - 5]) continue;
        const double tracked = 4 * 60.0 / (found[i + 2] - found[i - 2]);
        size_t k = 2;
        while (k + 3 < truth.size() && truth[k] < mid) k++;
        const double real = 4 * 60.0 / (truth[k + 2] - truth[k - 2]);
        worst = std::max(worst, 100.0 * std::fabs(tracked - real) / real);
    }
    return worst;
}

struct SynthCase {
    const char* name;
    Song song;
};

std::vector<SynthCase> synth_cases()
{
    const double S = 60.0;
    return {
        {"ramp-120-130", {ramp_beats(120.0, 130.0, S), S, Groove::STRAIGHT}},
        {"change-120-140", {changing_beats(120.0, 140.0, 30.0, S), S, Groove::STRAIGHT}},
        {"change-128-100", {changing_beats(128.0, 100.0, 30.0, S), S, Groove::STRAIGHT}},
        {"intro-no-drums", {steady_beats(124.0, S), S, Groove::STRAIGHT, 16}},
        {"swing-110", {steady_beats(110.0, S), S, Groove::SWING}},
        {"triplets-96", {steady_beats(96.0, S), S, Groove::TRIPLETS}},
        {"half-time-140", {steady_beats(140.0, S), S, Groove::HALF_TIME}},
        {"dotted-118", {steady_beats(118.0, S), S, Groove::DOTTED}},
        {"off-beat-138", {steady_beats(138.0, S), S, Groove::OFF_BEAT}},
        {"off-beat-bass-132", {steady_beats(132.0, S), S, Groove::OFF_BEAT_BASS}},
        {"break-126", {steady_beats(126.0, S), S, Groove::STRAIGHT, 0, 48, 16}},
        {"straight-174", {steady_beats(174.0, S), S, Groove::STRAIGHT}},
        {"straight-85", {steady_beats(85.0, S), S, Groove::STRAIGHT}},
    };
}

int synth(const std::string& dir)
{
    for (const SynthCase& c : synth_cases()) {
        const std::string base = dir + "/synth-" + c.name;
        if (!write_wav(base + ".wav", song_pcm(c.song)) || !write_beats(base + ".beats", c.song.beats)) {
            fprintf(stderr, "bench_tempo: cannot write %s\n", base.c_str());
            return 1;
        }
    }
    return 0;
}

#ifdef ZIRN_HAVE_OPENMPT
// Renders a module and takes its beats from its rows: a row starts where the
// player's row or order changes (found to 32 samples); a beat is every
// rows-per-beat rows of a pattern (the module's own, else 4), doubled while
// that is faster and halved while it is slower than the octave where people
// tap the beat of music (81 to 162 bpm, Moelants 2002).
int render(const std::string& module_path, const std::string& wav, const std::string& beats_path, double seconds)
{
    std::ifstream in(module_path, std::ios::binary);
    try {
        openmpt::module m(in);
        std::vector<int16_t> pcm, block(64);
        struct Row {
            double at;
            int row;
            double bpm;  // the player's estimate of beats per minute at its rows per beat
        };
        std::vector<Row> rows;
        int last_row = -1, last_order = -1;
        const size_t limit = (size_t)(seconds * RATE);
        while (pcm.size() / 2 < limit) {
            const size_t got = m.read_interleaved_stereo(RATE, 32, block.data());
            if (!got) break;
            const int row = m.get_current_row(), order = m.get_current_order();
            if (row != last_row || order != last_order)
                rows.push_back({(double)(pcm.size() / 2) / RATE, row, m.get_current_estimated_bpm()});
            last_row = row;
            last_order = order;
            pcm.insert(pcm.end(), block.begin(), block.begin() + (long)got * 2);
        }
        if (rows.size() < 8) return 1;
        // Rows per beat: rows per minute over the player's beats per minute.
        std::vector<int> ratios;
        for (size_t i = 0; i + 1 < rows.size(); i++)
            if (rows[i].bpm > 0.0)
                ratios.push_back((int)std::lround(60.0 / (rows[i + 1].at - rows[i].at) / rows[i].bpm));
        std::nth_element(ratios.begin(), ratios.begin() + (long)(ratios.size() / 2), ratios.end());
        int per_beat = std::max(1, ratios[ratios.size() / 2]);
        std::vector<double> beats;
        for (;;) {
            beats.clear();
            for (const Row& r : rows)
                if (r.row % per_beat == 0) beats.push_back(r.at);
            const double bpm = median_tempo(beats);
            if (bpm > FASTEST_TAPPED && per_beat <= 32)
                per_beat *= 2;
            else if (bpm < SLOWEST_TAPPED && per_beat % 2 == 0)
                per_beat /= 2;
            else
                break;
        }
        const double tempo = median_tempo(beats);
        printf("%s: %zu rows, %d a beat, %.2f bpm, %.0f s\n", module_path.c_str(), rows.size(), per_beat, tempo,
               (double)pcm.size() / 2 / RATE);
        // Too slow, or rows too irregular for a beat (a row held for seconds).
        if (tempo < 50.0 || (double)pcm.size() / 2 / RATE < 30.0) return 2;
        return write_wav(wav, pcm) && write_beats(beats_path, beats) ? 0 : 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_tempo: %s: %s\n", module_path.c_str(), e.what());
        return 1;
    }
}
#endif

std::vector<std::string> wav_files(const std::string& dir)
{
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0) files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The sets the figures are totalled in: the tracker modules, the synthetic
// songs, and the MIDI songs held out from tuning; and the tracker modules
// read as modules, their beats from their rows (ZIRN only).
enum { REAL, SYNTHETIC, HELD_OUT, MODULES, SETS };

// What the show makes of a module read as a module, as `--analyse` states it:
// the tempo of its comment line and the beats of its map up to the render's
// end (seconds).
struct ModuleRead {
    bool read = false;
    double tempo = 0.0;
    std::vector<double> beats;
};

ModuleRead read_module(const std::string& base, double render_s)
{
    ModuleRead m;
    FILE* f = fopen((base + ".module").c_str(), "r");
    if (!f) return m;
    char path[4096];
    const bool named = fgets(path, sizeof path, f) != nullptr;
    fclose(f);
    if (!named) return m;
    path[strcspn(path, "\n")] = 0;
    prepare_track(path, 0.0f);
    if (!show_track.analysed) return m;
    m.read = true;
    m.tempo = show_track.tempo;
    for (double ms : show_track.beats.beat_ms)
        if (ms <= 1000.0 * render_s) m.beats.push_back(ms / 1000.0);
    // A map at a steady tempo lists only its first beats; it runs on.
    if (show_track.beats.steady_bpm > 0.0f && !m.beats.empty())
        for (double t = m.beats.back() + 60.0 / show_track.beats.steady_bpm; t <= render_s;
             t += 60.0 / show_track.beats.steady_bpm)
            m.beats.push_back(t);
    return m;
}

int run(const std::vector<std::string>& dirs, const std::vector<std::string>& held_out, bool aubio)
{
    Figures zirn[SETS], aubio_figures[SETS];
    const char* sets[SETS] = {"real", "synthetic", "held-out", "modules"};
    std::vector<std::pair<std::string, bool>> all;
    for (const std::string& d : dirs) all.push_back({d, false});
    for (const std::string& d : held_out) all.push_back({d, true});
    double worst_pass = 0.0, audio_s = 0.0, pass_s = 0.0;
    printf("%-34s %7s | %7s %7s %5s %5s %3s | %7s %5s %3s | %7s %5s %3s\n", "file", "true", "zirn", "2nd", "F", "ms",
           "off", "aubio", "F", "off", "rows", "F", "off");
    for (const auto& [dir, held] : all)
        for (const std::string& wav : wav_files(dir)) {
            const std::string base = wav.substr(0, wav.size() - 4);
            const std::vector<double> truth = read_beats(base + ".beats");
            const std::vector<int16_t> pcm = read_wav(wav);
            if (truth.size() < 8 || pcm.empty()) continue;
            const int64_t frames = (int64_t)pcm.size() / 2;
            // Processor time: the machine may be shared, and the pre-pass runs
            // on one core.
            const std::clock_t began = std::clock();
            const TempoFindings found = find_tempo(pcm.data(), frames);
            const double took = (double)(std::clock() - began) / CLOCKS_PER_SEC;
            audio_s += (double)frames / RATE;
            pass_s += took;
            worst_pass = std::max(worst_pass, took / ((double)frames / RATE));
            std::vector<double> beats;
            for (double ms : found.beats_ms) beats.push_back(ms / 1000.0);
            const double true_tempo = median_tempo(truth);
            const double f = f_measure(truth, beats);
            const bool synthetic = base.find("/synth-") != std::string::npos;
            const int set = held ? HELD_OUT : synthetic ? SYNTHETIC : REAL;
            const bool off = half_beat_off(truth, beats);
            zirn[set].add(found.tempo, true_tempo, f, off);
            double aubio_tempo = 0.0, aubio_f = 0.0;
            bool aubio_off = false;
            if (aubio) {
                const std::string quoted = "'" + wav + "'";
                const std::vector<double> t = run_command("aubio tempo -i " + quoted + " 2>/dev/null | tail -n 1");
                aubio_tempo = t.empty() ? 0.0 : t.back();
                const std::vector<double> aubio_beats = run_command("aubio beat -i " + quoted + " 2>/dev/null");
                aubio_f = f_measure(truth, aubio_beats);
                aubio_off = half_beat_off(truth, aubio_beats);
                aubio_figures[set].add(aubio_tempo, true_tempo, aubio_f, aubio_off);
            }
            const ModuleRead module = read_module(base, (double)frames / RATE);
            double module_f = 0.0;
            bool module_off = false;
            if (module.read) {
                module_f = f_measure(truth, module.beats);
                module_off = half_beat_off(truth, module.beats);
                zirn[MODULES].add(module.tempo, true_tempo, module_f, module_off);
            }
            const std::string name = base.substr(base.find_last_of('/') + 1);
            printf("%-34.34s %7.2f | %7.2f %7.2f %5.2f %5.0f %3s | %7.2f %5.2f %3s | %7.2f %5.2f %3s\n", name.c_str(),
                   true_tempo, found.tempo, found.runner_up, f, median_offset_ms(truth, beats), off ? "1/2" : "",
                   aubio_tempo, aubio_f, aubio_off ? "1/2" : "", module.tempo, module_f, module_off ? "1/2" : "");
            if (synthetic && name.find("ramp") != std::string::npos)
                printf("    ramp: worst tempo error over 4 beats %.2f %% (goal 2 %%)\n",
                       worst_tempo_error(truth, beats));
            if (synthetic && name.find("change") != std::string::npos)
                printf("    change: followed after %d beats (goal 4)\n", beats_to_follow(truth, beats, 30.0));
            fflush(stdout);
        }
    printf("\n");
    for (int s = 0; s < SETS; s++) {
        print_figures(sets[s], s == MODULES ? "zirn (rows)" : "zirn", zirn[s]);
        if (aubio) print_figures(sets[s], "aubio tempo/beat", aubio_figures[s]);
    }
    printf("pre-pass (tempo and beats), processor time: %.3f s per minute of music on average, %.3f at worst: %.2f s "
           "for 5 minutes\n",
           60.0 * pass_s / std::max(1.0, audio_s), 60.0 * worst_pass, 300.0 * worst_pass);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
#ifdef ZIRN_HAVE_OPENMPT
    if (mode == "render" && argc >= 5) return render(argv[2], argv[3], argv[4], argc > 5 ? atof(argv[5]) : 120.0);
#endif
    if (mode == "synth" && argc == 3) return synth(argv[2]);
    if (mode == "run" && argc >= 3) {
        std::vector<std::string> dirs, held_out;
        bool aubio = true, held = false;
        for (int i = 2; i < argc; i++) {
            if (!strcmp(argv[i], "--no-aubio"))
                aubio = false;
            else if (!strcmp(argv[i], "--held-out"))
                held = true;
            else
                (held ? held_out : dirs).push_back(argv[i]);
        }
        return run(dirs, held_out, aubio);
    }
    fprintf(stderr,
            "usage: bench_tempo render MODULE OUT.wav OUT.beats [SECONDS] | synth DIR | run [--no-aubio] DIR... "
            "[--held-out DIR...]\n");
    return 2;
}
