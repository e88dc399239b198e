#!/usr/bin/env python3
"""`qorva convert` end to end, judged by independent acceptors.

Usage: convert_test.py QORVA FIXTURE_DIR PART
PART is one of:
  reference  generated titles (PAL AC3 5.1 DVD, NTSC with two AC3 tracks,
             film with pulldown, LPCM, MPEG audio) to VCD and SVCD: vcdimager
             builds a disc of each file without a warning, ffprobe finds the
             right streams, size, frame rate and duration (within one frame),
             ffmpeg decodes them without a message
  sync       the marked title (a flash and a beep every second) to VCD and
             SVCD, clips of it at and between cells to VCD, SVCD and AVI,
             the volumes of an overlapped split, and decode --start: each
             flash within 15 ms of its beep; the beeps, pushed past full
             scale by the default gain of 3, limited and never clipped
  split      volumes by size: each under its limit plus the encoders' queue,
             named _02, _03, each opening with a sequence header and a closed
             GOP; together the title's pictures; the overlap repeats footage
  clips      clips and chapters on the files written
  stop       Ctrl-C at several points: status 130 and files that play
  bad        bad input: a clear message, the contract's status, nothing lost
  discs      the size estimate against the sizes written, --fit on N discs,
             the compliance report and the BIN/CUE images
  hostile    a later sequence header changed (size up and down, 0, 16x16,
             aspect 0, frame rate codes 0 and 9, 4:4:4, the size extension)
             through convert --vcd, convert --avi and decode --y4m: refused
             as damage (status 0, the report names it, one group of pictures
             lost, the audio follows), every Y4M frame whole
  lpcm       LPCM of 16 and 24 bits, 48 and 96 kHz, mono to 7.1: the tone at
             its level, the whole length, through decode and convert
  zeros      the marked title with 1 % of its sectors and a run of 300 zeroed,
             as imaging tools leave unreadable sectors: passed as damage and
             reported, at least 95 % of the pictures, the sound in sync
  tracks     a DVD with an AC3 and an MPEG audio track both numbered 0: info
             lists both, AudioTrack picks each (its own tone)
  fields     interlaced sources of either field order to SVCD with their
             fields kept (Deinterlace 0): ffprobe finds every picture flagged
             with the source's order; deinterlaced, the flag stays 0; vcdimager
             takes the top-field-first file
  files      outputs that never lie: a full disk, /dev/full, a read-only
             folder, a name too long, FIFOs, a killed run, two runs at once,
             a rerun with fewer volumes; what is on disk after each
"""
import hashlib
import math
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

Q, FIX, PART = sys.argv[1], sys.argv[2], sys.argv[3]
HERE = os.path.dirname(os.path.abspath(__file__))
TMP = tempfile.mkdtemp(prefix="qorva-convert-")
REG = os.path.join(TMP, "none.reg")
MARKED = os.path.join(FIX, "marked_title", "VIDEO_TS")
MARKED_LPCM = os.path.join(FIX, "marked_title_lpcm", "VIDEO_TS")
MARKED_DVD = os.path.join(FIX, "marked_dvd", "VIDEO_TS")  # 720x576 pal-dvd, one cell, 20 s
DVD = os.path.join(FIX, "dvd", "VIDEO_TS")
SESSION = os.path.join(FIX, "session")
failures = []


def fail(text):
    print("FAIL " + text)
    failures.append(text)


def qorva(*args, check=True):
    r = subprocess.run([Q, "--registry", REG, "--quiet"] + list(args), capture_output=True, text=True)
    if check and r.returncode != 0:
        fail("qorva %s: status %d\n%s" % (" ".join(args), r.returncode, r.stderr))
    return r


def out(name):
    return os.path.join(TMP, name)


