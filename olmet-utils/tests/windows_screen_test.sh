#!/bin/bash
# The Windows program on a terminal, as the screen shows it. Wine's console
# host rewrites what reaches the terminal (cursor movements, colour sequences
# of its own), so these compare the screen that tmux holds, with its
# attributes, not bytes. One case per run; its status is the verdict.
#
# Usage: windows_screen_test.sh CASE LOADER EXE MODE_EXE
#   LOADER  runs a Windows program: LOADER EXE ARGS...
#   MODE_EXE  runs EXE on its console between two readings of the console's
#             mode (windows_console_mode.cpp)
#   (the Wine prefix and server come from the environment: the build's
#   Wine-server fixture keeps one running for every case)
set -euo pipefail
case_name=$1 loader=$2 exe=$3 mode_exe=$4

# A tmux server of this case's own, gone with it: cases side by side never
# share one.
tmux=(tmux -L "olmet-screen-$$")
trap '"${tmux[@]}" kill-server 2>/dev/null || true' EXIT

# SCRIPT ARGS...: runs the bash SCRIPT with ARGS as its "$@" (each argument
# arrives as given, with no shell quoting between) in a fresh 200x50 window,
# which stays open after it for the screen to be read.
screen_start() {
  "${tmux[@]}" kill-server 2>/dev/null || true
  "${tmux[@]}" new-session -d -x 200 -y 50 bash -c "$1"'
    sleep 60' bash "${@:2}"
}
# The .exe with "$@" in the UTF-8 locale Wine reads arguments in; the window
# shows "<exit STATUS>" when it ends.
run_exe='LC_ALL=C.UTF-8 "$@"; echo "<exit $?>"'

# SECONDS PATTERN [-e]: waits until a line of the screen matches the extended
# regular expression PATTERN, at most SECONDS; prints the screen (with its
# attributes given -e) either way, and fails if the pattern never came.
screen_wait() {
  local deadline=$((SECONDS + $1)) pattern=$2 screen
  shift 2
  while :; do
    screen=$("${tmux[@]}" capture-pane -p "$@")
    if grep -qE -- "$pattern" <<<"$screen"; then
      printf '%s\n' "$screen"
      return 0
    fi
    if ((SECONDS >= deadline)); then
      printf '%s\n' "$screen"
      return 1
    fi
    sleep 0.2
  done
}

screen_of() {  # ARGS...: the screen once the .exe ran with ARGS
  screen_start "$run_exe" "$loader" "$exe" "$@"
  screen_wait 30 '<exit [0-9]+>' -e || true
  "${tmux[@]}" kill-server
}

screen_of_mode() {  # ARGS...: the screen once MODE_EXE ran the .exe with ARGS
  screen_start 'LC_ALL=C.UTF-8 "$@"; echo "<exit $?>"' "$loader" "$mode_exe" "$@"
  screen_wait 30 '<exit [0-9]+>' -e || true
  "${tmux[@]}" kill-server
}

# SCREEN LINE...: passes when each LINE is a whole line of SCREEN.
expect_lines() {
  local screen=$1 line
  shift
  for line in "$@"; do
    if ! grep -qxF -- "$line" <<<"$screen"; then
      echo "no line $(printf '%q' "$line") on the screen:"
      cat -v <<<"$screen"
      return 1
    fi
  done
}

