# bash completion for qvt: commands, the options each takes, and names
# (sets for merge, list, test, protect and repair; any file or folder for
# split).
_qvt()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -s || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            split|merge|list|test|protect|repair) command=${words[i]}; break ;;
        esac
    done

    # The value of the option before the cursor.
    case $prev in
        # The named sizes first; 4G would be one byte too many for FAT32.
        -s|--size) COMPREPLY=($(compgen -W 'fat32 cd dvd dvd-dl bd email 64K 10M 100M 25MB 1G' -- "$cur")); return ;;
        -n|--parts) COMPREPLY=($(compgen -W '2 3 4 5 10' -- "$cur")); return ;;
        --encryption) COMPREPLY=($(compgen -W 'aes256 aes192 aes128 zipcrypto' -- "$cur")); return ;;
        --names) COMPREPLY=($(compgen -W 'qvt zip' -- "$cur")); return ;;
        -r|--recovery) COMPREPLY=($(compgen -W '1 2 3 10%' -- "$cur")); return ;;
        -l|--level) COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8 9' -- "$cur")); return ;;
        -d|--dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        -o|--output) COMPREPLY=($(compgen -f -X '!*.@(qvt|zip)' -- "$cur") $(compgen -d -- "$cur")); return ;;
        --password-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -p|--password|--name|--item) return ;;
    esac

    local options
    case $command in
        split) options='-s --size -n --parts -o --output --names -l --level --name -e --encrypt -p --password --password-file --encryption -r --recovery -f --force -q --quiet' ;;
        merge) options='-d --dir -c --stdout --item -p --password --password-file -q --quiet' ;;
        list) options='--json' ;;
        test) options='-p --password --password-file -q --quiet' ;;
        protect) options='-r --recovery -q --quiet' ;;
        repair) options='-q --quiet' ;;
        *) options='--help --version' ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    case $command in
        "") COMPREPLY=($(compgen -W 'split merge list test protect repair' -- "$cur")) ;;
        split) COMPREPLY=($(compgen -f -- "$cur")) ;;
        *) COMPREPLY=($(compgen -f -X '!*.@(qvt|zip|z[0-9][0-9])' -- "$cur") $(compgen -d -- "$cur")) ;;
    esac
} &&
    complete -o filenames -F _qvt qvt
