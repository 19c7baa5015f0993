#!/usr/bin/env python3
"""Tests of scripts/check_layers.py for the user interface's layers: small
source trees made for each case, and the real tree.

Usage: check_layers_tests.py <repository root>
"""

import os
import subprocess
import sys
import unittest

import fixture_tree

REPOSITORY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1
                             else os.path.join(os.path.dirname(__file__), "../../.."))
CHECKER = os.path.join(REPOSITORY, "scripts", "check_layers.py")


def check(root):
    """(exit status, output) of the checker over a tree."""
    run = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout + run.stderr


def FixtureTree(files):
    """A throw-away repository with the files given as {relative path: text}."""
    return fixture_tree.FixtureTree(files, "check-layers-")


# A small interface in the right shape: look at the bottom, shell above it,
# each with Qt-free code and a qt/ folder.
SOUND = {
    "Zadade_Dezuza/look/time_formatting.h": "#pragma once\n#include <string>\n",
    "Zadade_Dezuza/look/time_formatting.cpp": '#include "look/time_formatting.h"\n#include "transcript/timecode.h"\n',
    "Zadade_Dezuza/look/qt/dezuza_button.cpp":
        '#include "look/time_formatting.h"\n#include <QWidget>\n#include <QtGui/QColor>\n',
    "Zadade_Dezuza/look/tests/look_tests.cpp": '#include "shell/notice.h"\n#include <QWidget>\n',
    "Zadade_Dezuza/shell/notice.h": '#pragma once\n#include "look/time_formatting.h"\n',
    "Zadade_Dezuza/shell/qt/notice_banner.cpp": '#include "look/qt/dezuza_button.h"\n#include "shell/notice.h"\n',
    "Zadade_Dezuza/testsupport/ui_application.cpp": '#include <QApplication>\n#include "shell/qt/notice_banner.h"\n',
    "DedavaCore/transcript/timecode.h": "#pragma once\n",
}


def tree(**changes):
    files = dict(SOUND)
    files.update(changes)
    return files


class UserInterfaceLayers(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        with FixtureTree(SOUND) as root:
            status, output = check(root)
        self.assertEqual(status, 0, output)

    def test_look_including_shell_fails_naming_the_file(self):
        with FixtureTree(tree(**{"Zadade_Dezuza/look/ai_mode_copy.cpp": '#include "shell/notice.h"\n'})) as root:
            status, output = check(root)
        self.assertEqual(status, 1, output)
        self.assertIn("Zadade_Dezuza/look must not include shell", output)
        self.assertIn("Zadade_Dezuza/look/ai_mode_copy.cpp:1", output)

    def test_look_qt_including_shell_qt_fails(self):
        files = tree(**{"Zadade_Dezuza/look/qt/dezuza_card.cpp": '#include "shell/qt/notice_banner.h"\n'})
        with FixtureTree(files) as root:
            status, output = check(root)
        self.assertEqual(status, 1, output)
        self.assertIn("Zadade_Dezuza/look/qt/dezuza_card.cpp:1", output)

    def test_a_qwidget_include_outside_qt_fails_naming_the_file(self):
        for include in ("<QWidget>", "<QtWidgets/QWidget>", "<QtWidgets>", "<QString>", '"QObject"'):
            with self.subTest(include=include):
                text = '#include "shell/notice.h"\n#include ' + include + "\n"
                files = tree(**{"Zadade_Dezuza/shell/notice.cpp": text})
                with FixtureTree(files) as root:
                    status, output = check(root)
                self.assertEqual(status, 1, output)
                self.assertIn("Zadade_Dezuza/shell/notice.cpp:2 includes Qt", output)

    def test_qt_code_of_a_folder_included_outside_qt_fails(self):
        with FixtureTree(tree(**{"Zadade_Dezuza/shell/notice.cpp": '#include "look/qt/dezuza_button.h"\n'})) as root:
            status, output = check(root)
        self.assertEqual(status, 1, output)
        self.assertIn('Zadade_Dezuza/shell/notice.cpp:1 includes "look/qt/dezuza_button.h" outside qt/', output)

    def test_a_folder_outside_the_order_fails(self):
        with FixtureTree(tree(**{"Zadade_Dezuza/gallery/gallery.h": "#pragma once\n"})) as root:
            status, output = check(root)
        self.assertEqual(status, 1, output)
        self.assertIn("Zadade_Dezuza/gallery is not in the folder order", output)


class RealTree(unittest.TestCase):
    def test_the_repository_passes(self):
        status, output = check(REPOSITORY)
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