e=$'\e'
key_line='^secret \(hex\): [0-9a-f]{64}$'
case $case_name in
  HelpOnAConsoleIsStyled)
    expect_lines "$(screen_of -h)" \
      "${e}[1;4mUsage:${e}[0m${e}[39m${e}[49m ${e}[1mcorvane-keygen.exe${e}[0m${e}[39m${e}[49m [OPTIONS] ${e}[1m--network${e}[0m${e}[39m${e}[49m <NETWORK>" \
      '<exit 0>'
    ;;
  NoColorLeavesItPlain)
    expect_lines "$(NO_COLOR=1 screen_of -h)" \
      'Usage: corvane-keygen.exe [OPTIONS] --network <NETWORK>' \
      '      --count <COUNT>      How many keys to generate [default: 1]' \
      '<exit 0>'
    ;;
  UsageErrorShowsItsArgumentAsTyped)
    # Beyond the ANSI code page: arguments arrive, and text leaves, as UTF-16.
    word=$'K\xc3\xa9\xd0\x96'
    expect_lines "$(NO_COLOR=1 screen_of --network testnet "$word")" \
      "error: unexpected argument '$word' found" \
      '<exit 2>'
    ;;
  KeyLineByLine)
    expect_lines "$(screen_of --network testnet --secret 0000000000000000000000000000000000000000000000000000000000000001)" \
      'network:      Testnet' \
      'address:      nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67' \
      'private key:  cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA' \
      'secret (hex): 0000000000000000000000000000000000000000000000000000000000000001' \
      'Keep the private key. It is the only way to spend what is paid to the address, and nothing else in Corvane holds a copy.' \
      '<exit 0>'
    ;;
  CtrlCEndsAfterAWholeKey)
    # Ctrl+C on the console ends the run after the key being written, with
    # the status of a console's Ctrl+C (0xC000013A, whose low byte a Linux
    # parent sees): the line before the status is a whole key's last. It is
    # sent once keys are on the screen, so that it reaches a running key loop.
    screen_start "$run_exe" "$loader" "$exe" --network testnet --count 100000000
    screen_wait 30 "$key_line" >/dev/null || true
    "${tmux[@]}" send-keys C-c
    screen=$(screen_wait 20 '<exit [0-9]+>') || true
    # The terminal may echo the ^C on the line of the status, when the key
    # loop took it between two keys.
    if ! grep -B1 -E '^(\^C)?<exit 58>$' <<<"$screen" | head -n1 | grep -qE "$key_line"; then
      echo "no '<exit 58>' right after a key's last line; the screen was:"
      cat -v <<<"$screen"
      exit 1
    fi
    ;;
  CtrlCOnAPipelineEndsByTheCtrlC)
    # The same Ctrl+C reaches the reader of a pipeline, which ends: the write
    # that then fails is part of the stop, and the run ends with the Ctrl+C's
    # status, not in a crash report. The reader says "<reading>" once the
    # first key reached it, and the Ctrl+C waits for that.
    screen_start '
      LC_ALL=C.UTF-8 "$@" | { IFS= read -r _ && echo "<reading>"; cat >/dev/null; }
      echo "<exit ${PIPESTATUS[0]}>"' "$loader" "$exe" --network testnet --count 100000000
    screen_wait 30 '^<reading>$' >/dev/null || true
    "${tmux[@]}" send-keys C-c
    screen=$(screen_wait 20 '<exit [0-9]+>') || true
    # The terminal echoes the ^C on the line of the status.
    if ! grep -qE '(^|\^C)<exit 58>$' <<<"$screen" || grep -q 'The application panicked' <<<"$screen"; then
      echo "the pipeline did not end by the Ctrl+C alone; the screen was:"
      cat -v <<<"$screen"
      exit 1
    fi
    ;;
  ReportsAreColouredAndTheModeIsPutBack)
    # The reports are coloured whatever steers the parser's styles, and the
    # console is switched to take their sequences first; the console's mode
    # is the starting shell's, and a run gives it back as it found it: after
    # styled help, an error report and a crash report alike. The console
    # starts without virtual-terminal processing, as the classic console
    # host does. Wine's console shows sequences in any mode, so what a
    # console without the switch would show (the sequences as text) is for
    # Windows to show; process_windows_test.cpp checks the switch itself.
    failed=0
    for run in 'help|-h' 'error|--network testnet --count 0' \
               'crash|--reader-gone --network testnet'; do
      name=${run%%|*}
      read -ra words <<<"${run#*|}"
      screen=$(NO_COLOR=1 screen_of_mode "${words[@]}")
      [[ $name == help ]] && screen=$(screen_of_mode "${words[@]}")
      before=$(sed -n 's/^<mode before \(0x[0-9a-f]*\)>$/\1/p' <<<"$screen")
      after=$(sed -n 's/^<mode after \(0x[0-9a-f]*\)>$/\1/p' <<<"$screen")
      if [[ -z $before || $before != "$after" ]]; then
        echo "$name: the console's mode was ${before:-?} before the run and ${after:-?} after it:"
        cat -v <<<"$screen"
        failed=1
      fi
      case $name in
        help) expected="${e}[1;4mUsage:${e}[0m${e}[39m${e}[49m ${e}[1mcorvane-keygen.exe${e}[0m${e}[39m${e}[49m [OPTIONS] ${e}[1m--network${e}[0m${e}[39m${e}[49m <NETWORK>" ;;
        error) expected="   0: ${e}[91m--count 0 would generate nothing" ;;
        crash) expected="${e}[31mThe application panicked (crashed)." ;;
      esac
      expect_lines "$screen" "$expected" || failed=1
    done
    exit "$failed"
    ;;
  *)
    echo "no such case: $case_name" >&2
    exit 2
    ;;
esac
