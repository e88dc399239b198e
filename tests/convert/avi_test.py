#!/usr/bin/env python3
"""`qorva convert --avi` end to end, judged by ffprobe and ffmpeg.

Usage: avi_test.py QORVA FIXTURE_DIR PART
PART is one of:
  reference  the 6 s PAL DVD through every compressor (YUY2 pictures) and
             through RGB32 and RGB24: ffprobe finds the FourCC, the rate
             25000/1000, 150 pictures and the sound of every audio mode;
             ffmpeg decodes each without a message; PSNR against our own
             decode at the output size (lossless codecs: luma exact)
  sync       the marked title with MP3 and with WAV: each flash within one
             frame (40 ms) of its beep
  twopass    --2pass lands within 5 % of the target and closer than one pass
  split      film.avi, film_02.avi ... with film.wav, film_02.wav ..., each
             playable, together every picture
  stop       Ctrl-C mid-way: status 130 and an AVI with every frame so far
  bad        a missing codec, a refused ExportYUV, an unwritable folder, a
             full disk, an existing file answered No, a state block of another
             size (both answers): clear messages
  big        (slow) an uncompressed AVI past 4 GiB plays to its last frame and
             seeks near its end
  picture    the levels and shape of the pictures: a white and black source
             (Y 235 and 16) gives RGB 255 and 0 in RGB32 and RGB24 AVIs and
             luma 235 and 16 (within 2) through MPEG-4; ffprobe finds the
             display aspect 4:3 of a 4:3 source and of a 16:9 one letterboxed
             into 4:3 (Ratio 0), 16:9 for one kept wide, from the stream
             headers of every codec and from MPEG-4's own
"""
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time

Q, FIX, PART = sys.argv[1], sys.argv[2], sys.argv[3]
HERE = os.path.dirname(os.path.abspath(__file__))
TMP = tempfile.mkdtemp(prefix="qorva-avi-")
REG = os.path.join(TMP, "none.reg")
MARKED = os.path.join(FIX, "marked_title", "VIDEO_TS")
DVD = os.path.join(FIX, "dvd", "VIDEO_TS")
failures = []


def fail(text):
    print("FAIL " + text)
    failures.append(text)


def out(name):
    return os.path.join(TMP, name)


def convert(source, name, *args, check=True, flags=("--yes",), **kw):
    r = subprocess.run([Q, "--registry", REG, "--quiet"] + list(flags) + ["convert", source, "-o", out(name), "--avi"]
                       + list(args), capture_output=True, text=True, timeout=900, **kw)
    if check and r.returncode != 0:
        fail("convert %s %s: status %d\n%s" % (name, " ".join(args), r.returncode, r.stderr[-600:]))
    return r


def probe(path, entries, stream="v:0"):
    cmd = ["ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries", entries,
           "-of", "default=nw=1", path]
    text = subprocess.run(cmd, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def decodes_cleanly(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        fail("ffmpeg on %s: %s" % (os.path.basename(path), r.stderr.strip()[:300]))


def psnr(path, ref):
    """PSNR per plane of the AVI's pictures against the reference, paired by
    number. RGB pictures span 0..255, which ffmpeg brings back to studio range."""
    r = subprocess.run(["ffmpeg", "-v", "info", "-nostdin", "-i", path, "-i", ref, "-lavfi",
                        "[0:v]format=yuv420p,setpts=N[a];[1:v]setpts=N[b];[a][b]psnr", "-f", "null", "-"],
                       capture_output=True, text=True)
    m = re.search(r"PSNR y:(\S+) u:(\S+) v:(\S+) average:(\S+)", r.stderr)
    return [float(x) for x in m.groups()] if m else [0.0] * 4


def video_kbits(path, seconds):
    text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                           "-of", "csv=p=0", path], capture_output=True, text=True).stdout
    return sum(int(x) for x in text.split()) * 8 / seconds / 1000


