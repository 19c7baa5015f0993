"""A throw-away source tree for the tests of the repository's checks."""

import os
import tempfile


class FixtureTree:
    """A throw-away repository with the files given as {relative path: text}
    (and the repository's own files named in `copies`, taken as they are)."""

    def __init__(self, files, prefix, repository=None, copies=()):
        self.files = dict(files)
        self.prefix = prefix
        for relative in copies:
            with open(os.path.join(repository, relative), encoding="utf-8") as file:
                self.files[relative] = file.read()

    def __enter__(self):
        self.folder = tempfile.TemporaryDirectory(prefix=self.prefix)
        for relative, text in self.files.items():
            path = os.path.join(self.folder.name, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
        return self.folder.name

    def __exit__(self, *unused):
        self.folder.cleanup()
