#!/usr/bin/env python3
"""Checks the layering of the source tree against the libraries' link lists, and the file
table of each folder's README against the folder.

Every folder of src/ is one library, declared in CMakeLists.txt as
    kx_library(<name> <src/folder> DEPS <kx_... libraries and system targets>)
and the whole of src/ is one include root, so the compiler alone would accept any
header from anywhere.  This check reads those declarations (the one table of the
layering) and every quoted #include of src/, tests/ and bench/, resolves it the way the
compiler does (the including file's own directory first, then src/ and tests/), and
reports:
  - a file of folder F including a header of folder G when G is neither F nor one of
    the libraries F links, directly or through their own link lists;
  - a private header (<folder>/detail/...) included from outside its own folder
    (src/<folder>, tests/<folder> and bench/<folder> are the folder);
  - a public header of src/ including a private header: every file that includes the
    public one, in any folder, would get the private one too;
  - a header of src/ named as private ("detail", "internal", "private" or "_impl" in its
    name) that does not lie under a detail/ folder: private headers live only there;
  - a library source including a test or benchmark file, or a test helper of
    tests/common including more than util;
  - a quoted include that resolves to no file;
  - a file of an ordered chain of one folder (ORDERED_CHAINS: the files of a folder, by
    name without suffix, each allowed to include only those to its left) that includes a
    file to its right, directly or through headers of the folder outside the chain, and a
    chain that names a file the folder does not have;
  - a folder of src/ with sources whose README.md file table does not match the folder:
    every source and header of the folder and of its detail/ must be named in the first
    column of a table whose header cell is "file", and every file named there must exist
    (table_files tells the forms a cell may take); a sub-folder with sources of its own,
    such as sparse/solver, has its own README.md.
Tests and benchmarks of folder F link kx_F, so they follow F's rules; tests/common is
open to every test and benchmark.  The folders listed in
    set(KX_SETUP_DRIVEN_TESTS <folders>)
of CMakeLists.txt are the exception: their tests and benchmarks also link the genomic
set-up (kx_genomic_setup, the owner of the module's context), so they may use what it
links as well.

Usage: check_layering.py <dir>, where <dir> is the source tree (the folder of the top
CMakeLists.txt) or any folder inside it, such as its src/.  Exit status 0 when clean, 1
with one line per violation otherwise, 2 when no source tree holds <dir>.  check_layering.py --self-test runs the check on a small tree with
known violations and fails unless it reports exactly those.
"""

import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LIBRARY = re.compile(r'^\s*kx_library\(\s*(\w+)\s+(\S+)([^)]*)\)', re.MULTILINE)
SOURCE_SUFFIXES = ('.cpp', '.hpp', '.h', '.inc')
HEADER_SUFFIXES = ('.hpp', '.h', '.inc')
PRIVATE_NAME = re.compile(r'detail|internal|private|_impl')
COMMON = 'common'  # tests/common: helpers of every test folder

# Ordered chains of files inside one folder of src/: (folder, names without suffix, from the
# bottom up).  The header and the source of each name may include only the names to their
# left, never one to their right, not even through a header of the folder outside the chain.
# util: the run's files, the registry of temporaries, the writer of files written whole,
# the channel layer, the channels written whole with a commit.
ORDERED_CHAINS = (
    ('util', ('run_files', 'temp_cleanup', 'atomic_file', 'io', 'whole_file')),
)


def read_layers(root):
    """{folder: set of folders it links, transitively} from the kx_library declarations."""
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    folder_of = {}
    direct = {}
    for name, path, rest in LIBRARY.findall(text):
        if not path.startswith('src/'):
            sys.exit('check_layering: library %s is not a folder of src/: %s' % (name, path))
        folder = path[len('src/'):].rstrip('/')
        folder_of['kx_' + name] = folder
        deps = rest.split()
        if deps and deps[0] == 'DEPS':
            deps = deps[1:]
        direct[folder] = [d for d in deps if d.startswith('kx_')]
    if not folder_of:
        sys.exit('check_layering: no kx_library declarations found in CMakeLists.txt')
    links = {}
    for folder, deps in direct.items():
        unknown = [d for d in deps if d not in folder_of]
        if unknown:
            sys.exit('check_layering: %s links undeclared libraries: %s' % (folder, ' '.join(unknown)))

    def closure(folder, seen):
        for d in direct[folder]:
            g = folder_of[d]
            if g not in seen:
                seen.add(g)
                closure(g, seen)
        return seen

    for folder in direct:
        links[folder] = closure(folder, set())
    return links