def reference():
    ref = out("ref.y4m")
    subprocess.run([Q, "--registry", REG, "--quiet", "decode", DVD, "--y4m", ref, "--size", "352x288",
                    "--set", "Ratio=3"], check=True, capture_output=True)
    # Minimum luma and average PSNR (dB) per codec at its default settings on
    # YUY2 pictures. The chroma is judged after ffmpeg's own 4:2:2 to 4:2:0
    # filter, which alone limits it near 40 dB; lossless codecs keep luma exact.
    codecs = [("FMP4", "mpeg4", 45, 40), ("XVID", "mpeg4", 45, 40), ("DIV3", "msmpeg4v3", 45, 40),
              ("MJPG", "mjpeg", 45, 40), ("HFYU", "huffyuv", 1000, 40), ("FFV1", "ffv1", 1000, 40),
              ("H264", "h264", 45, 40), ("raw", "rawvideo", 1000, 40)]
    audio = ["mp3", "wav", "pcm", "ac3:192", "layer2:224", "mp2:192", "adpcm_ima", "adpcm_ms"]
    formats = subprocess.run([Q, "--registry", REG, "codecs"], capture_output=True, text=True).stdout
    for i, (codec, name, min_y, min_avg) in enumerate(codecs):
        mode = audio[i % len(audio)]
        if ":" in mode and not re.search(r"^  %s " % mode.split(":")[0], formats, re.M):
            mode = "mp3"
        path = out("c_%s.avi" % codec.strip())
        if convert(DVD, os.path.basename(path), "--codec", codec, "--audio", mode, "--set", "ExportYUV=3",
                   "--set", "Ratio=3").returncode:
            continue
        v = probe(path, "stream=codec_name,codec_tag_string,r_frame_rate,nb_read_frames,width,height")
        tag = "[0][0][0][0]" if codec == "raw" else codec
        want = {"codec_name": name, "codec_tag_string": tag, "r_frame_rate": "25/1", "nb_read_frames": "150",
                "width": "352", "height": "288"}
        if name == "rawvideo":
            want["codec_tag_string"] = "YUY2"
        for k, w in want.items():
            if v.get(k) != w:
                fail("%s: %s is %s, not %s" % (codec, k, v.get(k), w))
        # The stream header's own rate and scale.
        head = open(path, "rb").read(4096)
        at = head.find(b"strh")
        rate = int.from_bytes(head[at + 28:at + 32], "little"), int.from_bytes(head[at + 32:at + 36], "little")
        if rate != (1000, 25000):
            fail("%s: scale and rate %s" % (codec, rate))
        decodes_cleanly(path)
        y, u, vv, avg = psnr(path, ref)
        print("%s (%s audio): PSNR y %.2f u %.2f v %.2f average %.2f dB" % (codec, mode, y, u, vv, avg))
        if y < min_y or avg < min_avg:
            fail("%s: PSNR y %.2f average %.2f under %s / %s" % (codec, y, avg, min_y, min_avg))
        a = probe(path, "stream=codec_name", "a:0").get("codec_name")
        wav = path[:-4] + ".wav"
        expect = {"mp3": "mp3", "pcm": "pcm_s16le", "ac3:192": "ac3", "layer2:224": "mp2", "mp2:192": "mp2",
                  "adpcm_ima": "adpcm_ima_wav", "adpcm_ms": "adpcm_ms"}.get(mode)
        if mode == "wav":
            if a or probe(wav, "stream=codec_name", "a:0").get("codec_name") != "pcm_s16le":
                fail("%s: the WAV beside is missing or the AVI has sound" % codec)
            decodes_cleanly(wav)
        elif a != expect:
            fail("%s: audio %s, expected %s" % (codec, a, expect))
    # RGB pictures (ExportYUV 0 and 1) through two codecs.
    for fmt in ("0", "1"):
        for codec in ("raw", "FMP4"):
            path = out("rgb%s_%s.avi" % (fmt, codec))
            if convert(DVD, os.path.basename(path), "--codec", codec, "--audio", "none", "--set", "ExportYUV=" + fmt,
                       "--set", "Ratio=3").returncode:
                continue
            decodes_cleanly(path)
            y, u, vv, avg = psnr(path, ref)
            print("ExportYUV %s %s: PSNR y %.2f u %.2f v %.2f average %.2f dB" % (fmt, codec, y, u, vv, avg))
            # The RGB round trip (8-bit RGB, ffmpeg's conversion back) limits it.
            if avg < 35:
                fail("ExportYUV %s %s: PSNR %.2f under 35 dB" % (fmt, codec, avg))


def sync():
    for mode in ("mp3", "wav"):
        name = "sync_%s.avi" % mode
        if convert(MARKED, name, "--audio", mode, "--bitrate", "800").returncode:
            continue
        path = out(name)
        if mode == "wav":
            # ffmpeg reads the pictures and the WAV beside them side by side.
            joined = out("sync_wav.mkv")
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-i", out("sync_wav.wav"), "-map", "0:v",
                            "-map", "1:a", "-c", "copy", joined], check=True)
            path = joined
        r = subprocess.run([sys.executable, os.path.join(HERE, "sync_check.py"), path, "60"],
                           capture_output=True, text=True)
        print("%s: %s" % (mode, r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""))
        if r.returncode != 0:
            fail("sync %s:\n%s" % (mode, r.stdout[-800:]))


