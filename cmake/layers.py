#!/usr/bin/env python3
"""Layer check over the build's link graph, and the package graph printer.

  layers.py --links build/brelm-links.tsv --layers cmake/layers.txt --allow cmake/layers-allowed.txt
      fails (exit 1) on a link that runs upwards, across a `forbid` pair, or around a cycle of
      packages, unless cmake/layers-allowed.txt lists it; also on an allowed edge that is gone and on a
      folder that no layer names.
      With --allow-includes cmake/layers-allowed-includes.txt it also fails on a target whose include
      directories reach into another package's private folders (src/, tests/), or whose interface
      include directories hand a private folder to its users (a package's own tests/support/ excepted),
      unless that file lists the pair; and on a listed pair that is gone.
  layers.py --graph --links ... --layers ... [--dot build/graph/brelm.dot] [--no-tests]
      prints the package graph, layer by layer (edges from `cmake --graphviz` output when --dot is given;
      --no-tests leaves out the links of test suites, benchmarks and the `_test_support` fixtures they link).
  layers.py --check-doc docs/architecture.md --links ... --layers ...
      fails (exit 1) when the package graph written in the document (the indented block under its
      "### Dependency graph" heading) differs from the one `--graph --no-tests` prints, and shows the
      difference (scripts/package-graph prints the block to paste); also when a path of its
      "### Where it lives" table does not exist.
  layers.py --self-test
      runs the checker on small example graphs, one of them with a deliberate upward edge.

A target belongs to the package of the folder it is defined in (`platform/<layer>` for platform
layers, the top-level folder otherwise); every target counts, libraries, programs and test suites alike.
"""

import argparse
import difflib
import io
import os
import re
import sys
import unittest


class Layers:
    def __init__(self, text):
        self.order = []           # layer names, bottom first
        self.layer_of = {}        # package -> layer index
        self.to_come = set()
        self.forbidden = set()    # frozenset({a, b})
        for lineno, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r"(layer|to-come)\s+([\w-]+)\s*:\s*(.*)", line)
            if m:
                kind, name, rest = m.groups()
                packages = rest.split()
                if kind == "to-come":
                    self.to_come.update(packages)
                    continue
                self.order.append(name)
                for p in packages:
                    if p in self.layer_of:
                        raise ValueError(f"layers line {lineno}: {p} is named twice")
                    self.layer_of[p] = len(self.order) - 1
                continue
            m = re.fullmatch(r"forbid\s+(\S+)\s+(\S+)", line)
            if m:
                self.forbidden.add(frozenset(m.groups()))
                continue
            raise ValueError(f"layers line {lineno}: cannot read {raw!r}")


def read_allowed(text):
    allowed = {}
    for lineno, raw in enumerate(text.splitlines(), 1):
        body, _, reason = raw.partition("#")
        body = body.strip()
        if not body:
            continue
        m = re.fullmatch(r"(\S+)\s*->\s*(\S+)", body)
        if not m or not reason.strip():
            raise ValueError(f"allow-list line {lineno}: expected '<from> -> <to>   # reason', got {raw!r}")
        allowed[m.groups()] = reason.strip()
    return allowed


def package_of(folder):
    parts = folder.split("/")
    if parts[0] == "platform" and len(parts) > 1:
        return "/".join(parts[:2])
    return parts[0]


_LINK_ONLY = re.compile(r"^\$<(?:LINK_ONLY|BUILD_INTERFACE):([^<>]*)>$")


def read_links(text):
    """brelm-links.tsv -> ({target: folder}, [(from target, to target)])."""
    folder_of, raw_edges = {}, []
    for line in text.splitlines():
        if not line.strip():
            continue
        cols = line.split("\t")
        target, _type, folder = cols[0], cols[1], cols[2]
        folder_of[target] = folder
        for item in (cols[3].split(";") if len(cols) > 3 and cols[3] else []):
            m = _LINK_ONLY.match(item)
            if m:
                item = m.group(1)
            raw_edges.append((target, item))
    edges = [(a, b) for a, b in raw_edges if b in folder_of]
    return folder_of, edges


_BUILD_ONLY = re.compile(r"^\$<BUILD_INTERFACE:([^<>]*)>$")


