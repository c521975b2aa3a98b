# Watches one run of the narration under Wine, for watch_run.sh, from the
# run's start to its end: one process, which looks at the run's Wine
# session every 20 ms while it waits for its moment (the debug server's
# start, to stop it or gdb; then its port, to act before gdb connects), and
# every 100 ms after. At each look it finds the session's processes (those
# whose WINEPREFIX is in the run's TMPDIR, WORK/tmp, where narrate.py makes
# the prefix), the debug server among them (gdbserver.exe), the directory of
# /tmp where the session's Wine server keeps its socket (as the prefix names
# it), and, watched for loopback, the local addresses of the TCP sockets the
# session's processes listen on, as the kernel writes them (127.0.0.1 is
# 0100007F), added to WORK/listeners. Then, as CHECK asks:
#   stalled   the debug server stopped (SIGSTOP) as soon as it is seen; a run
#             that goes on STALL + 30 s after that is ended, by its gdb's end
#             (which a Python read holds through SIGTERM), after which run.sh
#             ends and Wine's reaper ends the session
#   killed    gdb held (SIGSTOP) once the debug server is seen, until the
#             debug server listens (HOLD_FOR s at most), then SIGNAL sent to
#             WHOM (gdb, or run.sh for run.sh and check) and gdb let go; once
#             run.sh has ended, for check, the run's temporary directory
#             emptied at once, as watch_run.sh's clean-up does; then, within
#             the reaper's 5 s, the session's end awaited: no process, no
#             file, no directory of the Wine server in /tmp
#   narrate   watched for intruder: gdb held in the same way, and once the
#             debug server listens, another user (nobody) connects first:
#             what they were sent (WORK/intruder, in bytes), what they were
#             told (intruder-errors), the port (intruder-port) and whose
#             network the debug server is in, its own or this machine's
#             (intruder-networks)
# When the run has ended, writes what it saw to WORK/watched-state, as
# shell assignments: stopped (no, yes, ended, no-port or done), server_seen
# (yes or no), hung (yes or no), port, server_directory.
#
# usage: watcher.py WORK RUNNER_PID CHECK [--signal SIGNAL --whom WHOM] [--hold] [--stall STALL]
#                   [--hold-for HOLD_FOR] [--watch loopback|intruder]...
#
# Plain Python 3, run under the run's gdb's own (python3 need not be
# installed), as the checks that read the run are.

import argparse
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import time


def ended(pid):
    """Whether the process PID has ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as stat:
            return stat.read().rpartition(")")[2].split()[0] in ("Z", "X")
    except (OSError, IndexError):
        return True


def processes():
    """The ids of this machine's processes, in order."""
    return sorted(int(entry) for entry in os.listdir("/proc") if entry.isdigit())


def read_bytes(path):
    try:
        with open(path, "rb") as read:
            return read.read()
    except OSError:
        return None


def send(pid, number):
    """Sends signal NUMBER to PID: whether it could."""
    try:
        os.kill(pid, number)
        return True
    except (OSError, TypeError):
        return False


class Session:
    """The run's Wine session, as one look finds it."""

    def __init__(self, work):
        self.work = work
        self.prefix = ("WINEPREFIX=%s/tmp/" % work).encode()
        self.server_directory = ""
        self.pids, self.server_pid = [], None

    def look(self):
        self.pids = [pid for pid in processes()
                     if any(variable.startswith(self.prefix)
                            for variable in (read_bytes("/proc/%d/environ" % pid) or b"").split(b"\0"))]
        if not self.server_directory:
            for named in glob.glob(self.work + "/tmp/*/prefix/wineserver"):
                first = (read_bytes(named) or b"").decode("utf-8", "replace").split("\n")[0]
                self.server_directory = first or self.server_directory
        self.server_pid = next((pid for pid in self.pids
                                if b"gdbserver.exe" in (read_bytes("/proc/%d/cmdline" % pid) or b"")), None)

    def listeners(self):
        """The local addresses of the TCP sockets the session's processes
        listen on: the sockets among their descriptors, and the kernel's
        tables of the session's network namespace (its own, where run.sh
        made one)."""
        inodes = set()
        for pid in self.pids:
            for descriptor in glob.glob("/proc/%d/fd/*" % pid):
                try:
                    socket = re.match(r"socket:\[(\d+)\]$", os.readlink(descriptor))
                except OSError:
                    continue
                if socket:
                    inodes.add(socket.group(1))
        found = []
        for table in ("tcp", "tcp6"):
            listed = read_bytes("/proc/%d/net/%s" % (self.pids[0], table)) if self.pids else None
            for line in (listed or b"").decode().split("\n")[1:]:
                fields = line.split()
                if len(fields) > 9 and fields[3] == "0A" and fields[9] in inodes:
                    found.append(fields[1])
        return found

    def port(self):
        """The debug server's port, once its socket listens."""
        listening = self.listeners()
        return int(listening[0].rpartition(":")[2], 16) if listening else None

    def over(self):
        """Whether nothing of the session is left: no process, no file in
        the run's temporary directory, no directory of its Wine server."""
        return (not [pid for pid in processes() if any(
            variable.startswith(self.prefix)
            for variable in (read_bytes("/proc/%d/environ" % pid) or b"").split(b"\0"))] and
                not os.listdir(self.work + "/tmp") and
                not (self.server_directory and os.path.exists("/tmp/" + self.server_directory)))


