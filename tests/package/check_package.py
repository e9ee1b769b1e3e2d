#!/usr/bin/env python3
"""The package tests: a consumer project outside the tree, written from the section "Using
the library" of README.md, built against a staged installation of the tree (installed) or
with the tree as its subproject (subproject), and run.

    check_package.py installed|subproject --source=S --build=B --work=W --cmake=CMAKE
                     --build-type=T --example=EXE --openblas=LIB [--pass-openblas]
                     [--full-subproject]

S is the source tree, B its build tree (configured and built; its cache gives the
compilers and flags the consumer is configured with), W the folder of the scratch folders,
EXE the tree's own example of the genomic set-up, LIB the OpenBLAS library the tree links.

The README's snippets are the indented blocks that follow a line
"<!-- package test: NAME -->":
  CMakeLists.txt  the consumer's CMakeLists.txt, which builds genomic_setup.cpp (the
                  example examples/genomic/genomic_setup.cpp) on korvane::genomic_setup
                  alone; the test adds the KOLT solve on korvane::sparse_solver alone;
  kolt_solve.cpp  the KOLT solve, compiled as it stands, and as its variants of
                  KOLT_VARIANTS (the same program on other matrices);
  lines of F      lines of the source F (a path in S), verbatim and in order.

installed   stages "cmake --install B --prefix B/package-stage", checks what it holds (the
            programs, every library, exactly the public headers of src/ under
            include/korvane/ and nothing else under include/, every quoted include of an
            installed header found among them, the package files, the package version
            against "kalderix --version"), that find_package finds or refuses it for each
            requested version of VERSION_CASES, and that the installed programs load no
            look-alike library of their working folder
            (cmake/check_working_folder.cmake); then configures the consumer with
            find_package on it and builds it.
subproject  configures the consumer with add_subdirectory(S) in place of the find_package
            line and checks that the subproject looked for none of its tests'
            dependencies and compiles every library source with the command B uses.  A
            build of the subproject compiles the whole library again (many CPU-minutes),
            so with the Ninja generator and without --full-subproject only the consumer's
            own sources are compiled, and each program is linked by the link command CMake
            made for it from the subproject's targets, with the subproject's libraries
            replaced by B's, which the same compile commands built.

Both then run the programs: the genomic set-up on copies of the example files must write
the same files with the same bytes as EXE writes, the solve and its variants must print
their known answers and end with their known status, and every program must load LIB and
have no empty or relative run-path element (cmake/check_blas_run_path.cmake).  Exit status 0 when all
holds, 1 with the reasons otherwise.
"""

import argparse
import filecmp
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

MARKER = re.compile(r'^<!-- package test: (.+?) -->\s*$')
# Settings of the tree's cache the consumer is configured with, so that it compiles and
# links as the tree does (the build type's own flags are added by name).
FORWARDED = ['CMAKE_CXX_COMPILER', 'CMAKE_CXX_FLAGS', 'CMAKE_EXE_LINKER_FLAGS']
# What a subproject builds the same library with (the tree enables C as well).
SUBPROJECT_FORWARDED = ['CMAKE_C_COMPILER', 'CMAKE_C_FLAGS', 'KX_OPENBLAS', 'KX_USE_METIS', 'METIS_LIBRARY',
                        'METIS_INCLUDE_DIR']
# Cache entries a subproject that looked for its tests' dependencies (GoogleTest, Python,
# Google Benchmark, the benchmarks' peers) would have left.
TEST_DEPENDENCIES = re.compile(r'^(GTest_DIR|GTEST_\w+|FIND_PACKAGE_MESSAGE_DETAILS_(GTest|Python3?)|_?Python3?_EXECUTABLE'
                               r'|benchmark_DIR|KX_CHOLMOD_\w+|CHOLMOD_\w+|AMD_LIBRARY|SUITESPARSE_\w+)$')
# The files of examples/ the genomic set-up reads, and the answer of the README's solve.
EXAMPLE_FILES = ['ped.txt', 'data.txt', 'genomic/genomic.par', 'genomic/snp.txt', 'genomic/snp.txt_XrefID']
KOLT_ANSWER = 'x = 1 -2 3'
KOLT_TARGET = ['add_executable(kolt_solve kolt_solve.cpp)',
               'target_link_libraries(kolt_solve PRIVATE korvane::sparse_solver)']
