#!/bin/bash
# bench/syscalls_per_command.sh BUILD_DIR [COUNT], run inside tools/sandbox (see bench/RESULTS.md).
# Inside the sandbox: the daemon on the simulated OSS mixer; strace -c counts
# its system calls (attached once it answers, so start-up is not counted)
# while a controller sends COUNT (default 1000) gain changes, each 2 ms after
# the announcement of the one before, so that each finds the daemon waiting. Prints strace's table and
# the calls per command; the publisher's ticks during the run are counted too.
set -eu
B=$1
COUNT=${2:-1000}
work=$(mktemp -d)
export LD_PRELOAD=$B/sim/libnuv_mixer_sim.so NUV_MIXER_SIM=$work/state NUV_AUDIOCTL_ALSA=none
$B/src/main/nuv_audioctl --no-watchdog 2>"$work/err" &
dpid=$!
unset LD_PRELOAD
spid=
trap 'kill $dpid ${spid:+$spid} 2>/dev/null || true' EXIT
python3 - "$COUNT" "$work" <<'PY' &
import os, socket, struct, sys, time
count, work = int(sys.argv[1]), sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("225.2.0.1", 5010))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton("225.2.0.1"), socket.inet_aton("0.0.0.0")))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)

def command(level, timeout):
    s.settimeout(timeout)
    s.sendto(b"*/au_ctrl/* set play(gain) %d" % level, ("225.2.0.1", 5010))
    want = b"*/au_ctrl/* play(gain) %d" % level
    try:
        while s.recv(4096) != want:
            pass
        return True
    except socket.timeout:
        return False

while not command(0, 0.2):  # until the daemon answers
    pass
open(work + "/ready", "w").close()
while not os.path.exists(work + "/go"):
    time.sleep(0.05)
for n in range(count):
    if not command(n % 100, 10):
        sys.exit("no answer to command %d" % n)
    time.sleep(0.002)
PY
cpid=$!
while [ ! -e "$work/ready" ]; do sleep 0.05; done
strace -c -f -o "$work/strace.out" -p $dpid 2>/dev/null &
spid=$!
sleep 1  # strace attached
touch "$work/go"
wait $cpid
kill -INT $spid; wait $spid || true
cat "$work/strace.out"
awk -v n="$COUNT" '$NF == "total" { printf "system calls per command: %.2f (%d commands)\n", $4 / n, n }' "$work/strace.out"
