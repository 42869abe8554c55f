#!/usr/bin/env bash
# Builds the tests in Debug with AddressSanitizer and UndefinedBehaviorSanitizer and runs them all.
# A plain build is what the tests run: the tests, the app and the agent they start, the screenshot tool;
# the benchmarks are never part of it. CTest gives every test process a scratch home of its own.
set -euo pipefail
cd "$(dirname "$0")"
# Standard output is the tests' alone: what the package installer and the build print goes to standard error.
exec 3>&1 1>&2
scripts/deps.sh app
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON >/dev/null
cmake --build build/test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
# Leaks inside Qt, xcb and fontconfig are theirs; ours are never suppressed.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-qt.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/test --output-on-failure -j "$(nproc)" 1>&3 3>&-
