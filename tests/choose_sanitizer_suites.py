#!/usr/bin/env python3
"""Chooses which test suites the sanitizer stages of .ci/run run, from line coverage.

The AddressSanitizer stage runs every in-process test, and with its sanitized binaries only
the end-to-end suites that reach lines of src/ which the in-process tests do not: chosen
greedily, the suite that adds the most such lines first, until no suite adds one. The
ThreadSanitizer stage runs the suites in which a second thread starts (every second thread
of the tools starts in startSignalBlockedThread), all of them: a race needs the threads to run,
and no other suite can show one.

Run it on a coverage build of the tests, then commit what it writes:

  cmake -S . -B build-coverage -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=--coverage \\
        -DCMAKE_EXE_LINKER_FLAGS=--coverage -DTORVEX_BUILD_TESTS=ON
  cmake --build build-coverage -j"$(nproc)"
  tests/choose_sanitizer_suites.py build-coverage tests/sanitizer_suites.txt

It prints the line coverage of src/ of the whole suite, of the in-process tests alone, and of
what each stage runs.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

THREAD_START = "startSignalBlockedThread"


def list_tests(binary):
    listing = subprocess.run([binary, "--gtest_list_tests"], check=True, capture_output=True, text=True).stdout
    tests, suite = [], None
    for line in listing.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip().rstrip(".")
        else:
            tests.append(suite + "." + line.split("#")[0].strip())
    return tests


def suite_of(test):
    return test.split(".", 1)[0]


def coverage_notes(build):
    notes = []
    for root, _, files in os.walk(build):
        notes += [os.path.join(root, name) for name in files if name.endswith(".gcno")]
    return notes


def run_with_coverage(build, binary, notes, gtest_filter, source, environment=None):
    """Runs the tests of the filter with their counters written to a folder of their own, and
    returns (lines of src/ reached, whether a second thread started, every line of src/ with a
    counter in the objects that ran)."""
    prefix = tempfile.mkdtemp(prefix="torvex-coverage-")
    try:
        env = dict(os.environ, GCOV_PREFIX=prefix, GCOV_PREFIX_STRIP="0", **(environment or {}))
        subprocess.run([binary, "--gtest_filter=" + gtest_filter], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, cwd=build)
        counters = []
        for note in notes:
            counter = prefix + note[:-len(".gcno")] + ".gcda"
            if os.path.exists(counter):
                os.symlink(note, counter[:-len(".gcda")] + ".gcno")
                counters.append(counter)
        if not counters:
            return set(), False, set()
        report = subprocess.run(["gcov", "--json-format", "--stdout"] + counters, capture_output=True, text=True,
                                cwd=prefix).stdout
        lines, thread, counted = set(), False, set()
        decoder, at = json.JSONDecoder(), 0
        while True:
            while at < len(report) and report[at].isspace():
                at += 1
            if at >= len(report):
                break
            document, at = decoder.raw_decode(report, at)
            for item in document.get("files", []):
                path = os.path.normpath(os.path.join(document.get("current_working_directory", ""), item["file"]))
                if not path.startswith(source):
                    continue
                for line in item.get("lines", []):
                    counted.add((path, line["line_number"]))
                    if line["count"] > 0:
                        lines.add((path, line["line_number"]))
                for function in item.get("functions", []):
                    if THREAD_START in function.get("demangled_name", "") and function["execution_count"] > 0:
                        thread = True
        return lines, thread, counted
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def greedy(candidates, already):
    """The candidates (name -> lines), in the order that adds the most new lines first, until
    none adds one."""
    covered, chosen = set(already), []
    remaining = dict(candidates)
    while remaining:
        name, lines = max(remaining.items(), key=lambda item: (len(item[1] - covered), item[0]))
        if not lines - covered:
            break
        chosen.append(name)
        covered |= lines
        del remaining[name]
    return chosen, covered


def percent(lines, total):
    return 100.0 * len(lines) / max(1, len(total))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="a coverage build of the tests")
    parser.add_argument("output", help="the file to write (tests/sanitizer_suites.txt)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    arguments = parser.parse_args()

    build = os.path.abspath(arguments.build)
    binary = os.path.join(build, "tests", "torvex_tests")
    source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src") + os.sep
    notes = coverage_notes(build)
    tests = list_tests(binary)

    # Which tests run a real binary: the harness names them in TORVEX_TEST_BINARY_RUNS.
    runs_file = tempfile.mktemp(prefix="torvex-binary-runs-")
    everything, _, counted = run_with_coverage(build, binary, notes, "*", source, {"TORVEX_TEST_BINARY_RUNS": runs_file})
    with open(runs_file) as runs:
        end_to_end = set(line.strip() for line in runs if line.strip())
    os.unlink(runs_file)
    in_process = [test for test in tests if test not in end_to_end]
    in_process_lines, _, _ = run_with_coverage(build, binary, notes, ":".join(in_process), source)

    suites = sorted(set(suite_of(test) for test in tests))
    with ThreadPoolExecutor(max_workers=arguments.jobs) as pool:
        results = dict(zip(suites, pool.map(
            lambda suite: run_with_coverage(build, binary, notes, suite + ".*", source), suites)))

    end_to_end_suites = sorted(set(suite_of(test) for test in end_to_end))
    asan_chosen, asan_covered = greedy({suite: results[suite][0] for suite in end_to_end_suites}, in_process_lines)
    thread_suites = {suite: results[suite][0] for suite in suites if results[suite][1]}
    tsan_chosen = sorted(thread_suites)

    with open(arguments.output, "w") as output:
        output.write("# The suites that the sanitizer stages of .ci/run run, as written by\n"
                     "# tests/choose_sanitizer_suites.py from a coverage build: run it again when suites come or go.\n"
                     "# [asan-end-to-end]: end-to-end suites run with the sanitized binaries (every in-process test\n"
                     "# runs too); [tsan]: the suites in which a second thread starts. 'not chosen' lines name\n"
                     "# the end-to-end suites that were weighed and add no line, so that CI can tell a new one.\n")
        output.write("[asan-end-to-end]\n" + "".join(suite + "\n" for suite in asan_chosen))
        output.write("".join("# not chosen: " + suite + "\n" for suite in end_to_end_suites if suite not in asan_chosen))
        output.write("[tsan]\n" + "".join(suite + "\n" for suite in tsan_chosen))

    print(f"tests: {len(tests)}, of them {len(end_to_end)} end-to-end in {len(end_to_end_suites)} suites")
    print(f"line coverage of src/ ({len(counted)} lines): whole suite {percent(everything, counted):.1f}%; "
          f"in-process alone {percent(in_process_lines, counted):.1f}%; AddressSanitizer stage "
          f"{percent(in_process_lines | asan_covered, counted):.1f}% with {len(asan_chosen)} end-to-end suites")
    chosen_tests = sum(1 for test in tests if suite_of(test) in tsan_chosen)
    print(f"ThreadSanitizer stage: the {len(tsan_chosen)} suites in which a second thread starts ({chosen_tests} tests)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
