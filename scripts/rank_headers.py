#!/usr/bin/env python3
"""Ranks the repository's headers by what parsing them costs the build.

For each header of the source tree, counts the translation units that
include it (from ninja's dependency log of a built tree), times parsing the
header alone (-fsyntax-only, with the flags of one translation unit that
includes it, the compiler cache bypassed) and prints the headers by
(parse seconds) x (including translation units), largest first; the parse
seconds are beyond those of an empty translation unit of the same flags. The parse
time counts everything the header includes, so a header that pulls a heavy
one ranks high: it is where a forward declaration or a split pays.

    scripts/rank_headers.py [--build build] [--top 40] [--match REGEX] [--jobs 2]

Only the --top headers by include count (of those matching REGEX) are timed.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from collections import defaultdict


def read_deps(build):
    """Maps each object ninja built to the files its compile read."""
    text = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True, capture_output=True,
                          text=True).stdout
    deps = {}
    current = None
    for line in text.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":")[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


def compile_commands(build):
    """Maps each object to its compile command (as an argument list) and folder."""
    with open(os.path.join(build, "compile_commands.json")) as file:
        entries = json.load(file)
    commands = {}
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        if "-o" not in arguments:
            continue
        output = arguments[arguments.index("-o") + 1]
        commands[output] = (arguments, entry["directory"])
    return commands


def syntax_only(arguments, header, directory):
    """The child CPU seconds of parsing `header` alone with these flags."""
    arguments = list(arguments)
    # Drop a compiler launcher (ccache) in front of the compiler.
    while arguments and os.path.basename(arguments[0]) in ("ccache", "sccache"):
        arguments.pop(0)
    kept = [arguments[0]]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument.endswith((".cxx", ".cpp", ".cc")):
            continue
        kept.append(argument)
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as source:
        if header:
            source.write('#include "%s"\n' % header)
    try:
        child = subprocess.Popen(kept + ["-fsyntax-only", source.name], cwd=directory,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=dict(os.environ, CCACHE_DISABLE="1"))
        # The child's own usage, whatever else runs beside it.
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        os.unlink(source.name)
    return usage.ru_utime + usage.ru_stime, child.returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--top", type=int, default=40)
    parser.add_argument("--match", default="")
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()

    source_root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    build = os.path.realpath(options.build)
    deps = read_deps(build)
    commands = compile_commands(build)
    includers = defaultdict(list)
    for output, files in deps.items():
        if output not in commands:
            continue
        for path in files[1:]:
            path = os.path.realpath(os.path.join(build, path))
            if path.startswith(source_root + "/") and not path.startswith(build + "/") and path.endswith(".h"):
                includers[path].append(output)
    pattern = re.compile(options.match)
    counted = sorted(((len(objects), path) for path, objects in includers.items()
                      if pattern.search(os.path.relpath(path, source_root))), reverse=True)[:options.top]

    # What every translation unit of these flags parses anyway (the forced
    # includes) is not the header's; timed once per set of flags.
    baselines = {}

    def baseline(arguments, directory):
        key = (tuple(arguments), directory)
        if key not in baselines:
            baselines[key] = syntax_only(arguments, None, directory)[0]
        return baselines[key]

    def timed(entry):
        count, path = entry
        arguments, directory = commands[includers[path][0]]
        seconds, parsed = syntax_only(arguments, path, directory)
        return max(0.0, seconds - baseline(arguments, directory)), count, path, parsed

    rows = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for seconds, count, path, parsed in pool.map(timed, counted):
            rows.append((seconds * count, seconds, count, os.path.relpath(path, source_root), parsed))
    rows.sort(reverse=True)
    print("%10s %8s %6s  %s" % ("cost s", "parse s", "units", "header"))
    for cost, seconds, count, path, parsed in rows:
        print("%10.1f %8.2f %6d  %s%s" % (cost, seconds, count, path, "" if parsed else "  (does not parse alone)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
