#!/usr/bin/env python3
"""The browser build in headless Chromium (Debian's, with its software WebGL)
on a local static server, driven through chromedriver's HTTP interface:
  - stills: index.html?seed=7&t=T&mode=640x480 at a logo time and three scene
    times equal the native program's frames (zirn --render ... --seed 7) within
    a few levels mean;
  - the show: the start panel's Run click, some seconds of the show, no error
    on the console or the page, and the picture moving;
  - music of one's own: files set through the page's file input or dropped
    on the page (MP3 through the show's own decoder, FLAC and Ogg through the
    browser's) give the tempo, first downbeat and gain zirn --analyse gives;
    a file the browser cannot decode is said on the page;
  - the live input: Chromium's fake microphone playing kicks at a known
    tempo, through the page's microphone choice, reaches the beat tracker;
  - ?bench: every kind of frame timed, the medians printed.
Usage: test_web.py DIST_DIR NATIVE_ZIRN
Starts the server and chromedriver itself, in a temporary folder, and ends
them on every exit. Standard library only."""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave

# Pattern times of the stills: the opening logo, then three scenes.
STILL_TIMES = [1.0, 5.0, 9.0, 13.5]
# Mean absolute difference of the colour values allowed between the page's
# frame and the native one (levels of 255). Both draw the same geometry with
# the same textures; rasterisation and filtering rounding differ a little.
MEAN_LIMIT = 3.0
WIDTH, HEIGHT = 640, 480
STILL_TIMEOUT_S = 240
SHOW_SECONDS = 8
# The pre-pass over a file of one's own in the page: decoding and analysing
# take a few seconds; a loaded machine may take many times that.
TRACK_TIMEOUT_S = 240
# Tempos the page and zirn --analyse state may differ by (a fraction): none
# where the samples are the same; the browser's resampler is not FFmpeg's.
SAME_SAMPLES_TEMPO = 0.001
RESAMPLED_TEMPO = 0.01
# The live input: kicks at this tempo from the fake microphone.
LIVE_BPM = 120.0
LIVE_TIMEOUT_S = 90


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout_s=30):
    end = time.time() + timeout_s
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.2)
    raise RuntimeError("nothing answers on port %d" % port)


