# fish completion for corvane-keygen

# Whether the command line can still take OPTION: each option once (also
# when given as "--option=value"), nothing after "--", and no option once
# help or version was asked for. The program acts on the first letter of a
# short group alone: "-hx" is a help request as "-h" is.
function __corvane_keygen_can_take -a option
    for word in (commandline -opc)[2..]
        switch $word
            case -- '--' '-h*' '--help' '-V*' '--version'
                return 1
        end
        if test (string split -m 1 -- = $word)[1] = $option
            return 1
        end
    end
    return 0
end

complete -c corvane-keygen -f
complete -c corvane-keygen -l network -x -n '__corvane_keygen_can_take --network; or __fish_prev_arg_in --network' \
    -d 'The network to derive the address for' \
    -a 'mainnet\t"The production network" testnet\t"The public test network" regtest\t"A private network for local testing"'
complete -c corvane-keygen -l count -x -n '__corvane_keygen_can_take --count; or __fish_prev_arg_in --count' \
    -d 'How many keys to generate'
complete -c corvane-keygen -l secret -x -n '__corvane_keygen_can_take --secret; or __fish_prev_arg_in --secret' \
    -d 'Derive from this secret key, 32 bytes as hex'
complete -c corvane-keygen -l json -n '__corvane_keygen_can_take --json' \
    -d 'Print each key as one line of JSON'
complete -c corvane-keygen -s h -l help -n '__corvane_keygen_can_take --help' -d 'Print help'
complete -c corvane-keygen -s V -l version -n '__corvane_keygen_can_take --version' -d 'Print version'
