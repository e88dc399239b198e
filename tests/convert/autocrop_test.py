#!/usr/bin/env python3
"""`qorva convert --autocrop` on titles with black bars made by ffmpeg's pad
filter: the bars it reports, and the picture in the file written (decoded by
ffmpeg, which must say nothing).

Usage: autocrop_test.py QORVA FIXTURE_DIR PART
PART is one of:
  letterbox  a 2.36:1 picture in 16:9 (72 rows above, 70 below): found within
             4 rows; as a VCD the picture takes 163 of 288 rows, centred, and
             the crop printed, given back with --set, makes the same file; as
             a 720x304 AVI (the picture's own shape) it fills every row
  pillarbox  a 4:3 picture in 16:9 (92 columns left, 88 right): found within
             8 columns; as an SVCD (4:3) it fills the whole picture
  dark       a dim, grainy letterbox that fades in and out, with a caption
             in the bottom bar: found within 4 rows all the same
"""
import os
import re
import subprocess
import sys
import tempfile

Q, FIX, PART = sys.argv[1], sys.argv[2], sys.argv[3]
HERE = os.path.join(FIX, "bars")
TMP = tempfile.mkdtemp(prefix="qorva-autocrop-")
REG = os.path.join(TMP, "none.reg")
failures = []
printed = ""  # what the last conversion printed

# The bars each source was made with: top, bottom, left, right.
TRUTH = {"letterbox": (72, 70, 0, 0), "pillarbox": (0, 0, 92, 88), "dark": (72, 70, 0, 0)}


def fail(text):
    print("FAIL " + text)
    failures.append(text)


def convert(source, name, *args):
    """Converts with --autocrop; the bars reported, and the file."""
    target = os.path.join(TMP, name)
    r = subprocess.run([Q, "--registry", REG, "--quiet", "--yes", "convert", os.path.join(HERE, source + ".mpg"),
                        "-o", target, "--split", "none", "--autocrop"] + list(args), capture_output=True, text=True)
    global printed
    printed = r.stdout
    print(r.stdout.strip())
    if r.returncode != 0:
        fail("convert %s %s: status %d\n%s" % (source, " ".join(args), r.returncode, r.stderr))
        return None, None
    m = re.search(r"^Black bars: top (\d+), bottom (\d+), left (\d+), right (\d+)", r.stdout, re.M)
    if not m:
        fail("%s: no bars reported:\n%s" % (source, r.stdout))
        return None, target
    if "Crop: x1" not in r.stdout:
        fail("%s: no crop reported:\n%s" % (source, r.stdout))
    return tuple(int(v) for v in m.groups()), target


def check_found(source, found):
    top, bottom, left, right = TRUTH[source]
    ft, fb, fl, fr = found
    if abs(ft - top) > 4 or abs(fb - bottom) > 4 or abs(fl - left) > 8 or abs(fr - right) > 8:
        fail("%s: found top %d, bottom %d, left %d, right %d; made with %d, %d, %d, %d" %
             (source, ft, fb, fl, fr, top, bottom, left, right))


def pictures(path, width, height, first=30, count=20):
    """Luma of pictures first .. first + count - 1 as ffmpeg decodes them
    (full range: the bars are near 0); ffmpeg must not complain."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                       capture_output=True)
    if r.returncode != 0 or r.stderr:
        fail("ffmpeg on %s: %s" % (path, r.stderr.decode(errors="replace")))
    size = width * height
    return [r.stdout[n * size:(n + 1) * size] for n in range(first, min(first + count, len(r.stdout) // size))]


def lit_rows(frame, width, height):
    return [r for r in range(height) if sum(frame[r * width:(r + 1) * width]) / width > 40]


def black_lines(frame, width, height):
    """The rows and the columns as black as a bar (the picture's darkest
    lines are well above it)."""
    rows = [r for r in range(height) if sum(frame[r * width:(r + 1) * width]) / width < 12]
    columns = [c for c in range(width) if sum(frame[r * width + c] for r in range(0, height, 2)) * 2 / height < 12]
    return rows, columns


def letterbox():
    found, path = convert("letterbox", "letterbox.mpg", "--vcd")
    if found:
        check_found("letterbox", found)
    if path:
        # The pictures sampled leave the decoder as a plain run finds it: the
        # crop printed, given back with --set, makes the same file.
        crop = re.search(r"^Crop: x1 (\S+), y1 (\S+), x2 (\S+), y2 (\S+) \(Ratio 4\)", printed, re.M)
        again = os.path.join(TMP, "again.mpg")
        sets = ["--set", "Ratio=4"] + [a for k, v in zip(("x1", "y1", "x2", "y2"), crop.groups() if crop else ())
                                      for a in ("--set", "%s=%s" % (k, v))]
        r = subprocess.run([Q, "--registry", REG, "--quiet", "--yes", "convert", os.path.join(HERE, "letterbox.mpg"),
                            "-o", again, "--split", "none", "--vcd"] + sets, capture_output=True, text=True)
        if not crop or r.returncode != 0 or open(path, "rb").read() != open(again, "rb").read():
            fail("the printed crop given with --set does not make the same file (status %d)" % r.returncode)
    if path:
        # 720 columns of 16:9 samples at 4:3 are 768 rows, 288 in the
        # output: the 434 picture rows make 163 of them.
        for frame in pictures(path, 352, 288, count=5):
            rows = lit_rows(frame, 352, 288)
            above, below = rows[0], 287 - rows[-1]
            if abs(len(rows) - 163) > 3 or abs(above - below) > 3:
                fail("VCD: %d picture rows (%d bar rows above, %d below), want 163 centred" %
                     (len(rows), above, below))
                break
    found, path = convert("letterbox", "letterbox.avi", "--avi", "--audio", "none", "--set", "Width=720",
                          "--set", "Height=304")
    if path:
        for frame in pictures(path, 720, 304, count=5):
            rows, columns = black_lines(frame, 720, 304)
            if rows or columns:
                fail("720x304 AVI: black rows %s, black columns %s; want none" % (rows[:8], columns[:8]))
                break


def pillarbox():
    found, path = convert("pillarbox", "pillarbox.mpg", "--svcd")
    if found:
        check_found("pillarbox", found)
    if path:
        for frame in pictures(path, 480, 576, count=5):
            rows, columns = black_lines(frame, 480, 576)
            if rows or columns:
                fail("SVCD: black rows %s, black columns %s; want none" % (rows[:8], columns[:8]))
                break


def dark():
    found, path = convert("dark", "dark.mpg", "--vcd")
    if found:
        check_found("dark", found)
    if path:
        pictures(path, 352, 288, count=1)


try:
    {"letterbox": letterbox, "pillarbox": pillarbox, "dark": dark}[PART]()
finally:
    subprocess.run(["rm", "-rf", TMP])
if failures:
    sys.exit(1)
print("ok")
