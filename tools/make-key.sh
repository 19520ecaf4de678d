#!/bin/bash
# Fresh Debian 12 machine to a key: install what is missing, build the
# release program (the preset make-key), make one testnet key.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset make-key >/dev/null
cmake --build --preset make-key
./build/release/olmet-utils/src/bin/corvane-keygen/corvane-keygen --network testnet