# The README's solve on other matrices: (name, its matrix lines in place of the README's,
# exit status, output).  An entry below the diagonal is read as its mirror, so the lower
# triangle alone is the same A; the whole symmetric A counts each off-diagonal entry twice,
# [4 2 0; 2 3 2; 0 2 2], singular (det = 4*(6-4) - 2*(4-0) = 0), of rank 2; the indefinite
# [1 2 0; 2 1 1; 0 1 2] (det = 1*(2-1) - 2*(4-0) = -7) has a second pivot 1 - 2*2/1 < 0.
KOLT_MATRIX = ['std::vector<i4> ia{1, 3, 5, 6}, ja{1, 2, 2, 3, 3};',
               'std::vector<r8> a{4, 1, 3, 1, 2}, b{2, -2, 4}, x(3);']
KOLT_VARIANTS = [
    ('lower', ['std::vector<i4> ia{1, 2, 4, 6}, ja{1, 1, 2, 2, 3};',
               'std::vector<r8> a{4, 1, 3, 1, 2}, b{2, -2, 4}, x(3);'], 0, KOLT_ANSWER),
    ('full', ['std::vector<i4> ia{1, 3, 6, 8}, ja{1, 2, 1, 2, 3, 2, 3};',
              'std::vector<r8> a{4, 1, 1, 3, 1, 1, 2}, b{2, -2, 4}, x(3);'], 1,
     'A is not positive definite: rank 2 of 3'),
    ('indefinite', ['std::vector<i4> ia{1, 3, 5, 6}, ja{1, 2, 2, 3, 3};',
                    'std::vector<r8> a{1, 2, 1, 1, 2}, b{2, -2, 4}, x(3);'], 1,
     'A is not positive definite: rank 2 of 3'),
]
FIND_PACKAGE = 'find_package(korvane 1.0 CONFIG REQUIRED)'
# Requested versions of the package (1.05.0) and whether find_package accepts each: the
# same major version and not later than the package.
VERSION_CASES = [('1', True), ('1.0', True), ('1.5', True), ('1.05.0', True), ('1.0...<2', True),
                 ('1.05.1', False), ('1.6', False), ('2', False), ('2.0', False), ('0.9', False)]
