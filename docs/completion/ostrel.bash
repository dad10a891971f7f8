# bash completion for ostrel: commands, options, --format values, item ids and devices.

_ostrel_items() {
    # Ids (and `latest`) from the history; ostrel list never waits for a lock.
    ostrel list 2>/dev/null | cut -f1
    echo latest
}

_ostrel_devices() {
    # Ids and names, one per line, as `ostrel devices` prints them.
    ostrel devices 2>/dev/null | cut -f1,2 | tr '\t' '\n'
}

_ostrel() {
    local cur prev command i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list search export path show send copy watch sync status devices pair-code join rename delete
        disconnect pause resume clear reset panel setup help"

    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local names
    names=$(printf '%s\n' $commands)
    local IFS=$'\n'
    case $command in
        show)
            if [[ $prev == --format ]]; then
                COMPREPLY=($(compgen -W $'text\nhtml\nrtf\nrtfd\npng' -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W $'--format\n--help' -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_ostrel_items)" -- "$cur"))
            fi
            ;;
        copy)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W $'--foreground\n--timeout\n--help' -- "$cur"))
            elif [[ $prev != --timeout ]]; then
                COMPREPLY=($(compgen -W "$(_ostrel_items)" -- "$cur"))
            fi
            ;;
        watch) COMPREPLY=($(compgen -W $'--json\n--interval\n--help' -- "$cur")) ;;
        delete)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W $'--wait\n--help' -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_ostrel_items)" -- "$cur"))
            fi
            ;;
        disconnect)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W $'--wait\n--help' -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_ostrel_devices)" -- "$cur"))
                # Names with spaces stay one word.
                local j
                for j in "${!COMPREPLY[@]}"; do
                    COMPREPLY[j]=$(printf '%q' "${COMPREPLY[j]}")
                done
            fi
            ;;
        send)
            if [[ $prev == --image || $prev == --html || $prev == --rtf ]]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W $'--image\n--html\n--rtf\n--clipboard\n--wait\n--help\n-' -- "$cur"))
            fi
            ;;
        list) [[ $cur == -* ]] && COMPREPLY=($(compgen -W $'--grep\n--since\n--device\n--limit\n--json\n--help' -- "$cur")) ;;
        search) [[ $cur == -* ]] && COMPREPLY=($(compgen -W $'--since\n--device\n--limit\n--json\n--help' -- "$cur")) ;;
        setup) [[ $cur == -* ]] && COMPREPLY=($(compgen -W $'--domain\n--help' -- "$cur")) ;;
        join | clear | reset) COMPREPLY=($(compgen -W $'--yes\n--wait\n--help' -- "$cur")) ;;
        help) COMPREPLY=($(compgen -W "$names" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W $'--wait\n--help' -- "$cur")) ;;
    esac
}

complete -F _ostrel ostrel
