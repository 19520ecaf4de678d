# shellcheck shell=bash
# Sourced by tools/windows-test.sh: a quiet Wine prefix, kept with the
# libraries in $cache (no Mono or Gecko installer, no debugger started on a
# crash, no window), and one Wine server for every run that follows. Sets
# and exports WINEPREFIX; needs wine and cache.

wine_prefix() {
  export WINEPREFIX=$cache/wine-$(dpkg-query -W -f='${Version}' wine64)
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
  if [[ ! -f $WINEPREFIX/.complete ]]; then
    echo "== Wine prefix (once per machine)"
    rm -rf "$WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.complete"
  fi
}

# One Wine server for every run from here on, test discovery in the build
# included: a start then costs a tenth of a second instead of one or more.
# (A server already running for the prefix serves as well.) It ends with the
# script.
wine_server() {
  /usr/lib/wine/wineserver -p 2>/dev/null || true
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
  # The first program in a prefix starts Wine's services, which live on with
  # the server and would hold a test's output pipes open: they start here.
  "$wine" wineboot </dev/null >/dev/null 2>&1
}