SETUP = 'genomic/setup'
SETUP_DRIVEN = re.compile(r'^\s*set\(\s*KX_SETUP_DRIVEN_TESTS\s+([^)]*)\)', re.MULTILINE)


def read_setup_driven(root, links):
    """{folder: what its tests and benchmarks may use besides the folder's own links}."""
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    extra = {}
    for m in SETUP_DRIVEN.finditer(text):
        for folder in m.group(1).split():
            if folder not in links or SETUP not in links:
                sys.exit('check_layering: KX_SETUP_DRIVEN_TESTS names an undeclared library: %s' % folder)
            extra[folder] = links[SETUP] | {SETUP}
    return extra


def locate(rel, folders):
    """(area, folder, private) of a path relative to the source dir, or None.

    area is 'src', 'tests' or 'bench'; folder is the longest declared folder the path
    lies in (or 'common' for tests/common); private tells a detail/ header."""
    parts = rel.split('/')
    if len(parts) < 2 or parts[0] not in ('src', 'tests', 'bench'):
        return None
    area, inner = parts[0], parts[1:]
    if area == 'tests' and inner[0] == COMMON:
        return area, COMMON, False
    best = None
    for n in range(len(inner) - 1, 0, -1):
        candidate = '/'.join(inner[:n])
        if candidate in folders:
            best = candidate
            break
    if best is None:
        return None
    depth = best.count('/') + 1
    private = len(inner) > depth + 1 and inner[depth] == 'detail'
    return area, best, private


def resolve(root, including, name):
    """The path (relative to root) a quoted include of `including` opens, or None."""
    here = os.path.dirname(os.path.join(root, including))
    for base in (here, os.path.join(root, 'src'), os.path.join(root, 'tests')):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root).replace(os.sep, '/')
    return None


def source_files(root):
    for area in ('src', 'tests', 'bench'):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, area)):
            dirnames[:] = sorted(d for d in dirnames if d != 'data')
            for f in sorted(filenames):
                if f.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, '/')


FILE_TABLE_NAME = re.compile(r'^((?:[\w-]+/)*)([\w*-]*)(\.(?:cpp|hpp|h|inc))$')


def table_files(text):
    """The names in the first column of every file table of a README (a table whose header's
    first cell is "file"), relative to the README's folder, in order.

    A cell may name several files, separated by commas or blanks ("a.hpp, b.cpp"); a header
    and its source, where a name that begins with the dot takes the folder and stem of the
    name before it ("a.hpp / .cpp", "a.hpp/.cpp", "a.hpp, .cpp", "detail/a.hpp / .cpp"); and
    a pattern ("(and the other `*_forms.hpp`)").  Back quotes and parentheses are read as
    blanks, and other words of the cell are passed over."""
    names = []
    in_table = False
    for line in text.split('\n'):
        if not line.lstrip().startswith('|'):
            in_table = False
            continue
        first = line.strip().strip('|').split('|')[0].strip()
        if not in_table:
            in_table = first.strip('`').strip().lower() == 'file'
            continue
        if set(first) <= set('-: '):
            continue  # the line under the header
        previous = None
        for word in re.split(r'[\s,]+', re.sub(r'[`()]', ' ', first)):
            for token in re.split(r'/(?=\.)', word):
                m = FILE_TABLE_NAME.match(token)
                if not m:
                    continue
                folder, stem, suffix = m.groups()
                if not stem:
                    if previous is None:
                        continue
                    folder, stem = previous
                previous = (folder, stem)
                names.append(folder + stem + suffix)
    return names


def check_readmes(root):
    """Each folder of src/ that holds sources against the file table of its README.md."""
    problems = []
    src = os.path.join(root, 'src')
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames[:] = sorted(d for d in dirnames if d != 'detail')
        folder = os.path.relpath(dirpath, root).replace(os.sep, '/')
        files = [f for f in filenames if f.endswith(SOURCE_SUFFIXES)]
        detail = os.path.join(dirpath, 'detail')
        if os.path.isdir(detail):
            files += ['detail/' + f for f in os.listdir(detail) if f.endswith(SOURCE_SUFFIXES)]
        if not files:
            continue
        readme = os.path.join(dirpath, 'README.md')
        if not os.path.isfile(readme):
            problems.append('%s: no README.md' % folder)
            continue
        with open(readme, encoding='utf-8', errors='replace') as f:
            names = table_files(f.read())
        if not names:
            problems.append('%s/README.md: no file table' % folder)
            continue
        for name in dict.fromkeys(names):
            if not (fnmatch.filter(files, name) if '*' in name else name in files):
                problems.append('%s/README.md: "%s": listed, but the folder has no such file' % (folder, name))
        for f in sorted(files):
            if not any(fnmatch.fnmatchcase(f, n) if '*' in n else f == n for n in names):
                problems.append('%s/%s: not in the file table of %s/README.md' % (folder, f, folder))
    return problems


