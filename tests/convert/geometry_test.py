#!/usr/bin/env python3
"""Picture geometry and deinterlacing of `qorva convert`, measured on the
files written (decoded by ffmpeg).

Usage: geometry_test.py QORVA FIXTURE_DIR PART
PART is one of:
  letterbox    a 16:9 title with the planner's choice: on VCD the picture
               takes 216 of the 288 rows (the 16:9 shape in a 4:3 picture),
               centred between black bars, on SVCD 432 of 576; Ratio=0
               still gives its 195; WideScreen=1 fills an SVCD flagged 16:9
               and leaves a VCD as it was
  deinterlace  a progressive-coded and an interlaced-coded title of the same
               stripes to SVCD: with the planner's choice the progressive
               one's odd rows are as close to the source as its even rows,
               while the interlaced one's odd rows are interpolated as with
               Deinterlace=3 (and Deinterlace=3 does that to both)
"""
import math
import os
import subprocess
import sys
import tempfile

Q, FIX, PART = sys.argv[1], sys.argv[2], sys.argv[3]
HERE = os.path.join(FIX, "geometry")
TMP = tempfile.mkdtemp(prefix="qorva-geometry-")
REG = os.path.join(TMP, "none.reg")
failures = []


def fail(text):
    print("FAIL " + text)
    failures.append(text)


def convert(source, name, *args):
    target = os.path.join(TMP, name)
    r = subprocess.run([Q, "--registry", REG, "--quiet", "--yes", "convert", os.path.join(HERE, source), "-o", target,
                        "--split", "none"] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        fail("convert %s %s: status %d\n%s" % (source, " ".join(args), r.returncode, r.stderr))
        return None
    return target


def row_means(path, width, height, first=10, count=30):
    """The mean luma of every row of pictures first .. first + count - 1."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray",
                          "-"], capture_output=True, check=True).stdout
    size = width * height
    frames = []
    for n in range(first, min(first + count, len(raw) // size)):
        f = raw[n * size:(n + 1) * size]
        frames.append([sum(f[r * width:(r + 1) * width]) / width for r in range(height)])
    return frames


def display_aspect(path):
    """The display aspect ffprobe reads from the stream, as a number (an
    MPEG-1 sample aspect gives 1958:1467 for 4:3)."""
    text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=display_aspect_ratio", "-of", "csv=p=0", path],
                          capture_output=True, text=True).stdout.split(",")[0].strip()
    num, _, den = text.partition(":")
    return float(num) / float(den) if den else 0


def letterbox():
    # (arguments, width, height, picture rows, display aspect flagged)
    cases = ((("--vcd",), 352, 288, 216, 4 / 3),
             (("--vcd", "--set", "Ratio=0"), 352, 288, 195, 4 / 3),
             (("--svcd",), 480, 576, 432, 4 / 3),
             (("--svcd", "--set", "WideScreen=1"), 480, 576, 576, 16 / 9),
             (("--vcd", "--set", "WideScreen=1"), 352, 288, 216, 4 / 3))
    for n, (args, width, height, rows, dar) in enumerate(cases):
        path = convert("wide.mpg", "wide%d.mpg" % n, *args)
        if not path:
            continue
        if abs(display_aspect(path) / dar - 1) > 0.01:
            fail("%s: flagged %.3f, want %.3f" % (" ".join(args), display_aspect(path), dar))
        for frame in row_means(path, width, height, count=5):
            # Bars are black (16); the brightened picture is well above it.
            bright = [r for r, v in enumerate(frame) if v > 40]
            got = bright[-1] - bright[0] + 1
            above, below = bright[0], height - 1 - bright[-1]
            if abs(got - rows) > 2 or abs(above - below) > 2:
                fail("%s: %d picture rows (%d bar rows above, %d below), want %d centred" %
                     (" ".join(args), got, above, below, rows))
                break


def psnr(mse):
    return 10 * math.log10(255 * 255 / max(mse, 1e-9))


def row_psnr(path, reference):
    """PSNR of the even and of the odd rows of an SVCD picture (480 x 576)
    against the source's rows where the fit samples them: output row k
    reads source row k x 575 / 576, mixed linearly (the stripes vary with
    the row only, so the row means carry them). Only the top quarter is
    measured: further down an output row takes more than a quarter of its
    value from the source row of the other parity."""
    step = (575 * 65536) // 576
    want = []
    for k in range(576):
        t = k * step
        i, f = t >> 16, (t & 0xFFFF) / 65536
        want.append(reference[i] * (1 - f) + reference[min(i + 1, 575)] * f)
    err = [0.0, 0.0]
    n = [0, 0]
    for frame in row_means(path, 480, 576):
        for k in range(144):
            err[k & 1] += (frame[k] - want[k]) ** 2
            n[k & 1] += 1
    return psnr(err[0] / n[0]), psnr(err[1] / n[1])


def deinterlace():
    frames = row_means(os.path.join(HERE, "progressive.mpg"), 720, 576)
    reference = [sum(f[r] for f in frames) / len(frames) for r in range(576)]
    got = {}
    for source in ("progressive", "interlaced"):
        for args in ((), ("--set", "Deinterlace=3")):
            path = convert(source + ".mpg", "%s%d.mpg" % (source, len(args)), "--svcd", *args)
            if path:
                got[source, len(args)] = row_psnr(path, reference)
                print("%s %s: even rows %.1f dB, odd rows %.1f dB" %
                      (source, " ".join(args) or "default", *got[source, len(args)]))
    if len(got) < 4:
        return
    even, odd = got["progressive", 0]
    if abs(even - odd) > 3:
        fail("progressive frames with the planner's Deinterlace: even %.1f dB, odd %.1f dB" % (even, odd))
    for key in (("progressive", 2), ("interlaced", 0), ("interlaced", 2)):
        even, odd = got[key]
        if even - odd < 6:
            fail("%s: the odd rows are not interpolated (even %.1f dB, odd %.1f dB)" % (key, even, odd))
    if abs(got["interlaced", 0][1] - got["interlaced", 2][1]) > 1:
        fail("interlaced frames: the planner's filter is not Deinterlace 3's (%.1f dB against %.1f dB)" %
             (got["interlaced", 0][1], got["interlaced", 2][1]))


try:
    {"letterbox": letterbox, "deinterlace": deinterlace}[PART]()
finally:
    subprocess.run(["rm", "-rf", TMP])
if failures:
    sys.exit(1)
print("ok")
