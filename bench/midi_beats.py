#!/usr/bin/python3
"""The held-out set of the tempo benchmark: a MIDI song rendered with
fluidsynth and its beats taken from the file itself.

    midi_beats.py SONG.mid SOUNDFONT.sf2 OUT.wav OUT.beats [SECONDS]
    midi_beats.py --self-test SOUNDFONT.sf2   the convention on made-up songs,
                                              and fluidsynth's timing against it

The beats come from the file's ticks per quarter note, its tempo map and its
time signatures: a beat is the time signature's beat unit (the denominator),
and in compound metres (6/8, 9/8, 12/8, 6/16 ...) three of those units, a
dotted beat. The grid restarts at each time signature change, which falls on a
bar. The beat is doubled while its median tempo is faster than 162 bpm and
halved while slower than 81, as the tracker modules' beats are: the octave
around the preferred tempo where people tap. Beats before the first note and
after the last note's start are left out. A song played in, whose notes all
sit a few ticks off its bar lines, has its grid moved to where most of its
notes start (see reference()).

Exit 0: written; 2: left out (under 30 s of music, or fewer than half of the
beats with a note starting within 50 ms of them); 1: an error. Needs
python3-mido and fluidsynth (Debian); the WAV is 44.1 kHz 16-bit stereo with a
44-byte header, at most SECONDS long, its peak raised to -1 dBFS.
"""
import array
import audioop
import bisect
import collections
import os
import subprocess
import sys
import tempfile
import wave

import mido

RATE = 44100
FASTEST_TAPPED = 162.0
SLOWEST_TAPPED = 81.0
SHORTEST_S = 30.0
NOTE_NEAR_S = 0.05
NOTES_ON_BEATS = 0.5


def read_events(song):
    """Absolute ticks of the tempo changes, time signatures and note starts
    (velocity above 0, every channel including the drums), and of the low
    ones: bass drums and notes below the C an octave under middle C."""
    tempos, signatures, notes, low = [(0, 500000)], [(0, 4, 4)], [], []
    tick, end = 0, 0
    for msg in mido.merge_tracks(song.tracks):
        tick += msg.time
        end = max(end, tick)
        if msg.type == 'set_tempo':
            tempos.append((tick, msg.tempo))
        elif msg.type == 'time_signature':
            signatures.append((tick, msg.numerator, msg.denominator))
        elif msg.type == 'note_on' and msg.velocity > 0:
            notes.append(tick)
            if (msg.channel == 9 and msg.note in (35, 36)) or (msg.channel != 9 and msg.note < 48):
                low.append(tick)
    return tempos, signatures, notes, sorted(low), end


def seconds_at(tempos, ticks_per_quarter):
    """The time in seconds of a tick, through the tempo map (the last change
    at a tick holds)."""
    starts = []  # (tick, seconds at that tick, microseconds per quarter)
    at_s, last_tick, last_tempo = 0.0, 0, 500000
    for tick, tempo in sorted(tempos, key=lambda t: t[0]):
        at_s += (tick - last_tick) * last_tempo / 1e6 / ticks_per_quarter
        starts.append((tick, at_s, tempo))
        last_tick, last_tempo = tick, tempo

    def convert(tick):
        lo, hi = 0, len(starts) - 1
        while lo < hi:  # the last change at or before the tick
            mid = (lo + hi + 1) // 2
            if starts[mid][0] <= tick:
                lo = mid
            else:
                hi = mid - 1
        t0, s0, tempo = starts[lo]
        return s0 + (tick - t0) * tempo / 1e6 / ticks_per_quarter

    return convert


def beat_ticks(signatures, ticks_per_quarter, end, scale, phase=0):
    """Beat ticks and the ticks to the next beat, from each time signature's
    start and phase beat units after it, scale times its beat unit (2: every
    other beat; 0.5: the half beats too)."""
    last = {}
    for tick, num, den in signatures:
        last[tick] = (num, den)  # two signatures at one tick: the later holds
    segments = sorted(last.items())
    beats = []
    for i, (start, (num, den)) in enumerate(segments):
        stop = segments[i + 1][0] if i + 1 < len(segments) else end + 1
        unit = ticks_per_quarter * 4.0 / den
        if den >= 8 and num % 3 == 0 and num > 3:
            unit *= 3  # compound metre: the dotted beat
        step = unit * scale
        t = float(start) + phase * unit
        while t < stop:
            beats.append((t, step))
            t += step
    return beats