def check_chains(root, chains):
    """Each file of an ordered chain against the files to its right (see ORDERED_CHAINS)."""
    problems = []
    for folder, names in chains:
        order = ' <- '.join(names)
        rule = 'in src/%s each of %s may include only those to its left' % (folder, order)
        here = os.path.join(root, 'src', folder)
        files = sorted(f for f in (os.listdir(here) if os.path.isdir(here) else ())
                       if f.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(here, f)))
        rank = {}
        for f in files:
            stem = os.path.splitext(f)[0]
            if stem in names:
                rank['src/%s/%s' % (folder, f)] = names.index(stem)
        for k, name in enumerate(names):
            if k not in rank.values():
                problems.append('src/%s/%s: in the ordered chain %s, but src/%s has no such file'
                                % (folder, name, order, folder))
        members = {'src/%s/%s' % (folder, f) for f in files}
        includes = {}  # file of the folder -> [(line, name, file of the folder it opens)]
        for rel in members:
            with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as fh:
                text = fh.read()
            includes[rel] = [(text.count('\n', 0, m.start()) + 1, m.group(1), target)
                             for m in INCLUDE.finditer(text)
                             for target in [resolve(root, rel, m.group(1))] if target in members]
        for rel, k in sorted(rank.items()):
            me = names[k]
            for line, name, target in includes[rel]:
                # The files the include brings in, through headers outside the chain (a file
                # of the chain answers for its own includes).
                path = {target: [target]}
                todo = [target]
                while todo:
                    at = todo.pop(0)
                    if at in rank:
                        if rank[at] > k:
                            through = ' -> '.join(os.path.basename(p) for p in path[at])
                            how = ('includes %s' % names[rank[at]] if len(path[at]) == 1 else
                                   'reaches %s through %s' % (names[rank[at]], through))
                            problems.append('%s:%d: "%s": %s %s, to its right: %s'
                                            % (rel, line, name, me, how, rule))
                            break
                        continue
                    for _, _, nxt in includes.get(at, ()):
                        if nxt not in path:
                            path[nxt] = path[at] + [nxt]
                            todo.append(nxt)
    return problems


def check(root, chains=ORDERED_CHAINS):
    links = read_layers(root)
    driven = read_setup_driven(root, links)
    folders = set(links)
    problems = []
    for rel in source_files(root):
        where = locate(rel, folders)
        if where is None:
            continue  # a file outside every declared folder (e.g. a bench/ helper at the top)
        area, folder, private = where
        base = os.path.basename(rel)
        if area == 'src' and not private and base.endswith(HEADER_SUFFIXES) and PRIVATE_NAME.search(base):
            problems.append('%s: private header outside %s/detail/' % (rel, folder))
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            name = m.group(1)
            line = text.count('\n', 0, m.start()) + 1
            at = '%s:%d: "%s"' % (rel, line, name)
            target = resolve(root, rel, name)
            if target is None:
                problems.append('%s: no such file' % at)
                continue
            to = locate(target, folders)
            if to is None:
                continue  # a file of no library (a benchmark's own generator header, ...)
            t_area, t_folder, t_private = to
            if area == 'src' and t_area != 'src':
                problems.append('%s: library code includes a %s file' % (at, t_area))
                continue
            if t_folder == COMMON:
                continue
            if folder == COMMON:
                if t_folder != 'util' or t_private:
                    problems.append('%s: tests/common may use util only' % at)
                continue
            if t_private and t_folder != folder:
                problems.append('%s: private header of %s used from %s' % (at, t_folder, folder))
            elif t_private and area == 'src' and not private and base.endswith(HEADER_SUFFIXES):
                problems.append('%s: public header includes a private header (its includers would '
                                'reach %s/detail/)' % (at, t_folder))
            elif t_folder != folder and t_folder not in links[folder] and not (
                    area != 'src' and t_folder in driven.get(folder, ())):
                linked = ' '.join(sorted(links[folder])) or 'nothing'
                problems.append('%s: %s does not link %s (it links: %s)' % (at, folder, t_folder, linked))
    return problems + check_chains(root, chains) + check_readmes(root)