def twopass():
    target = 300
    one = out("one.avi")
    convert(MARKED, "one.avi", "--bitrate", str(target), "--audio", "none")
    # The second pass rewrites the first pass's file: with every question
    # answered No it must not ask.
    r = convert(MARKED, "two.avi", "--bitrate", str(target), "--2pass", "--audio", "mp3", flags=("--no",))
    if r.returncode:
        return
    two = out("two.avi")
    e1 = abs(video_kbits(one, 60) / target - 1)
    e2 = abs(video_kbits(two, 60) / target - 1)
    print("bit rate error: one pass %.1f %%, two passes %.1f %%" % (e1 * 100, e2 * 100))
    if e2 > 0.05 or e2 >= e1:
        fail("two passes: error %.1f %% (one pass %.1f %%)" % (e2 * 100, e1 * 100))
    if probe(two, "stream=codec_name", "a:0").get("codec_name") != "mp3":
        fail("the second pass carries no sound")
    # The resume state beside an output is kept on purpose (it serves --resume).
    left = [f for f in os.listdir(TMP) if (f.startswith(".two") or f.startswith("two.avi.")) and not f.endswith(".resume")]
    if left:
        fail("the first pass's files are left behind: %s" % left)
    decodes_cleanly(two)


def split():
    if convert(DVD, "film.avi", "--audio", "wav", "--bitrate", "4000", "--split", "1").returncode:
        return
    names = sorted(f for f in os.listdir(TMP) if f.startswith("film"))
    avis = [f for f in names if f.endswith(".avi")]
    if len(avis) < 2 or avis[0] != "film.avi" or avis[1] != "film_02.avi":
        fail("volumes: %s" % names)
    total = 0
    for a in avis:
        wav = a[:-4] + ".wav"
        if wav not in names:
            fail("no %s beside %s" % (wav, a))
        decodes_cleanly(out(a))
        decodes_cleanly(out(wav))
        frames = int(probe(out(a), "stream=nb_read_frames").get("nb_read_frames", 0))
        pairs = (os.path.getsize(out(wav)) - 44) / 4
        if abs(pairs / 44100 - frames / 25) > 0.05:
            fail("%s: %d pictures but %.2f s of sound" % (a, frames, pairs / 44100))
        total += frames
    if total != 150:
        fail("the volumes hold %d pictures, not 150" % total)


