#!/bin/bash
# What `cmake --install` puts in place, and whether the shells then find
# their completions.
#
# Usage: install_test.sh files BUILD_DIR
#          the program, its manual page and the three shells' completions,
#          and nothing else, each where its shell looks for that prefix:
#          under /usr (a distribution's package) and /usr/local
#        install_test.sh shells BUILD_DIR README
#          each shell, started as a user's shell is, completes the program
#          from where an install under /usr/local put it (seen there in a
#          private mount namespace) and from a user's own ~/.local, with
#          what the archive's README (packaging/linux/README) tells that
#          user to add
set -uo pipefail
mode=$1
build=$2
if [[ $mode == shells ]]; then
  # In a mount namespace of its own, where an install under /usr/local is
  # seen at /usr/local and nowhere else: never the parent's, whose
  # /usr/local is the machine's.
  own=$(readlink /proc/self/ns/mnt) parents=$(readlink "/proc/$PPID/ns/mnt")
  if [[ -z $own || -z $parents ]]; then
    echo "FAIL: cannot tell this mount namespace from its parent's"
    exit 1
  fi
  if [[ $own == "$parents" ]]; then
    exec unshare --mount --propagation private -- bash "$0" "$@"
  fi
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# PREFIX EXPECTED: the files an install under PREFIX makes, from the top.
check_files() {
  local prefix=$1 expected=$2 installed
  rm -rf "$root/dest"
  DESTDIR=$root/dest cmake --install "$build" --prefix "$prefix" >/dev/null || {
    fail "cmake --install --prefix $prefix"
    return
  }
  installed=$(cd "$root/dest" && find . ! -type d | sed 's|^\./||' | sort)
  if [[ $installed != "$expected" ]]; then
    fail "the files installed under $prefix differ"
    diff <(echo "$expected") <(echo "$installed")
  fi
  "$root/dest$prefix/bin/corvane-keygen" --version >/dev/null ||
    fail "the program installed under $prefix does not run"
}

# What each shell's completion of "corvane-keygen --netw" names, with HOME
# as given and a login's environment: nothing, or "--network". fish loads a
# completion only for a command it finds on the PATH, so each case's PATH
# holds the program that case installed, as a login's does, whether or not
# the machine has the package's /usr/bin/corvane-keygen.
login_path=/usr/local/bin:/usr/bin:/bin
clean_env() {
  env -i HOME="$HOME" PATH="$login_path" LC_ALL=C.UTF-8 "$@"
}
offered_by_bash() {
  # The function bash calls for a command it has no completion for is the
  # one bash-completion registers with complete -D: it searches the folders.
  clean_env bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion || exit 1
    loader=$(complete -p -D | sed -n "s/^complete -F \([^ ]*\) -D$/\1/p")
    $loader corvane-keygen
    complete -p corvane-keygen >/dev/null 2>&1 || exit 0
    COMP_WORDS=(corvane-keygen --netw) COMP_CWORD=1 COMPREPLY=()
    $(complete -p corvane-keygen | sed -n "s/^complete -F \([^ ]*\) .*/\1/p") \
      corvane-keygen --netw corvane-keygen
    printf "%s\n" "${COMPREPLY[@]}"'
}
offered_by_zsh() {
  # zsh -f: the fpath zsh starts with, before a user's configuration; LINE
  # is what that configuration adds before compinit.
  local line=${1-}
  clean_env zsh -f -c "$line"'
    autoload -Uz compinit && compinit -u -D
    [[ -n ${_comps[corvane-keygen]} ]] && print -- --network'
}
offered_by_fish() {
  # fish reads its own configuration, which sets the search path; HOME is
  # a new user's.
  clean_env "$@" fish -c 'complete -C"corvane-keygen --netw"' | cut -f1
}

case $mode in
  files)
    check_files /usr 'usr/bin/corvane-keygen
usr/share/bash-completion/completions/corvane-keygen
usr/share/fish/vendor_completions.d/corvane-keygen.fish
usr/share/man/man1/corvane-keygen.1
usr/share/zsh/vendor-completions/_corvane-keygen'
    check_files /usr/local 'usr/local/bin/corvane-keygen
