# bash completion for corvane-keygen                         -*- shell-script -*-
# Stands alone: it needs nothing from the bash-completion package.

_corvane_keygen() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--network=te" at the "=" into three words.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  COMPREPLY=()
  case $prev in
    --network)
      # The program takes the values in any letter case.
      mapfile -t COMPREPLY < <(compgen -W 'mainnet testnet regtest' -- "${cur,,}")
      return
      ;;
    --count | --secret)
      return
      ;;
  esac

  # Offer what the command line can still take: each option once, nothing
  # after "--", and no option once help or version was asked for.
  local options=(--network --count --secret --json --help --version) given= word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --) return ;;
      # The program acts on the first letter of a short group alone: "-hx" is
      # a help request as "-h" is.
      -h* | --help | -V* | --version) return ;;
    esac
    given+=" ${word%%=*} "
  done
  local candidates=()
  for word in "${options[@]}"; do
    [[ $given == *" $word "* ]] || candidates+=("$word")
  done
  mapfile -t COMPREPLY < <(compgen -W "${candidates[*]}" -- "$cur")
}
complete -F _corvane_keygen corvane-keygen