class Driver:
    """A chromedriver session over its W3C HTTP interface."""

    def __init__(self, port, profile, extra_args=()):
        self.base = "http://127.0.0.1:%d" % port
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--use-angle=swiftshader",
                "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--autoplay-policy=no-user-gesture-required", "--window-size=800,600",
                "--user-data-dir=" + profile] + list(extra_args)
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": shutil.which("chromium") or "/usr/bin/chromium", "args": args},
            "goog:loggingPrefs": {"browser": "ALL"}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=600) as answer:
                return json.loads(answer.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError("chromedriver %s %s: %s" % (method, path, e.read()[:500]))

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def go(self, url):
        self.s("POST", "/url", {"url": url})

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        found = self.s("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def wait_for(self, script, what, timeout_s):
        """Runs script until it returns something true; returns that."""
        end = time.time() + timeout_s
        while time.time() < end:
            value = self.run(script)
            if value:
                return value
            error = self.run("const e = document.getElementById('error'); "
                             "return e && e.style.display === 'block' ? e.textContent : '';")
            if error:
                raise AssertionError("the page shows an error while waiting for %s: %s" % (what, error))
            time.sleep(1)
        raise AssertionError("no %s in %d s" % (what, timeout_s))

    def logs(self):
        return self.s("POST", "/se/log", {"type": "browser"})

    def wait_title(self, title, timeout_s):
        end = time.time() + timeout_s
        while time.time() < end:
            now = self.run("return document.title;")
            if now == title:
                return
            error = self.run("const e = document.getElementById('error'); "
                             "return e && e.style.display === 'block' ? e.textContent : '';")
            if error:
                raise AssertionError("the page shows an error: " + error)
            time.sleep(1)
        raise AssertionError("the page's title did not become %r in %d s" % (title, timeout_s))

    def quit(self):
        try:
            self.call("DELETE", "/session/" + self.session)
        except Exception:
            pass


def bmp_rgb(path):
    """The pixels of a 24-bit BMP as RGB bytes, bottom row first."""
    data = open(path, "rb").read()
    offset = struct.unpack("<I", data[10:14])[0]
    width, height = struct.unpack("<ii", data[18:26])
    stride = (width * 3 + 3) // 4 * 4
    out = bytearray()
    for y in range(abs(height)):
        row = data[offset + y * stride:offset + y * stride + width * 3]
        for x in range(width):
            out += bytes((row[3 * x + 2], row[3 * x + 1], row[3 * x]))
    return width, abs(height), bytes(out)


def native_still(zirn, folder, t):
    out = os.path.join(folder, "native_%g" % t)
    subprocess.run([zirn, "--render", out, "--from", str(t), "--to", str(t), "--seed", "7", "--mode",
                    "%dx%d" % (WIDTH, HEIGHT)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)
    frames = sorted(n for n in os.listdir(out) if n.endswith(".bmp"))
    assert frames, "the native render of pattern %g wrote no frame" % t
    return bmp_rgb(os.path.join(out, frames[0]))


def page_still(driver, base, t):
    driver.go("%s/index.html?seed=7&t=%g&mode=%dx%d" % (base, t, WIDTH, HEIGHT))
    driver.wait_title("ZIRN still ready", STILL_TIMEOUT_S)
    info = driver.run("const s = Module.zirnStill; return [s.width, s.height];")
    # Sent in pieces: one answer of 1.2 MB of base64 is slow to build in the page.
    chunks = []
    size = info[0] * info[1] * 4
    step = 1 << 18
    for start in range(0, size, step):
        chunks.append(base64.b64decode(driver.run(
            "const s = Module.zirnStill.rgba.subarray(arguments[0], arguments[1]);"
            "let text = ''; for (let i = 0; i < s.length; i += 8192)"
            " text += String.fromCharCode.apply(null, s.subarray(i, i + 8192));"
            "return btoa(text);", start, min(size, start + step))))
    rgba = b"".join(chunks)
    rgb = bytes(b for i, b in enumerate(rgba) if i % 4 != 3)
    return info[0], info[1], rgb


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def spread(pixels):
    """Mean absolute deviation of the values: near 0 for a flat picture."""
    mean = sum(pixels) / len(pixels)
    return sum(abs(p - mean) for p in pixels[::7]) / len(pixels[::7])


def test_stills(driver, base, zirn, folder):
    failures = []
    for t in STILL_TIMES:
        nw, nh, native = native_still(zirn, folder, t)
        pw, ph, page = page_still(driver, base, t)
        assert (pw, ph) == (nw, nh) == (WIDTH, HEIGHT), "sizes differ at %g: %s and %s" % (t, (pw, ph), (nw, nh))
        diff = mean_difference(native, page)
        print("web: still at pattern %-5g mean difference %.3f levels (native spread %.1f, page spread %.1f)"
              % (t, diff, spread(native), spread(page)))
        assert spread(native) > 2.0, "the native frame at %g is flat: nothing to compare" % t
        if diff > MEAN_LIMIT:
            failures.append("pattern %g: %.3f levels (limit %.1f)" % (t, diff, MEAN_LIMIT))
    assert not failures, "stills differ from the native frames: " + "; ".join(failures)


def test_show(driver, base):
    driver.go("%s/index.html?seed=7" % base)
    driver.logs()  # what loading the panel said is not the show's
    driver.run("document.getElementById('start').click();")
    time.sleep(3)
    first = driver.run("const c = document.getElementById('canvas'); return c.toDataURL();")
    time.sleep(SHOW_SECONDS)
    second = driver.run("const c = document.getElementById('canvas'); return c.toDataURL();")
    error = driver.run("const e = document.getElementById('error'); return e.style.display === 'block' ? "
                       "e.textContent : '';")
    assert not error, "the page shows an error: " + error
    title = driver.run("return document.title;")
    assert "ended" not in title, "the show ended by itself: " + title
    severe = [e for e in driver.logs() if e.get("level") == "SEVERE"]
    assert not severe, "console errors: %s" % severe[:5]
    assert first != second, "the picture did not change in %d s" % SHOW_SECONDS
    print("web: the show ran %d s from a click without a console error" % (SHOW_SECONDS + 3))


def kicks_wav(path, bpm, seconds, rate=44100, channels=2, offset_s=0.25):
    """A kick (a falling sine, 40 ms of decay) on every beat and a hat on
    every off-beat, as 16-bit PCM."""
    import math
    frames = int(seconds * rate)
    beat = 60.0 / bpm
    out = bytearray()
    state = 12345
    for i in range(frames):
        t = i / rate - offset_s
        v = 0.0
        if t >= 0:
            k = t % beat
            v += 0.8 * math.exp(-k / 0.04) * math.sin(2 * math.pi * (50 + 80 * math.exp(-k / 0.02)) * k)
            h = (t + beat / 2) % beat
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            v += 0.15 * math.exp(-h / 0.01) * (state / 0x3FFFFFFF - 1.0)
        s = max(-32767, min(32767, int(v * 32767)))
        out += struct.pack("<h", s) * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(out))


def native_findings(zirn, path):
    """Tempo, first downbeat (s) and gain as zirn --analyse states them."""
    out = subprocess.run([zirn, "--analyse", path], check=True, capture_output=True, text=True,
                         timeout=600).stdout
    line = next(l for l in out.splitlines() if l.startswith("# tempo"))
    words = line.replace(",", "").split()
    return (float(words[2]), float(words[words.index("downbeat") + 1]),
            float(words[words.index("gain") + 1]))


def page_findings(driver):
    return driver.wait_for("return window.Module && Module.zirnReport && Module.zirnReport.track;", "track report",
                           TRACK_TIMEOUT_S)


def choose_file(driver, base, path, how):
    """Opens the start panel and gives it path: through the file input as a
    person choosing it would, or dropped on the page (a drop event carrying
    the file, as the browser makes one)."""
    driver.go("%s/index.html?seed=7" % base)
    driver.logs()
    if how == "input":
        driver.s("POST", "/element/%s/value" % driver.element("#file"), {"text": path})
    else:
        data = base64.b64encode(open(path, "rb").read()).decode()
        driver.run("const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));"
                   "const transfer = new DataTransfer();"
                   "transfer.items.add(new File([bytes], arguments[1]));"
                   "document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,"
                   " cancelable: true}));", data, os.path.basename(path))
    chosen = driver.run("return document.querySelector('input[name=music]:checked').value;")
    assert chosen == "file", "the page did not take the file (%s): music is %r" % (how, chosen)
    driver.run("document.getElementById('start').click();")


def make_tracks(folder):
    """(name, path, how it reaches the page, tempo tolerance): the same
    samples as zirn --analyse reads them, or resampled by the browser."""
    tracks = []
    clip = os.path.join(folder, "clip.mp3")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "test1.mp3")
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-ss", "10", "-t", "40",
                    "-i", source, "-c", "copy", clip], check=True)
    tracks.append(("MP3 (libmpg123 in the page)", clip, "input", SAME_SAMPLES_TEMPO))
    kicks = os.path.join(folder, "kicks_128.wav")
    kicks_wav(kicks, 128.0, 30.0)
    flac = os.path.join(folder, "kicks_128.flac")
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", kicks, flac],
                   check=True)
    tracks.append(("FLAC (the browser's decoder)", flac, "input", SAME_SAMPLES_TEMPO))
    mono = os.path.join(folder, "kicks_97_mono_48k.wav")
    kicks_wav(mono, 97.0, 30.0, rate=48000, channels=1, offset_s=0.6)
    ogg = os.path.join(folder, "kicks_97_mono_48k.ogg")
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", mono, "-c:a",
                    "libvorbis", "-q:a", "6", ogg], check=True)
    tracks.append(("Ogg Vorbis, mono, 48 kHz, dropped", ogg, "drop", RESAMPLED_TEMPO))
    return tracks