def read_includes(text):
    """brelm-links.tsv -> {target: (folder, own include directories, interface include directories)}.
    Directories only for installing are dropped; a build-only one counts as given."""
    def dirs(col):
        out = []
        for item in col.split(";") if col else []:
            m = _BUILD_ONLY.match(item)
            if m:
                item = m.group(1)
            if item and not item.startswith("$<"):
                out.append(item)
        return out

    out = {}
    for line in text.splitlines():
        if not line.strip():
            continue
        cols = line.split("\t") + ["", "", ""]
        out[cols[0]] = (cols[2], dirs(cols[4]), dirs(cols[5]))
    return out


def private_folder(path, root, packages):
    """(package, folder relative to the root, whether it is in the package's src/ or tests/, whether it is
    in its tests/support/), or None for a directory outside the tree's packages (the build folder, system
    headers)."""
    rel = os.path.relpath(os.path.normpath(path), root)
    if rel.startswith(".."):
        return None
    pkg = package_of(rel)
    if pkg not in packages:
        return None
    rest = rel[len(pkg):].strip("/").split("/")
    return pkg, rel, rest[0] in ("src", "tests"), rest[:2] == ["tests", "support"]


def check_includes(layers, includes, root, allowed):
    """Returns (errors, notes) for include directories that reach into private folders: a target's own
    ones into another package's src/ or tests/, its interface ones into any src/ or tests/ but the
    package's own tests/support/ (the shared fixtures' home)."""
    packages = set(layers.layer_of) | {package_of(folder) for folder, _, _ in includes.values()}
    found = {}
    for target, (folder, own, interface) in sorted(includes.items()):
        tpkg = package_of(folder)
        for path, exported in [(p, False) for p in own] + [(p, True) for p in interface]:
            place = private_folder(path, root, packages)
            if place is None:
                continue
            pkg, rel, private, support = place
            if not private or (pkg == tpkg and (not exported or support)):
                continue
            what = (f"{tpkg} hands {rel} to the users of {target}" if exported and pkg == tpkg
                    else f"{tpkg} reaches into {rel} (include directory of {target})")
            found.setdefault((tpkg, rel), what)
    errors, notes = [], []
    for key, what in sorted(found.items()):
        if key in allowed:
            notes.append(f"allowed: {what}: {allowed[key]}")
        else:
            errors.append(f"{what}; link the package's library or its _test_support library instead")
    for key in sorted(allowed):
        if key not in found:
            errors.append(f"cmake/layers-allowed-includes.txt: {key[0]} -> {key[1]} no longer reaches a private "
                          "folder; delete the entry")
    return errors, notes


