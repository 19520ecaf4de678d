#!/bin/sh
# Makes the manual page from the program's own --help and --version, so that
# the two cannot drift apart, with the hand-written sections of INCLUDE.
#
# Usage: make-manpage.sh PROGRAM INCLUDE OUTPUT
set -eu
program=$1
include=$2
output=$3

# help2man reads the help through a pipe. A forced style would put escape
# sequences into the page and cost it its synopsis. It runs the program
# through a shell command line of its own, unquoted, so that a folder with a
# space in its name would split the path: the program is found by its name
# on PATH instead, where a space does no harm.
program_dir=$(dirname "$program")
PATH=$program_dir:$PATH env -u CLICOLOR_FORCE NO_COLOR=1 \
  "${HELP2MAN:-help2man}" --no-info --include="$include" --output="$output.raw" \
  "$(basename "$program")"
# The long help puts each option's text below its name, which help2man turns
# into a hanging paragraph with an empty line under the name: make it a tagged
# one. The network values come one per line, which roff would fill into a
# single paragraph: break the line before each item. An item too long for the
# line is set ragged and unhyphenated, as the help shows it, and the page's
# own adjustment and hyphenation come back after it.
sed -e '/^\.HP$/{N;N;s/^\.HP\n\(.*\)\n\.IP$/.TP\n\1/}' \
    -e 's/^\\- .*/.br\n.nr olmet-adjust \\n[.j]\n.nr olmet-hyphen \\n[.hy]\n.ad l\n.nh\n&\n.br\n.ad \\n[olmet-adjust]\n.hy \\n[olmet-hyphen]/' \
    "$output.raw" >"$output"
rm -f "$output.raw"
