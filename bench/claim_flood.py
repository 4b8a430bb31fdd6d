#!/usr/bin/env python3
"""bench/claim_flood.py BUILD_DIR: what a flood of connects on the mixer's
claim costs the daemon. Run as root inside tools/sandbox:

    tools/sandbox python3 bench/claim_flood.py build

Starts the daemon on a simulated mixer, then three processes of user nobody
that connect to the daemon's claim socket and close, in a loop, for five
seconds, while a controller sends 200 commands one at a time and waits for
each announcement. Prints the daemon's CPU time in those five seconds and
the command latencies (median, p99, max), then the same without a flood.
"""
import os, signal, socket, struct, sys, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
GROUP, PORT = "225.2.0.1", 5010


def start_daemon():
    state = "/var/tmp/flood-mixer"
    env = dict(os.environ, LD_PRELOAD=os.path.abspath(f"{build}/sim/libnuv_mixer_sim.so"), NUV_MIXER_SIM=state)
    daemon = os.path.abspath(f"{build}/src/main/nuv_audioctl")
    pid = os.fork()
    if pid == 0:
        err = os.open("/var/tmp/flood-stderr", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(err, 2)
        os.execve(daemon, [daemon, "--no-watchdog"], env)
    return pid


def controller():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("", PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", socket.inet_aton(GROUP),
                                                                            socket.inet_aton("127.0.0.1")))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
    s.settimeout(5)
    return s


def claim_name():
    with open("/proc/net/unix") as table:
        for line in table:
            if " @nuv_audioctl " in line:
                return line[line.index(" @nuv_audioctl ") + 2:].rstrip("\n")
    return None


def flooder(name, seconds):
    pid = os.fork()
    if pid:
        return pid
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            c.connect("\0" + name)
        except OSError:
            pass
        c.close()
    os._exit(0)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def latencies(s, count):
    times = []
    for i in range(count):
        value = 10 + i % 80
        sent = time.monotonic()
        s.sendto(f"*/au_ctrl/* set play(gain) {value}".encode(), (GROUP, PORT))
        want = f"*/au_ctrl/* play(gain) {value}".encode()
        while s.recv(4096) != want:
            pass
        times.append(time.monotonic() - sent)
        time.sleep(0.02)
    times.sort()
    return times


def report(label, daemon, s, name, flood):
    flooders = [flooder(name, 5) for _ in range(3)] if flood else []
    before = cpu_seconds(daemon)
    start = time.monotonic()
    times = latencies(s, 200)
    for f in flooders:
        os.waitpid(f, 0)
    elapsed = time.monotonic() - start
    used = cpu_seconds(daemon) - before
    ms = lambda t: f"{t * 1000:.2f} ms"
    print(f"{label}: daemon CPU {used:.2f} s in {elapsed:.1f} s; latency median {ms(times[100])}, "
          f"p99 {ms(times[197])}, max {ms(times[-1])}")


def main():
    s = controller()
    daemon = start_daemon()
    for _ in range(4):
        s.recv(4096)  # the start-up announcements
    name = claim_name()
    report("idle", daemon, s, name, False)
    report("3 flooders", daemon, s, name, True)
    os.kill(daemon, signal.SIGTERM)
    os.waitpid(daemon, 0)


main()
