#!/usr/bin/env python3
"""Tests of scripts/check_format.sh over small source trees made for each
case with the repository's .clang-format: a tree that keeps the layout
passes; every file that drifted is named, whatever its name; a formatter
other than clang-format 14 is refused, saying what to install. And the test
command (scripts/test.sh, over stand-ins for the set-up, the checks, cmake
and ctest) builds and tests after a drift, reports it again after the tests
and fails for it.

Usage: check_format_tests.py <repository root>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import fixture_tree

REPOSITORY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1
                             else os.path.join(os.path.dirname(__file__), "../../.."))
CHECKER = os.path.join(REPOSITORY, "scripts", "check_format.sh")

KEPT = "int twice(int value) { return 2 * value; }\n"
DRIFTED = "int  twice( int value ){\nreturn 2*value;}\n"


def check(root, path=None):
    """(exit status, output) of the check over a tree, with PATH as given."""
    environment = dict(os.environ)
    if path is not None:
        environment["PATH"] = path
    run = subprocess.run(["bash", CHECKER, root], capture_output=True, text=True, timeout=120, env=environment)
    return run.returncode, run.stdout + run.stderr


def FixtureTree(files):
    """A throw-away tree (no git) with the repository's .clang-format and the
    interface files given as {relative path: text}."""
    return fixture_tree.FixtureTree(files, "check-format-", REPOSITORY, [".clang-format"])


def path_with_formatter(folder, version_line):
    """A PATH of the system's programs without its clang-format, and a
    clang-format that reports `version_line` and finds nothing to change."""
    programs = os.path.join(folder, "bin")
    os.makedirs(programs)
    for system in ("/usr/local/bin", "/usr/bin", "/bin"):
        if not os.path.isdir(system):
            continue
        for name in os.listdir(system):
            target = os.path.join(programs, name)
            if name.startswith("clang-format") or os.path.lexists(target):
                continue
            os.symlink(os.path.join(system, name), target)
    formatter = os.path.join(programs, "clang-format")
    with open(formatter, "w", encoding="utf-8") as file:
        file.write("#!/bin/sh\n[ \"$1\" = --version ] && echo '%s'\nexit 0\n" % version_line)
    os.chmod(formatter, 0o755)
    return programs


class FormatCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_layout_passes(self):
        with FixtureTree({"Zadade_Dezuza/look/twice.cpp": KEPT, "Zadade_Dezuza/look/twice.h": KEPT}) as root:
            status, output = check(root)
        self.assertEqual(status, 0, output)
        self.assertIn("2 interface sources keep .clang-format", output)

    def test_every_file_that_drifted_is_named_whatever_its_name(self):
        drifted = ["Zadade_Dezuza/look/drifted.cpp", "Zadade_Dezuza/look/at 10:30.h", "Zadade_Dezuza/shell/x:1:2.cpp"]
        files = {name: DRIFTED for name in drifted}
        files["Zadade_Dezuza/look/twice.cpp"] = KEPT
        with FixtureTree(files) as root:
            status, output = check(root)
        self.assertEqual(status, 1, output)
        self.assertIn("these files drifted from .clang-format", output)
        for name in drifted:
            self.assertIn("  " + name + "\n", output)
        self.assertNotIn("twice.cpp", output)

    def test_a_formatter_other_than_version_14_is_refused_saying_what_to_install(self):
        with FixtureTree({"Zadade_Dezuza/look/twice.cpp": DRIFTED}) as root:
            path = path_with_formatter(root, "Debian clang-format version 15.0.6")
            status, output = check(root, path)
        self.assertEqual(status, 1, output)
        self.assertIn("the layout is clang-format 14's", output)
        self.assertIn("clang-format: Debian clang-format version 15.0.6", output)
        self.assertIn("install Debian's clang-format-14 package", output)


def stand_in(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, 0o755)


class TestCommand(unittest.TestCase):
    def run_test_command(self, format_status, ctest_status):
        """(exit status, output, the stand-ins' calls in order) of
        scripts/test.sh in a tree of stand-ins."""
        with tempfile.TemporaryDirectory(prefix="test-command-") as root:
            scripts = os.path.join(root, "scripts")
            programs = os.path.join(root, "bin")
            os.makedirs(scripts)
            os.makedirs(programs)
            shutil.copy(os.path.join(REPOSITORY, "scripts", "test.sh"), scripts)
            calls = os.path.join(root, "calls")
            stand_in(os.path.join(scripts, "setup.sh"), "exit 0\n")
            stand_in(os.path.join(scripts, "check_layers.py"), "import sys\nsys.exit(0)\n")
            stand_in(os.path.join(scripts, "check_format.sh"),
                     "echo format >> %s\necho 'check_format: these files drifted' >&2\nexit %d\n"
                     % (calls, format_status))
            stand_in(os.path.join(programs, "cmake"), "#!/bin/sh\necho cmake >> %s\nexit 0\n" % calls)
            stand_in(os.path.join(programs, "ctest"),
                     "#!/bin/sh\necho ctest >> %s\necho 'tests ran'\nexit %d\n" % (calls, ctest_status))
            environment = dict(os.environ, PATH=programs + os.pathsep + os.environ["PATH"])
            run = subprocess.run(["bash", os.path.join(scripts, "test.sh")], capture_output=True, text=True,
                                 timeout=120, env=environment)
            with open(calls, encoding="utf-8") as file:
                called = file.read().split()
        return run.returncode, run.stdout + run.stderr, called

    def test_a_drift_is_reported_after_the_tests_that_still_run_and_fails_the_run(self):
        cases = [  # format status, ctest status, the run's status
            (1, 0, 1),
            (1, 8, 8),
            (0, 0, 0),
            (0, 8, 8),
        ]
        for format_status, ctest_status, expected in cases:
            with self.subTest(format=format_status, ctest=ctest_status):
                status, output, called = self.run_test_command(format_status, ctest_status)
                self.assertEqual(status, expected, output)
                self.assertEqual(called[0], "format", output)
                self.assertIn("ctest", called, "the tests did not run: " + output)
                self.assertEqual(called.count("cmake"), 2, "no configure and build: " + output)
                if format_status:
                    self.assertGreater(output.rfind("these files drifted"), output.find("tests ran"),
                                       "the drift is not reported after the tests: " + output)


if __name__ == "__main__":
    unittest.main()
