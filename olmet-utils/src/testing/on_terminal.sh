#!/bin/bash
# Runs PROGRAM ARGS... on a pseudo-terminal of its own, its screen output on
# standard output, and ends with its status: for a test that needs a
# terminal where ctest gives it pipes (Wine makes a console only for a
# program on a terminal).
# Usage: on_terminal.sh PROGRAM ARGS...
set -euo pipefail
exec script -qec "$(printf '%q ' "$@")" /dev/null </dev/null
