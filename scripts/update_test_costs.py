#!/usr/bin/env python3
"""Writes cmake/test_costs.txt from the seconds each test took in a build
folder's last whole ctest run (ctest keeps them in
Testing/Temporary/CTestCostData.txt), so parallel runs in fresh build folders
start the slowest tests first. The tests listed also run in a process of
their own, not with their suite (cmake/ZareveRegisterTests.cmake); a run of a
build configured with -DZAREVE_ONE_TEST_PER_PROCESS=ON times every test alone
and so finds the slow ones inside suites (a run grouped by suite lists slow
suites as "Suite.*", which then only get their cost). A test listed already
keeps its line with the seconds it took this time; one not listed yet is added
when it took at least --at-least seconds.

    python3 scripts/update_test_costs.py [build folder] [--at-least SECONDS]
"""
import argparse
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("build", nargs="?", default=str(here / "build"))
parser.add_argument("--at-least", type=float, default=5.0, help="seconds a test not listed yet must take to be added (5)")
arguments = parser.parse_args()

data = pathlib.Path(arguments.build) / "Testing" / "Temporary" / "CTestCostData.txt"
if not data.is_file():
    sys.exit(f"{data} does not exist: run the whole suite in that build folder first.")
# A test listed now stays listed, with the seconds it took this time: dropping
# it would move it back into its suite and change the list of ctest's tests.
listing = here / "cmake" / "test_costs.txt"
listed = {}
for line in listing.read_text().splitlines() if listing.is_file() else []:
    if line[:1].isdigit():
        seconds, name = line.split(" ", 1)
        listed[name.strip()] = float(seconds)
measured = {}
for line in data.read_text().splitlines():
    if line.strip() == "---":
        break  # the failed tests follow
    name, _, seconds = line.rsplit(" ", 2)
    measured[name] = float(seconds)
chosen = dict(listed)
for name, seconds in measured.items():
    if name in listed or seconds >= arguments.at_least:
        chosen[name] = seconds
costs = sorted(((seconds, name) for name, seconds in chosen.items()), key=lambda cost: (-cost[0], cost[1]))
lines = [
    '# Seconds each slow test or suite ("Suite.*") took in a whole parallel run',
    "# on a loaded machine; ctest starts these first (cmake/ZareveTestCosts.cmake)",
    "# and runs the tests named here alone, not with their suite. Written by",
    "# scripts/update_test_costs.py; only the order matters.",
]
lines += [f"{seconds:.0f} {name}" for seconds, name in costs]
(here / "cmake" / "test_costs.txt").write_text("\n".join(lines) + "\n")
print(f"{len(costs)} tests written to cmake/test_costs.txt ({len(costs) - len(listed)} new)")