def probe(path, entries, stream="v:0", count=False):
    cmd = ["ffprobe", "-v", "error"] + (["-count_frames"] if count else []) + [
        "-select_streams", stream, "-show_entries", entries, "-of", "default=nw=1", path]
    text = subprocess.run(cmd, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def pictures(path):
    return int(probe(path, "stream=nb_read_frames", count=True).get("nb_read_frames", "0"))


def decodes_cleanly(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        fail("ffmpeg on %s: %s" % (os.path.basename(path), r.stderr.strip()[:300]))


def vcdimager_accepts(path, svcd):
    work = tempfile.mkdtemp(dir=TMP)
    for cmd in (["vcdxgen", "-t", "svcd" if svcd else "vcd2", "-o", "disc.xml", path],
                ["vcdxbuild", "-c", "disc.cue", "-b", "disc.bin", "disc.xml"]):
        r = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
        text = r.stdout + r.stderr
        if r.returncode != 0 or "++ WARN" in text:
            fail("%s on %s:\n%s" % (cmd[0], os.path.basename(path), "\n".join(
                l for l in text.splitlines() if "WARN" in l or "ERR" in l)[:800]))
            return


def opens_cleanly(path):
    """The file begins with a sequence header and a closed GOP."""
    data = open(path, "rb").read(1 << 20)
    seq, gop = data.find(b"\x00\x00\x01\xb3"), data.find(b"\x00\x00\x01\xb8")
    if seq < 0 or gop < 0 or gop < seq:
        fail("%s does not begin with a sequence header and a GOP" % os.path.basename(path))
    elif not data[gop + 7] & 0x40:
        fail("%s: the first GOP is not closed" % os.path.basename(path))


def reference():
    # source, extra arguments, duration (s), (VCD size, SVCD size), fps
    titles = [
        ("PAL DVD, AC3 5.1", [DVD], 6.0, ((352, 288), (480, 576)), "25/1"),
        ("NTSC, second AC3 track", [os.path.join(SESSION, "ntsc.vob"), "--set", "AudioTrack=1"], 3.0,
         ((352, 240), (480, 480)), "30000/1001"),
        ("film 23.976", [os.path.join(SESSION, "film.mpg")], 3.0, ((352, 240), (480, 480)), "24000/1001"),
        ("LPCM", [os.path.join(SESSION, "lpcm.vob")], 2.0, ((352, 288), (480, 576)), "25/1"),
        ("MPEG audio", [os.path.join(SESSION, "mp2.mpg")], 2.0, ((352, 288), (480, 576)), "25/1"),
        ("PAL DVD, adaptive rate control", [DVD, "--set", "RateControl=1"], 6.0, ((352, 288), (480, 576)), "25/1"),
    ]
    for name, args, seconds, sizes, fps in titles:
        for svcd in (0, 1):
            path = out("%s-%d.mpg" % (re.sub(r"\W+", "_", name), svcd))
            r = qorva("convert", *args, "-o", path, "--svcd" if svcd else "--vcd")
            if r.returncode:
                continue
            what = "%s to %s" % (name, "SVCD" if svcd else "VCD")
            v = probe(path, "stream=codec_name,width,height,r_frame_rate")
            a = probe(path, "stream=codec_name,sample_rate,channels", "a:0")
            want_codec = "mpeg2video" if svcd else "mpeg1video"
            if v.get("codec_name") != want_codec or (int(v.get("width", 0)), int(v.get("height", 0))) != sizes[svcd]:
                fail("%s: video %s" % (what, v))
            # Film on SVCD is coded at 23.976 with pulldown: ffprobe names the field rate.
            want_fps = "60000/1001" if svcd and fps == "24000/1001" else fps
            if v.get("r_frame_rate") != want_fps:
                fail("%s: frame rate %s, expected %s" % (what, v.get("r_frame_rate"), want_fps))
            if a.get("codec_name") != "mp2" or a.get("sample_rate") != "44100" or a.get("channels") != "2":
                fail("%s: audio %s" % (what, a))
            n = pictures(path)
            rate = {"25/1": 25, "30000/1001": 30000 / 1001, "24000/1001": 24000 / 1001}[fps]
            if abs(n / rate - seconds) > 1.0 / rate + 1e-6:
                fail("%s: %d pictures, %.3f s, expected %.3f s within a frame" % (what, n, n / rate, seconds))
            decodes_cleanly(path)
            vcdimager_accepts(path, svcd)


def clipped_runs(path):
    """Runs of two or more equal samples at full scale in ffmpeg's decode of
    the sound, per channel: what clipping leaves."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vn", "-f", "s16le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    s = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
    runs, peak = 0, 0
    for c in (0, 1):
        prev = None
        for v in s[c::2]:
            peak = max(peak, abs(v))
            if v == prev and (v >= 32767 or v <= -32768):
                runs += 1
            prev = v
    return runs, peak


def sync():
    def check(path, flashes, what):
        r = subprocess.run([sys.executable, os.path.join(HERE, "sync_check.py"), path, str(flashes), "15"],
                           capture_output=True, text=True)
        print(what + ": " + (r.stdout.splitlines()[-1] if r.stdout else r.stderr))
        if r.returncode:
            fail("sync of %s:\n%s" % (what, r.stdout[-2000:]))

    # The whole title, and clips that start on a cell and between I pictures:
    # the sound at its pictures' time (within 15 ms) on every output.
    for svcd in (0, 1):
        path = out("marked-%d.mpg" % svcd)
        if not qorva("convert", MARKED, "-o", path, "--svcd" if svcd else "--vcd", "--split", "none").returncode:
            check(path, 60, "SVCD" if svcd else "VCD")
            # The beeps are at half of full scale: the default gain of 3 takes
            # them past it, and the limiter must bring them back unclipped.
            runs, peak = clipped_runs(path)
            print("%s: peak %d, %d repeated full-scale samples" % ("SVCD" if svcd else "VCD", peak, runs))
            if runs or peak < 25000:
                fail("sound of %s: peak %d, %d repeated full-scale samples" % (path, peak, runs))
    # A clip starts on the picture at its start time, so each of its seconds
    # holds its flash. The pal-dvd title's flashes are scene cuts, so I
    # pictures, sometimes second in their packet and timed from a stamp of
    # another picture.
    for title, clip, flashes in ((MARKED, "10-15", 5), (MARKED, "13-18", 5), (MARKED_DVD, "5-10", 5),
                                 (MARKED_DVD, "7-12", 5)):
        for kind in ("--vcd", "--svcd", "--avi"):
            path = out("clip" + (".avi" if kind == "--avi" else ".mpg"))
            extra = ["--codec", "mjpg", "--audio", "mp3"] if kind == "--avi" else ["--split", "none"]
            if not qorva("convert", title, "-o", path, kind, "--clip", clip, "--yes", *extra).returncode:
                check(path, flashes, "%s clip %s %s" % (title.split(os.sep)[-2], clip, kind[2:]))
    # An overlapped split steps back at each switch: every volume in sync
    # (a flash at a volume's end may have lost its beep to the cut).
    base = out("lap.mpg")
    if not qorva("convert", MARKED_DVD, "-o", base, "--vcd", "--split", "1", "--overlap", "2", "--yes").returncode:
        for name in sorted(f for f in os.listdir(TMP) if f.startswith("lap") and f.endswith(".mpg")):
            text = subprocess.run([sys.executable, os.path.join(HERE, "sync_check.py"), out(name)],
                                  capture_output=True, text=True).stdout
            paired = [float(d) for d in re.findall(r"beep [0-9.]+ s +([-+][0-9.]+) ms", text) if abs(float(d)) < 500]
            if len(paired) < 3 or max(map(abs, paired)) > 15:
                fail("sync of overlapped volume %s:\n%s" % (name, text))
    # decode --start: the pictures and the sound it writes, put together.
    # (LPCM after a seek is placed against the I picture it starts at, not
    # against the time stamps of before the seek.)
    for title, start, flashes in ((MARKED, "13", 5), (MARKED_LPCM, "13", 5), (MARKED_DVD, "7", 4)):
        y4m, wav, both = out("start.y4m"), out("start.wav"), out("start.mkv")
        if not qorva("decode", title, "--start", start, "--y4m", y4m, "--wav", wav, "--yes").returncode:
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", y4m, "-i", wav, "-t", "5", "-c:v", "mjpeg",
                            "-q:v", "5", "-c:a", "copy", both], check=True)
            check(both, flashes, "%s decode --start %s" % (title.split(os.sep)[-2], start))


def split():
    limit = 2  # MB
    for kind in ("--vcd", "--svcd"):
        stem = "part" if kind == "--vcd" else "spart"
        base = out(stem + ".mpg")
        r = qorva("convert", MARKED, "-o", base, kind, "--split", str(limit))
        if r.returncode:
            return
        names = sorted(f for f in os.listdir(TMP) if f.startswith(stem))
        expected = [stem + ".mpg"] + [stem + "_%02d.mpg" % k for k in range(2, len(names) + 1)]
        if names != expected or len(names) < 4:
            fail("volume names %s" % names)
        # The estimate printed before the start counts the volumes written.
        m = re.search(r"in (\d+) volumes", r.stdout)
        if not m or int(m.group(1)) != len(names):
            fail("%s: the estimate's volumes against %d written: %r" % (kind, len(names), r.stdout[:200]))
        total = 0
        for i, n in enumerate(names):
            path = out(n)
            size = os.path.getsize(path)
            # The switch comes when a volume ended after the frame would pass
            # the limit less 0.1 MB: every volume stays under its size.
            if size > limit * 1048576:
                fail("%s is %d bytes" % (n, size))
            opens_cleanly(path)
            decodes_cleanly(path)
            total += pictures(path)
        if total != 1500:
            fail("the volumes hold %d pictures, the title 1500" % total)

    base = out("lap.mpg")
    if qorva("convert", MARKED, "-o", base, "--vcd", "--split", str(limit), "--overlap", "2").returncode:
        return
    names = sorted(f for f in os.listdir(TMP) if f.startswith("lap"))
    total = sum(pictures(out(n)) for n in names)
    switches = len(names) - 1
    # Each switch steps back by the sectors of 2 + 2 seconds, to the I
    # picture after that point.
    if not 1500 + switches * 3 * 25 <= total <= 1500 + switches * 5 * 25:
        fail("overlap 2 over %d switches: %d pictures" % (switches, total))


def clips():
    cases = [
        (["--clip", "0:10-0:20"], 250),
        (["--clip", "10-20", "--set", "FrameRate=3"], 299),
        (["--clip", "00:00:10-00:00:20", "--clip", "0:15-0:30"], 500),
    ]
    for k, (args, frames) in enumerate(cases):
        path = out("clip%d.mpg" % k)
        if qorva("convert", MARKED, "-o", path, "--vcd", *args).returncode:
            continue
        n = pictures(path)
        if n != frames:
            fail("%s: %d pictures, expected %d" % (" ".join(args), n, frames))
        decodes_cleanly(path)
    path = out("chap.mpg")
    r = qorva("convert", MARKED, "-o", path, "--vcd", "--chapters", "2-3,5", "--chapters", "6")
    if r.returncode:
        return
    # The summary lists every file of the run, each checked by vcdimager.
    for name in ("chap.mpg", "chap_02.mpg"):
        if r.stdout.count(out(name) + ": ") != 2:
            fail("the summary of a chapter run leaves out %s: %r" % (name, r.stdout[-600:]))
    for name, chapters in (("chap.mpg", 3), ("chap_02.mpg", 1)):
        n = pictures(out(name))
        if abs(n - 250 * chapters) > 3:
            fail("%s: %d pictures for %d chapters" % (name, n, chapters))
        opens_cleanly(out(name))
        decodes_cleanly(out(name))


def stop():
    # Each point is waited for by watching the files, with a slow motion
    # search so that the run is still inside it when the signal comes.
    def exists(name):
        return lambda: os.path.exists(out(name))

    def larger(name, size):
        return lambda: os.path.exists(out(name)) and os.path.getsize(out(name)) > size

    # A volume is written under a temporary name until it is whole.
    points = [("in the first GOP", "s1.mpg", exists(".s1.mpg.part"), []),
              ("mid-volume", "s2.mpg", larger(".s2.mpg.part", 400000), []),
              ("at a volume switch", "s3.mpg", exists(".s3_02.mpg.part"), ["--split", "1"])]
    for name, base, ready, extra in points:
        p = subprocess.Popen([Q, "--registry", REG, "--quiet", "convert", MARKED, "-o", out(base), "--vcd",
                              "--set", "MotionSearch=3"] + extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 60
        while not ready() and p.poll() is None and time.time() < deadline:
            time.sleep(0.005)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=120)
        if p.returncode != 130:
            fail("Ctrl-C %s: status %d %s" % (name, p.returncode, err.decode()[:300]))
        files = [f for f in os.listdir(TMP) if f.startswith(base[:-4])]
        if not files:
            fail("Ctrl-C %s left no file" % name)
        for f in files:
            decodes_cleanly(out(f))
        # What a Stop leaves is whole and in place: no temporary file, no lock.
        left = [f for f in os.listdir(TMP) if f.startswith("." + base[:-4]) and not f.endswith(".resume")]
        if left:
            fail("Ctrl-C %s left %s" % (name, left))


def bad():
    vob = os.path.join(SESSION, "lpcm.vob")
    before = open(vob, "rb").read()
    cases = [
        ("an output folder that is a file", ["-o", os.path.join(vob, "x.mpg")], 1, "x.mpg"),
        ("a full disk", ["-o", "/dev/full", "--yes"], 1, "/dev/full"),
        ("the input as output", ["-o", vob, "--yes"], 1, "lpcm.vob"),
        ("a usage error", ["-o", out("u.mpg"), "--split", "lots"], 2, "--split"),
    ]
    for name, args, status, words in cases:
        opts = [a for a in args if a == "--yes"]
        rest = [a for a in args if a != "--yes"]
        r = subprocess.run([Q, "--registry", REG, "--quiet"] + opts + ["convert", vob] + rest + ["--vcd"],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != status or words not in r.stderr:
            fail("%s: status %d, message %r" % (name, r.returncode, r.stderr[:300]))
    if open(vob, "rb").read() != before:
        fail("the input file changed")

    # An existing output and every question answered No.
    keep = out("keep.mpg")
    open(keep, "w").write("keep me")
    r = subprocess.run([Q, "--registry", REG, "--quiet", "--no", "convert", vob, "-o", keep, "--vcd"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 1 or open(keep).read() != "keep me":
        fail("No to the overwrite question: status %d" % r.returncode)

    # A title without audio: the decoder's question; Yes gives silent sound.
    silent = os.path.join(SESSION, "noaudio.vob")
    r = subprocess.run([Q, "--registry", REG, "--quiet", "--no", "convert", silent, "-o", out("na.mpg"), "--vcd"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 1 or "audio" not in r.stderr:
        fail("no audio, answered No: status %d %r" % (r.returncode, r.stderr[:200]))
    r = subprocess.run([Q, "--registry", REG, "--quiet", "--yes", "convert", silent, "-o", out("na.mpg"), "--vcd"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail("no audio, answered Yes: status %d %r" % (r.returncode, r.stderr[:200]))
    else:
        decodes_cleanly(out("na.mpg"))

    # What the planner refuses is refused before any file is created or
    # emptied: an existing output keeps its bytes even with --yes.
    refused = [
        ("a chapter the title does not have", [MARKED, "--chapters", "9"], 1, "the title has 6 chapters"),
        ("a range the wrong way round", [MARKED, "--chapters", "3-1"], 2, "chapter numbers or ranges"),
        ("chapters with --split", [MARKED, "--chapters", "1-2", "--split", "700"], 2, "--split cannot be combined"),
        ("a clip past the end", [MARKED, "--clip", "1:40-1:50"], 1, "after the end of the title at 1:00"),
        ("AudioBitRate 999", [MARKED, "--set", "AudioBitRate=999"], 2, "AudioBitRate takes 1 to 14"),
        ("VideoBitRate 0", [MARKED, "--set", "VideoBitRate=0"], 2, "VideoBitRate takes 1 to 9800"),
        ("Width 0", [MARKED, "--set", "Width=0"], 2, "Width takes 16 to 4096"),
        ("a title without audio, answered No", [silent, "--no"], 1, "has no audio"),
    ]
    for name, args, status, words in refused:
        # --no would answer the overwrite question first.
        for existing in ((False,) if "--no" in args else (True, False)):
            target = out("refused.mpg")
            if os.path.exists(target):
                os.remove(target)
            if existing:
                open(target, "w").write("keep me")
            answer = [] if "--no" in args else ["--yes"]
            rest = [a for a in args if a != "--no"]
            r = subprocess.run([Q, "--registry", REG, "--quiet"] + answer + (["--no"] if "--no" in args else []) +
                               ["convert"] + rest + ["-o", target, "--vcd"],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != status or words not in r.stderr:
                fail("%s: status %d, message %r" % (name, r.returncode, r.stderr[:300]))
            if existing and open(target).read() != "keep me":
                fail("%s: the existing output was changed" % name)
            if not existing and os.path.exists(target):
                fail("%s: an output was created" % name)
            if os.path.exists(out("refused_02.mpg")):
                fail("%s: a second volume was created" % name)

    # A source that ends early: a DVD whose last VOB file is cut short.
    cut = out("cut")
    os.makedirs(os.path.join(cut, "VIDEO_TS"))
    for f in os.listdir(DVD):
        data = open(os.path.join(DVD, f), "rb").read()
        if f == "VTS_01_2.VOB":
            data = data[: len(data) // 2 // 2048 * 2048]
        open(os.path.join(cut, "VIDEO_TS", f), "wb").write(data)
    r = subprocess.run([Q, "--registry", REG, "--quiet", "convert", os.path.join(cut, "VIDEO_TS"), "-o",
                        out("cut.mpg"), "--vcd"], capture_output=True, text=True, timeout=120)
    if r.returncode != 0 or "end before" not in r.stderr:
        fail("a cut title: status %d %r" % (r.returncode, r.stderr[:300]))
    else:
        decodes_cleanly(out("cut.mpg"))


def discs():
    # The estimate printed before the start against the size written.
    for svcd in (0, 1):
        for name, args in (("marked", [MARKED]), ("dvd", [DVD]), ("ntsc", [os.path.join(SESSION, "ntsc.vob")]),
                           ("split", [MARKED, "--split", "3"]), ("overlap", [MARKED, "--split", "3", "--overlap", "3"])):
            path = out("est-%s-%d.mpg" % (name, svcd))
            if name not in ("split", "overlap"):
                args = args + ["--split", "none"]
            r = qorva("convert", *args, "-o", path, "--svcd" if svcd else "--vcd")
            m = re.search(r"Size: estimated ([0-9.]+) MB in (\d+) volumes?, written ([0-9.]+) MB in (\d+) \(([-+0-9.]+) %\)",
                          r.stdout)
            if not m:
                fail("%s: no size line in %r" % (name, r.stdout[-400:]))
                continue
            print(m.group(0))
            # With an overlap the footage repeated at each switch is known
            # only roughly (it ends at an I picture): a volume more or less.
            slack = 1 if name == "overlap" else 0
            if abs(float(m.group(5))) > 3.0 or abs(int(m.group(2)) - int(m.group(4))) > slack:
                fail("%s %s: %s" % (name, "SVCD" if svcd else "VCD", m.group(0)))
            if "standard-conforming (vcdimager" not in r.stdout:
                fail("%s: no compliance line" % name)
    # NTSC pictures at the PAL rate: vcdimager takes the file, the report does not.
    path = out("ntsc-at-25.mpg")
    r = qorva("convert", os.path.join(SESSION, "ntsc.vob"), "-o", path, "--vcd", "--split", "none", "--set",
              "FrameRate=2")
    if "not standard-conforming: 352x240 at 25 fps: a VCD at that rate is 352x288" not in r.stdout:
        fail("352x240 at 25 fps judged: %r" % r.stdout[-300:])
    est = qorva("convert", MARKED, "--svcd", "--estimate", "--json")
    if '"volumes": ' not in est.stdout:
        fail("--estimate --json: %r" % est.stdout)

    # Two discs of 3 MB for a minute of SVCD: a rate that fits, images that burn.
    base = out("fit.mpg")
    r = qorva("convert", MARKED, "-o", base, "--svcd", "--fit", "2x3", "--image")
    names = sorted(f for f in os.listdir(TMP) if f.startswith("fit") and f.endswith(".mpg"))
    if names != ["fit.mpg", "fit_02.mpg"]:
        fail("--fit 2x3 made %s" % names)
    for n in names:
        path = out(n)
        if os.path.getsize(path) > 3 * 1048576:
            fail("%s is over the disc: %d bytes" % (n, os.path.getsize(path)))
        stem = path[:-4]
        if not os.path.exists(stem + ".cue") or not os.path.exists(stem + ".bin"):
            fail("no image for %s" % n)
            continue
        cue = open(stem + ".cue").read()
        if 'FILE "%s.bin" BINARY' % os.path.basename(stem) not in cue:
            fail("%s.cue does not name its bin: %r" % (n, cue[:80]))
        if os.path.getsize(stem + ".bin") % 2352:
            fail("%s.bin is not whole 2352-byte sectors" % n)
    r = qorva("convert", MARKED, "-o", out("vcdfit.mpg"), "--vcd", "--fit", "2x3", check=False)
    if r.returncode != 1 or "needs 4 discs" not in r.stderr:
        fail("VCD --fit 2x3: status %d %r" % (r.returncode, r.stderr))

    # Without vcdimager: the report says so and the conversion succeeds; an
    # image cannot be made and says why, the .mpg stays.
    env = dict(os.environ, PATH="/nonexistent")
    for extra, status in (([], 0), (["--image"], 1)):
        path = out("nocheck%d.mpg" % status)
        r = subprocess.run([Q, "--registry", REG, "--quiet", "convert", DVD, "-o", path, "--vcd"] + extra,
                           capture_output=True, text=True, env=env, timeout=120)
        if r.returncode != status or "not installed" not in r.stdout + r.stderr or not os.path.exists(path):
            fail("without vcdimager %s: status %d %r" % (extra, r.returncode, (r.stdout + r.stderr)[-300:]))


def files():
    def run(args, timeout=120, answer="--yes"):
        return subprocess.run([Q, "--registry", REG, "--quiet", answer, "convert"] + args, capture_output=True,
                              text=True, timeout=timeout)

    def leftovers(folder, stem):
        # The resume state beside a set is kept on purpose (it serves --resume).
        return [f for f in os.listdir(folder) if f.startswith("." + stem) and not f.endswith(".resume")]

    good = out("good.mpg")
    if run([MARKED, "-o", good, "--vcd", "--split", "none", "--clip", "0-4"]).returncode:
        fail("the good file could not be made")
        return
    before = open(good, "rb").read()

    # A full disk: the good file keeps its bytes, no temporary file stays,
    # and the message names the file and the system's reason.
    small = tempfile.mkdtemp(dir=TMP)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1500k", "tmpfs", small], capture_output=True).returncode == 0:
        try:
            target = os.path.join(small, "good.mpg")
            open(target, "wb").write(before)
            r = run([MARKED, "-o", target, "--vcd", "--split", "none"])
            if r.returncode != 1 or 'Cannot write "%s": No space left on device' % target not in r.stderr:
                fail("a full disk: status %d %r" % (r.returncode, r.stderr[-300:]))
            if open(target, "rb").read() != before or leftovers(small, "good"):
                fail("a full disk: the old file changed or temporary files stayed: %s" % os.listdir(small))
            # A read-only folder: refused, nothing made.
            subprocess.run(["mount", "-o", "remount,ro", small], check=True)
            r = run([MARKED, "-o", os.path.join(small, "new.mpg"), "--vcd"])
            if r.returncode != 1 or "Read-only file system" not in r.stderr or os.path.exists(
                    os.path.join(small, "new.mpg")):
                fail("a read-only folder: status %d %r" % (r.returncode, r.stderr[-300:]))
        finally:
            subprocess.run(["umount", small])
    else:
        print("no tmpfs mount here: the full-disk and read-only cases are left out")

    # Not regular files: refused at once, whatever waits on the other side.
    fifo = out("pipe.mpg")
    os.mkfifo(fifo)
    for name, args, words in (("/dev/full", [MARKED, "-o", "/dev/full", "--vcd"], "is a character device"),
                              ("a FIFO output", [MARKED, "-o", fifo, "--vcd"], "is a FIFO"),
                              ("a FIFO source", [fifo, "-o", out("f.mpg"), "--vcd"], "is a FIFO")):
        r = run(args, timeout=30)
        if r.returncode != 1 or words not in r.stderr:
            fail("%s: status %d %r" % (name, r.returncode, r.stderr[-300:]))
    if not stat_is_fifo(fifo) or os.path.exists(out("f.mpg")):
        fail("a FIFO was replaced, or an output made")

    # The name given is the name written: no suffix added to a device, none
    # changed on an AVI named .mpg.
    had = os.path.exists("/dev/null.avi")
    r = run([MARKED, "-o", "/dev/null", "--avi", "--clip", "0-1"], timeout=30)
    if r.returncode != 1 or "is a character device" not in r.stderr or (os.path.exists("/dev/null.avi") and not had):
        fail("an AVI to /dev/null: status %d %r" % (r.returncode, r.stderr[-300:]))
    r = run([MARKED, "-o", out("named.mpg"), "--avi", "--clip", "0-1", "--audio", "none"])
    if r.returncode or not os.path.exists(out("named.mpg")) or os.path.exists(out("named.avi")):
        fail("an AVI named .mpg: status %d %r" % (r.returncode, r.stderr[-300:]))

    # A name too long for the file system once it is written under its
    # temporary name: refused, nothing left.
    long_name = out("l" * 248 + ".mpg")
    r = run([MARKED, "-o", long_name, "--vcd", "--clip", "0-2"])
    if r.returncode != 1 or "File name too long" not in r.stderr or [f for f in os.listdir(TMP) if "lll" in f]:
        fail("a long name: status %d %r" % (r.returncode, r.stderr[-300:]))

    # Through a symbolic link to its target, with the mode of the file it replaces.
    target = out("target.mpg")
    open(target, "w").write("old")
    os.chmod(target, 0o640)
    link = out("link.mpg")
    os.symlink(target, link)
    r = run([MARKED, "-o", link, "--vcd", "--split", "none", "--clip", "0-2"])
    if r.returncode or not os.path.islink(link) or pictures(target) != 50 or os.stat(target).st_mode & 0o777 != 0o640:
        fail("through a link: status %d %r" % (r.returncode, r.stderr[-300:]))

    # Killed: only the temporary files stay; the next run removes them.
    killed = out("killed.mpg")
    p = subprocess.Popen([Q, "--registry", REG, "--quiet", "convert", MARKED, "-o", killed, "--vcd",
                          "--set", "MotionSearch=3"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while time.time() < deadline and not os.path.exists(out(".killed.mpg.part")):
        time.sleep(0.01)
    # A second run to the same output refuses at once.
    r = run([MARKED, "-o", killed, "--vcd"], timeout=30)
    if r.returncode != 1 or "killed.mpg is being written by another qorva (process %d)" % p.pid not in r.stderr:
        fail("a second writer: status %d %r" % (r.returncode, r.stderr[-300:]))
    p.kill()
    p.wait()
    if os.path.exists(killed) or not leftovers(TMP, "killed"):
        fail("after SIGKILL: %s" % [f for f in os.listdir(TMP) if "killed" in f])
    r = run([MARKED, "-o", killed, "--vcd", "--clip", "0-2"])
    if r.returncode or leftovers(TMP, "killed") or not os.path.exists(killed):
        fail("the run after a kill: status %d, left %s" % (r.returncode, leftovers(TMP, "killed")))

    # A rerun with fewer volumes leaves no volume of the older set, and the
    # summary's pictures are those on disk.
    set_path = out("set.mpg")
    if run([MARKED, "-o", set_path, "--vcd", "--split", "2"]).returncode:
        fail("the first set")
        return
    first = sorted(f for f in os.listdir(TMP) if f.startswith("set"))
    r = run([MARKED, "-o", set_path, "--vcd", "--split", "none", "--clip", "0-3"])
    second = sorted(f for f in os.listdir(TMP) if f.startswith("set"))
    if len(first) < 3 or second != ["set.mpg"] or "Removed %s" % out("set_02.mpg") not in r.stdout:
        fail("a rerun with fewer volumes: %s then %s %r" % (first, second, r.stdout[-300:]))
    m = re.search(r"set\.mpg: [0-9.]+ MB, [0-9:]+ \([0-9.]+ s\), (\d+) pictures", r.stdout)
    if not m or int(m.group(1)) != pictures(set_path):
        fail("the summary's pictures against ffprobe: %r" % r.stdout[-300:])


def hostile():
    def mutated(name, change):
        folder = out(name)
        shutil.copytree(DVD, os.path.join(folder, "VIDEO_TS"))
        vob = os.path.join(folder, "VIDEO_TS", "VTS_01_1.VOB")
        data = bytearray(open(vob, "rb").read())
        starts = [m.start() for m in re.finditer(b"\x00\x00\x01\xb3", data)]
        change(data, starts[len(starts) // 2])  # a header in mid-title
        open(vob, "wb").write(data)
        return os.path.join(folder, "VIDEO_TS")

    def size(w, h):
        def change(d, k):
            d[k + 4], d[k + 5], d[k + 6] = w >> 4, (w & 15) << 4 | h >> 8, h & 255
        return change

    def nibble(high, value):
        def change(d, k):
            d[k + 7] = (value << 4 | d[k + 7] & 15) if high else (d[k + 7] & 0xF0 | value)
        return change

    def extension(mask, bits, at):
        def change(d, k):
            e = d.find(b"\x00\x00\x01\xb5", k)
            d[e + 4 + at] = d[e + 4 + at] & ~mask | bits
        return change

    cases = [("smaller", size(352, 288)), ("larger", size(720, 800)), ("zero", size(0, 0)),
             ("tiny", size(16, 16)), ("wider", size(736, 576)), ("shorter", size(720, 480)),
             ("aspect 0", nibble(True, 0)), ("rate 0", nibble(False, 0)),
             ("rate 9", nibble(False, 9)), ("4:4:4", extension(0x06, 0x06, 1)),
             ("size extension", extension(0x60, 0x60, 2))]
    clean = frames_of(DVD)
    for name, change in cases:
        source = mutated(name.replace(" ", "_").replace(":", ""), change)
        for args in (["convert", source, "-o", out("h.mpg"), "--vcd", "--split", "none"],
                     ["convert", source, "-o", out("h.avi"), "--avi", "--codec", "mjpg", "--audio", "none"],
                     ["decode", source, "--y4m", out("h.y4m")]):
            r = subprocess.run([Q, "--registry", REG, "--quiet", "--yes"] + args, capture_output=True, text=True,
                               timeout=300)
            what = "%s, %s" % (name, args[0] + " " + args[4 if args[0] == "convert" else 2])
            if r.returncode != 0 or "Sanitizer" in r.stderr or "runtime error" in r.stderr:
                fail("%s: status %d %s" % (what, r.returncode, r.stderr[-600:]))
            elif not re.search(r"Damaged video: .*\n  sectors \d+-\d+: VTS_01_1\.VOB sectors [0-9-]+; title 0 "
                               r"[0-9:.]+: a [^;]+; 1[0-5] pictures passed over", r.stdout):
                fail("%s: the report does not name the damaged header: %r" % (what, r.stdout[-400:]))
        # Every frame of the Y4M file is whole, of the title's size, and one
        # group of pictures is all that is lost.
        data = open(out("h.y4m"), "rb").read()
        header = data[:data.index(b"\n") + 1]
        if b" W720 H576 " not in header or (len(data) - len(header)) % (len(b"FRAME\n") + 720 * 576 * 3 // 2):
            fail("%s: the Y4M file is not whole 720x576 frames: %r" % (name, header))
        elif not clean - 15 <= data.count(b"FRAME\n") < clean:
            fail("%s: %d of %d frames" % (name, data.count(b"FRAME\n"), clean))
        os.remove(out("h.y4m"))
        # The audio follows the pictures across the lost group.
        durations = probe_durations(out("h.mpg"))
        if abs(durations["video"] - durations["audio"]) > 0.08:
            fail("%s: video %.3f s, audio %.3f s" % (name, durations["video"], durations["audio"]))


def frames_of(source):
    subprocess.run([Q, "--registry", REG, "--quiet", "--yes", "decode", source, "--y4m", out("clean.y4m")], check=True,
                   capture_output=True)
    count = open(out("clean.y4m"), "rb").read().count(b"FRAME\n")
    os.remove(out("clean.y4m"))
    return count


def probe_durations(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0",
                        path], capture_output=True, text=True)
    return {kind: float(value) for value, kind in (line.split(",")[::-1] for line in r.stdout.split())}


def lpcm():
    # A 1 kHz tone at -24 dBFS in the front channels (both sides of the mix);
    # the level expected after the mix-down: -3 dB for each added channel,
    # scaled back by the sum of the gains.
    side = 0.70710678
    cases = [("s16", 48000, "stereo", 0), ("s32", 48000, "stereo", 0), ("s32", 96000, "stereo", 0),
             ("s32", 48000, "mono", 0), ("s16", 48000, "5.1(side)", 2), ("s32", 48000, "7.1", 3)]
    for fmt, rate, layout, sides in cases:
        name = "%s %d %s" % (fmt, rate, layout)
        src = out("lpcm.mpg")
        pan = "|".join("c%d=c0" % k for k in range(2)) if layout != "mono" else "c0=c0"
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=352x288:rate=25:duration=12", "-f", "lavfi", "-i",
                        "sine=frequency=1000:sample_rate=%d:duration=12" % rate, "-filter_complex",
                        "[1:a]volume=0.5,pan=%s|%s[a]" % (layout, pan), "-map", "0:v", "-map", "[a]",
                        "-c:v", "mpeg2video", "-b:v", "1500k", "-g", "12", "-c:a", "pcm_dvd", "-sample_fmt", fmt,
                        "-f", "dvd", src], check=True)
        wav = out("lpcm.wav")
        r = qorva("decode", src, "--wav", wav, "--yes")
        if r.returncode:
            continue
        level = re.search(r"max_volume: ([-0-9.]+) dB", subprocess.run(
            ["ffmpeg", "-nostdin", "-i", wav, "-af", "volumedetect", "-f", "null", "-"],
            capture_output=True, text=True).stderr)
        expected = -24.08 - 20 * math.log10(1 + sides * side) if sides else -24.08
        seconds = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                        "csv=p=0", wav], capture_output=True, text=True).stdout)
        if not level or abs(float(level.group(1)) - expected) > 0.3 or abs(seconds - 12) > 0.1:
            fail("%s: %s dB (%.1f expected), %.3f s of 12" % (name, level.group(1) if level else "?", expected,
                                                              seconds))
    # The longest case through a VCD: the length the title has.
    path = out("lpcm24.mpg")
    if not qorva("convert", out("lpcm.mpg"), "-o", path, "--vcd", "--split", "none", "--yes").returncode:
        audio = float(probe(path, "stream=duration", "a:0").get("duration", "0"))
        if abs(audio - 12) > 0.1:
            fail("24-bit LPCM to VCD: %.3f s of sound for 12" % audio)


def zeros():
    folder = out("zeroed")
    shutil.copytree(MARKED, os.path.join(folder, "VIDEO_TS"))
    vob = os.path.join(folder, "VIDEO_TS", "VTS_01_1.VOB")
    data = bytearray(open(vob, "rb").read())
    sectors = len(data) // 2048
    rng = random.Random(7)
    hit = set(rng.sample(range(10, sectors), sectors // 100)) | set(range(sectors // 2, sectors // 2 + 300))
    for k in hit:
        data[k * 2048:(k + 1) * 2048] = bytes(2048)
    open(vob, "wb").write(data)
    path = out("zeroed.mpg")
    r = qorva("convert", os.path.join(folder, "VIDEO_TS"), "-o", path, "--vcd", "--split", "none")
    if r.returncode:
        return
    m = re.search(r"(\d+) zero-filled ranges?: (\d+) sectors", r.stdout)
    if not m or int(m.group(2)) != len(hit):
        fail("the report names %d zeroed sectors: %r" % (len(hit), r.stdout[-600:]))
    # The pictures lost are made up for: the title keeps its length (within
    # a few pictures lost out of order inside a damaged group).
    got = pictures(path)
    if not 1485 <= got <= 1500 or "made up for" not in r.stdout:
        fail("%d of 1500 pictures: %r" % (got, r.stdout[-600:]))
    # Every flash whose beep survived (the damage takes some) within 40 ms of it.
    lines = subprocess.run([sys.executable, os.path.join(HERE, "sync_check.py"), path], capture_output=True,
                           text=True).stdout.splitlines()
    gaps = [float(x) for x in re.findall(r"beep [0-9.]+ s +([-+][0-9.]+) ms", "\n".join(lines))]
    paired = [g for g in gaps if abs(g) < 500]
    print("zeroed: %d pictures, %d flashes paired, largest %.1f ms" % (got, len(paired),
                                                                      max(map(abs, paired), default=0)))
    if len(paired) < 50 or any(abs(g) > 40 for g in paired):
        fail("sync on the zeroed copy:\n%s" % "\n".join(lines))

    # 1000 unreadable sectors in one run: the sound after the gap at its
    # place, the pictures lost made up for.
    sectors = os.path.getsize(os.path.join(MARKED, "VTS_01_1.VOB")) // 2048
    path = out("gap.mpg")
    env = dict(os.environ, QORVA_UNREADABLE="%d-%d" % (sectors // 2, sectors // 2 + 999))
    r = subprocess.run([Q, "--registry", REG, "--quiet", "convert", MARKED, "-o", path, "--vcd", "--split", "none",
                        "--yes"], capture_output=True, text=True, env=env)
    if r.returncode or not 1485 <= pictures(path) <= 1500:
        fail("the gap of 1000 sectors: %d pictures\n%s" % (pictures(path), r.stdout[-600:] + r.stderr[-600:]))
    text = subprocess.run([sys.executable, os.path.join(HERE, "sync_check.py"), path],
                          capture_output=True, text=True).stdout
    if any(abs(float(d)) > 15 for d in re.findall(r"beep [0-9.]+ s +([-+][0-9.]+) ms", text)):
        fail("sync around the gap of 1000 sectors:\n%s" % text)

    # Three AC3 frames dropped from a plain stream (the later ones keep their
    # time stamps): the sound is moved back to them within a few I pictures,
    # and the report says so.
    dropped = out("dropped.mpg")
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", os.path.join(MARKED, "VTS_01_1.VOB"), "-map",
                    "0:v", "-map", "0:a", "-c", "copy", "-bsf:a", "noise=drop='between(n,300,302)'", "-f", "vob",
                    dropped], check=True)
    path = out("dropped-out.mpg")
    r = qorva("convert", dropped, "-o", path, "--vcd", "--split", "none", "--yes")
    if not r.returncode:
        m = re.search(r"Sound realigned to its time stamps\n.*: silence of (\d+) ms inserted", r.stdout)
        if not m or abs(int(m.group(1)) - 96) > 2:
            fail("no realignment reported for 96 ms of dropped sound: %r" % r.stdout[-600:])
        text = subprocess.run([sys.executable, os.path.join(HERE, "sync_check.py"), path],
                              capture_output=True, text=True).stdout
        late = [(float(t), float(d)) for t, d in re.findall(r"flash ([0-9.]+) s +beep [0-9.]+ s +([-+][0-9.]+) ms",
                                                          text)]
        if len(late) != 60 or any(abs(d) > 15 for t, d in late if t < 9 or t > 14):
            fail("sync around the dropped sound:\n%s" % text)


def threads():
    # Decoding ahead on a thread of its own changes nothing in the files:
    # the same bytes at 1, 2 and 4 threads, for each output and through the
    # seeks of clips and of an overlapped split.
    cases = [("vcd", MARKED_DVD, ["--vcd", "--split", "none"]),
             ("svcd clips", MARKED, ["--svcd", "--clip", "10-15", "--clip", "20-24"]),
             ("svcd adaptive rate control", MARKED, ["--svcd", "--set", "RateControl=1"]),
             ("avi", MARKED, ["--avi", "--codec", "mjpg", "--audio", "mp3"]),
             ("vcd overlapped split", MARKED, ["--vcd", "--split", "2", "--overlap", "2"])]
    for name, title, args in cases:
        digests = []
        for n in ("1", "2", "4"):
            folder = out("threads-%s-%s" % (name.replace(" ", "-"), n))
            os.makedirs(folder)
            path = os.path.join(folder, "t.avi" if "avi" in name else "t.mpg")
            if qorva("--threads", n, "convert", title, "-o", path, "--yes", *args).returncode:
                return
            h = hashlib.sha256()
            for f in sorted(os.listdir(folder)):
                h.update(f.encode() + open(os.path.join(folder, f), "rb").read())
            digests.append(h.hexdigest())
        print("%s: %s" % (name, "the same at 1, 2 and 4 threads" if len(set(digests)) == 1 else digests))
        if len(set(digests)) != 1:
            fail("%s differs between thread counts" % name)
    r = qorva("--threads", "x", "convert", MARKED, "-o", out("x.mpg"), check=False)
    if r.returncode != 2 or "--threads needs a number" not in r.stderr:
        fail("--threads x: status %d %r" % (r.returncode, r.stderr))


def tracks():
    folder = out("mixed")
    os.makedirs(folder)
    src = os.path.join(folder, "t.mpg")
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=352x288:rate=25:duration=6", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=6", "-f", "lavfi", "-i",
                    "sine=frequency=880:sample_rate=48000:duration=6", "-map", "0:v", "-map", "1:a", "-map", "2:a",
                    "-c:v", "mpeg2video", "-b:v", "1500k", "-g", "12", "-aspect", "4:3", "-c:a:0", "ac3", "-c:a:1",
                    "mp2", "-b:a", "192k", "-ac", "2", "-f", "dvd", src], check=True)
    env = dict(os.environ, VIDEO_FORMAT="PAL")
    for args in (["-t", src], ["-T"]):
        subprocess.run(["dvdauthor", "-o", os.path.join(folder, "dvd")] + args, env=env, check=True,
                       capture_output=True)
    dvd = os.path.join(folder, "dvd", "VIDEO_TS")
    r = qorva("info", dvd)
    if "Audio streams: 2" not in r.stdout or "AC3 2ch (0x80)" not in r.stdout or "MPEG1 2ch (0xC0)" not in r.stdout:
        fail("info lists the tracks: %r" % r.stdout[-600:])
    for track, (name, hz) in enumerate((("AC3", 440), ("MPEG1", 880))):
        wav = out("track%d.wav" % track)
        r = qorva("decode", dvd, "--set", "AudioTrack=%d" % track, "--wav", wav, "--yes")
        if r.returncode:
            continue
        data = open(wav, "rb").read()[44:]
        left = struct.unpack("<%dh" % (len(data) // 2), data)[::2][44100:88200]  # one second
        crossings = sum(1 for i in range(1, len(left)) if left[i - 1] < 0 <= left[i])
        if name not in r.stdout or abs(crossings - hz) > 5:
            fail("AudioTrack=%d: %d Hz, %r" % (track, crossings, r.stdout[-300:]))


def stat_is_fifo(path):
    import stat
    return stat.S_ISFIFO(os.stat(path).st_mode)


def fields():
    for top in (1, 0):
        src = out("fields_top%d.mpg" % top)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc=s=720x576:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2:r=48000",
                        "-c:v", "mpeg2video", "-b:v", "5M", "-pix_fmt", "yuv420p", "-flags", "+ilme+ildct",
                        "-top", str(top), "-aspect", "4:3", "-c:a", "mp2", "-ac", "2", "-f", "vob", src], check=True)
        for deinterlace, want in (("0", str(top)), ("3", "0")):
            path = out("fields_top%d_d%s.mpg" % (top, deinterlace))
            if qorva("convert", src, "-o", path, "--svcd", "--set", "Deinterlace=" + deinterlace).returncode:
                continue
            text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", path],
                                  capture_output=True, text=True).stdout.split()
            flags = {line.split(",")[1] for line in text if "," in line}
            print("top %d Deinterlace %s: %d pictures, top_field_first %s" % (top, deinterlace, len(text), sorted(flags)))
            if len(text) < 40 or flags != {want}:
                fail("top %d Deinterlace %s: top_field_first %s over %d pictures, expected %s" % (
                    top, deinterlace, sorted(flags), len(text), want))
            if top and deinterlace == "0":
                decodes_cleanly(path)
                vcdimager_accepts(path, True)


try:
    {"fields": fields, "threads": threads, "hostile": hostile, "lpcm": lpcm, "tracks": tracks, "zeros": zeros, "files": files, "discs": discs, "reference": reference, "sync": sync, "split": split, "clips": clips, "stop": stop, "bad": bad}[PART]()
finally:
    subprocess.run(["rm", "-rf", TMP])
if failures:
    sys.exit(1)
print("ok")
