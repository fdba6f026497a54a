#!/usr/bin/env bash
# Include direction between the source folders under src/:
#   - platform/ includes only platform/ and common/ (the subsystems build on it, not it on them);
#   - no two subsystem folders include each other, directly or around a longer cycle.
# Reads the quoted "folder/..." includes of every source file. Exit 1 with each offending file,
# line and include named; 0 when the tree is clean.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
exec python3 - "$root/src" <<'PY'
import os
import re
import sys

src = sys.argv[1]
include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}

edges = {}      # (from, to) -> first "file:line: #include ..." seen
problems = []
for dirpath, _, files in os.walk(src):
    rel = os.path.relpath(dirpath, src)
    if rel == '.':
        continue
    owner = rel.split(os.sep)[0]
    for name in sorted(files):
        if not name.endswith(('.h', '.hpp', '.cpp', '.cc', '.c')):
            continue
        path = os.path.join(dirpath, name)
        shown = os.path.relpath(path, os.path.dirname(src))
        with open(path, encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = include.match(line)
                if not m or m.group(1) not in folders or m.group(1) == owner:
                    continue
                target = m.group(1)
                where = f'{shown}:{number}: {line.strip()}'
                edges.setdefault((owner, target), where)
                if owner == 'platform' and target != 'common':
                    problems.append(f'{where}\n    platform/ may include only platform/ and common/, not {target}/')

# Strongly connected components (Tarjan): every component of more than one folder is a cycle.
graph = {}
for a, b in edges:
    graph.setdefault(a, set()).add(b)
index, low, stack, on_stack, components = {}, {}, [], set(), []
def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in sorted(graph.get(v, ())):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            components.append(sorted(component))
for v in sorted(graph):
    if v not in index:
        visit(v)

for component in components:
    inside = sorted((a, b) for a, b in edges if a in component and b in component)
    lines = '\n'.join(f'    {a}/ -> {b}/  {edges[(a, b)]}' for a, b in inside)
    problems.append(f'folders include each other in a cycle: {", ".join(c + "/" for c in component)}\n{lines}')

if problems:
    print('check-includes: include direction broken:', file=sys.stderr)
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1)
print(f'check-includes: {len(edges)} folder dependencies, no cycle; platform/ stays below the subsystems')
PY