# A small tree: util <- dense <- stats, util <- sparse/solver <- sparse.  Each file maps to
# its includes; an include marked with '!' must be reported, the others must pass.  In util
# the chain a <- b <- c <- gone (SELF_TEST_CHAINS): a includes b, b reaches c through e.hpp,
# a header outside the chain; c may include e, which brings only c itself; a test may include
# any of them; "gone" has no file.
SELF_TEST_CHAINS = (('util', ('a', 'b', 'c', 'gone')),)
SELF_TEST_LIBRARIES = """
kx_library(util    src/util    DEPS Threads::Threads)
kx_library(dense   src/dense   DEPS kx_util)
kx_library(stats   src/stats   DEPS kx_dense)
kx_library(sparse_solver src/sparse/solver DEPS
           kx_util)
kx_library(sparse  src/sparse  DEPS kx_sparse_solver)
kx_library(genomic_setup src/genomic/setup DEPS kx_stats kx_sparse)
set(KX_SETUP_DRIVEN_TESTS stats)
"""
SELF_TEST_TREE = {
    'src/util/a.hpp': [],
    'src/util/detail/p.hpp': [],
    'src/util/a.cpp': ['util/a.hpp', 'util/detail/p.hpp', 'detail/p.hpp', '!util/b.hpp'],
    'src/util/b.hpp': ['util/a.hpp'],
    'src/util/b.cpp': ['b.hpp', 'util/a.hpp', '!util/e.hpp'],
    'src/util/c.hpp': ['util/b.hpp'],
    'src/util/c.cpp': ['c.hpp', 'util/e.hpp', 'a.hpp'],
    'src/util/e.hpp': ['util/c.hpp'],
    'tests/util/t.cpp': ['util/c.hpp', 'util/a.hpp'],
    'src/dense/d.hpp': ['util/a.hpp'],
    'src/dense/detail/q.hpp': ['dense/d.hpp'],
    'src/dense/detail/r.hpp': ['dense/detail/q.hpp', 'q.hpp'],
    'src/dense/e.hpp': ['dense/d.hpp', '!dense/detail/q.hpp', '!detail/r.hpp'],
    'src/dense/d.cpp': ['dense/detail/q.hpp', '!common/c.hpp', '!util/detail/p.hpp', '!stats/s.hpp'],
    'src/stats/s.hpp': [],
    'src/stats/s.cpp': ['util/a.hpp', 'dense/d.hpp', 's.hpp', '!sparse/x.hpp', '!dense/detail/q.hpp',
                        '!missing.hpp'],
    'src/sparse/solver/k.hpp': ['util/a.hpp'],
    'src/sparse/solver/k.cpp': ['sparse/solver/k.hpp', '!sparse/x.hpp', '!dense/d.hpp'],
    'src/sparse/x.hpp': ['sparse/solver/k.hpp', 'util/a.hpp'],
    'src/sparse/x_detail.hpp': [],
    'src/sparse/detail/x_impl.hpp': [],
    'tests/common/c.hpp': ['util/a.hpp', '!dense/d.hpp'],
    'tests/dense/fixtures/f.hpp': ['dense/d.hpp'],
    'tests/dense/t.cpp': ['dense/detail/q.hpp', 'common/c.hpp', 'fixtures/f.hpp', '!stats/s.hpp'],
    'tests/stats/t.cpp': ['dense/fixtures/f.hpp', '!dense/detail/q.hpp'],
    'src/genomic/setup/c.hpp': ['stats/s.hpp', 'sparse/x.hpp'],
    'src/stats/u.cpp': ['!genomic/setup/c.hpp'],
    'tests/stats/u.cpp': ['genomic/setup/c.hpp', 'sparse/x.hpp'],
    'bench/stats/u.cpp': ['genomic/setup/c.hpp'],
    'tests/dense/u.cpp': ['!genomic/setup/c.hpp'],
    'tests/sparse/solver/t.cpp': ['sparse/solver/k.hpp', '!sparse/x.hpp'],
    'bench/dense/g.hpp': [],
    'bench/stats/h.hpp': [],
    'bench/stats/b.cpp': ['../dense/g.hpp', 'dense/fixtures/f.hpp', 'common/c.hpp'],
    'bench/dense/b.cpp': ['!../stats/h.hpp', 'util/a.hpp'],
    'src/tools/t.cpp': [],
}
# The READMEs of the small tree, in the forms of the real ones; a line of the form
# "!key" names a problem that must be reported (the README's own, or a file's).
SELF_TEST_READMES = {
    'src/util': """# util
| file | contents |
|---|---|
| a.hpp, .cpp | a header and its source |
| b.hpp, .cpp, c.hpp, .cpp, e.hpp | the chain a <- b <- c, and a header outside it |
| `detail/p.hpp` | private |
!src/util/gone
""",
    'src/dense': """# dense
| file | contents |
|---|---|
| d.hpp/.cpp | a header and its source without blanks |
| detail/q.hpp, detail/r.hpp | private |
| gone.cpp | a file that is no more |

| routine | file |
|---|---|
| e.hpp | a table of another kind names nothing |
!src/dense/README.md: "gone.cpp"
!src/dense/e.hpp
""",
    'src/stats': """# stats
| File | contents |
|---|---|
| s.hpp / s.cpp | two names |

Text between two tables.

| file | contents |
| --- | --- |
| u.cpp | the second table |
""",
    'src/sparse/solver': """# sparse/solver
| file | contents |
|---|---|
| `k.hpp` / `.cpp` | quoted names |
""",
    'src/sparse': """# sparse (the files of sparse/solver are in its own README)
| file | contents |
|---|---|
| x.hpp, x_detail.hpp | public |
| detail/x_impl.hpp / .cpp | private; no source |
| y.hpp (and the other `*_y.hpp`) | names and patterns that match nothing |
!src/sparse/README.md: "detail/x_impl.cpp"
!src/sparse/README.md: "y.hpp"
!src/sparse/README.md: "*_y.hpp"
""",
    'src/genomic/setup': """# genomic/setup
A folder with sources and a README without a file table.
!src/genomic/setup/README.md
""",
}
SELF_TEST_README_PROBLEMS = ['src/tools']  # a folder with sources and no README.md


