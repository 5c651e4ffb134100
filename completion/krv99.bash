# bash completion for krv99                                  -*- shell-script -*-
# Installed as share/bash-completion/completions/krv99. Uses only bash's own
# completion builtins, so it also works where the bash-completion package is
# not installed (source it from ~/.bashrc there).

_krv99_name() {
    # The option's name without its one or two leading dashes.
    local word=${1#-}
    printf '%s' "${word#-}"
}

_krv99() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    local cword=$COMP_CWORD
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}

    # With "=" among the word breaks, "--mode=bi" arrives as "--mode" "=" "bi";
    # without, as one word, whose offers then keep the "--mode=" in front.
    local prefix=""
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" ]] && ((cword > 1)); then
        prev=${COMP_WORDS[cword - 2]}
    elif [[ $cur == -*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi

    # Walk the words before the cursor: the mode chosen so far, and whether
    # options have ended (after the command or "--" everything is positional).
    local mode=krv99 i word name ended=""
    local takes_value='^(m|mode|w|words|p|passphrase|custom-salt|listen|stretch|web-mode)$'
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == "=" ]] && continue
        if [[ -n $ended ]]; then continue; fi
        if [[ $word == "--" ]]; then ended=1; continue; fi
        if [[ $word == -?* ]]; then
            name=$(_krv99_name "${word%%=*}")
            local value=""
            if [[ $word == *=* ]]; then
                value=${word#*=}
            elif [[ ${COMP_WORDS[i + 1]} == "=" ]]; then
                value=${COMP_WORDS[i + 2]}
                ((i += 2))
            elif [[ $name =~ $takes_value ]]; then
                value=${COMP_WORDS[i + 1]}
                ((i += 1))
            elif [[ $name == web && ${COMP_WORDS[i + 1]} =~ ^(internal|external)$ ]]; then
                ((i += 1))
            fi
            # A short or long form naming bip39 makes bip39 the mode.
            [[ $name =~ ^(m|mode)$ && $value == bip39 ]] && mode=bip39
            continue
        fi
        ended=1  # the command
    done
    [[ -n $ended ]] && { COMPREPLY=(); return 0; }

    local offer="" option=""
    [[ $prev == -?* ]] && option=$(_krv99_name "$prev")
    case $option in
        m | mode) offer="krv99 bip39" ;;
        w | words)
            if [[ $mode == bip39 ]]; then offer="12 24"; else offer="9 18 27 36 45 54 63 72 81 90 99"; fi ;;
        web-mode) offer="internal external" ;;
        web)
            [[ $prev == "--web" && $cur != -* ]] && offer="internal external" ;;
        p | passphrase | custom-salt | listen | stretch) COMPREPLY=(); return 0 ;;
    esac
    # Every option is offered before any command: verify, too, reads
    # --passphrase, --stretch and --custom-salt, for its check of a written
    # copy against the Master Secret.
    if [[ -z $offer ]]; then
        if [[ $cur == -* ]]; then
            offer="--mode -m --words -w --passphrase -p --custom-salt --stretch --debug -d --web --web-mode"
            offer+=" --listen --trust-proxy --help -h --version"
        else
            offer="generate derive verify validate help"
        fi
    fi
    local IFS=$'\n'
    COMPREPLY=($(IFS=' '; compgen -P "$prefix" -W "$offer" -- "$cur"))
    return 0
}

complete -F _krv99 krv99