def read_dot_edges(text):
    """Edges of `cmake --graphviz` output, by target name (taken from the nodes' labels)."""
    label = dict(re.findall(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"', text, re.M))
    return [(label[a], label[b]) for a, b in re.findall(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"', text, re.M)
            if a in label and b in label]


def package_edges(folder_of, edges):
    """{(from package, to package): sorted example target edges}, self edges dropped."""
    out = {}
    for a, b in edges:
        if a not in folder_of or b not in folder_of:
            continue
        pa, pb = package_of(folder_of[a]), package_of(folder_of[b])
        if pa != pb:
            out.setdefault((pa, pb), set()).add(f"{a} -> {b}")
    return {k: sorted(v) for k, v in out.items()}


def cycles(pedges):
    """Strongly connected components with more than one package (Tarjan)."""
    graph = {}
    for a, b in pedges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on, comps, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return comps


def check(layers, folder_of, edges, allowed):
    """Returns (errors, notes): errors fail the check, notes list the allowed violations seen."""
    errors, notes = [], []
    packages = sorted({package_of(f) for f in folder_of.values()})
    for p in packages:
        if p not in layers.layer_of:
            if p in layers.to_come:
                errors.append(f"{p}: exists now; move it from `to-come` to its layer in cmake/layers.txt")
            else:
                errors.append(f"{p}: no layer names this folder; add it to cmake/layers.txt")
    pedges = package_edges(folder_of, edges)
    violations = {}
    for (a, b), via in sorted(pedges.items()):
        la, lb = layers.layer_of.get(a), layers.layer_of.get(b)
        if la is None or lb is None:
            continue
        if lb > la:
            violations[(a, b)] = (f"upward edge {a} ({layers.order[la]}) -> {b} ({layers.order[lb]})", via)
        elif frozenset((a, b)) in layers.forbidden:
            violations[(a, b)] = (f"forbidden pair {a} -> {b}", via)
    for comp in cycles(pedges):
        inner = [(a, b) for (a, b) in pedges if a in comp and b in comp]
        # A cycle is reported through its edges; one whose every edge is allowed is itself allowed.
        if not any(e in allowed for e in inner):
            errors.append(f"cycle between packages {' '.join(comp)}: "
                          + "; ".join(f"{a} -> {b}" for a, b in sorted(inner)))
    for edge, (what, via) in sorted(violations.items()):
        line = f"{what} (via {', '.join(via[:3])}{', ...' if len(via) > 3 else ''})"
        if edge in allowed:
            notes.append(f"allowed: {line}: {allowed[edge]}")
        else:
            errors.append(line)
    for edge in sorted(allowed):
        if edge not in violations:
            errors.append(f"cmake/layers-allowed.txt: {edge[0]} -> {edge[1]} is no longer a violation; "
                          "delete the entry")
    return errors, notes


def print_graph(layers, folder_of, edges, out):
    pedges = package_edges(folder_of, edges)
    deps = {}
    for a, b in pedges:
        deps.setdefault(a, set()).add(b)
    present = sorted({package_of(f) for f in folder_of.values()},
                     key=lambda p: (layers.layer_of.get(p, len(layers.order)), p))
    current = None
    for p in present:
        layer = layers.layer_of.get(p)
        name = layers.order[layer] if layer is not None else "(no layer)"
        if name != current:
            out.write(f"{name}\n")
            current = name
        links = ", ".join(sorted(deps.get(p, ()), key=lambda q: (layers.layer_of.get(q, 99), q)))
        out.write(f"    {p:<24} -> {links or '(system packages only)'}\n")
    if layers.to_come:
        out.write("to come (not in the tree yet)\n")
        out.write("    " + ", ".join(sorted(layers.to_come)) + "\n")


GRAPH_HEADING = "### Dependency graph"


def doc_graph(text):
    """The package graph block of a document: the first run of lines indented by four spaces after the
    graph heading, with the indentation taken off."""
    lines = text.splitlines()
    if GRAPH_HEADING not in lines:
        raise ValueError(f"no {GRAPH_HEADING!r} heading")
    block = []
    for line in lines[lines.index(GRAPH_HEADING) + 1:]:
        if line.startswith("    "):
            block.append(line[4:].rstrip())
        elif block or line.startswith("#"):
            break
    if not block:
        raise ValueError(f"no indented block under the {GRAPH_HEADING!r} heading")
    return block


def library_edges(edges):
    """The edges of libraries and programs: test suites, benchmarks and the fixtures only they link left out."""
    return [(a, b) for a, b in edges if not re.search(r"_(tests|bench|test_support)$", a)]


def check_doc(doc_text, layers, folder_of, edges):
    """Differences between the document's package graph and the build's, as unified-diff lines."""
    out = io.StringIO()
    print_graph(layers, folder_of, library_edges(edges), out)
    return list(difflib.unified_diff(doc_graph(doc_text), out.getvalue().splitlines(),
                                     "package graph in the document", "package graph of the build", lineterm="", n=1))


WHERE_HEADING = "### Where it lives"


def missing_paths(doc_text, exists):
    """The backticked paths (texts with a slash) of the document's "where it lives" table that `exists`
    does not find."""
    lines = doc_text.splitlines()
    if WHERE_HEADING not in lines:
        raise ValueError(f"no {WHERE_HEADING!r} heading")
    rows = []
    for line in lines[lines.index(WHERE_HEADING) + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append(line)
    paths = [p for row in rows for p in re.findall(r"`([^`\s]*/[^`\s]*)`", row)]
    if not paths:
        raise ValueError(f"no paths under the {WHERE_HEADING!r} heading")
    return [p for p in paths if not exists(p)]


class SelfTest(unittest.TestCase):
    LAYERS = """
        layer platform: platform/core platform/hash
        layer curves: curve hash
        layer pools: pool-a pool-b
        layer node: node
        to-come wallet: wallet
        forbid pool-a pool-b
    """

    @staticmethod
    def links(*rows):
        return "\n".join("\t".join(r) for r in rows) + "\n"

    def run_check(self, links, allowed=""):
        folder_of, edges = read_links(links)
        return check(Layers(self.LAYERS), folder_of, edges, read_allowed(allowed))

    CLEAN = [
        ("platform_core", "STATIC_LIBRARY", "platform/core", ""),
        ("curve", "STATIC_LIBRARY", "curve", "platform_core;OpenSSL::Crypto"),
        ("hash", "STATIC_LIBRARY", "hash", "$<LINK_ONLY:platform_core>"),
        ("pool_a", "STATIC_LIBRARY", "pool-a", "curve;hash"),
        ("pool_b", "STATIC_LIBRARY", "pool-b", "curve"),
        ("node_lib", "STATIC_LIBRARY", "node", "pool_a;pool_b"),
        ("node", "EXECUTABLE", "node", "node_lib"),
        ("curve_tests", "EXECUTABLE", "curve", "curve;GTest::gtest"),
    ]

    def test_clean_graph_passes(self):
        self.assertEqual(self.run_check(self.links(*self.CLEAN)), ([], []))

    def test_deliberate_upward_edge_fails(self):
        rows = self.CLEAN + [("curve_extra", "STATIC_LIBRARY", "curve", "$<LINK_ONLY:node_lib>")]
        errors, _ = self.run_check(self.links(*rows))
        self.assertIn("upward edge curve (curves) -> node (node) (via curve_extra -> node_lib)", errors)
        # node links curve through both pools, so the new edge also closes a cycle.
        self.assertIn("cycle between packages curve node pool-a pool-b: "
                      "curve -> node; node -> pool-a; node -> pool-b; pool-a -> curve; pool-b -> curve", errors)
        self.assertEqual(len(errors), 2)

    def test_test_suite_linking_upwards_fails(self):
        rows = self.CLEAN + [("hash_tests", "EXECUTABLE", "hash", "hash;pool_a")]
        errors, _ = self.run_check(self.links(*rows))
        self.assertIn("upward edge hash (curves) -> pool-a (pools) (via hash_tests -> pool_a)", errors)
        self.assertTrue(any(e.startswith("cycle between packages hash pool-a") for e in errors), errors)

    def test_forbidden_sideways_pair_fails(self):
        rows = self.CLEAN + [("pool_b2", "STATIC_LIBRARY", "pool-b", "pool_a")]
        errors, _ = self.run_check(self.links(*rows))
        self.assertEqual(errors, ["forbidden pair pool-b -> pool-a (via pool_b2 -> pool_a)"])

    def test_cycle_within_a_layer_fails(self):
        rows = self.CLEAN + [("curve2", "STATIC_LIBRARY", "curve", "hash"),
                             ("hash2", "STATIC_LIBRARY", "hash", "curve")]
        errors, _ = self.run_check(self.links(*rows))
        self.assertEqual(errors, ["cycle between packages curve hash: curve -> hash; hash -> curve"])

    def test_allowed_violation_is_reported_but_passes(self):
        rows = self.CLEAN + [("curve_extra", "STATIC_LIBRARY", "curve", "node_lib")]
        errors, notes = self.run_check(self.links(*rows), "curve -> node   # being moved\n")
        self.assertEqual(errors, [])
        self.assertEqual(notes, ["allowed: upward edge curve (curves) -> node (node) (via curve_extra -> node_lib): "
                                 "being moved"])

    def test_stale_allow_entry_fails(self):
        errors, _ = self.run_check(self.links(*self.CLEAN), "curve -> node   # fixed already\n")
        self.assertEqual(len(errors), 1)
        self.assertIn("no longer a violation", errors[0])

    def test_unplaced_and_arrived_packages_fail(self):
        rows = self.CLEAN + [("misc", "STATIC_LIBRARY", "misc", ""), ("wallet", "EXECUTABLE", "wallet", "")]
        errors, _ = self.run_check(self.links(*rows))
        self.assertEqual(len(errors), 2)
        self.assertIn("misc: no layer names this folder", errors[0])
        self.assertIn("wallet: exists now", errors[1])

    ROOT = "/tree"

    def include_check(self, rows, allowed=""):
        return check_includes(Layers(self.LAYERS), read_includes(self.links(*rows)), self.ROOT, read_allowed(allowed))

    def include_row(self, target, folder, own="", interface=""):
        return (target, "STATIC_LIBRARY", folder, "", own, interface)

    def test_include_directories_into_private_folders(self):
        r = self.ROOT
        cases = [
            ("own folders and public headers pass",
             [self.include_row("node_lib", "node", f"{r}/node/src;{r}/node/tests;{r}/pool-a/include",
                               f"{r}/node/include")], []),
            ("build folder, system and install-only directories pass",
             [self.include_row("node_lib", "node", f"{r}/build/node/src;/usr/include;$<INSTALL_INTERFACE:include>")],
             []),
            ("a fixture folder handed on by its own package passes",
             [self.include_row("pool_a_test_support", "pool-a", "", f"$<BUILD_INTERFACE:{r}/pool-a/tests/support>")],
             []),
            ("a suite reaching another package's tests",
             [self.include_row("pool_b_tests", "pool-b", f"{r}/node/tests")],
             ["pool-b reaches into node/tests (include directory of pool_b_tests); "
              "link the package's library or its _test_support library instead"]),
            ("a library reaching another package's sources, below the package folder",
             [self.include_row("node_lib", "node", f"{r}/pool-a/src/inner/../")],
             ["node reaches into pool-a/src (include directory of node_lib); "
              "link the package's library or its _test_support library instead"]),
            ("a platform layer reaching its neighbour's sources",
             [self.include_row("platform_core", "platform/core", f"{r}/platform/hash/src")],
             ["platform/core reaches into platform/hash/src (include directory of platform_core); "
              "link the package's library or its _test_support library instead"]),
            ("a library handing its own sources to its users",
             [self.include_row("pool_a", "pool-a", f"{r}/pool-a/src", f"{r}/pool-a/include;{r}/pool-a/src")],
             ["pool-a hands pool-a/src to the users of pool_a; "
              "link the package's library or its _test_support library instead"]),
            ("an interface library handing on another package's fixtures",
             [self.include_row("node_lib", "node", "", f"{r}/pool-a/tests/support")],
             ["node reaches into pool-a/tests/support (include directory of node_lib); "
              "link the package's library or its _test_support library instead"]),
        ]
        for name, rows, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.include_check(rows), (expected, []))

    def test_allowed_include_directory_is_reported_but_passes(self):
        rows = [self.include_row("node_lib", "node", f"{self.ROOT}/pool-a/src"), self.include_row("pool_a", "pool-a")]
        errors, notes = self.include_check(rows, "node -> pool-a/src   # headers being made public\n")
        self.assertEqual(errors, [])
        self.assertEqual(notes, ["allowed: node reaches into pool-a/src (include directory of node_lib): "
                                 "headers being made public"])
        errors, _ = self.include_check(rows[1:], "node -> pool-a/src   # headers being made public\n")
        self.assertEqual(len(errors), 1)
        self.assertIn("no longer reaches a private folder", errors[0])

    def test_allow_entry_without_reason_is_refused(self):
        with self.assertRaises(ValueError):
            read_allowed("curve -> node\n")

    DOC = """# Guide

### Dependency graph

Text before the block.

    platform
        platform/core            -> (system packages only)
    curves
        curve                    -> platform/core
        hash                     -> platform/core
    pools
        pool-a                   -> curve, hash
        pool-b                   -> curve
    node
        node                     -> pool-a, pool-b
    to come (not in the tree yet)
        wallet

Text after it.
"""

    def doc_check(self, doc, rows=None):
        folder_of, edges = read_links(self.links(*(rows or self.CLEAN)))
        return check_doc(doc, Layers(self.LAYERS), folder_of, edges)

    def test_doc_graph_matching_the_build_passes(self):
        self.assertEqual(self.doc_check(self.DOC), [])
        # The links of test suites, benchmarks and their fixtures are not part of the written graph.
        rows = self.CLEAN + [("curve_more_tests", "EXECUTABLE", "curve", "curve;hash"),
                             ("curve_bench", "EXECUTABLE", "curve", "pool_a"),
                             ("curve_test_support", "INTERFACE_LIBRARY", "curve", "curve;hash")]
        self.assertEqual(self.doc_check(self.DOC, rows), [])

    def test_stale_doc_graph_fails_with_the_difference(self):
        cases = [
            ("a link the build no longer has", self.DOC.replace("curve, hash", "curve"), None,
             ["-    pool-a                   -> curve", "+    pool-a                   -> curve, hash"]),
            ("a link the build gained", self.DOC,
             self.CLEAN + [("pool_b_extra", "STATIC_LIBRARY", "pool-b", "hash")],
             ["-    pool-b                   -> curve", "+    pool-b                   -> curve, hash"]),
            ("a package in another layer than the layer file's",
             self.DOC.replace("    pools\n", "").replace("    node\n", "    pools\n    node\n"), None,
             ["+pools"]),
            ("a package the document leaves out", self.DOC.replace("        pool-b                   -> curve\n", ""),
             None, ["+    pool-b                   -> curve"]),
        ]
        for name, doc, rows, expected in cases:
            with self.subTest(name):
                diff = self.doc_check(doc, rows)
                for line in expected:
                    self.assertIn(line, diff)

    def test_doc_without_the_graph_is_refused(self):
        for doc in ["# Guide\n\nNo graph here.\n", "### Dependency graph\n\nOnly text.\n## Next\n"]:
            with self.subTest(doc), self.assertRaises(ValueError):
                self.doc_check(doc)

    def test_where_it_lives_paths_must_exist(self):
        doc = ("### Where it lives\n\n| what | where |\n| --- | --- |\n"
               "| a | `pkg/src/` (`a.cpp`) |\n| b | `pkg/src/gone.cpp`, `pkg/include/x.hpp` |\n\n## Next\n"
               "| c | `elsewhere/not/read` |\n")
        present = {"pkg/src/", "pkg/include/x.hpp"}
        self.assertEqual(missing_paths(doc, present.__contains__), ["pkg/src/gone.cpp"])
        for bad in ["# Guide\n", "### Where it lives\n\n| a | `file.cpp` |\n"]:
            with self.subTest(bad), self.assertRaises(ValueError):
                missing_paths(bad, present.__contains__)

    def test_dot_edges_follow_labels(self):
        dot = ('    "node0" [ label = "curve", shape = octagon ];\n'
               '    "node1" [ label = "node_lib", shape = octagon ];\n'
               '    "node0" -> "node1" [ style = dotted ] // curve -> node_lib\n')
        self.assertEqual(read_dot_edges(dot), [("curve", "node_lib")])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--links")
    ap.add_argument("--layers")
    ap.add_argument("--allow")
    ap.add_argument("--allow-includes", help="check include directories; known exceptions listed in this file")
    ap.add_argument("--dot")
    ap.add_argument("--graph", action="store_true")
    ap.add_argument("--no-tests", action="store_true", help="leave out the links of test suites and benchmarks")
    ap.add_argument("--check-doc", metavar="DOC", help="compare the package graph written in DOC with the build's")
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    if args.self_test:
        result = unittest.TextTestRunner(verbosity=2).run(
            unittest.defaultTestLoader.loadTestsFromTestCase(SelfTest))
        return 0 if result.wasSuccessful() else 1
    if not args.links or not args.layers:
        ap.error("--links and --layers are required")
    with open(args.links) as f:
        folder_of, edges = read_links(f.read())
    if args.dot:
        with open(args.dot) as f:
            edges = read_dot_edges(f.read())
    with open(args.layers) as f:
        layers = Layers(f.read())
    if args.check_doc:
        with open(args.check_doc) as f:
            text = f.read()
        diff = check_doc(text, layers, folder_of, edges)
        for line in diff:
            print(line)
        if diff:
            print(f"error: the package graph in {args.check_doc} is stale; replace its block with the output of "
                  "scripts/package-graph")
        # Paths are taken from the source root, the folder above cmake/layers.txt.
        root = os.path.dirname(os.path.dirname(os.path.abspath(args.layers)))
        gone = missing_paths(text, lambda p: os.path.exists(os.path.join(root, p)))
        for p in gone:
            print(f"error: {args.check_doc} names {p}, which does not exist")
        if diff or gone:
            return 1
        print(f"the package graph and the paths in {args.check_doc} match the tree")
        return 0
    if args.no_tests:
        edges = library_edges(edges)
    if args.graph:
        print_graph(layers, folder_of, edges, sys.stdout)
        return 0
    allowed = {}
    if args.allow:
        with open(args.allow) as f:
            allowed = read_allowed(f.read())
    errors, notes = check(layers, folder_of, edges, allowed)
    if args.allow_includes:
        with open(args.allow_includes) as f:
            allowed_includes = read_allowed(f.read())
        with open(args.links) as f:
            includes = read_includes(f.read())
        # Include directories are taken from the source root, the folder above cmake/layers.txt.
        root = os.path.dirname(os.path.dirname(os.path.abspath(args.layers)))
        more_errors, more_notes = check_includes(layers, includes, root, allowed_includes)
        errors += more_errors
        notes += more_notes
    for n in notes:
        print(n)
    for e in errors:
        print(f"error: {e}")
    print(f"{len(errors)} layer violation(s), {len(notes)} allowed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