def median_tempo(times):
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    return 60.0 / gaps[len(gaps) // 2] if gaps and gaps[len(gaps) // 2] > 0 else 0.0


def reference(song_path, seconds):
    song = mido.MidiFile(song_path)
    if song.type == 2 or song.ticks_per_beat <= 0:
        raise ValueError('not a single song with ticks per quarter note')
    tempos, signatures, notes, low, end = read_events(song)
    if not notes:
        return [], 0.0, 0.0, 'no notes'
    to_s = seconds_at(tempos, song.ticks_per_beat)
    notes.sort()
    first, last = to_s(notes[0]), min(to_s(notes[-1]), seconds)
    scale = 1.0
    while True:
        # A second either side: the grid may yet move to the notes (below).
        grid = [(t, step) for t, step in beat_ticks(signatures, song.ticks_per_beat, end, scale)
                if first - 1.0 <= to_s(t) <= last + 1.0]
        bpm = median_tempo([to_s(t) for t, _ in grid])
        if bpm > FASTEST_TAPPED and scale < 16:
            scale *= 2
        elif 0 < bpm < SLOWEST_TAPPED and scale > 1 / 16:
            scale /= 2
        else:
            break
    # When beats are skipped, which of them are kept: those where the most low
    # notes start (the kick and the bass mark the strong beats; a song may
    # open with a lead-in off its bars, as MMA's do).
    def low_near(phase):
        candidate = [(t, step) for t, step in beat_ticks(signatures, song.ticks_per_beat, end, scale, phase)
                     if first - 1.0 <= to_s(t) <= last + 1.0]
        near = sum(bisect.bisect_right(low, t + step / 8) - bisect.bisect_left(low, t - step / 8)
                   for t, step in candidate)
        return near, candidate

    best = max(range(max(1, int(scale))), key=lambda k: (low_near(k)[0], -k))
    grid = low_near(best)[1]
    if last - first < SHORTEST_S or len(grid) < 8:
        return [], bpm, 0.0, 'under %.0f s of music' % SHORTEST_S
    # Some songs were played in and all their notes sit a few ticks off the
    # bar lines: the grid moves to where most note starts lie near the beats
    # (the offset in ticks, within an eighth of a beat, that the most notes
    # start within 2 ticks of; 0 on a quantised song).
    offsets = collections.Counter()
    for t, step in grid:
        lo, hi = bisect.bisect_left(notes, t - step / 8), bisect.bisect_right(notes, t + step / 8)
        offsets.update(round(n - t) for n in notes[lo:hi])
    shift = max(sorted(offsets), key=lambda d: (sum(offsets[d + k] for k in range(-2, 3)), -abs(d)), default=0)
    beats = [to_s(t + shift) for t, _ in grid]
    beats = [b for b in beats if first - NOTE_NEAR_S <= b <= last + NOTE_NEAR_S]
    note_s = [to_s(t) for t in notes]
    on = 0
    for b in beats:
        i = bisect.bisect_left(note_s, b - NOTE_NEAR_S)
        on += i < len(note_s) and note_s[i] <= b + NOTE_NEAR_S
    shift_s = to_s(grid[0][0] + shift) - to_s(grid[0][0])
    if on < NOTES_ON_BEATS * len(beats):
        return beats, bpm, shift_s, 'notes on %d of %d beats' % (on, len(beats))
    return beats, bpm, shift_s, ''


def render(song_path, soundfont, wav_path, seconds):
    """fluidsynth renders the song faster than real time; the first SECONDS
    are kept, the peak raised to -1 dBFS (as music is mastered)."""
    with tempfile.TemporaryDirectory() as tmp:
        # Only the part that is kept, and a second more, is rendered: some
        # songs loop for half an hour.
        song = mido.MidiFile(song_path)
        to_s = seconds_at(read_events(song)[0], song.ticks_per_beat)
        for track in song.tracks:
            tick, kept = 0, []
            for msg in track:
                tick += msg.time
                if to_s(tick) > seconds + 1.0:
                    break
                kept.append(msg)
            if kept and kept[-1].type == 'end_of_track':
                kept.pop()
            # Notes held past the cut would sound for ever: every channel's
            # pedal up and notes off, then the end.
            rest = [mido.Message('control_change', channel=c, control=n, value=0) for c in range(16) for n in (64, 123)]
            track[:] = kept + rest + [mido.MetaMessage('end_of_track', time=0)]
        part, full = os.path.join(tmp, 'part.mid'), os.path.join(tmp, 'full.wav')
        song.save(part)
        subprocess.run(['fluidsynth', '-q', '-n', '-i', '-r', str(RATE), '-O', 's16', '-T', 'wav', '-F', full,
                        soundfont, part], check=True, stdout=subprocess.DEVNULL)
        with wave.open(full, 'rb') as w:
            if w.getframerate() != RATE or w.getnchannels() != 2 or w.getsampwidth() != 2:
                raise ValueError('fluidsynth wrote another format')
            pcm = w.readframes(min(w.getnframes(), int(seconds * RATE)))
    peak = audioop.max(pcm, 2)
    if peak > 0:
        pcm = audioop.mul(pcm, 2, min(8.0, 0.891 * 32767 / peak))
    with wave.open(wav_path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm)


def made_up_song(path, signatures, tempos, notes, kicks=(), ticks_per_quarter=192):
    """A type 1 file: signatures (tick, numerator, denominator), tempos (tick,
    bpm of a quarter), a short wood block at each note tick and a bass drum
    at each kick tick."""
    song = mido.MidiFile(type=1, ticks_per_beat=ticks_per_quarter)
    events = [(t, mido.MetaMessage('time_signature', numerator=n, denominator=d)) for t, n, d in signatures]
    events += [(t, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(bpm))) for t, bpm in tempos]
    for t in notes:
        events.append((t, mido.Message('note_on', channel=9, note=76, velocity=110)))
        events.append((t + ticks_per_quarter // 8, mido.Message('note_off', channel=9, note=76)))
    for t in kicks:
        events.append((t, mido.Message('note_on', channel=9, note=36, velocity=110)))
        events.append((t + ticks_per_quarter // 8, mido.Message('note_off', channel=9, note=36)))
    track, last = mido.MidiTrack(), 0
    for t, msg in sorted(events, key=lambda e: (e[0], e[1].type == 'note_on')):
        track.append(msg.copy(time=t - last))
        last = t
    song.tracks.append(track)
    song.save(path)


def self_test(soundfont):
    q = 192
    beats_of = lambda n, every: [i * every for i in range(n)]
    # name, signatures, tempos, note ticks, expected beat times (first ones), left out
    cases = [
        ('4/4 at 120', [(0, 4, 4)], [(0, 120)], beats_of(80, q), [0.0, 0.5, 1.0, 1.5], False),
        ('6/8 at 300 eighths: dotted quarters at 100', [(0, 6, 8)], [(0, 150)], beats_of(240, q // 2),
         [0.0, 0.6, 1.2], False),
        ('3/4 at 200: every other beat, 100', [(0, 3, 4)], [(0, 200)], beats_of(120, q), [0.0, 0.6, 1.2], False),
        ('2/2 at 70 halves: quarters at 140', [(0, 2, 2)], [(0, 140)], beats_of(100, q), [0.0, 60 / 140], False),
        ('120 then 140 from bar 9', [(0, 4, 4)], [(0, 120), (32 * q, 140)], beats_of(100, q),
         [15.0, 15.5, 16.0, 16.0 + 60 / 140, 16.0 + 120 / 140], False),
        ('4/4 then 6/8 from 12.8 s, quarters at 150', [(0, 4, 4), (32 * q, 6, 8)], [(0, 150)],
         beats_of(32, q) + [32 * q + i * q // 2 for i in range(150)], [12.0, 12.4, 12.8, 13.4], False),
        ('180 after a lead-in quarter: kicks on 2, 4', [(0, 4, 4)], [(0, 120), (q, 180)],
         beats_of(150, q), [0.5, 0.5 + 2 / 3, 0.5 + 4 / 3], False, [q + t for t in beats_of(75, 2 * q)]),
        ('played in 20 ticks late', [(0, 4, 4)], [(0, 120)], [20 + t for t in beats_of(80, q)],
         [20 / 384, 0.5 + 20 / 384], False),
        ('a note every fourth bar', [(0, 4, 4)], [(0, 120)], beats_of(16, 16 * q), [], True),
        ('20 s', [(0, 4, 4)], [(0, 120)], beats_of(40, q), [], True),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, signatures, tempos, notes, expected, left, *kicks in cases:
            path = os.path.join(tmp, 'song.mid')
            made_up_song(path, signatures, tempos, notes, kicks[0] if kicks else ())
            beats, bpm, _, left_out = reference(path, 120.0)
            if name.startswith('120 then'):
                beats = [b for b in beats if b >= 15.0 - 1e-9]
            if name.startswith('4/4 then'):
                beats = [b for b in beats if b >= 12.0 - 1e-9]
            ok = bool(left_out) == left and all(abs(b - e) < 1e-3 for b, e in zip(beats, expected))
            ok = ok and (left or len(beats) >= len(expected))
            print('%-44s %s  %s' % (name, 'ok' if ok else 'WRONG', ' '.join('%.3f' % b for b in beats[:5])))
            failed += not ok
        # fluidsynth's own timing: the wood block's attack against the
        # reference beat, through a tempo change and a change of metre.
        path, wav_path = os.path.join(tmp, 'song.mid'), os.path.join(tmp, 'song.wav')
        made_up_song(path, [(0, 4, 4), (32 * q, 6, 8)], [(0, 120), (48 * q, 90)],
                     beats_of(32, q) + [32 * q + i * q // 2 for i in range(60)])
        beats = reference(path, 120.0)[0]
        render(path, soundfont, wav_path, 120.0)
        with wave.open(wav_path, 'rb') as w:
            pcm = array.array('h', w.readframes(w.getnframes()))
        worst, total = 0.0, 0.0
        for b in beats:
            i0, i1 = int((b - 0.02) * RATE) * 2, int((b + 0.03) * RATE) * 2
            window = pcm[max(0, i0):i1]
            top = max(abs(x) for x in window)
            first = next(k for k, x in enumerate(window) if abs(x) >= top / 4)
            late = (max(0, i0) + first) / 2 / RATE - b
            worst, total = max(worst, abs(late)), total + late
        ok = worst < 0.005
        print('%-44s %s  %.1f ms late on average, %.1f at worst, over %d beats' %
              ('fluidsynth attack at the beat', 'ok' if ok else 'WRONG', 1000 * total / len(beats), 1000 * worst,
               len(beats)))
        failed += not ok
    return 1 if failed else 0


def main(argv):
    if len(argv) == 3 and argv[1] == '--self-test':
        return self_test(argv[2])
    if len(argv) < 5:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    song_path, soundfont, wav_path, beats_path = argv[1:5]
    seconds = float(argv[5]) if len(argv) > 5 else 120.0
    try:
        beats, bpm, shift, left_out = reference(song_path, seconds)
    except (OSError, ValueError, EOFError) as e:
        print('%s: %s' % (song_path, e), file=sys.stderr)
        return 1
    print('%s: %d beats, %.2f bpm, moved %.0f ms%s' %
          (song_path, len(beats), bpm, 1000 * shift, ', left out: ' + left_out if left_out else ''))
    if left_out:
        return 2
    render(song_path, soundfont, wav_path, seconds)
    with open(beats_path, 'w') as f:
        f.writelines('%.4f\n' % b for b in beats)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