def gdb_of(runner):
    """gdb, which run.sh starts."""
    for pid in processes():
        status = (read_bytes("/proc/%d/status" % pid) or b"").decode("utf-8", "replace")
        if re.search(r"^PPid:\s*%d$" % runner, status, re.MULTILINE) and \
                b" -batch -nx " in b" " + (read_bytes("/proc/%d/cmdline" % pid) or b"").replace(b"\0", b" "):
            return pid
    return None


def intrude(work, port, server_pid):
    """Another user connects to PORT first: what they are sent and told, and
    whose network the debug server is in."""
    with open(work + "/intruder", "wb") as sent, open(work + "/intruder-errors", "wb") as told:
        subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "bash", "-c",
                        r'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "\$qSupported#37" >&3 && timeout 5 cat <&3',
                        "-", str(port)], stdout=sent, stderr=told, check=False)
    with open(work + "/intruder-port", "w", encoding="utf-8") as written:
        written.write("%d\n" % port)
    networks = []
    for path in ("/proc/%s/ns/net" % server_pid, "/proc/self/ns/net"):
        try:
            networks.append(os.readlink(path) + "\n")
        except OSError:
            pass
    with open(work + "/intruder-networks", "w", encoding="utf-8") as written:
        written.write("".join(networks))


def watch(arguments):
    session = Session(arguments.work)
    runner, check, hold = arguments.runner, arguments.check, arguments.hold
    stopped, server_seen, hung, port = "no", False, False, None
    stopped_at = held_at = 0.0
    gdb_pid = None
    while not ended(runner):
        session.look()
        listening = session.port() if hold and stopped == "yes" else None
        now = time.monotonic()
        server_seen = server_seen or session.server_pid is not None
        if "loopback" in arguments.watch:
            with open(arguments.work + "/listeners", "a", encoding="utf-8") as listeners:
                listeners.write("".join(address + "\n" for address in session.listeners()))
        if check == "stalled" and stopped == "no" and session.server_pid and send(session.server_pid, signal.SIGSTOP):
            stopped, stopped_at = "yes", now
        elif check == "stalled" and stopped == "yes" and now - stopped_at > arguments.stall + 30:
            # Long past its timeout: a run that would never end, ended here.
            hung, stopped = True, "ended"
            if not send(gdb_of(runner), signal.SIGKILL):
                send(runner, signal.SIGKILL)
        elif hold and stopped == "no" and server_seen:
            gdb_pid = gdb_of(runner)
            if send(gdb_pid, signal.SIGSTOP):
                stopped, held_at = "yes", now
        elif hold and stopped == "yes" and now - held_at > arguments.hold_for:
            # No port to act on: gdb goes on, and the check fails once the run is over.
            stopped = "no-port"
            send(gdb_pid, signal.SIGCONT)
        elif hold and stopped == "yes" and listening is not None:
            stopped, port = "done", listening
            if check == "narrate":
                intrude(arguments.work, port, session.server_pid)
            else:
                send(gdb_pid if arguments.whom == "gdb" else runner, signal.Signals["SIG" + arguments.signal])
            send(gdb_pid, signal.SIGCONT)
        waiting = (check == "stalled" and stopped == "no") or (hold and stopped in ("no", "yes"))
        time.sleep(0.02 if waiting else 0.1)
    if check == "killed":
        if arguments.whom == "check":
            # (As watch_run.sh's clean-up does, whatever the session still writes there.)
            for path in glob.glob(arguments.work + "/tmp/*"):
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path, ignore_errors=True)
                else:
                    try:
                        os.unlink(path)
                    except OSError:
                        pass
        # The reaper's few seconds.
        for _ in range(50):
            if session.over():
                break
            time.sleep(0.1)
    state = {"stopped": stopped, "server_seen": "yes" if server_seen else "no", "hung": "yes" if hung else "no",
             "port": "" if port is None else str(port), "server_directory": session.server_directory}
    with open(arguments.work + "/watched-state", "w", encoding="utf-8") as written:
        written.write("".join("%s=%s\n" % (name, shlex.quote(value)) for name, value in state.items()))


def main():
    parser = argparse.ArgumentParser(prog="watcher.py")
    parser.add_argument("work")
    parser.add_argument("runner", type=int)
    parser.add_argument("check", choices=("narrate", "stalled", "killed", "unloaded"))
    parser.add_argument("--signal", default="")
    parser.add_argument("--whom", default="")
    parser.add_argument("--hold", action="store_true")
    parser.add_argument("--stall", type=float, default=2)
    parser.add_argument("--hold-for", type=float, default=30)
    parser.add_argument("--watch", action="append", default=[], choices=("loopback", "intruder"))
    watch(parser.parse_args())


main()
