#!/usr/bin/env bash
# The plainest build, as packagers and many users run it: `cmake -S . -B DIR` with CMake's
# default generator (Unix Makefiles, which, unlike Ninja, makes no directory for a rule's
# output), then the targets that write generated files. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build qt hub wedge package

dir=build/plain
unset CMAKE_GENERATOR
cmake -S . -B "$dir" -DINDICATOR_TESTS=OFF >/dev/null
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
[[ $generator == "Unix Makefiles" ]] || { echo "test-plain-build: the default generator is '$generator'" >&2; exit 1; }
# From clean, so that every rule makes its output where nothing was made before.
cmake --build "$dir" --target clean >/dev/null
cmake --build "$dir" --target package_files
echo "test-plain-build: configured with $generator and built the generated files"
