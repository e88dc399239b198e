#!/usr/bin/env python3
"""Resumed conversions and lists of conversions, end to end.

Usage: resume_test.py QORVA FIXTURE_DIR PART
PART is one of:
  vcd     the marked title to VCD in 1 MB volumes, stopped (Ctrl-C) and killed
          (SIGKILL) once its first volumes are whole, then --resume: the same
          volumes as an uninterrupted run, byte for byte, each decoded by
          ffmpeg without a message, together the title's 1500 pictures once;
          a kept volume changed on disk is made again; a complete set is left
          as it is; a resume with other settings is refused, nothing touched
  avi     the same for AVI volumes with their WAV files (killed, resumed,
          byte for byte)
  batch   a list with good lines, a failing conversion, a line that cannot be
          read, comments and a quoted name with a space, two at a time: the
          table, status 1, the good files; run again with --resume, the lines
          that were complete are left as they are
"""
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

Q, FIX, PART = sys.argv[1], sys.argv[2], sys.argv[3]
TMP = tempfile.mkdtemp(prefix="qorva-resume-")
REG = os.path.join(TMP, "none.reg")
MARKED = os.path.join(FIX, "marked_title", "VIDEO_TS")
failures = []


def fail(text):
    print("FAIL " + text)
    failures.append(text)


def qorva(*args, check=True):
    r = subprocess.run([Q, "--registry", REG, "--quiet"] + list(args), capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    if check and r.returncode != 0:
        fail("qorva %s: status %d\n%s%s" % (" ".join(args), r.returncode, r.stdout[-800:], r.stderr[-800:]))
    return r


def folder(name):
    path = os.path.join(TMP, name)
    os.makedirs(path, exist_ok=True)
    return path


def digests(path, stem):
    """The volumes of a set (no hidden files) and their MD5s."""
    return {f: hashlib.md5(open(os.path.join(path, f), "rb").read()).hexdigest()
            for f in sorted(os.listdir(path)) if f.startswith(stem)}


def pictures(path):
    text = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path],
                          capture_output=True, text=True).stdout.strip()
    return int(text or "0")