def self_test():
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
            f.write(SELF_TEST_LIBRARIES)
        expected = set()
        for rel, includes in SELF_TEST_TREE.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write('#pragma once\n')
                for k, inc in enumerate(includes):
                    name = inc.lstrip('!')
                    f.write('#include "%s"\n' % name)
                    if inc.startswith('!'):
                        expected.add('%s:%d: "%s"' % (rel, k + 2, name))
        expected.add('src/sparse/x_detail.hpp')  # a private header beside the public ones
        for folder, text in SELF_TEST_READMES.items():
            with open(os.path.join(root, folder, 'README.md'), 'w', encoding='utf-8') as f:
                f.write(text)
            expected.update(line[1:] for line in text.split('\n') if line.startswith('!'))
        expected.update(SELF_TEST_README_PROBLEMS)
        reported = {p.split('": ')[0] + '"' if '": ' in p else p.split(': ')[0]
                    for p in check(root, SELF_TEST_CHAINS)}
        # the same check started from src/ or from a folder inside the tree
        for start in (os.path.join(root, 'src'), os.path.join(root, 'src', 'sparse', 'solver')):
            if find_root(start) != root:
                print('not found from %s: the source tree' % start)
                return 1
        if find_root(os.path.join(root, 'nowhere')) is not None:
            print('a source tree found for a folder that does not exist')
            return 1
    missed, extra = expected - reported, reported - expected
    for p in sorted(missed):
        print('not reported: ' + p)
    for p in sorted(extra):
        print('reported wrongly: ' + p)
    if missed or extra:
        return 1
    print('layering self-test: %d violations reported, nothing else' % len(expected))
    return 0


def find_root(path):
    """The source tree holding path: the nearest folder at or above it whose CMakeLists.txt
    declares kx_library rows (None when there is none, or path is no folder)."""
    here = os.path.abspath(path)
    if not os.path.isdir(here):
        return None
    while True:
        lists = os.path.join(here, 'CMakeLists.txt')
        if os.path.isfile(lists):
            with open(lists, encoding='utf-8', errors='replace') as f:
                if LIBRARY.search(f.read()):
                    return here
        up = os.path.dirname(here)
        if up == here:
            return None
        here = up


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        sys.exit('usage: check_layering.py <source-dir> | --self-test')
    root = find_root(sys.argv[1])
    if root is None:
        print('check_layering: %s is not inside a source tree (no CMakeLists.txt with kx_library rows '
              'at or above it)' % sys.argv[1])
        return 2
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print('%d violation(s) of the layering or of the file tables' % len(problems))
        return 1
    print('layering and file tables: clean')
    return 0


if __name__ == '__main__':
    sys.exit(main())
