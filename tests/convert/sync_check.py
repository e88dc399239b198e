#!/usr/bin/env python3
"""Measures audio/video sync in a file with flash frames and beeps.

Decodes FILE with ffmpeg: the time stamp of every picture whose mean
luminance jumps to white (a flash) and the time of every beep onset (the
sound leaving silence). Prints one line per flash: its time, the nearest
beep and their difference in ms, then the largest difference.
A flash on the first picture is not judged (a beep that starts with the
file has no onset to see), nor a beep that starts with the first
picture or after the last.
Usage: sync_check.py FILE [EXPECTED_FLASHES [LIMIT_MS]]
Exit status 1 when a flash has no beep within LIMIT_MS (40) or the count differs.
"""
import re
import struct
import subprocess
import sys


def flash_times(path):
    out = subprocess.run(
        ["ffmpeg", "-v", "info", "-nostdin", "-copyts", "-i", path, "-an", "-vf",
         "signalstats,metadata=print:key=lavfi.signalstats.YAVG", "-f", "null", "-"],
        capture_output=True, text=True, check=True).stderr
    times, t = [], None
    frames = []
    for line in out.splitlines():
        m = re.search(r"pts_time:([-0-9.]+)", line)
        if m:
            t = float(m.group(1))
        m = re.search(r"YAVG=([0-9.]+)", line)
        if m and t is not None:
            frames.append((t, float(m.group(1))))
    for k, (t, y) in enumerate(frames):
        # A jump to white; letterboxed pictures keep their black bars, hence relative.
        if k > 0 and y > 140 and y > frames[k - 1][1] + 50:
            times.append(t)
    return times, (frames[0][0], frames[-1][0]) if frames else (0.0, 0.0)


def audio_start(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=start_time", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout.strip()
    return float(out)


def beep_times(path):
    rate = 44100
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vn", "-ac", "1", "-ar", str(rate),
                          "-f", "s16le", "-"], capture_output=True, check=True).stdout
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
    start = audio_start(path)
    times, quiet = [], rate  # samples of silence seen before
    for k, s in enumerate(samples):
        if abs(s) > 3000:
            if quiet >= rate // 10:
                times.append(start + k / rate)
            quiet = 0
        else:
            quiet += 1
    return times


def main():
    path = sys.argv[1]
    expected = int(sys.argv[2]) if len(sys.argv) > 2 else None
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 40
    flashes, (first, last) = flash_times(path)
    beeps = [b for b in beep_times(path) if first + 0.03 < b < last + 0.02]
    worst = 0.0
    ok = True
    for f in flashes:
        near = min(beeps, key=lambda b: abs(b - f)) if beeps else float("inf")
        d = (near - f) * 1000
        worst = max(worst, abs(d))
        print("flash %.3f s  beep %.3f s  %+.1f ms" % (f, near, d))
        if abs(d) > limit:
            ok = False
    print("flashes %d, beeps %d, largest difference %.1f ms" % (len(flashes), len(beeps), worst))
    if expected is not None and (len(flashes) != expected or len(beeps) != expected):
        print("expected %d flashes and beeps" % expected)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
