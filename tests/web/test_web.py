#!/usr/bin/env python3
"""The browser build in headless Chromium (Debian's, with its software WebGL)
on a local static server, driven through chromedriver's HTTP interface:
  - stills: index.html?seed=7&t=T&mode=640x480 at a logo time and three scene
    times equal the native program's frames (zirn --render ... --seed 7) within
    a few levels mean;
  - the show: the start panel's Run click, some seconds of the show, no error
    on the console or the page, and the picture moving.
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

# Pattern times of the stills: the opening logo, then three scenes.
STILL_TIMES = [1.0, 5.0, 9.0, 13.5]
# Mean absolute difference of the colour values allowed between the page's
# frame and the native one (levels of 255). Both draw the same geometry with
# the same textures; rasterisation and filtering rounding differ a little.
MEAN_LIMIT = 3.0
WIDTH, HEIGHT = 640, 480
STILL_TIMEOUT_S = 240
SHOW_SECONDS = 8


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

    def __init__(self, port, profile):
        self.base = "http://127.0.0.1:%d" % port
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--use-angle=swiftshader",
                "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--autoplay-policy=no-user-gesture-required", "--window-size=800,600",
                "--user-data-dir=" + profile]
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
