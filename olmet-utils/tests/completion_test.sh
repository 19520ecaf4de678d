#!/bin/bash
# Asks one shell's completion for corvane-keygen what it offers on a few
# command lines, the cursor at the end, as the shell would on a Tab.
#
# Usage: completion_test.sh SHELL DIR NETWORK_VALUES
#   SHELL           bash, zsh or fish
#   DIR             the folder with corvane-keygen.bash, _corvane-keygen and
#                   corvane-keygen.fish
#   NETWORK_VALUES  a program that prints the network values of the
#                   program's table, one a line
set -uo pipefail
shell=$1
dir=$(cd "$2" && pwd)
if ! networks=$("$3") || [[ -z $networks ]]; then
  echo "FAIL: $3 printed no network values"
  exit 1
fi

# Each offers_SHELL takes the command lines and prints "N candidate" for each
# candidate that the shell offers on the Nth line (from 0).

offers_bash() {
  local n=0 line words
  for line; do
    # The words as bash hands them to a completion function: split at blanks,
    # and "=" a word of its own (it is in COMP_WORDBREAKS).
    read -ra words <<<"${line//=/ = }"
    [[ $line == *' ' ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$bash_function" corvane-keygen "${COMP_WORDS[COMP_CWORD]}" \
      "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf "$n %s\n" "${COMPREPLY[@]}"
    n=$((n + 1))
  done
}

offers_fish() {
  # fish offers "--network=testnet" where the others complete the word after
  # the "=": compare the value alone.
  fish --no-config -c '
    source $argv[1]
    set n 0
    for line in $argv[2..]
      complete -C$line | string replace -r "\t.*" "" |
        string replace -r "^--[a-z]*=" "" | string replace -r "^" "$n "
      set n (math $n + 1)
    end' "$dir/corvane-keygen.fish" "$@"
}

offers_zsh() {
  # Completion runs only in the line editor: drive one interactive zsh on a
  # pseudo-terminal, with compadd wrapped to print each match it is given.
  timeout 60 zsh -f -s "$dir" "$@" <<'EOF' | tr -d '\r' |
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "PS1='<prompt>' RPS1=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"; (( $#hits )) || return 1
  print -rl -- "<hit>"${^hits}
}'
# A print marks the end of each part of the output. Its output may follow the
# codes that clear a listing; the echo of the command itself says "print".
zpty -w shell "bindkey '^I' complete-word; print '<ready>'"
while zpty -r shell output; do
  [[ $output == *'<ready>'* && $output != *print* ]] && break
done
# Each line is typed at a prompt (keys typed earlier reach the terminal
# before the line editor), completed and cleared.
integer n=0
for line in ${@:2}; do
  zpty -r shell output '*<prompt>'
  zpty -w -n shell "$line"$'\t'
  zpty -w shell $'\C-u'"print '<case $n>'"
  while zpty -r shell output; do
    print -rn -- "$output"
    [[ $output == *"<case $n>"* && $output != *print* ]] && break
  done
  n+=1
done
zpty -d shell
EOF
    awk 'BEGIN { RS = "<"; n = 0 }
         /^hit>/ { sub(/^hit>/, ""); sub(/[[:cntrl:][:space:]].*/, ""); print n, $0 }
         /^case [0-9]+>\n/ { n++ }'
}

if [[ $shell == bash ]]; then
  source "$dir/corvane-keygen.bash"
  registered=$(complete -p corvane-keygen 2>/dev/null)
  bash_function=$(sed -n 's/^complete -F \([^ ]*\) corvane-keygen$/\1/p' <<<"$registered")
  if [[ -z $bash_function ]]; then
    echo "FAIL: sourcing the bash file registers no completion function: '$registered'"
    exit 1
  fi
fi

# Each case: a command line, the cursor at its end, "|" and what is offered.
cases=(
  'corvane-keygen --netw|--network'
  # Every network of the table, and no other.
  "corvane-keygen --network |${networks//$'\n'/ }"
  'corvane-keygen --network te|testnet'
  'corvane-keygen --network=te|testnet'
  'corvane-keygen --network mainnet --j|--json'
  # Options already given are not offered again: the program refuses repeats.
  'corvane-keygen --network mainnet --|--count --secret --json --help --version'
  'corvane-keygen --json --network mainnet --j|'
  # Given with "=" as well.
  'corvane-keygen --network=mainnet --|--count --secret --json --help --version'
  'corvane-keygen --count=3 --secret=ab --network mainnet --|--json --help --version'
  'corvane-keygen --network=regtest --count 2 --json --|--secret --help --version'
  # A count and a secret are typed, not chosen, and no file name fits.
  'corvane-keygen --count |'
  'corvane-keygen --network testnet --secret |'
)
# Nothing follows a help or version request.
cases+=(
  'corvane-keygen --help --|'
  'corvane-keygen -V --|'
  'corvane-keygen --network=testnet --version --|'
)
if [[ $shell != zsh ]]; then
  # A short group led by one too: the program acts on its first letter
  # alone. (zsh's own option parser decides this for it.)
  cases+=(
    'corvane-keygen -hx --|'
    'corvane-keygen -Vq --|'
  )
fi
lines=()
for case in "${cases[@]}"; do
  lines+=("${case%%|*}")
done
offers=$(offers_$shell "${lines[@]}")

failures=0
for i in "${!cases[@]}"; do
  want=$(tr ' ' '\n' <<<"${cases[i]#*|}" | sed '/^$/d' | sort)
  got=$(sed -n "s/^$i //p" <<<"$offers" | sort)
  if [[ $got != "$want" ]]; then
    echo "FAIL: $shell, line '${lines[i]}'"
    echo "  expected: $(tr '\n' ' ' <<<"$want")"
    echo "  got:      $(tr '\n' ' ' <<<"$got")"
    failures=$((failures + 1))
  fi
done
if ((failures > 0)); then
  exit 1
fi
echo "$shell: each of ${#cases[@]} lines completes as expected"
