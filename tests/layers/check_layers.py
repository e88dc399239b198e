#!/usr/bin/env python3
"""Checks every #include of the product folders against the layer graph.

Dependencies point downwards only. A folder may include itself and every
folder it reaches through the edges below; anything else (an upward or a
sideways include) is reported with file and line, and the check fails.
Usage: check_layers.py SOURCE_ROOT   |   check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# The direct edges; what a folder may include is their transitive closure.
EDGES = {
    "gui": ["app"],
    "cli": ["app"],
    "app": ["avi", "encoder"],
    "avi": ["mux", "audio", "decoder"],
    # The decoder and the encoder never include each other: what both need
    # is in mpegvideo/.
    "encoder": ["mux", "audio", "mpegvideo", "stream"],
    "decoder": ["dvd", "audio", "mpegvideo"],
    "mux": ["stream"],
    "audio": ["stream"],
    "dvd": ["base"],
    "stream": ["base"],
    "mpegvideo": ["base"],
    "base": ["platform"],
    "platform": [],
}
# The front ends parse, show and ask; what they need of a title, a job or an
# engine comes through app/. They include app/, base/ and platform/ directly
# and no engine folder, whatever app/ itself reaches.
FRONT_ENDS = {"gui", "cli"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def allowed_map():
    def reach(folder, seen):
        for nxt in EDGES[folder]:
            if nxt not in seen:
                seen.add(nxt)
                reach(nxt, seen)
        return seen

    everything_uses_base = {f: {"base", "platform"} - {f} for f in EDGES if f != "platform"}
    result = {}
    for folder in EDGES:
        seen = reach(folder, {folder})
        for extra in everything_uses_base.get(folder, ()):
            seen |= reach(extra, {extra})
        result[folder] = seen
    for folder in FRONT_ENDS:
        result[folder] = {folder, "app", "base", "platform"}
    return result


def check(root):
    allowed = allowed_map()
    problems = []
    for folder in EDGES:
        top = os.path.join(root, folder)
        if not os.path.isdir(top):
            continue
        for dirpath, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or "/" not in m.group(1):
                            continue
                        target = m.group(1).split("/", 1)[0]
                        if target in EDGES and target not in allowed[folder]:
                            rel = os.path.relpath(path, root)
                            problems.append(f"{rel}:{number}: {folder}/ may not include {m.group(1)}")
    return problems


def self_test():
    cases = [
        ("decoder/a.cpp", '#include "dvd/fio.h"', True),
        ("decoder/a.cpp", '#include "stream/ps_syntax.h"', True),   # through audio/
        ("decoder/a.cpp", '#include "app/source.h"', False),         # upwards
        ("encoder/a.cpp", '#include "decoder/video_decoder.h"', False),  # sideways
        ("audio/a.h", '#include "mux/system_mux.h"', False),
        ("mpegvideo/a.h", '#include "base/aligned.h"', True),
        ("platform/a.cpp", '#include "base/lang.h"', False),
        ("cli/a.cpp", '#include <vector>', True),
        ("cli/a.cpp", '#include "app/conversion_plan.h"', True),
        ("cli/a.cpp", '#include "decoder/decoder_session.h"', False),  # an engine, past app/
        ("gui/a.h", '#include "avi/avi_audio.h"', False),
        ("gui/a.h", '#include "base/settings.h"', True),
    ]
    failures = 0
    for path, line, ok in cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, os.path.dirname(path)))
            with open(os.path.join(root, path), "w") as f:
                f.write(line + "\n")
            got = not check(root)
            if got != ok:
                failures += 1
                print(f"self-test: {path}: {line}: expected {'allowed' if ok else 'refused'}")
    return failures


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) cross a layer the wrong way")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
