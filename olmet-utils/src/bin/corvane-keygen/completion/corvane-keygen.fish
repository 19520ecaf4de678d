# fish completion for corvane-keygen

# Each option once, as the program takes it.
complete -c corvane-keygen -f
complete -c corvane-keygen -l network -x -n 'not __fish_seen_argument -l network; or __fish_prev_arg_in --network' \
    -d 'The network to derive the address for' \
    -a 'mainnet\t"The production network" testnet\t"The public test network" regtest\t"A private network for local testing"'
complete -c corvane-keygen -l count -x -n 'not __fish_seen_argument -l count; or __fish_prev_arg_in --count' \
    -d 'How many keys to generate'
complete -c corvane-keygen -l secret -x -n 'not __fish_seen_argument -l secret; or __fish_prev_arg_in --secret' \
    -d 'Derive from this secret key, 32 bytes as hex'
complete -c corvane-keygen -l json -n 'not __fish_seen_argument -l json' \
    -d 'Print each key as one line of JSON'
complete -c corvane-keygen -s h -l help -d 'Print help'
complete -c corvane-keygen -s V -l version -d 'Print version'
