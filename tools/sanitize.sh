#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer, UndefinedBehaviorSanitizer
# and _GLIBCXX_ASSERTIONS into build-sanitize/ and runs every test there;
# any sanitizer report fails the test it happens in.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/deps.sh
cmake --preset sanitize >/dev/null
cmake --build build-sanitize -j"$(nproc)"
ctest --preset sanitize -j"$(nproc)" "$@"
