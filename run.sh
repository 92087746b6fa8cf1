#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
cmake -S . -B build -G "Unix Makefiles" >/dev/null
cmake --build build -j"$(nproc)" --target norvel-seal img
# The skin file nor.vel is looked up in the current folder, the project root.
exec ./build/bin/norvel-seal "$@"
