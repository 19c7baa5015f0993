#!/usr/bin/env python3
"""Measures what starting a test program once per test costs.

With -DZAREVE_ONE_TEST_PER_PROCESS=ON, ctest runs every GoogleTest test in a
process of its own (the default is a process per suite), and a test program
links the core's media, vision and interface libraries (about 290 shared
libraries), so each start costs about half a CPU-second of dynamic loading
before a test runs.

    python3 scripts/test_process_cost.py startup [build]
        starts every test program once with no test selected and prints the
        CPU-seconds the suite spends in starts (program start x its tests).
    python3 scripts/test_process_cost.py compare LABEL [build] [--jobs N]
        runs the label's ctest tests twice, once test by test (as ctest does
        in a build configured with ZAREVE_ONE_TEST_PER_PROCESS=ON) and
        once a GoogleTest suite per process, with ctest's environment and
        folders, and prints the CPU-seconds (children's user + sys) of each.
"""
import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

here = pathlib.Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("what", choices=["startup", "compare"])
parser.add_argument("label", nargs="?")
parser.add_argument("build", nargs="?", default=str(here / "build"))
parser.add_argument("--jobs", type=int, default=3)
arguments = parser.parse_args()
if arguments.what == "compare" and not arguments.label:
    sys.exit("compare needs a label, e.g. `compare look`.")


def listed_tests(label):
    command = ["ctest", "--test-dir", arguments.build, "-N", "--show-only=json-v1"]
    if label:
        command += ["-L", f"^{label}$"]
    listing = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    for test in listing["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = dict(os.environ)
        for pair in properties.get("ENVIRONMENT", []):
            key, _, value = pair.partition("=")
            environment[key] = value
        filters = [a[len("--gtest_filter="):] for a in test["command"] if a.startswith("--gtest_filter=")]
        yield test["command"], filters[0] if filters else None, environment, properties.get("WORKING_DIRECTORY")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(job):
    command = job["command"]
    if job["filters"]:
        command = [command[0], "--gtest_filter=" + ":".join(job["filters"]), "--gtest_also_run_disabled_tests"]
    result = subprocess.run(command, env=job["environment"], cwd=job["folder"], capture_output=True, text=True)
    return result.returncode, command, result.stdout[-1500:]


def jobs_of(label, per_suite):
    jobs = {}
    for command, test_filter, environment, folder in listed_tests(label):
        if test_filter is None:
            jobs[(command[0], len(jobs))] = {"command": command, "filters": [], "environment": environment,
                                             "folder": folder}
            continue
        key = (command[0], test_filter.split(".")[0] if per_suite else test_filter)
        job = jobs.setdefault(key, {"command": command, "filters": [], "environment": environment, "folder": folder})
        job["filters"].append(test_filter)
    return list(jobs.values())


if arguments.what == "startup":
    programs = {}
    for command, _, environment, folder in listed_tests(None):
        programs.setdefault(command[0], [0, environment, folder])[0] += 1
    total = per_program = 0.0
    for program, (count, environment, folder) in sorted(programs.items()):
        before = children_cpu()
        subprocess.run([program, "--gtest_filter=NoSuch.NoSuch"], env=environment, cwd=folder,
                       capture_output=True)
        seconds = children_cpu() - before
        per_program += seconds
        total += seconds * count
    tests = sum(count for count, _, _ in programs.values())
    print(f"{tests} tests in {len(programs)} programs: {per_program:.0f} CPU-s to start each program once, "
          f"{total:.0f} CPU-s to start one per test")
else:
    for per_suite in (False, True):
        jobs = jobs_of(arguments.label, per_suite)
        before, start, failed = children_cpu(), time.time(), 0
        with ThreadPoolExecutor(arguments.jobs) as pool:
            for code, command, output in pool.map(run, jobs):
                if code != 0:
                    failed += 1
                    print("FAILED:", " ".join(command[:2]), output, file=sys.stderr)
        print(f"{arguments.label}, {'a suite' if per_suite else 'a test'} per process: {len(jobs)} processes, "
              f"{failed} failed, {children_cpu() - before:.1f} CPU-s, {time.time() - start:.0f} s wall")
