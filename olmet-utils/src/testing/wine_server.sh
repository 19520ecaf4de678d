#!/bin/bash
# The Windows build's Wine-server fixture: one server for the prefix while
# ctest runs the build's tests, so that a program starts in a tenth of a
# second, and Wine's services started once before the first test instead of
# inside one (where they would live on holding its output pipes open).
#
# Usage: wine_server.sh start|stop MARK WINESERVER WINE
#   MARK  a file that says the server is this fixture's: a server already
#         running for the prefix (a script's, a developer's) is used and left
#         running at the end.
# The prefix is the environment's WINEPREFIX.
set -euo pipefail
action=$1 mark=$2 wineserver=$3 wine=$4
: "${WINEPREFIX:?the Wine prefix is not set}"

case $action in
  start)
    rm -f "$mark"
    # Status 2: a server already runs for the prefix.
    status=0
    "$wineserver" -p </dev/null >/dev/null 2>&1 || status=$?
    case $status in
      0) echo "$WINEPREFIX" >"$mark" ;;
      2) echo "a Wine server already runs for $WINEPREFIX: it serves the tests" ;;
      *) echo "wineserver -p failed with status $status" >&2; exit 1 ;;
    esac
    "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    if [[ -f $mark ]]; then
      rm -f "$mark"
      "$wineserver" -k
    fi
    ;;
  *)
    echo "usage: wine_server.sh start|stop MARK WINESERVER WINE" >&2
    exit 2
    ;;
esac