LIBRARY = re.compile(r'^\s*kx_library\(\s*(\w+)\s', re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


class Failure(Exception):
    pass


def run(cmd, cwd=None, shell=False):
    """Runs cmd; its output, or Failure with the output when it fails."""
    shown = cmd if shell else ' '.join(shlex.quote(c) for c in cmd)
    print('$ ' + shown, flush=True)
    p = subprocess.run(cmd, cwd=cwd, shell=shell, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        raise Failure('%s ended with status %d:\n%s' % (shown, p.returncode, p.stdout))
    return p.stdout


def read_cache(build):
    values = {}
    with open(os.path.join(build, 'CMakeCache.txt'), encoding='utf-8') as f:
        for line in f:
            m = re.match(r'^([A-Za-z_][\w-]*):\w+=(.*)$', line.rstrip('\n'))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def readme_snippets(source):
    """{name: text} of the marked indented blocks of README.md."""
    with open(os.path.join(source, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    # The lines the test adds for the KOLT solve are the README's own words too.
    flat = ' '.join(text.split())
    for line in KOLT_TARGET:
        if '`%s`' % line not in flat:
            raise Failure('README.md does not give the consumer\'s line `%s`' % line)
    lines = text.split('\n')
    snippets = {}
    i = 0
    while i < len(lines):
        m = MARKER.match(lines[i])
        i += 1
        if not m:
            continue
        while i < len(lines) and not lines[i].strip():
            i += 1
        block = []
        while i < len(lines) and (lines[i].startswith('    ') or not lines[i].strip()):
            block.append(lines[i][4:].rstrip())
            i += 1
        while block and not block[-1]:
            block.pop()
        if not block:
            raise Failure('README.md: no indented block after the marker of %s' % m.group(1))
        snippets[m.group(1)] = '\n'.join(block) + '\n'
    return snippets


def check_excerpts(source, snippets):
    """Every "lines of F" snippet: its lines are lines of F, verbatim and in order."""
    for name, text in snippets.items():
        if not name.startswith('lines of '):
            continue
        path = name[len('lines of '):]
        with open(os.path.join(source, path), encoding='utf-8') as f:
            have = [line.rstrip() for line in f.read().split('\n')]
        at = 0
        for line in text.split('\n')[:-1]:
            try:
                at = have.index(line, at) + 1
            except ValueError:
                raise Failure('README.md, the lines of %s: "%s" is not a later line of %s' % (path, line, path))
        print('README.md: the %d lines shown of %s are its own' % (text.count('\n'), path))


def configure(args, cache, source, build, extra, more=()):
    """Configures the consumer; a warning of the configuration is a failure too."""
    out = run([args.cmake, '-S', source, '-B', build] + list(more) + configure_args(args, cache, extra))
    if re.search(r'^CMake (\w+ )?Warning', out, re.MULTILINE):
        raise Failure('configuring the consumer gave warnings:\n' + out)


def configure_args(args, cache, extra):
    out = ['-G', cache['CMAKE_GENERATOR'], '-DCMAKE_BUILD_TYPE=' + args.build_type,
           '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON']
    keys = FORWARDED + extra
    keys += [k + '_' + args.build_type.upper() for k in keys if k.endswith('FLAGS')]
    for k in keys:
        if k in cache:
            out.append('-D%s=%s' % (k, cache[k]))
    return out


def kolt_programs():
    """The consumer's KOLT programs: the README's solve, then its variants."""
    return ['kolt_solve'] + ['kolt_' + name for name, _, _, _ in KOLT_VARIANTS]


def write_consumer(folder, snippets, args, find_line):
    """The consumer project: the README's CMakeLists.txt (find_line in place of its
    find_package line) with the KOLT solve and its variants added, the example, the
    README's solve and the variants' sources."""
    cmake = snippets['CMakeLists.txt']
    if cmake.count(FIND_PACKAGE + '\n') != 1:
        raise Failure('README.md: the consumer\'s CMakeLists.txt has no line "%s"' % FIND_PACKAGE)
    cmake = cmake.replace(FIND_PACKAGE + '\n', find_line + '\n')
    solve = snippets['kolt_solve.cpp']
    sources = {'kolt_solve': solve}
    for name, matrix, _, _ in KOLT_VARIANTS:
        text = solve
        for old, new in zip(KOLT_MATRIX, matrix):
            if text.count(old) != 1:
                raise Failure('README.md: the KOLT solve has no line "%s"' % old)
            text = text.replace(old, new)
        sources['kolt_' + name] = text
    targets = list(KOLT_TARGET)
    for program in kolt_programs()[1:]:
        targets += [line.replace('kolt_solve', program) for line in KOLT_TARGET]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
        f.write(cmake + '\n'.join(targets) + '\n')
    for program, text in sources.items():
        with open(os.path.join(folder, program + '.cpp'), 'w', encoding='utf-8') as f:
            f.write(text)
    shutil.copy(os.path.join(args.source, 'examples', 'genomic', 'genomic_setup.cpp'), folder)


def compile_commands(build):
    """{source: (words of its compile command, object file)} of build's compile_commands.json."""
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)
    commands = {}
    for e in entries:
        words = shlex.split(e['command'])
        at = words.index('-o')
        commands[os.path.normpath(e['file'])] = (words[:at] + words[at + 2:], words[at + 1])
    return commands


def run_examples(args, work, setup, kolt_dir):
    """Runs the consumer's genomic set-up setup and its KOLT programs in the folder kolt_dir,
    and compares them as the module doc says."""
    runs = {}
    for who, program in (('tree', args.example), ('consumer', setup)):
        folder = os.path.join(work, 'run-' + who)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for f in EXAMPLE_FILES:
            shutil.copy(os.path.join(args.source, 'examples', f), folder)
        before = set(os.listdir(folder))
        log = run([program, 'genomic.par'], cwd=folder)
        with open(os.path.join(folder, 'screen.log'), 'w', encoding='utf-8') as f:
            f.write(log)
        runs[who] = (folder, sorted(set(os.listdir(folder)) - before - {'screen.log'}))
    (tree, written), (consumer, got) = runs['tree'], runs['consumer']
    if 'GimA22i' not in written:
        raise Failure('the tree\'s example wrote no GimA22i: %s' % ' '.join(written))
    if got != written:
        raise Failure('the consumer wrote the files %s, the tree\'s example %s' % (' '.join(got), ' '.join(written)))
    for f in written:
        if not filecmp.cmp(os.path.join(tree, f), os.path.join(consumer, f), shallow=False):
            raise Failure('%s of the consumer differs from the tree\'s example\'s (%s, %s)' % (f, consumer, tree))
    print('the consumer\'s genomic set-up wrote the bytes of the tree\'s example: %s' % ' '.join(written))
    cases = [('solve', 0, KOLT_ANSWER)] + [(name, status, out) for name, _, status, out in KOLT_VARIANTS]
    for program, (name, status, want) in zip(kolt_programs(), cases):
        p = subprocess.run([os.path.join(kolt_dir, program)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
        if p.returncode != status or p.stdout.strip() != want:
            raise Failure('the KOLT %s ended with status %d and printed "%s", not %d and "%s"' %
                          (name, p.returncode, p.stdout.strip(), status, want))
        print('the KOLT %s ended with status %d and printed "%s"' % (name, status, want))


def check_blas(args, cache, files):
    print(run([args.cmake, '-DLIBRARY=' + args.openblas, '-DFILES=' + '|'.join(files),
               '-DREADELF=' + cache.get('CMAKE_READELF', 'readelf'), '-P',
               os.path.join(args.source, 'cmake', 'check_blas_run_path.cmake')]), end='')


def public_headers(source):
    src = os.path.join(source, 'src')
    found = set()
    for path in glob.glob(os.path.join(src, '**', '*.hpp'), recursive=True):
        rel = os.path.relpath(path, src).replace(os.sep, '/')
        if 'detail' not in rel.split('/'):
            found.add(rel)
    return found


def install_dirs(cache, stage):
    """The folders of the programs, the libraries and the include folder in the installation."""
    return [os.path.join(stage, cache.get('CMAKE_INSTALL_' + kind, default))
            for kind, default in (('BINDIR', 'bin'), ('LIBDIR', 'lib'), ('INCLUDEDIR', 'include'))]


# The package's own folder in the include folder, the targets' include folder once installed.
HEADER_FOLDER = 'korvane'


def check_stage(args, cache, stage):
    """What the staged installation holds (see the module doc)."""
    bindir, libdir, include = install_dirs(cache, stage)
    for program in ('kalderix', 'zetqon'):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            raise Failure('no program %s in %s' % (program, bindir))
    with open(os.path.join(args.source, 'CMakeLists.txt'), encoding='utf-8') as f:
        names = LIBRARY.findall(f.read())
    package = os.path.join(libdir, 'cmake', 'korvane')
    with open(os.path.join(package, 'korvaneTargets.cmake'), encoding='utf-8') as f:
        targets = f.read()
    for name in names:
        if not os.path.isfile(os.path.join(libdir, 'libkx_%s.a' % name)):
            raise Failure('no library libkx_%s.a in %s' % (name, libdir))
        if 'add_library(korvane::%s STATIC IMPORTED)' % name not in targets:
            raise Failure('the package exports no target korvane::%s' % name)
    installed = set()
    for dirpath, _, filenames in os.walk(include):
        for f in filenames:
            installed.add(os.path.relpath(os.path.join(dirpath, f), include).replace(os.sep, '/'))
    want = {HEADER_FOLDER + '/' + h for h in public_headers(args.source)}
    if installed != want:
        raise Failure('include/ holds %s beyond the public headers under include/%s/, and lacks %s' %
                      (sorted(installed - want), HEADER_FOLDER, sorted(want - installed)))
    headers = os.path.join(include, HEADER_FOLDER)
    installed = {h[len(HEADER_FOLDER) + 1:] for h in installed}
    for rel in sorted(installed):
        with open(os.path.join(headers, rel), encoding='utf-8') as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            here = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, '/')
            if here not in installed and os.path.normpath(name).replace(os.sep, '/') not in installed:
                raise Failure('the installed include/%s/%s includes "%s", which is not installed' %
                              (HEADER_FOLDER, rel, name))
    for f in ('korvaneConfig.cmake', 'korvaneConfigVersion.cmake', 'openblas.cmake', 'metis.cmake'):
        if not os.path.isfile(os.path.join(package, f)):
            raise Failure('no %s in %s' % (f, package))
    with open(os.path.join(package, 'korvaneConfigVersion.cmake'), encoding='utf-8') as f:
        version = re.search(r'set\(PACKAGE_VERSION "([^"]+)"\)', f.read()).group(1)
    banner = run([os.path.join(bindir, 'kalderix'), '--version'])
    program = re.match(r'KALDERIX (\S+) ', banner).group(1)
    if version.split('.')[:2] != program.split('.'):
        raise Failure('the package version %s is not the programs\' %s' % (version, program))
    print('%s: the programs, %d libraries, the %d public headers under include/%s/, package version %s '
          '(KALDERIX %s)' % (stage, len(names), len(installed), HEADER_FOLDER, version, program))


def check_versions(args, cache, stage, work, extra):
    """find_package on the stage for each requested version of VERSION_CASES, in one probe
    project: each request must find the stage's configuration and accept or refuse it as
    the table says."""
    probe = os.path.join(work, 'version-probe')
    shutil.rmtree(probe, ignore_errors=True)
    os.makedirs(probe)
    with open(os.path.join(probe, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
        f.write('cmake_minimum_required(VERSION 3.23)\n'
                'project(version_probe LANGUAGES CXX)\n'
                'foreach(v IN LISTS KX_VERSIONS)\n'
                '  unset(korvane_DIR CACHE)\n'
                '  unset(korvane_DIR)\n'
                '  find_package(korvane ${v} CONFIG QUIET)\n'
                '  message(STATUS "request ${v}: found ${korvane_FOUND}, considered ${korvane_CONSIDERED_VERSIONS}")\n'
                'endforeach()\n')
    versions = ';'.join(v for v, _ in VERSION_CASES)
    out = run([args.cmake, '-S', probe, '-B', os.path.join(probe, 'build'), '-DCMAKE_PREFIX_PATH=' + stage,
               '-DKX_VERSIONS=' + versions] + configure_args(args, cache, extra))
    with open(os.path.join(stage, cache.get('CMAKE_INSTALL_LIBDIR', 'lib'), 'cmake', 'korvane',
                           'korvaneConfigVersion.cmake'), encoding='utf-8') as f:
        version = re.search(r'set\(PACKAGE_VERSION "([^"]+)"\)', f.read()).group(1)
    for v, accepted in VERSION_CASES:
        m = re.search(r'^-- request %s: found (\S*), considered (.*)$' % re.escape(v), out, re.MULTILINE)
        if not m:
            raise Failure('the version probe reported nothing for the request %s:\n%s' % (v, out))
        found = m.group(1).upper() in ('1', 'ON', 'TRUE', 'YES')
        if version not in m.group(2).split(';'):
            raise Failure('the request %s did not consider the staged version %s (considered: %s)' %
                          (v, version, m.group(2)))
        if found != accepted:
            raise Failure('find_package(korvane %s) %s version %s' % (v, 'found' if found else 'refused', version))
    print('find_package on version %s: accepts %s; refuses %s' %
          (version, ', '.join(v for v, a in VERSION_CASES if a), ', '.join(v for v, a in VERSION_CASES if not a)))


def check_working_folder(args, cache, work, programs):
    print(run([args.cmake, '-DCC=' + cache['CMAKE_C_COMPILER'], '-DREADELF=' + cache.get('CMAKE_READELF', 'readelf'),
               '-DPROGRAMS=' + '|'.join(programs), '-DWORK=' + os.path.join(work, 'working-folder'), '-P',
               os.path.join(args.source, 'cmake', 'check_working_folder.cmake')]), end='')


def installed(args, cache, snippets, work):
    stage = os.path.join(args.build, 'package-stage')
    shutil.rmtree(stage, ignore_errors=True)
    run([args.cmake, '--install', args.build, '--prefix', stage])
    check_stage(args, cache, stage)
    bindir, _, include = install_dirs(cache, stage)
    installed_programs = [os.path.join(bindir, p) for p in ('kalderix', 'zetqon')]
    check_working_folder(args, cache, work, installed_programs)
    extra = ['KX_OPENBLAS'] if args.pass_openblas else []
    check_versions(args, cache, stage, work, extra)
    consumer = os.path.join(work, 'consumer')
    write_consumer(consumer, snippets, args, FIND_PACKAGE)
    build = os.path.join(consumer, 'build')
    configure(args, cache, consumer, build, extra, ['-DCMAKE_PREFIX_PATH=' + stage])
    run([args.cmake, '--build', build, '-j', '2'])
    # The consumer compiled against the staged headers, as C++20, never the source tree's.
    headers = os.path.join(include, HEADER_FOLDER)
    for words, _ in compile_commands(build).values():
        command = ' '.join(words)
        if os.path.join(args.source, 'src') in command or not re.search(r'(^|\s)-(I|isystem ?)%s(\s|$)' %
                                                                           re.escape(headers), command):
            raise Failure('the consumer is not compiled against the staged headers: %s' % command)
        if not re.search(r'-std=(c|gnu)\+\+(20|2a|23|2b)\b', command):
            raise Failure('the consumer is not compiled as C++20: %s' % command)
    run_examples(args, work, os.path.join(build, 'genomic_setup'), build)
    programs = [os.path.join(build, p) for p in ['genomic_setup'] + kolt_programs()]
    check_blas(args, cache, programs + installed_programs)


def subproject(args, cache, snippets, work):
    consumer = os.path.join(work, 'consumer')
    write_consumer(consumer, snippets, args, 'add_subdirectory("%s" korvane EXCLUDE_FROM_ALL)' % args.source)
    build = os.path.join(consumer, 'build')
    configure(args, cache, consumer, build, SUBPROJECT_FORWARDED)
    sub_cache = read_cache(build)
    looked = sorted(k for k in sub_cache if TEST_DEPENDENCIES.match(k))
    if looked:
        raise Failure('the subproject looked for its tests\' dependencies: %s' % ' '.join(looked))
    for option in ('KX_TESTS', 'KX_BENCH', 'KX_EXAMPLES', 'KX_INSTALL'):
        if sub_cache.get(option, '').upper() not in ('OFF', 'FALSE', '0', 'NO', 'N'):
            raise Failure('%s is "%s" in the subproject, not off' % (option, sub_cache.get(option)))
    # The library as the subproject compiles it, source by source, against the tree's build.
    ours, theirs = compile_commands(build), compile_commands(args.build)
    src = os.path.join(os.path.normpath(args.source), 'src') + os.sep
    library = sorted(f for f in ours if f.startswith(src))
    if not library or library != sorted(f for f in theirs if f.startswith(src)):
        raise Failure('the subproject compiles other sources of src/ than the tree')
    for f in library:
        if ours[f][0] != theirs[f][0]:
            raise Failure('the subproject compiles %s by\n  %s\nthe tree by\n  %s' %
                          (f, ' '.join(ours[f][0]), ' '.join(theirs[f][0])))
    print('the subproject compiles the %d sources of src/ with the tree\'s commands' % len(library))
    programs = ['genomic_setup'] + kolt_programs()
    if args.full_subproject or 'Ninja' not in cache['CMAKE_GENERATOR']:
        run([args.cmake, '--build', build, '-j', '2'])
    else:
        own = [obj for f, (_, obj) in ours.items() if f.startswith(os.path.normpath(consumer) + os.sep)]
        run([args.cmake, '--build', build, '-j', '2', '--target'] + own)
        ninja = cache['CMAKE_MAKE_PROGRAM']
        for p in programs:
            target = 'genomic_setup' if p == 'genomic_setup' else 'sparse_solver'
            link = run([ninja, '-C', build, '-t', 'commands', p]).strip().split('\n')[-1]
            archives = re.findall(r'korvane/libkx_(\w+)\.a', link)
            if target not in archives or 'util' not in archives:
                raise Failure('the link command of %s lacks libkx_%s.a or libkx_util.a: %s' % (p, target, link))
            for name in set(archives):
                if not os.path.isfile(os.path.join(args.build, 'libkx_%s.a' % name)):
                    raise Failure('the tree has no libkx_%s.a' % name)
            link = re.sub(r'korvane/libkx_(\w+)\.a', lambda m: os.path.join(args.build, 'libkx_%s.a' % m.group(1)), link)
            run(link, cwd=build, shell=True)
    run_examples(args, work, os.path.join(build, 'genomic_setup'), build)
    check_blas(args, cache, [os.path.join(build, p) for p in programs])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('mode', choices=['installed', 'subproject'])
    for name in ('source', 'build', 'work', 'cmake', 'build-type', 'example', 'openblas'):
        parser.add_argument('--' + name, required=True)
    parser.add_argument('--pass-openblas', action='store_true')
    parser.add_argument('--full-subproject', action='store_true')
    args = parser.parse_args()
    args.source, args.build = os.path.abspath(args.source), os.path.abspath(args.build)
    work = os.path.join(os.path.abspath(args.work), 'package-' + args.mode)
    try:
        cache = read_cache(args.build)
        snippets = readme_snippets(args.source)
        for name in ('CMakeLists.txt', 'kolt_solve.cpp'):
            if name not in snippets:
                raise Failure('README.md has no snippet "%s"' % name)
        check_excerpts(args.source, snippets)
        (installed if args.mode == 'installed' else subproject)(args, cache, snippets, work)
    except Failure as e:
        print('FAILED: %s' % e)
        return 1
    print('package %s: passed' % args.mode)
    return 0


if __name__ == '__main__':
    sys.exit(main())