def test_tracks(driver, base, zirn, folder):
    failures = []
    for name, path, how, tolerance in make_tracks(folder):
        tempo, downbeat, gain = native_findings(zirn, path)
        choose_file(driver, base, path, how)
        page = page_findings(driver)
        print("web: %-36s tempo %.3f bpm (native %.3f), downbeat %.3f s (%.3f), gain %.2f (%.2f)"
              % (name, page["tempo"], tempo, page["downbeat_s"], downbeat, page["gain"], gain))
        if not page["analysed"] or abs(page["tempo"] - tempo) > tolerance * tempo:
            failures.append("%s: tempo %.3f, native %.3f" % (name, page["tempo"], tempo))
        if tolerance == SAME_SAMPLES_TEMPO and abs(page["downbeat_s"] - downbeat) > 0.002:
            failures.append("%s: downbeat %.3f s, native %.3f s" % (name, page["downbeat_s"], downbeat))
        # The gain only where the samples are the same: FFmpeg spreads one
        # channel over two at -3 dB, the page (as libmpg123) at full level.
        if tolerance == SAME_SAMPLES_TEMPO and abs(page["gain"] - gain) > 0.01 * gain:
            failures.append("%s: gain %.2f, native %.2f" % (name, page["gain"], gain))
        severe = [e for e in driver.logs() if e.get("level") == "SEVERE"]
        if severe:
            failures.append("%s: console errors %s" % (name, severe[:3]))
    assert not failures, "the page's pre-pass differs: " + "; ".join(failures)


