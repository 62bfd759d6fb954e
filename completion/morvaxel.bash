# Bash completion for morvaxel: the switches, the drive letters of /d:, and
# file names for the sources.
#
# Installed as share/bash-completion/completions/morvaxel, where bash's
# completion loader finds it; or load it by hand with
#   source completion/morvaxel.bash

# True when $1 is an absolute host path given as a source rather than a
# switch: it begins with "/", its third character is not ":", and it holds
# another "/" after its second character.
_morvaxel_host_path() {
    [[ ${#1} -gt 2 && $1 == /* && ${1:2:1} != ":" && ${1:2} == */* ]]
}

_morvaxel() {
    # The words up to the cursor, split at blanks only: ":" inside a switch
    # such as /d:a: does not start a new word for the program.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<<"$line"
    local cur=""
    if [[ $line != *[[:space:]] && ${#words[@]} -gt 0 ]]; then
        cur=${words[${#words[@]} - 1]}
        unset 'words[${#words[@]}-1]'
    fi

    # What stands before the word: sources first (at most four), switches
    # after them.
    # A join (/j) takes only /d: and /t: beside its one name.
    local sources=0 switched=0 joining=0 i
    for ((i = 1; i < ${#words[@]}; i++)); do
        local w=${words[i]}
        [[ $w == /[jJ] ]] && joining=1
        if [[ $w == /* ]] && ! _morvaxel_host_path "$w"; then
            switched=1
        elif ((!switched)); then
            sources=$((sources + 1))
        fi
    done

    local -a found=()
    if ((${#words[@]} == 1)) && [[ $cur == -* ]]; then
        found=($(compgen -W "--help -h --version" -- "$cur"))
    elif [[ $cur == /[dD]:* ]]; then
        local letters="a b c" v
        for v in $(compgen -v MORVAXEL_DRIVE_); do
            local letter=${v#MORVAXEL_DRIVE_}
            [[ $letter == [D-Z] && -n ${!v} ]] && letters+=" ${letter,,}"
        done
        local drives="" l
        for l in $letters; do drives+=" ${cur:0:3}$l:"; done
        found=($(compgen -W "$drives" -- "$cur"))
    elif [[ $cur == /[pP]:* ]]; then
        # 1 to 32 recovery pieces.
        found=($(compgen -W "$(printf "${cur:0:3}%s " {1..32})" -- "$cur"))
    elif [[ $cur == /[vV]:* ]]; then
        found=($(compgen -W "${cur:0:3}- ${cur:0:3}+" -- "$cur"))
    elif [[ $cur =~ ^/[sS]:[0-9]+[KkMmGg]?$ ]]; then
        # A size may end in a unit: K, M, G count 1024, 1048576 and
        # 1073741824 bytes, KB, MB, GB 1000, 1000000 and 1000000000.
        local digits=${cur%[KkMmGg]} sizes="" u
        local unit=${cur#"$digits"}
        for u in K M G KB MB GB; do sizes+=" $digits$u"; done
        found=($(compgen -W "$sizes" -- "$digits${unit^^}"))
    elif ((sources > 0)) && [[ $cur == "" || $cur == /* ]] &&
        ! _morvaxel_host_path "$cur"; then
        if ((joining)); then
            found=($(compgen -W "/d: /t:" -- "$cur"))
        else
            found=($(compgen -W "/b /c /d: /j /k /m /n /p: /r: /s: /t: /v: /w /x" -- "$cur"))
        fi
    fi

    # File names while sources may still come, absolute host paths among
    # them: anything but a switch with its ":" or an option word.
    if ((!switched && sources < 4)) && [[ $cur != -* ]] &&
        [[ $cur != /* || ${cur:2:1} != ":" ]]; then
        local IFS=$'\n'
        found+=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
    fi

    # Bash replaces only the part of the word after its last ":".
    if [[ $COMP_WORDBREAKS == *:* && $cur == *:* ]]; then
        local prefix=${cur%"${cur##*:}"}
        for i in "${!found[@]}"; do found[i]=${found[i]#"$prefix"}; done
    fi
    COMPREPLY=("${found[@]}")
}
complete -F _morvaxel morvaxel
