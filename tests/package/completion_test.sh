#!/bin/bash
# The bash completion of the tool, driven as bash drives it on Tab: every option of
# --help, the values of -M and -f, nothing after a number option, and host names from
# the hosts file and ssh's known_hosts.
# Usage: completion_test.sh PINGTOOL
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../app/console_checks.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$out" "$err"' EXIT

# The user's files live in a home of the test's own: a known host, a hosts file, a file
# of targets in the working directory.
export HOME=$tmp
mkdir "$tmp/.ssh"
printf 'pingtool-known-name,198.51.100.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n' \
    >"$tmp/.ssh/known_hosts"
printf '127.0.0.9 pingtool-hostfile-name\n' >"$tmp/hosts"
HOSTFILE=$tmp/hosts
touch "$tmp/targets.txt"
cd "$tmp" || exit 1
. /usr/share/bash-completion/bash_completion || { echo "bash-completion is missing" >&2; exit 1; }
. "$here/../../app/resources/pingtool.bash-completion" || exit 1

# Completes LINE as Tab at its end does; the reply, sorted, lands in $out.
complete_line() {
    local line=$1
    # Bash splits the words at blanks and at the = of --option=value.
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _pingtool pingtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$err"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u >"$out"
}

# name|line|is (exactly these words) or has (these among others)|words
while IFS='|' read -r name line how words; do
    complete_line "$line"
    if [ "$how" = is ]; then
        # shellcheck disable=SC2086
        check "$name" [ "$(cat "$out")" = "$(printf '%s\n' $words | sed '/^$/d' | sort -u)" ]
    else
        for word in $words; do check "$name: $word" grep -qxF -- "$word" "$out"; done
    fi
done <<'ROWS'
short and long options|pingtool -|has|-c --count --monitor -J -4 --console
a long option by its start|pingtool --mon|is|--monitor
-M: do and dont|pingtool -M |is|do dont
-M: by their start|pingtool -M d|is|do dont
--pmtudisc=|pingtool --pmtudisc=|is|do dont
-M after a flag|pingtool -qM |is|do dont
-f: file names|pingtool -f |has|targets.txt
--file=|pingtool --file=tar|is|targets.txt
-c: nothing|pingtool -c |is|
-W: nothing|pingtool -4 -W |is|
--rate: nothing|pingtool --rate |is|
a name from the hosts file|pingtool pingtool-h|is|pingtool-hostfile-name
a name from known_hosts|pingtool pingtool-k|is|pingtool-known-name
an address from known_hosts|pingtool 198.51.|is|198.51.100.7
-6 leaves IPv4 out|pingtool -6 198.51.|is|
hosts after --monitor|pingtool --monitor pingtool-|is|pingtool-hostfile-name pingtool-known-name
hosts after -g and --quiet|pingtool -g --quiet pingtool-|is|pingtool-hostfile-name pingtool-known-name
ROWS

# An option that the program gains must be offered too, and none that it lacks.
"$tool" --help | sed -n '/^Options:/,/^$/p' | awk '$1 ~ /^-/ {print $1}' | tr , '\n' |
    sort -u >"$tmp/help"
complete_line "pingtool -"
check "the options of --help, and no others" \
    sh -c "[ -s '$tmp/help' ] && diff '$tmp/help' '$out' >&2"
summary