def decodes_cleanly(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        fail("ffmpeg on %s: %s" % (os.path.basename(path), r.stderr.strip()[:300]))


def whole_volumes(path, name):
    """Volumes the resume state of `name` lists as whole."""
    state = os.path.join(path, "." + name + ".resume")
    try:
        return open(state).read().count("\nvolume ")
    except OSError:
        return 0


def interrupt(args, path, name, sig, volumes=2):
    """Starts a conversion and sends `sig` once `volumes` volumes are whole."""
    p = subprocess.Popen([Q, "--registry", REG, "--quiet", "convert"] + args, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    deadline = time.time() + 120
    while whole_volumes(path, name) < volumes and p.poll() is None and time.time() < deadline:
        time.sleep(0.01)
    if p.poll() is not None:
        fail("the conversion ended before it could be interrupted: %s" % p.stderr.read().decode()[-300:])
        return None
    p.send_signal(sig)
    _, err = p.communicate(timeout=120)
    return p.returncode, err.decode()


def resumed_like_whole(kind, stem, ext, extra, title_pictures):
    name = stem + ext
    ref = folder(stem + "_whole")
    qorva("convert", MARKED, "-o", os.path.join(ref, name), *extra)
    want = digests(ref, stem)
    if len(want) < 4:
        fail("%s: the uninterrupted run made %d volumes, the test needs several" % (kind, len(want)))
    total = 0
    for f in want:
        if f.endswith(ext):
            decodes_cleanly(os.path.join(ref, f))
            total += pictures(os.path.join(ref, f))
    if title_pictures and total != title_pictures:
        fail("%s: the uninterrupted volumes hold %d pictures, the title %d" % (kind, total, title_pictures))

    cases = [("stopped", signal.SIGINT, 130)] if kind == "vcd" else []
    cases.append(("killed", signal.SIGKILL, -signal.SIGKILL))
    for how, sig, status in cases:
        work = folder("%s_%s" % (stem, how))
        out = os.path.join(work, name)
        got = interrupt([MARKED, "-o", out] + extra, work, name, sig)
        if got is None:
            continue
        if got[0] != status:
            fail("%s %s: status %d, expected %d: %s" % (kind, how, got[0], status, got[1][-300:]))
        before = digests(work, stem)
        if len(before) >= len(want):
            fail("%s %s: interrupted after %d of %d volumes" % (kind, how, len(before), len(want)))
        # No question may be needed: the stopped volume is replaced, the
        # whole ones kept (a question would be answered No here).
        r = qorva("convert", MARKED, "-o", out, "--resume", *extra)
        if r.returncode:
            continue
        if not re.search(r"Resuming .*keeping \d+ volume", r.stdout):
            fail("%s %s: the resumed run does not say what it kept: %r" % (kind, how, r.stdout[:300]))
        got = digests(work, stem)
        if got != want:
            fail("%s %s: resumed volumes differ from the uninterrupted run's:\n%s\n%s" % (kind, how, got, want))
        if [f for f in os.listdir(work) if f.endswith(".part") or f.endswith(".lock")]:
            fail("%s %s: temporary files left: %s" % (kind, how, os.listdir(work)))
        total = 0
        for f in got:
            if f.endswith(ext):
                decodes_cleanly(os.path.join(work, f))
                total += pictures(os.path.join(work, f))
        if title_pictures and total != title_pictures:
            fail("%s %s: the resumed volumes hold %d pictures, the title %d" % (kind, how, total, title_pictures))
    return ref, want


def vcd():
    extra = ["--vcd", "--split", "1"]
    ref, want = resumed_like_whole("vcd", "film", ".mpg", extra, 1500)
    out = os.path.join(ref, "film.mpg")

    # A complete set is left as it is.
    times = {f: os.stat(os.path.join(ref, f)).st_mtime_ns for f in want}
    r = qorva("convert", MARKED, "-o", out, "--resume", *extra)
    if "is complete" not in r.stdout:
        fail("resume of a complete set: %r" % r.stdout[:300])
    if {f: os.stat(os.path.join(ref, f)).st_mtime_ns for f in want} != times:
        fail("resume of a complete set touched its files")

    # Other settings: refused with the reason, nothing touched.
    r = qorva("convert", MARKED, "-o", out, "--resume", "--set", "VideoBitRate=1000", *extra, check=False)
    if r.returncode != 1 or "other settings" not in r.stderr:
        fail("resume with other settings: status %d %r" % (r.returncode, r.stderr[-300:]))
    if digests(ref, "film") != want or {f: os.stat(os.path.join(ref, f)).st_mtime_ns for f in want} != times:
        fail("a refused resume touched the files")

    # A kept volume changed since: made again from there, after the question.
    work = folder("film_changed")
    out = os.path.join(work, "film.mpg")
    if interrupt([MARKED, "-o", out] + extra, work, "film.mpg", signal.SIGKILL, 3) is None:
        return
    with open(os.path.join(work, "film_02.mpg"), "r+b") as f:
        f.seek(5000)
        f.write(b"\xff" * 16)
    r = qorva("--yes", "convert", MARKED, "-o", out, "--resume", *extra)
    if "film_02.mpg has other bytes than were written" not in r.stdout or "again from volume 2" not in r.stdout:
        fail("a changed volume: %r" % r.stdout[:400])
    if digests(work, "film") != want:
        fail("the set made again from a changed volume differs from the uninterrupted run's")


def avi():
    # The sound stored to WAV: each volume is two files, both kept and checked.
    resumed_like_whole("avi", "clip", ".avi", ["--avi", "--audio", "wav", "--bitrate", "1500", "--split", "1"], 1500)


def batch():
    work = folder("batch")
    listing = os.path.join(work, "list.txt")
    with open(listing, "w") as f:
        f.write("# the marked title, three ways\n"
                "\n"
                "%s -o %s/a.mpg --vcd --clip 0:05-0:10\n"
                "   # an indented comment\n"
                "%s/missing/VIDEO_TS -o %s/b.mpg --vcd\n"
                "'%s' -o \"%s/with space.mpg\" --svcd --clip 0:10-0:12\n"
                "%s -o %s/c.mpg --vcd --clip 'unclosed\n"
                "%s -o %s/d.mpg --vcd --clip 0:20-0:22 --bogus\n" % (
                    MARKED, work, work, work, MARKED, work, MARKED, work, MARKED, work))
    r = qorva("batch", listing, "--jobs", "2", check=False)
    print(r.stdout[-1500:])
    if r.returncode != 1:
        fail("batch with failing lines: status %d %s" % (r.returncode, r.stderr[-300:]))
    table = r.stdout[r.stdout.rfind("Line  Result"):]
    rows = {int(m.group(1)): m.group(2) for m in re.finditer(r"^\s*(\d+)\s+(ok|failed \(\d+\)|bad line|stopped)",
                                                                table, re.M)}
    expected = {3: "ok", 5: "failed (1)", 6: "ok", 7: "bad line", 8: "failed (2)"}
    if rows != expected:
        fail("batch rows %s, expected %s" % (rows, expected))
    for name, frames in (("a.mpg", 125), ("with space.mpg", 50)):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            fail("batch did not write %s" % name)
            continue
        decodes_cleanly(path)
        if pictures(path) != frames:
            fail("%s: %d pictures, expected %d" % (name, pictures(path), frames))
    if "a ' is not closed" not in table:
        fail("the bad line's reason is not in the table: %r" % table)

    # Again with --resume: what was complete is left as it is.
    mtime = os.stat(os.path.join(work, "a.mpg")).st_mtime_ns
    r = qorva("batch", listing, "--resume", check=False)
    if r.returncode != 1 or "is complete" not in r.stdout:
        fail("batch --resume: status %d %r" % (r.returncode, r.stdout[-600:]))
    if os.stat(os.path.join(work, "a.mpg")).st_mtime_ns != mtime:
        fail("batch --resume converted a complete line again")

    # Usage errors.
    for args in (["batch"], ["batch", listing, "--jobs", "0"], ["batch", os.path.join(work, "none.txt")]):
        r = qorva(*args, check=False)
        if r.returncode not in (1, 2) or not r.stderr.strip():
            fail("qorva %s: status %d %r" % (" ".join(args), r.returncode, r.stderr))


try:
    {"vcd": vcd, "avi": avi, "batch": batch}[PART]()
finally:
    subprocess.run(["rm", "-rf", TMP])
if failures:
    sys.exit(1)
print("ok")
