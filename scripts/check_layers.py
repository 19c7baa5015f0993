#!/usr/bin/env python3
"""Checks that source folders stay layered.

Every subsystem folder may include only folders below it. This reads the
`#include "folder/..."` lines of the product's sources (tests, fuzzers and
test helpers excepted) and fails, naming the files, when

  - folders include each other in a cycle, or
  - a lower package includes a higher one (the core never includes the
    application, the user interface or the speech library; the speech library
    includes nothing of the application), or
  - in a package with a declared folder order (DedavaApp, Zadade_Dezuza), a
    folder includes one at its own level or above it, or a folder is missing
    from the order, or
  - in the user interface (Zadade_Dezuza), a source outside a folder's qt/
    includes Qt or another folder's qt/ code: the Qt-free part of every folder
    is tested without Qt.

Usage: check_layers.py [repository root]
"""

import os
import re
import sys

# Packages lowest first, with the folder that holds their subsystem folders.
PACKAGES = [
    ("murmo-speech", "murmo-speech/src"),
    ("DedavaCore", "DedavaCore"),
    ("DedavaApp", "DedavaApp"),
    ("Zadade_Dezuza", "Zadade_Dezuza"),
]

# Which packages each package may include, besides itself.
ALLOWED = {
    "murmo-speech": set(),
    "DedavaCore": set(),
    "DedavaApp": {"DedavaCore"},
    "Zadade_Dezuza": {"DedavaCore", "DedavaApp"},
}

# The folder order of packages that declare one, lowest first: a folder
# includes only folders before it. README's "Layers" lists the same order.
ORDERED = {
    "DedavaApp": ["async", "appmodel", "main"],
    "Zadade_Dezuza": ["look", "shell", "library", "session", "preview", "clipeditor", "transcriptpane",
                      "framing", "intake", "clipfinding", "clipexport", "exportscreens", "clipdetail",
                      "mainwindow", "libraryscreen", "firstrun", "app"],
}

# Packages whose folders keep their Qt code in a qt/ subfolder.
QT_SPLIT = {"Zadade_Dezuza"}
QT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](Qt[A-Z][A-Za-z]*(/[^>"]*)?|Q[A-Z][A-Za-z0-9]*(\.h)?)[>"]')

EXCEPTED_DIRS = {"tests", "fuzz", "testsupport"}
SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]+)"')


def subsystem_folders(root):
    """Maps folder name -> package for every subsystem folder."""
    owners = {}
    for package, base in PACKAGES:
        path = os.path.join(root, base)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if os.path.isdir(os.path.join(path, name)) and name not in EXCEPTED_DIRS:
                owners.setdefault((package, name), package)
    return owners


def product_sources(root):
    """Yields (package, folder, relative path) for every checked source file."""
    for package, base in PACKAGES:
        top = os.path.join(root, base)
        if not os.path.isdir(top):
            continue
        for folder in sorted(os.listdir(top)):
            folder_path = os.path.join(top, folder)
            if not os.path.isdir(folder_path) or folder in EXCEPTED_DIRS:
                continue
            for dirpath, dirnames, filenames in os.walk(folder_path):
                dirnames[:] = sorted(d for d in dirnames if d not in EXCEPTED_DIRS)
                for name in sorted(filenames):
                    if name.endswith(SOURCE_ENDINGS):
                        full = os.path.join(dirpath, name)
                        yield package, folder, os.path.relpath(full, root)


def resolve(target_folder, including_package, folders):
    """The (package, folder) an include names: its own package first, then the
    packages it may include (two packages can have a folder of one name), then
    the others."""
    allowed = [package for package, _ in PACKAGES if package in ALLOWED[including_package]]
    others = [package for package, _ in PACKAGES if package not in allowed and package != including_package]
    for package in [including_package] + allowed + others:
        if (package, target_folder) in folders:
            return package, target_folder
    return None


def order_violations(folders):
    """Folders of an ordered package that its order does not list."""
    texts = []
    for package, folder in sorted(folders):
        if package in ORDERED and folder not in ORDERED[package]:
            texts.append(f"{package}/{folder} is not in the folder order of {package}; "
                         f"add it to ORDERED in scripts/check_layers.py and to README's layers")
    return texts


