#!/bin/bash
# Fresh Debian 12 machine to a key: install what is missing, build the
# release program, make one testnet key.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DOLMET_BUILD_TESTS=OFF -DOLMET_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release --target corvane-keygen
./build/release/olmet-utils/src/bin/corvane-keygen/corvane-keygen --network testnet