def stop():
    path = out("stop.avi")
    p = subprocess.Popen([Q, "--registry", REG, "--quiet", "--yes", "convert", MARKED, "-o", path, "--avi",
                          "--codec", "huffyuv", "--audio", "mp3"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The file grows under its temporary name until it is whole.
    part = out(".stop.avi.part")
    deadline = time.time() + 60
    while time.time() < deadline and (not os.path.exists(part) or os.path.getsize(part) < 8 << 20):
        time.sleep(0.1)
    p.send_signal(signal.SIGINT)
    p.wait(timeout=120)
    if p.returncode != 130:
        fail("Ctrl-C: status %d" % p.returncode)
    frames = int(probe(path, "stream=nb_read_frames").get("nb_read_frames", 0))
    print("stopped after %d pictures" % frames)
    if not 0 < frames < 1500:
        fail("stopped file holds %d pictures" % frames)
    decodes_cleanly(path)

    # Ctrl-C in the first of two passes: that pass only makes statistics, so
    # the file that was there stays, and nothing temporary is left.
    keep = out("p.avi")
    open(keep, "w").write("keep me")
    p = subprocess.Popen([Q, "--registry", REG, "--quiet", "--yes", "convert", MARKED, "-o", keep, "--avi",
                          "--bitrate", "800", "--2pass", "--audio", "mp3"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 60
    while time.time() < deadline and not os.path.exists(out(".p.avi.part")):
        time.sleep(0.01)
    p.send_signal(signal.SIGINT)
    stdout, _ = p.communicate(timeout=120)
    left = [f for f in os.listdir(TMP) if f.startswith(".p.") and not f.endswith(".resume")]
    if p.returncode != 130 or open(keep).read() != "keep me" or left:
        fail("Ctrl-C in the first pass: status %d, left %s, %r" % (p.returncode, left, stdout[-200:]))

    # Ctrl-C early in the second pass: what is there then is a whole file that plays.
    p = subprocess.Popen([Q, "--registry", REG, "--quiet", "--yes", "convert", MARKED, "-o", keep, "--avi",
                          "--bitrate", "800", "--2pass", "--audio", "mp3"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    part = out(".p.avi.part")
    deadline = time.time() + 60
    def second_pass_under_way():
        # Only the second pass carries the sound: audio chunks (01wb) among the pictures.
        try:
            with open(part, "rb") as f:
                return os.fstat(f.fileno()).st_size > 200000 and b"01wb" in f.read()
        except OSError:
            return False
    while time.time() < deadline and not second_pass_under_way():
        time.sleep(0.005)
    p.send_signal(signal.SIGINT)
    stdout, _ = p.communicate(timeout=120)
    left = [f for f in os.listdir(TMP) if f.startswith(".p.") and not f.endswith(".resume")]
    frames = int(probe(keep, "stream=nb_read_frames").get("nb_read_frames", 0))
    if p.returncode != 130 or left or not 0 < frames < 1500 or "Stopped: " not in stdout:
        fail("Ctrl-C in the second pass: status %d, %d pictures, left %s" % (p.returncode, frames, left))
    else:
        decodes_cleanly(keep)


def bad():
    keep = out("keep.avi")
    open(keep, "w").write("keep me")
    cases = [
        ("a missing codec", ["-o", out("m.avi"), "--codec", "ABCD"], 2, "no such video compressor here; the ones there are: FMP4"),
        ("a quality off the codec's scale", ["-o", out("q.avi"), "--codec", "mpeg4", "--quality", "99"], 2, "1..31, not 99"),
        ("ExportYUV 2", ["-o", out("e.avi"), "--set", "ExportYUV=2"], 2, "ExportYUV"),
        ("a folder that does not exist", ["-o", out("no/such/x.avi")], 1, "does not exist"),
        ("an existing file answered No", ["-o", keep, "--no"], 1, ""),
        ("an audio format not offered", ["-o", out("f.avi"), "--audio", "vorbis"], 2, "vorbis"),
        ("two passes split", ["-o", out("s.avi"), "--2pass", "--split", "700"], 2, "two passes"),
        ("a state block of another size, No", ["-o", out("w.avi"), "--set", "AviVideoP1Settings=01,02", "--no"], 1,
         "Wrong settings block"),
        ("a state block of another size, Yes", ["-o", out("w.avi"), "--set", "AviVideoP1Settings=01,02"], 0,
         "Wrong settings block"),
    ]
    for name, args, status, words in cases:
        flags = ["--no"] if "--no" in args else ["--yes"]
        args = [a for a in args if a != "--no"]
        r = subprocess.run([Q, "--registry", REG, "--quiet"] + flags + ["convert", DVD, "--avi"] + args,
                           capture_output=True, text=True, timeout=120)
        if r.returncode != status or words not in r.stderr:
            fail("%s: status %d, message %r" % (name, r.returncode, r.stderr[:300]))
    if open(keep).read() != "keep me":
        fail("the existing file was clobbered")
    # A full disk: the file size limit stands for it (the write fails with EFBIG).
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    r = subprocess.run([Q, "--registry", REG, "--quiet", "--yes", "convert", DVD, "-o", out("full.avi"), "--avi",
                        "--codec", "raw", "--audio", "none"], capture_output=True, text=True, timeout=120,
                       preexec_fn=limit)
    if r.returncode != 1 or "AVIStreamWrite failed" not in r.stderr:
        fail("a full disk: status %d, message %r" % (r.returncode, r.stderr[:300]))


def big():
    # 1024 x 768 RGB32 is 3 MB a picture: the 60 s title passes 4 GiB.
    path = out("big.avi")
    if convert(MARKED, "big.avi", "--codec", "raw", "--audio", "mp3", "--set", "ExportYUV=0", "--set", "Width=1024",
               "--set", "Height=768").returncode:
        return
    size = os.path.getsize(path)
    if size <= 4 << 30:
        fail("big.avi is only %d bytes" % size)
    frames = int(probe(path, "stream=nb_read_frames").get("nb_read_frames", 0))
    if frames != 1500:
        fail("big.avi: %d pictures, not 1500" % frames)
    # The index reaches the end: a seek to the last seconds finds the
    # pictures there (the sound is left out: a seek lands inside MP3 frames).
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-ss", "58", "-i", path, "-an", "-f", "framecrc", "-"],
                       capture_output=True, text=True)
    after = [l for l in r.stdout.splitlines() if l and not l.startswith("#")]
    if r.returncode or r.stderr.strip() or not 45 <= len(after) <= 55:
        fail("seeking near the end of big.avi: %d pictures %s" % (len(after), r.stderr[:300]))
    decodes_cleanly(path)


def make_source(name, aspect):
    """2 s of 720x576 MPEG-2 with sound: the left half white, the right half black."""
    path = out(name)
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "color=white:s=720x576:r=25:d=2,drawbox=x=360:y=0:w=360:h=576:color=black:t=fill",
                    "-f", "lavfi", "-i", "sine=f=440:d=2:r=48000", "-c:v", "mpeg2video", "-b:v", "4M",
                    "-pix_fmt", "yuv420p", "-aspect", aspect, "-c:a", "mp2", "-ac", "2", "-f", "vob", path],
                   check=True)
    return path


def picture_bytes(path, pix_fmt, frame=10):
    """One decoded picture as packed bytes (ffmpeg's decode of the AVI)."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf", "select=eq(n\\,%d)" % frame,
                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"], capture_output=True)
    return r.stdout


def picture():
    wide, narrow = make_source("wide.mpg", "16:9"), make_source("narrow.mpg", "4:3")
    # Levels, judged in the middle of each half of the 352x288 picture.
    w, h = 352, 288
    # MPEG-4 is read as its own 4:2:0 planes (a conversion to gray would
    # expand the luma to full range): the luma plane comes first.
    for fmt, codec, pix, want, tol in (("0", "raw", "bgr24", (255, 0), 0), ("1", "raw", "bgr24", (255, 0), 0),
                                       ("0", "FMP4", "yuv420p", (235, 16), 2), ("1", "FMP4", "yuv420p", (235, 16), 2)):
        name = "levels%s_%s.avi" % (fmt, codec)
        if convert(narrow, name, "--codec", codec, "--audio", "none", "--set", "ExportYUV=" + fmt,
                   "--set", "Ratio=3").returncode:
            continue
        data = picture_bytes(out(name), pix)
        bpp = 3 if pix == "bgr24" else 1
        if len(data) != (w * h * 3 if pix == "bgr24" else w * h * 3 // 2):
            fail("%s: %d bytes of picture" % (name, len(data)))
            continue
        for x, level in ((w // 4, want[0]), (3 * w // 4, want[1])):
            at = (h // 2 * w + x) * bpp
            got = list(data[at:at + bpp])
            print("ExportYUV %s %s: %s at x %d (want %d)" % (fmt, codec, got, x, level))
            if any(abs(v - level) > tol for v in got):
                fail("ExportYUV %s %s: %s at x %d, not %d within %d" % (fmt, codec, got, x, level, tol))
    # Aspect: the stream's (vprp) for every codec, and MPEG-4's own (the VOL)
    # as the decoded frames carry it.
    for source, ratio, want in ((narrow, None, ("12:11", "4:3")), (wide, "0", ("12:11", "4:3")),
                                (wide, "3", ("16:11", "16:9"))):
        for codec in ("raw", "FMP4", "FFV1"):
            name = "aspect_%s_%s_%s.avi" % (os.path.basename(source)[:-4], ratio or "auto", codec)
            args = ["--codec", codec, "--audio", "none", "--set", "ExportYUV=3"] + (["--set", "Ratio=" + ratio] if ratio else [])
            if convert(source, name, *args).returncode:
                continue
            v = probe(out(name), "stream=sample_aspect_ratio,display_aspect_ratio")
            got = (v.get("sample_aspect_ratio"), v.get("display_aspect_ratio"))
            print("%s: SAR %s DAR %s" % (name, got[0], got[1]))
            if got != want:
                fail("%s: SAR %s DAR %s, expected %s %s" % (name, got[0], got[1], want[0], want[1]))
            if codec == "FMP4":
                text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                       "-show_entries", "frame=sample_aspect_ratio", "-of", "csv=p=0", out(name)],
                                      capture_output=True, text=True).stdout.split()
                if not text or text[0] != want[0]:
                    fail("%s: the MPEG-4 stream's own sample aspect is %s, not %s" % (name, text, want[0]))


try:
    {"reference": reference, "sync": sync, "twopass": twopass, "split": split, "stop": stop, "bad": bad,
     "big": big, "picture": picture}[PART]()
finally:
    subprocess.run(["rm", "-rf", TMP])
if failures:
    sys.exit(1)
print("ok")
