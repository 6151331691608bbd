#!/bin/sh
# The tool's run over many hosts end to end: refusals, lines, summaries and JSON on
# loopback, Ctrl+C and a closed pipe; inside the test hosts' pinger namespace also the
# -a and -u sets against fping's on the same hosts and the times against ping's on a host
# that answers after 5 ms. Usage:
#   many_hosts_test.sh PINGTOOL [RESPONDER]
# CORVANE_TEST_NETNS names the test hosts (tests/netns/icmp_hosts.sh) when the run is
# inside their pinger; RESPONDER is tests/tools/icmp_responder. A Windows build runs with
# CONSOLE_TEST_RUNNER=scripts/wine-run (its lines end in CR LF, it opens no raw ICMPv6).
set -u
tool=$1
responder=${2:-}
netns=${CORVANE_TEST_NETNS:-}
. "$(dirname "$0")/console_checks.sh"

lines() {  # pattern: the number of output lines that match it
    grep -Ec "$1" "$out"
}
same() {  # two files hold the same lines, in any order
    [ "$(sort "$1")" = "$(sort "$2")" ]
}
# Every line of the output is one JSON object; prints the count of each "type".
json_types() {
    python3 -c '
import json, sys, collections
types = collections.Counter()
for line in open(sys.argv[1]):
    obj = json.loads(line)
    assert isinstance(obj, dict), line
    types[obj["type"]] += 1
print(" ".join("%s=%d" % kv for kv in sorted(types.items())))' "$out" 2>>"$err"
}

# name | expected message (grep) | arguments...
refusals <<'ROWS'
a reversed range|first address comes after its last|-g 198.18.0.9 198.18.0.1
more than a /12|at most 1048576|-g 10.0.0.0/11
-a with -u|excludes|-a -u 127.0.0.1
JSON with -a|excludes|-J -a 127.0.0.1
a loop with a count|excludes|-l -c 2 127.0.0.1
the monitor with a count|excludes|--monitor -c 2 127.0.0.1
a rate of nothing|--rate|--rate 0 127.0.0.1 127.0.0.2
a host file that is not there|no-such-file|-f /nonexistent/no-such-file
a host file without hosts|no host given|-f /dev/null
ROWS
status=$(printf '\001\002 words\n' | run -a -f -)
check "a line that is no host: status 2" [ "$status" = 2 ]
check "a line that is no host: says which" \
    grep -qF 'standard input:1: "\x01\x02" is not a host name or address' "$err"
status=$(DISPLAY= WAYLAND_DISPLAY= run --monitor 127.0.0.1)
check "--monitor without a display (or without the window): status 2" [ "$status" = 2 ]
check "--monitor without a display: says so" grep -q 'monitor window' "$err"
status=$(run --version)
check "--version" grep -q '^pingtool [0-9][0-9.]*$' "$out"

if [ "$(id -u)" != 0 ]; then
    echo "many_hosts_test: not root, raw ICMP sockets need root; the pings are not checked"
    summary
    exit $?
fi

reply='^127\.0\.0\.[12] +: \[[01]\], 64 bytes, [0-9]+\.[0-9]{3} ms \([0-9]+\.[0-9]{3} avg, 0% loss\)$'
total='^127\.0\.0\.[12] : xmt/rcv/%loss = 2/2/0%, min/avg/max = [0-9.]+/[0-9.]+/[0-9.]+$'
status=$(run -c 2 -i 0.01 127.0.0.1 127.0.0.2)
check "a line per reply, in microseconds" [ "$(lines "$reply")" = 4 ]
check "a summary per host" [ "$(lines "$total")" = 2 ]
check "every host answered: status 0" [ "$status" = 0 ]
status=$(run -q -c 2 -i 0.01 127.0.0.1 127.0.0.2)
check "-q: the summaries alone" [ "$(lines '')" = 2 ] && [ "$(lines "$total")" = 2 ]
status=$(printf '127.0.0.1\n# a comment\n\n127.0.0.2 and words\n' | run -a -f -)
printf '127.0.0.1\n127.0.0.2\n' >"$out.expected"
check "-a -f -: the hosts of standard input that answered" same "$out" "$out.expected"
rm -f "$out.expected"

