#!/usr/bin/env python3
"""Keeps the layer picture true.

The arrows between the libraries under src/ are written once: in each folder's
CMakeLists.txt, as the quillon_* libraries its targets link. This check fails when
- a source under src/<layer>/ includes a header of another layer that its folder does
  not link (a header reached only through some other library's link does not count),
- the links form a circle, or
- the picture in docs/architecture.md draws other arrows than the links.

Usage: scripts/check-layers.py [source root]   (default: the checkout holding it)
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
SRC = ROOT / "src"
DOC = ROOT / "docs" / "architecture.md"

TARGET_DEF = re.compile(r"\b(?:add_library|add_executable|quillon_layer)\(\s*([A-Za-z0-9_-]+)")
# A library named in a CMake call; not a function (quillon_layer) nor a file name.
LIBRARY = re.compile(r"(?<![\w./-])quillon_[a-z_]+(?![\w./-]|\s*\()")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def cmake_text(folder):
    """Every CMakeLists.txt of a layer folder, its comments dropped."""
    parts = []
    for path in sorted(folder.rglob("CMakeLists.txt")):
        for line in path.read_text().splitlines():
            parts.append(line.split("#", 1)[0])
    return "\n".join(parts)


def declared_links(layers):
    """layer -> the layers its folder's targets link, as the CMake files say."""
    text = {layer: cmake_text(SRC / layer) for layer in layers}
    owner = {}  # library target -> the layer folder that defines it
    for layer, cmake in text.items():
        for target in TARGET_DEF.findall(cmake):
            owner[target] = layer
    links = {}
    for layer, cmake in text.items():
        used = set()
        for library in LIBRARY.findall(cmake):
            other = owner.get(library)
            if other is None:
                sys.exit(f"check-layers: src/{layer} links {library}, which no layer defines")
            if other != layer:
                used.add(other)
        links[layer] = used
    return links


def include_problems(layers, links):
    problems = []
    for layer in layers:
        for path in sorted((SRC / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            text = path.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target == layer or target not in layers or target in links[layer]:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                problems.append(
                    f"{path.relative_to(ROOT)}:{line}: {layer} includes a header of {target}, "
                    f"which src/{layer}/CMakeLists.txt does not link")
    return problems


def circle(links):
    """One circle of links as a list of layers, or None."""
    state = {}

    def visit(layer, path):
        state[layer] = "open"
        for other in sorted(links[layer]):
            if state.get(other) == "open":
                return path[path.index(other):] + [other]
            if other not in state:
                found = visit(other, path + [other])
                if found:
                    return found
        state[layer] = "done"
        return None

    for layer in sorted(links):
        if layer not in state:
            found = visit(layer, [layer])
            if found:
                return found
    return None


def picture_problems(layers, links):
    """The fenced picture under "## Layers": one line per layer, its arrows after "->"."""
    text = DOC.read_text()
    section = text.split("## Layers", 1)
    if len(section) < 2 or "```" not in section[1]:
        return [f"{DOC.relative_to(ROOT)}: no layer picture under '## Layers'"]
    picture = section[1].split("```", 2)[1]
    drawn = {}
    for line in picture.splitlines():
        words = line.split()
        if not words or words[0] not in layers:
            continue
        arrows = line.split("->", 1)[1] if "->" in line else ""
        drawn[words[0]] = {a.strip() for a in arrows.split(",") if a.strip() in layers}
    problems = []
    for layer in layers:
        if layer not in drawn:
            problems.append(f"{DOC.relative_to(ROOT)}: the layer picture has no line for {layer}")
        elif drawn[layer] != links[layer]:
            problems.append(
                f"{DOC.relative_to(ROOT)}: the layer picture draws {layer} -> "
                f"{', '.join(sorted(drawn[layer])) or 'nothing'}, but its CMake file links "
                f"{', '.join(sorted(links[layer])) or 'nothing'}")
    return problems


def main():
    layers = sorted(p.name for p in SRC.iterdir() if (p / "CMakeLists.txt").exists())
    links = declared_links(layers)
    problems = include_problems(layers, links)
    found = circle(links)
    if found:
        problems.append("the layers link in a circle: " + " -> ".join(found))
    problems += picture_problems(layers, links)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)


if __name__ == "__main__":
    main()