usr/local/share/bash-completion/completions/corvane-keygen
usr/local/share/fish/vendor_completions.d/corvane-keygen.fish
usr/local/share/man/man1/corvane-keygen.1
usr/local/share/zsh/site-functions/_corvane-keygen'
    ((failures == 0)) && echo "installs exactly the program, its page and its completions"
    ;;
  shells)
    readme=$3
    zsh_line=$(sed -n 's/^ *\(fpath=(.*)\)$/\1/p' "$readme")
    if [[ -z $zsh_line ]]; then
      echo "FAIL: $readme gives zsh users no fpath line"
      exit 1
    fi
    if [[ ! -f /usr/share/bash-completion/bash_completion ]]; then
      echo "FAIL: the bash-completion package is not installed"
      exit 1
    fi
    DESTDIR=$root/dest cmake --install "$build" --prefix /usr/local >/dev/null ||
      fail "cmake --install --prefix /usr/local"
    # A package installed on the machine would answer for every case: its
    # files are empty here.
    : >"$root/empty"
    for file in /usr/share/bash-completion/completions/corvane-keygen \
                /usr/share/zsh/vendor-completions/_corvane-keygen \
                /usr/share/fish/vendor_completions.d/corvane-keygen.fish; do
      [[ ! -e $file ]] || mount --bind "$root/empty" "$file" || exit 1
    done
    mount --bind "$root/dest/usr/local" /usr/local || exit 1
    export HOME=$root/home
    mkdir -p "$HOME"
    # Each case: a shell, what is offered, and how it is asked.
    expect() {
      local want=$1 what=$2 got
      shift 2
      got=$("$@" 2>&1)
      [[ $got == "$want" ]] || fail "$what: offered '$got', not '$want'"
    }
    expect --network "bash, /usr/local" offered_by_bash
    expect --network "zsh, /usr/local" offered_by_zsh
    expect --network "fish, /usr/local, XDG_DATA_DIRS naming it" \
      offered_by_fish XDG_DATA_DIRS=/usr/local/share:/usr/share
    # A console login sets no XDG_DATA_DIRS; fish then looks in /etc/fish
    # and the user's folders alone, where the README links it.
    expect "" "fish, /usr/local, a console login" offered_by_fish
    mkdir -p "$HOME/.config/fish/completions"
    ln -s /usr/local/share/fish/vendor_completions.d/corvane-keygen.fish \
      "$HOME/.config/fish/completions/"
    expect --network "fish, /usr/local, a console login, linked" offered_by_fish
    rm -r "$HOME/.config/fish/completions"
    mkdir "$root/etc-fish"
    mount --bind "$root/etc-fish" /etc/fish/completions || exit 1
    ln -s /usr/local/share/fish/vendor_completions.d/corvane-keygen.fish \
      /etc/fish/completions/
    expect --network "fish, /usr/local, a console login, linked for all" offered_by_fish
    umount /etc/fish/completions
    umount /usr/local

    # One user's install, the prefix where it is seen.
    rm -rf "$HOME"
    mkdir -p "$HOME"
    cmake --install "$build" --prefix "$HOME/.local" >/dev/null ||
      fail "cmake --install --prefix ~/.local"
    # Debian's ~/.profile puts ~/.local/bin first on a login's PATH when the
    # folder is there.
    login_path=$HOME/.local/bin:$login_path
    expect --network "bash, ~/.local" offered_by_bash
    expect --network "fish, ~/.local, a console login" offered_by_fish
    expect "" "zsh, ~/.local, as it starts" offered_by_zsh
    expect --network "zsh, ~/.local, with the README's line" offered_by_zsh \
      "$zsh_line;"
    ((failures == 0)) && echo "bash, zsh and fish complete the program as installed"
    ;;
  *)
    echo "usage: install_test.sh files BUILD_DIR | shells BUILD_DIR README" >&2
    exit 2
    ;;
esac
((failures == 0))