json_hosts="127.0.0.1 localhost"
[ -z "${CONSOLE_TEST_RUNNER:-}" ] && json_hosts="$json_hosts ::1"
# shellcheck disable=SC2086
status=$(run -J -c 2 -i 0.01 $json_hosts)
counts=$(json_types)
if [ -z "${CONSOLE_TEST_RUNNER:-}" ]; then
    check "JSON: every line parses, a reply per request, a summary per host" \
        [ "$counts" = "reply=6 summary=3" ]
else
    check "JSON: every line parses, a reply per request, a summary per host" \
        [ "$counts" = "reply=4 summary=2" ]
fi
check "JSON: the keys" grep -q '^{"type":"reply","host":"localhost","address":"127.0.0.1","seq":1,"status":"OK","rtt_ms":[0-9]*\.[0-9]\{3\}}$' "$out"

# Ctrl+C ends a loop at once, with the summaries so far.
interrupt -l -i 0.05 127.0.0.1 127.0.0.2
check "Ctrl+C ends the loop within 2 seconds" [ "$interrupted_seconds" -le 2 ]
check "Ctrl+C: the summaries come" [ "$(lines '^127\.0\.0\.[12] : xmt/rcv/%loss = [1-9]')" = 2 ]
check "Ctrl+C: status 0, both answered" [ "$status" = 0 ]

# A reader that goes away ends the run quietly, without a message or a hang.
started=$(date +%s)
( ${CONSOLE_TEST_RUNNER:-} "$tool" -l -i 0.01 127.0.0.1 127.0.0.2 2>"$err" &
  pid=$!
  (sleep 10 && kill -KILL "$pid") >/dev/null 2>&1 &
  wait "$pid"
) | head -n 1 >"$out"
ended=$(date +%s)
check "a closed pipe ends the run" [ $((ended - started)) -le 3 ]
check "a closed pipe: one line read" [ "$(lines '')" = 1 ]
check "a closed pipe: nothing said" [ ! -s "$err" ]

if [ -z "$netns" ] || [ ! -e "/run/netns/$netns-r" ]; then
    echo "many_hosts_test: not inside the test hosts' namespace; fping and ping are not compared"
    summary
    exit $?
fi

# An answering host, a silent one (blackhole), an unreachable and a prohibited one:
# the same -a and -u sets as fping's.
mixed="198.51.100.20 198.51.100.70 203.0.113.5 198.51.100.130 127.0.0.1 198.51.100.71"
for flag in -a -u; do
    # shellcheck disable=SC2086
    status=$(run $flag -W 0.5 $mixed)
    # shellcheck disable=SC2086
    fping $flag -q -t 500 -r 0 $mixed >"$out.fping" 2>/dev/null
    check "$flag: the hosts fping finds" same "$out" "$out.fping"
    check "$flag: some did not answer: status 1" [ "$status" = 1 ]
done
rm -f "$out.fping"

# A host that answers after 5 ms: the average as iputils ping measures it, within 0.3 ms.
if [ -n "$responder" ]; then
    ip netns exec "$netns-e" "$responder" --mode late --delay 5 --count 40 --seconds 20 \
        >/dev/null 2>&1 &
    answering=$!
    sleep 0.5
    ping_avg=$(ping -q -n -c 20 -i 0.01 198.51.100.40 | sed -n 's|^rtt [^=]*= [0-9.]*/\([0-9.]*\)/.*|\1|p')
    status=$(run -q -c 20 -i 0.01 198.51.100.40)
    tool_avg=$(sed -n 's|.*min/avg/max = [0-9.]*/\([0-9.]*\)/.*|\1|p' "$out")
    wait "$answering"
    check "a 5 ms host: ping's average ($ping_avg ms) and ours ($tool_avg ms) within 0.3 ms" \
        python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); sys.exit(not (abs(a - b) <= 0.3 and a >= 5))" \
        "${ping_avg:-0}" "${tool_avg:-100}"
fi

summary
