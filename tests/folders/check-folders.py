#!/usr/bin/python3
"""Checks the folder layout of a source tree (src/ by default):

- no folders include each other, directly or round a longer loop: every loop
  is printed with the includes that close it;
- every folder that holds sources has its own CMakeLists.txt;
- no CMakeLists.txt gathers its sources by a glob or takes files out of a list.

Includes are the quoted ones; a name is looked up beside the including file,
then from the top of the tree. Exit status 0 when all holds, 1 otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
FORBIDDEN = re.compile(r'\bfile\s*\(\s*GLOB|\bREMOVE_ITEM\b|\bFILTER\b', re.I)


def sources(top):
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            if name.endswith(('.h', '.cpp', '.c')):
                path = os.path.relpath(os.path.join(folder, name), top)
                found[path] = os.path.join(folder, name)
    return found


def folder_edges(top, files):
    edges = {}
    for path, full in files.items():
        here = os.path.dirname(path)
        with open(full, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(here, included))
            target = beside if beside in files else included if included in files else None
            if target is None:
                continue
            there = os.path.dirname(target)
            if there != here:
                edges.setdefault((here, there), []).append(f'{path} includes {target}')
    return edges


def loops(edges):
    """The strongly connected groups of more than one folder (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..', 'src')
    top = os.path.abspath(top)
    if not os.path.isdir(top):
        print(f'{top}: not a folder')
        return 1
    files = sources(top)
    edges = folder_edges(top, files)
    faults = []
    for group in loops(edges):
        faults.append('folders that include each other: ' + ', '.join(group))
        for (a, b), lines in sorted(edges.items()):
            if a in group and b in group:
                faults.extend('    ' + line for line in sorted(lines))
    for folder in sorted({os.path.dirname(p) for p in files}):
        if not os.path.isfile(os.path.join(top, folder, 'CMakeLists.txt')):
            faults.append(f'{folder or "."}: holds sources but no CMakeLists.txt')
    for folder, _, names in os.walk(top):
        if 'CMakeLists.txt' in names:
            path = os.path.join(folder, 'CMakeLists.txt')
            with open(path, encoding='utf-8') as f:
                for number, line in enumerate(f, 1):
                    if FORBIDDEN.search(line.split('#', 1)[0]):
                        faults.append(f'{os.path.relpath(path, top)}:{number}: sources gathered by a glob or a filter: '
                                      + line.strip())
    for fault in faults:
        print(fault)
    if not faults:
        print(f'{top}: {len({os.path.dirname(p) for p in files})} folders, no loop of includes')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