def points_up(source, target):
    """Whether an include inside an ordered package goes to its own level or above."""
    order = ORDERED.get(source[0])
    if order is None or source[0] != target[0] or source[1] not in order or target[1] not in order:
        return False
    return order.index(target[1]) >= order.index(source[1])


def in_qt_folder(relative):
    return "qt" in relative.split(os.sep)[:-1]


def qt_violation(package, relative, line, number):
    """The text for a Qt include (or an include of qt/ code) outside qt/, if this line is one."""
    if package not in QT_SPLIT or in_qt_folder(relative):
        return None
    match = QT_INCLUDE.match(line)
    if match:
        return (f"{relative}:{number} includes Qt (<{match.group(1)}>) outside qt/; "
                f"keep Qt code in the folder's qt/ subfolder")
    match = INCLUDE.match(line)
    if match and "/qt/" in "/" + match.group(2):
        return (f"{relative}:{number} includes \"{match.group(1)}/{match.group(2)}\" outside qt/; "
                f"Qt-free code includes no qt/ code")
    return None


def read_edges(root):
    folders = subsystem_folders(root)
    edges = {}        # (from node, to node) -> [file:line, ...]
    violations = order_violations(folders)
    for package, folder, relative in product_sources(root):
        source = (package, folder)
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as file:
            for number, line in enumerate(file, 1):
                text = qt_violation(package, relative, line, number)
                if text:
                    violations.append(text)
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(match.group(1), package, folders)
                if target is None or target == source:
                    continue
                where = f"{relative}:{number} includes \"{match.group(1)}/{match.group(2)}\""
                if target[0] != package and target[0] not in ALLOWED[package]:
                    violations.append(f"{package} must not include {target[0]}: {where}")
                    continue
                if points_up(source, target):
                    violations.append(f"{package}/{folder} must not include {target[1]}, which is not below it: {where}")
                    continue
                edges.setdefault((source, target), []).append(where)
    return edges, violations


def strongly_connected(nodes, successors):
    """Tarjan's algorithm, iterative; returns the components of more than one node."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(successors.get(start, ())))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(successors.get(child, ()))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return result


def shortest_cycle(component, successors, members):
    """The shortest cycle inside one component, as a node list that ends where it starts."""
    best = None
    for start in component:
        previous = {start: None}
        queue = [start]
        found = None
        while queue and found is None:
            node = queue.pop(0)
            for child in sorted(successors.get(node, ())):
                if child not in members:
                    continue
                if child == start:
                    found = node
                    break
                if child not in previous:
                    previous[child] = node
                    queue.append(child)
        if found is None:
            continue
        path = [start]
        node = found
        while node is not None and node != start:
            path.append(node)
            node = previous[node]
        path.append(start)
        path = [start] + list(reversed(path[1:-1])) + [start]
        if best is None or len(path) < len(best):
            best = path
    return best


def name(node):
    return f"{node[0]}/{node[1]}"


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    edges, violations = read_edges(root)
    successors = {}
    for source, target in edges:
        successors.setdefault(source, set()).add(target)
    nodes = sorted(set(successors) | {t for targets in successors.values() for t in targets})
    cycles = strongly_connected(nodes, {k: sorted(v) for k, v in successors.items()})

    for text in violations:
        print(f"layers: {text}")
    for component in cycles:
        members = set(component)
        print("layers: these folders include each other in a cycle: " + ", ".join(name(n) for n in component))
        cycle = shortest_cycle(component, successors, members)
        print("  for example " + " -> ".join(name(n) for n in cycle))
        for source, target in zip(cycle, cycle[1:]):
            places = edges[(source, target)]
            more = f" (and {len(places) - 1} more)" if len(places) > 1 else ""
            print(f"  {name(source)} -> {name(target)}: {places[0]}{more}")
    if violations or cycles:
        print("layers: a folder may include only folders below it; pass what a lower folder needs "
              "of a higher one in as a callback or a small interface.")
        return 1
    print(f"layers: {len(nodes)} folders, {len(edges)} folder dependencies, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
