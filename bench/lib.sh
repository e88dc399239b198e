# Shared by the side-by-side comparisons (bench/*/compare.sh): sourced, not run.
# Timings vary from run to run: every comparison measures CPU time (user +
# sys) of ours and the peer's in the same run and takes the median.

# CPU seconds (user + sys) of one run of the command, from the kernel's
# accounting of the finished child; its output is thrown away. Measured as a
# difference: a launcher that ran children before it became this Python
# (a version-manager shim) leaves their time in the counters.
cpu() {
    python3 -c '
import resource, subprocess, sys
def used():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
before = used()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print("%.4f" % (used() - before))' "$@"
}

# median N COMMAND...: the median CPU time of N runs (N odd).
median() {
    n=$1
    shift
    i=0
    times=""
    while [ "$i" -lt "$n" ]; do
        times="$times$(cpu "$@")
"
        i=$((i + 1))
    done
    printf '%s' "$times" | sort -n | sed -n "$(( (n + 1) / 2 ))p"
}

# The build folder given as the first argument (default build), absolute.
bench_build() {
    (cd "${1:-build}" && pwd)
}

# median_of VALUE...: the median of the values given (an odd count), for
# runs that were interleaved by hand.
median_of() {
    printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"
}

# tones_wav FILE RATE SECONDS: the comparisons' stereo test sound (sweeps,
# steady tones and a little noise in each channel) as 16-bit WAV, made once.
tones_wav() {
    [ -f "$1" ] && return 0
    ffmpeg -v error -f lavfi \
      -i "aevalsrc=0.4*sin(2*PI*(100+60*t)*t)+0.1*sin(2*PI*1000*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*(8000-30*t)*t)+0.2*sin(2*PI*440*t)+0.05*(random(1)-0.5):s=$2:d=$3" \
      -c:a pcm_s16le -y "$1"
}

# timed_interleaved N CMD... :: CMD... [:: CMD...]: "CPU WALL PEAK" of each
# command in turn, as timed gives them, with the runs interleaved (one of
# each per round) so that a slow spell of the machine falls on all alike.
timed_interleaved() {
    python3 -c '
import os, subprocess, sys, time
n, cmds = int(sys.argv[1]), [[]]
for word in sys.argv[2:]:
    if word == "::":
        cmds.append([])
    else:
        cmds[-1].append(word)
runs = [([], [], []) for _ in cmds]
for _ in range(n):
    for cmd, (cpus, walls, peaks) in zip(cmds, runs):
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, use = os.wait4(p.pid, 0)
        walls.append(time.monotonic() - t0)
        if status != 0:
            sys.exit("failed: " + " ".join(cmd))
        cpus.append(use.ru_utime + use.ru_stime)
        peaks.append(use.ru_maxrss / 1024.0)
for cpus, walls, peaks in runs:
    cpus.sort(); walls.sort()
    print("%.4f %.4f %.1f" % (cpus[n // 2], walls[n // 2], max(peaks)))' "$@"
}

# timed N COMMAND...: "CPU WALL PEAK", the median CPU time (user + sys) and
# the median wall time of N runs (N odd), in seconds, and the peak memory in MiB.
timed() {
    timed_interleaved "$@"
}

# psnr_scaled OUT REF W H WORK: average PSNR (Y) of OUT against REF scaled to
# W x H. Both are decoded to YUV4MPEG2 files in WORK first, every picture as
# it comes: given a VOB and a file side by side, ffmpeg's filter graph pairs
# pictures by time and repeats some, which the plain files cannot make it do.
psnr_scaled() {
    ffmpeg -v error -nostdin -y -i "$1" -vsync passthrough -pix_fmt yuv420p "$5/a.y4m"
    ffmpeg -v error -nostdin -y -i "$2" -vsync passthrough -vf scale=$3:$4:flags=bicubic -pix_fmt yuv420p "$5/b.y4m"
    ffmpeg -nostdin -i "$5/a.y4m" -i "$5/b.y4m" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
      sed -n 's/.* y:\([0-9.inf]*\) .*/\1/p' | tail -1
    rm -f "$5/a.y4m" "$5/b.y4m"
}

# conversion_setup NAME BUILD: what the conversion comparisons share: $qorva,
# their working folder $work, the 30 s PAL DVD title of bench/session ($dvd,
# its VOB file $vob, made once), the 120 s photographic one ($photo_dvd), the
# same as a 16:9 progressive film ($film_dvd) and an empty settings file $reg. Returns 1
# after a note when qorva is not built.
conversion_setup() {
    tree=$2
    qorva="$tree/cli/qorva"
    [ -x "$qorva" ] || { echo "$1 compare: $qorva not built"; return 1; }
    work="$tree/bench/$1/work"
    mkdir -p "$work"
    made="$tree/bench/session/work"  # where bench/session keeps its title
    sh "$here/../session/make_title.sh" "$made/title"
    dvd="$made/title/VIDEO_TS"
    vob="$dvd/VTS_01_1.VOB"
    sh "$here/../session/make_title.sh" "$made/photo" photo
    photo_dvd="$made/photo/VIDEO_TS"
    sh "$here/../session/make_title.sh" "$made/film" film
    film_dvd="$made/film/VIDEO_TS"
    reg="$work/empty.reg"
    : > "$reg"
}
