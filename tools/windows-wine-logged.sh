#!/bin/bash
# Wine's loader as every test runs it: the same process (exec), with Wine's
# error channel on, so that a run Wine itself fails says why in the test's
# output (which ctest keeps in its log) instead of ending silently.
# Usage: windows-wine-logged.sh PROGRAM ARGS...   (the loader: OLMET_WINE_LOADER,
# default /usr/lib/wine/wine64)
export WINEDEBUG=err+all
exec "${OLMET_WINE_LOADER:-/usr/lib/wine/wine64}" "$@"
