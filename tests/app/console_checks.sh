# Shared by the console tests (sourced, with $tool set): the captured output of the last
# run in $out and $err, named checks that count and show that output when they fail, and
# the summary.
passed=0
failed=0
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

check() {  # name, condition...
    name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name" >&2
        sed 's/^/  stdout: /' "$out" | head -20 >&2
        sed 's/^/  stderr: /' "$err" | head -20 >&2
    fi
}

# Runs the tool (through CONSOLE_TEST_RUNNER, Wine for a Windows build) with the
# arguments; its output lands in $out and $err without CR, and its status is printed.
run() {
    ${CONSOLE_TEST_RUNNER:-} "$tool" "$@" >"$out.raw" 2>"$err.raw"
    status=$?
    tr -d '\r' <"$out.raw" >"$out"
    tr -d '\r' <"$err.raw" >"$err"
    rm -f "$out.raw" "$err.raw"
    echo $status
}

# Runs the tool on a terminal that script makes (under Wine the program then has a
# console); what the terminal showed lands in $out, without its control sequences, and its
# status is printed.
on_terminal() {
    command=$(printf "'%s' " ${CONSOLE_TEST_RUNNER:-} "$tool" "$@")
    script -qec "$command" /dev/null </dev/null >"$out.raw" 2>&1
    status=$?
    # Wine's console draws a space it passes over as "erase to the end, one column on".
    sed 's/\x1b\[K\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$out.raw" >"$out"
    rm -f "$out.raw"
    : >"$err"
    echo $status
}

# Starts the tool with the arguments, sends it SIGINT (on Windows the console's Ctrl+C
# event) a second later and waits at most 10 seconds for it to end; sets $status and
# $interrupted_seconds, the time from the signal to its end.
interrupt() {
    ${CONSOLE_TEST_RUNNER:-} "$tool" "$@" >"$out.raw" 2>"$err" &
    pid=$!
    sleep 1
    started=$(date +%s)
    kill -INT "$pid"
    (sleep 10 && kill -KILL "$pid") >/dev/null 2>&1 &
    watchdog=$!
    wait "$pid"
    status=$?
    interrupted_seconds=$(($(date +%s) - started))
    kill "$watchdog" 2>/dev/null
    tr -d '\r' <"$out.raw" >"$out"
    rm -f "$out.raw"
}

# Refused command lines, one a row on standard input ("name|message (grep)|arguments"):
# each ends with status 2 and a message that names what is wrong.
refusals() {
    while IFS='|' read -r name message args; do
        [ -n "$name" ] || continue
        # shellcheck disable=SC2086
        status=$(eval run $args)
        check "$name: status 2" [ "$status" = 2 ]
        check "$name: says so" grep -q -- "$message" "$err"
    done
}

# The counts; the status says whether every check held.
summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
}
