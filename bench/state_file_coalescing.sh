#!/bin/bash
# bench/state_file_coalescing.sh BUILD_DIR, run inside tools/sandbox (see bench/RESULTS.md).
# Inside the sandbox: the daemon on the simulated mixer with a state file;
# a controller sends play gain changes for 5 s; the state file's inode is
# sampled every 2 ms: each distinct inode is one write (rename).
B=$1
sim=$(mktemp -d)
export LD_PRELOAD=$B/sim/libnuv_mixer_sim.so NUV_MIXER_SIM=$sim/state NUV_AUDIOCTL_ALSA=none
$B/sim/mixer_sim_ctl $sim/state init >/dev/null 2>&1 || true
$B/src/main/nuv_audioctl --no-watchdog --state-file /var/tmp/levels 2>/var/tmp/err &
dpid=$!
sleep 1
unset LD_PRELOAD
python3 - <<'PY' &
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
end = time.monotonic() + 5; n = 0
while time.monotonic() < end:
    s.sendto(b"*/au_ctrl/* set play(gain) %d" % (n % 100), ("225.2.0.1", 5010)); n += 1
    time.sleep(0.001)
print("commands:", n)
PY
cpid=$!
declare -A seen
t0=$(date +%s%N)
while kill -0 $cpid 2>/dev/null; do
  ino=$(stat -c %i /var/tmp/levels 2>/dev/null); seen[$ino]=1; sleep 0.002
done
wait $cpid
echo "distinct files seen during 5 s of changes: ${#seen[@]}"
kill $dpid; wait $dpid
cat /var/tmp/err
