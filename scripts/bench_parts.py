#!/usr/bin/env python3
"""What splitting a render into parts costs, in processor time.

Renders one span on this machine, then the same span as N parts one after
the other, joins them, and prints the processor time (user + system of zirn
and its ffmpeg) of each, their ratio, and how close the joined H.264 video's
frames come to the one-machine render's (PSNR per frame, dB). With --extrapolate
it also times a part of the show's last few frames (start-up plus stepping
the whole show without drawing: the most a part can add) and works out the
whole show's time and the parts' total from the figures measured.
Every render runs under `nice -n 19`, so the figures are processor time, not
wall time, and hold on a shared machine; wall times are printed beside them.

  python3 scripts/bench_parts.py [--zirn build/zirn] [--mode WxH] [--fps N]
      [--from P] [--to P] [--parts N] [--seed S] [--extrapolate]
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def timed(args, cwd):
    """Runs args under nice; returns (processor seconds, wall seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(["nice", "-n", "19"] + args, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(args), result.stderr[-500:]))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def frame_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True).stdout
    return int(out.strip() or 0)


def psnr_per_frame(a, b, folder):
    stats = os.path.join(folder, "psnr.txt")
    subprocess.run(["ffmpeg", "-v", "error", "-i", a, "-i", b, "-lavfi", "[0:v][1:v]psnr=stats_file=" + stats,
                    "-f", "null", "-"], check=True)
    with open(stats) as f:
        return [float(v) if v != "inf" else float("inf") for v in re.findall(r"psnr_avg:(\S+)", f.read())]


def main():
    p = argparse.ArgumentParser()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p.add_argument("--zirn", default=os.path.join(source, "build", "zirn"))
    p.add_argument("--mode", default="640x480")
    p.add_argument("--fps", default="60")
    p.add_argument("--from", dest="start", default="10")
    p.add_argument("--to", default="10.5")
    p.add_argument("--parts", type=int, default=4)
    p.add_argument("--seed", default="1")
    p.add_argument("--extrapolate", action="store_true")
    o = p.parse_args()
    zirn = os.path.abspath(o.zirn)
    span = ["--mode", o.mode, "--fps", o.fps, "--from", o.start, "--to", o.to, "--seed", o.seed]
    folder = tempfile.mkdtemp(prefix="zirn-bench-parts-")
    try:
        whole = os.path.join(folder, "whole.mp4")
        whole_cpu, whole_wall = timed([zirn, "--render", whole] + span, source)
        frames = frame_count(whole)
        print("span: %s at %s fps, patterns %s to %s: %d frames" % (o.mode, o.fps, o.start, o.to, frames))
        print("one machine: %.1f s processor (%.1f ms a frame), %.1f s wall" %
              (whole_cpu, 1000.0 * whole_cpu / frames, whole_wall))
        parts = []
        parts_cpu = 0.0
        for i in range(1, o.parts + 1):
            parts.append(os.path.join(folder, "part_%d.mp4" % i))
            cpu, wall = timed([zirn, "--render", parts[-1], "--part", "%d/%d" % (i, o.parts)] + span, source)
            parts_cpu += cpu
            print("part %d/%d: %.1f s processor, %.1f s wall" % (i, o.parts, cpu, wall))
        joined = os.path.join(folder, "joined.mp4")
        join_cpu, join_wall = timed([zirn, "--join", joined] + parts, source)
        print("join: %.2f s processor, %.1f s wall" % (join_cpu, join_wall))
        print("parts' total: %.1f s processor = %.3f of the one-machine render's (with the join %.3f)" %
              (parts_cpu, parts_cpu / whole_cpu, (parts_cpu + join_cpu) / whole_cpu))
        psnr = psnr_per_frame(joined, whole, folder)
        finite = [v for v in psnr if v != float("inf")]
        print("joined: %d frames (one machine %d); PSNR against the one-machine render per frame: lowest %.1f dB, "
              "mean of the finite %.1f dB, %d of %d identical, %d below 45 dB" %
              (frame_count(joined), frames, min(psnr), sum(finite) / max(1, len(finite)), len(psnr) - len(finite),
               len(psnr), sum(1 for v in psnr if v < 45.0)))
        if o.extrapolate:
            # The dearest part: the show's last frames (an upper bound), after stepping
            # through all of it (our own track: 6.4 s a pattern).
            length_s = track_length_s(source)
            last = os.path.join(folder, "last.mp4")
            fixed_cpu, fixed_wall = timed([zirn, "--render", last, "--mode", o.mode, "--fps", o.fps, "--from",
                                           "%.3f" % (length_s / 6.4 - 0.02), "--seed", o.seed], source)
            num, _, den = o.fps.partition("/")
            show_frames = int(length_s * float(num) / float(den or 1))
            show_cpu = whole_cpu / frames * show_frames
            print("a part's start-up and stepping the whole show undrawn: %.1f s processor, %.1f s wall" %
                  (fixed_cpu, fixed_wall))
            print("whole show, %d frames: about %.0f s processor on one machine (%.1f h at one core)" %
                  (show_frames, show_cpu, show_cpu / 3600.0))
            for n in (2, 4, 8, 16):
                print("  in %2d parts: each about %.0f s processor, the parts' total at most %.3f of one machine's" %
                      (n, show_cpu / n + fixed_cpu, (show_cpu + n * fixed_cpu) / show_cpu))
    finally:
        shutil.rmtree(folder)


def track_length_s(source):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                          os.path.join(source, "data", "test1.mp3")], capture_output=True, text=True).stdout
    return float(out)


if __name__ == "__main__":
    main()