def test_undecodable_file(driver, base, folder):
    path = os.path.join(folder, "not_music.ogg")
    with open(path, "wb") as f:
        f.write(b"OggS this is no music at all " * 40)
    choose_file(driver, base, path, "input")
    error = driver.wait_for("const e = document.getElementById('error'); "
                            "return e.style.display === 'block' ? e.textContent : '';", "error message", 60)
    assert "not_music.ogg" in error and "cannot decode" in error, error
    print("web: a file that is no music is said: %s" % error)


def test_live(driver, base):
    """Run with the microphone chosen; the browser's fake device plays the
    kicks (the session was started with them as its capture file)."""
    driver.go("%s/index.html?seed=7" % base)
    driver.logs()
    driver.run("document.querySelector('input[name=music][value=input]').checked = true;"
               "document.getElementById('start').click();")
    script = ("const r = window.Module && Module.zirnReport && Module.zirnReport.live;"
              "return r && r.beats >= 16 ? r : null;")
    live = driver.wait_for(script, "16 beats from the live input", LIVE_TIMEOUT_S)
    print("web: live input: %d frames, %d beats, %.2f bpm (kicks at %.0f), pattern %.2f"
          % (live["frames"], live["beats"], live["bpm"], LIVE_BPM, live["pattern"]))
    assert live["running"], "the live input stopped"
    # 5 %: on a loaded machine the page runs the node's buffers late and the
    # tracker's first estimate sat 3.1 % low (116.3); half or double the
    # tempo, or a neighbour such as 128 bpm, is still told apart.
    assert abs(live["bpm"] - LIVE_BPM) < 0.05 * LIVE_BPM, "the tracker found %.2f bpm" % live["bpm"]
    severe = [e for e in driver.logs() if e.get("level") == "SEVERE"]
    assert not severe, "console errors: %s" % severe[:5]


def test_bench(driver, base):
    driver.go("%s/index.html?bench" % base)
    driver.wait_title("ZIRN bench done", STILL_TIMEOUT_S * 2)
    bench = driver.run("return Module.zirnReport.bench;")
    for k in bench["kinds"]:
        print("web: bench %dx%d %-14s %7.2f ms median of %d frames"
              % (bench["width"], bench["height"], k["kind"], k["median_ms"], k["frames"]))
    missing = [k["kind"] for k in bench["kinds"] if k["frames"] == 0 or k["median_ms"] <= 0]
    assert not missing, "kinds not timed: %s" % missing


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    dist, zirn = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    folder = tempfile.mkdtemp(prefix="zirn_web_test_")
    processes = []
    driver = None
    try:
        http_port = free_port()
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "http.server", str(http_port), "--bind", "127.0.0.1", "--directory", dist],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        driver_port = free_port()
        processes.append(subprocess.Popen(
            [shutil.which("chromedriver") or "/usr/bin/chromedriver", "--port=%d" % driver_port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for_port(http_port)
        wait_for_port(driver_port)
        driver = Driver(driver_port, os.path.join(folder, "profile"))
        base = "http://127.0.0.1:%d" % http_port
        test_stills(driver, base, zirn, folder)
        test_show(driver, base)
        test_tracks(driver, base, zirn, folder)
        test_undecodable_file(driver, base, folder)
        test_bench(driver, base)
        driver.quit()
        driver = None
        # A session of its own: the fake microphone plays the kicks.
        kicks = os.path.join(folder, "live_kicks.wav")
        kicks_wav(kicks, LIVE_BPM, 20.0)
        driver = Driver(driver_port, os.path.join(folder, "profile_live"),
                        ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                         "--use-file-for-fake-audio-capture=" + kicks])
        test_live(driver, base)
    finally:
        if driver:
            driver.quit()
        for p in processes:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(folder, ignore_errors=True)
    print("web: all passed")


if __name__ == "__main__":
    main()
