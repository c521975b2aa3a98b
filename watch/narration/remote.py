"""The program run outside gdb, which debugs it through a stub: under
qemu-user, whose gdb stub listens on a socket, or, a Windows program, under
Wine's gdbserver.exe, in a Wine session of the run's own."""

import ctypes
import fcntl
import ipaddress
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from typing import NamedTuple

import gdb

WATCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# --- qemu-user -------------------------------------------------------------------


class QemuStub:
    """qemu-user running the program, stopped before its first instruction,
    with its gdb stub on a socket in a directory of its own, so that runs
    side by side cannot meet. LAUNCHER is "qemu-NAME -L ROOT": ROOT, given
    to qemu with -L, is the target's root."""

    def __init__(self, launcher):
        self.launcher = shlex.split(launcher)
        self.directory = None
        self.process = None

    def start(self, program, terminal):
        """Starts PROGRAM, its three streams on the file descriptor TERMINAL, and connects gdb to it."""
        launcher = self.launcher
        sysroot = launcher[launcher.index("-L") + 1] if "-L" in launcher[:-1] else None
        self.directory = tempfile.mkdtemp(prefix="watch-")
        socket = os.path.join(self.directory, "gdb.socket")
        self.process = subprocess.Popen(launcher + ["-g", socket, program],
                                        stdin=terminal, stdout=terminal, stderr=terminal)
        deadline = time.monotonic() + 60
        while not os.path.exists(socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.kill()
                raise gdb.GdbError("narrate-unwinding: %s did not start its gdb stub" % launcher[0])
            time.sleep(0.02)
        if sysroot:
            gdb.execute("set sysroot " + sysroot)
        # The socket's file is there once qemu has bound it, a moment before it
        # listens, so that gdb's first connection may be refused.
        while True:
            try:
                gdb.execute("target remote " + socket)
                break
            except gdb.error:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.kill()
                    raise
                time.sleep(0.02)
        move_whole_program()

    def kill(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)

    def stop(self):
        """Waits for qemu to end, as it does with the program, and removes the socket's directory."""
        if self.process is None:
            return
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def move_whole_program():
    """Under qemu-user, puts each of the program's sections where the program
    is. qemu's gdb stub gives one load offset for its text, data and bss
    (qOffsets); where gdb finds the program's libraries, it moves the whole
    program by it (as on ARM), but where it finds none (x86-64), it applies
    it to .text, .data and .bss alone: the other sections stay where the file
    puts them, and with them .data.rel.ro, where a position-independent
    program keeps its type_info objects, so that a type table's pointer (its
    relocated word, read from memory) would name nothing."""
    reply = gdb.execute("maint packet qOffsets", to_string=True)
    offsets = {int(value, 16) for value in re.findall(r"(?:Text|Data|Bss)=([0-9a-fA-F]+)", reply)}
    if len(offsets) != 1 or offsets == {0}:
        return
    offset = offsets.pop()
    program = re.split(r"\n(?:Object|Exec) file", gdb.execute("maint info sections ALLOC", to_string=True))[0]
    starts = [int(start, 16) for start in re.findall(r"^\s*\[\s*\d+\]\s+(0x[0-9a-f]+)->", program, re.M)]
    if any(start < offset for start in starts):
        gdb.execute('symbol-file -o %#x "%s"' % (offset, gdb.current_progspace().filename), to_string=True)


# --- Wine --------------------------------------------------------------------------


class Wine(NamedTuple):
    """The parts of a Wine session, as the build found them."""

    loader: str  # Wine's loader for the program's word size
    server: str  # the Wine server to start, a program of this machine's
    prefix: str  # the build's Wine prefix, whose drive C: and registry the run borrows
    gdbserver: str  # Wine's gdbserver.exe
    loopback_only: str  # the library that keeps the Wine server's debug port to the loopback


def wine_environment():
    """This process's environment, made Wine's: with what
    cmake/wine-environment.sh sets and unsets, the file that every Wine
    process of the project gets its environment from (WINEPREFIX is the
    session's own)."""
    environment = dict(os.environ)
    with open(os.path.join(WATCH, os.pardir, "cmake", "wine-environment.sh"), encoding="utf-8") as settings:
        for line in settings:
            words = shlex.split(line, comments=True)
            if words[:1] == ["export"] and len(words) == 2 and "=" in words[1]:
                name, _, value = words[1].partition("=")
                environment[name] = value
            elif words[:1] == ["unset"]:
                for name in words[1:]:
                    environment.pop(name, None)
            elif words:
                raise gdb.GdbError("narrate-unwinding: cmake/wine-environment.sh: a line neither export NAME=VALUE "
                                   "nor unset NAME: " + line.strip())
    return environment


class WineDebugServer:
    """Wine's gdbserver.exe, running the program, in a Wine session of the
    run's own: a prefix in a new temporary directory, which borrows the
    build's drive C: and a copy of its registry, and a Wine server started for
    it alone, so that when the run ends, by success, failure or timeout,
    stopping that server ends every Wine process the run started. The server
    is started with LOOPBACK_ONLY preloaded, because gdbserver.exe binds its
    port on every interface and lets in whoever connects first, and Wine's
    server is what makes and accepts on that socket; gdbserver.exe starts only
    once the library is seen mapped into that server. Should gdb end without
    stopping Wine (SIGKILL, say), wine_reaper.sh, outside gdb, does it.
    Runs side by side cannot meet: each has its own prefix and server, and
    gdbserver.exe takes a free port (port 0)."""

    def __init__(self, wine, timeout):
        self.loader, self.server, self.build_prefix, self.gdbserver, self.loopback_only = wine
        self.timeout = timeout
        environment = wine_environment()
        self.directory = tempfile.mkdtemp(prefix="watch-")
        self.prefix = os.path.join(self.directory, "prefix")
        self.sysroot = os.path.join(self.directory, "sysroot")
        self.environment = dict(environment, WINEPREFIX=self.prefix)
        self.process = None
        self.messages = []
        self.timed_out = False
        self.refusals = os.path.join(self.directory, "refused")  # the library's notes
        self.refused = []
        self.reaper = self.start_reaper()
        self.watchdog = threading.Timer(timeout, self.time_out)
        self.watchdog.daemon = True
        self.stopping = threading.Lock()  # the watchdog's thread may stop Wine too

    def make_prefix(self):
        drive_c = os.path.join(self.build_prefix, "drive_c")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
            shutil.copy(os.path.join(self.build_prefix, name), self.prefix)
        os.symlink(drive_c, os.path.join(self.prefix, "dosdevices", "c:"))
        os.symlink("/", os.path.join(self.prefix, "dosdevices", "z:"))
        # gdb finds a DLL that Windows names C:\windows\... below its sysroot.
        os.makedirs(self.sysroot)
        os.symlink(drive_c, os.path.join(self.sysroot, "C:"))

    def start_reaper(self):
        """Starts wine_reaper.sh, whose standard input ends when gdb ends."""
        reading, self.reaper_input = os.pipe()  # neither end is inherited by gdb's other children
        environment = dict(self.environment)
        del environment["WINEPREFIX"]  # it is not a process of the session
        try:
            return subprocess.Popen(["bash", os.path.join(WATCH, "wine_reaper.sh"), self.server, self.prefix,
                                     self.directory], stdin=reading, stdout=subprocess.DEVNULL,
                                    env=environment, start_new_session=True)
        finally:
            os.close(reading)

    def start(self, program, output):
        """Starts the program under gdbserver.exe, stopped before its first
        instruction, and returns the port gdbserver.exe listens on."""
        self.make_prefix()
        # The server goes into the background once it is ready for clients,
        # and ends as soon as its last client has gone (-p0).
        subprocess.run([self.server, "-p0"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       env=dict(self.environment, LD_PRELOAD=self.loopback_only, LOOPBACK_ONLY_LOG=self.refusals),
                       timeout=self.timeout)
        self.check_server()
        self.tell_reaper_the_server_directory()
        # The timeout counts from here, where the debug server starts (the
        # Wine server's start, before, has as long of its own). The loopback's
        # address, not its name: a minimal system may have no /etc/hosts, and
        # gdbserver.exe cannot resolve "localhost" there.
        self.watchdog.start()
        self.process = subprocess.Popen([self.loader, self.gdbserver, "--once", "127.0.0.1:0", program],
                                        env=self.environment, stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=subprocess.PIPE)
        for line in self.process.stderr:  # until gdbserver.exe ends, or the watchdog ends it
            self.messages.append(line.decode("utf-8", "replace").rstrip())
            port = re.match(r"Listening on port (\d+)$", self.messages[-1])
            if port:
                threading.Thread(target=self.keep_messages, daemon=True).start()
                return int(port.group(1))
        raise gdb.GdbError("narrate-unwinding: gdbserver.exe did not start: " + self.said())

    def check_server(self):
        """Makes sure that the server of the run's prefix, the only process
        of it yet, has LOOPBACK_ONLY mapped, before any Windows program runs."""
        library = os.path.realpath(self.loopback_only)
        servers = self.processes_left()
        for process in servers:
            try:
                with open("/proc/%d/maps" % process, encoding="utf-8", errors="replace") as maps:
                    if any(line.rstrip("\n").endswith(" " + library) for line in maps):
                        continue
            except OSError:
                pass
            raise gdb.GdbError("narrate-unwinding: the Wine server %s runs without %s, the library that keeps "
                               "the debug server's port to the loopback and to this user (is it built for the "
                               "server's word size?), so the debug server is not started" % (self.server, library))
        if not servers:
            raise gdb.GdbError("narrate-unwinding: the Wine server %s did not start" % self.server)

    def server_directory(self):
        """The directory of /tmp where Debian 12's Wine keeps the server's
        socket (Wine is given no TMPDIR), as the prefix names it; None where
        it names none."""
        try:
            with open(os.path.join(self.prefix, "wineserver"), encoding="utf-8") as named:
                name = named.read().strip()
        except OSError:
            return None
        return name if re.fullmatch(r"wine-\w+", name) else None

    def tell_reaper_the_server_directory(self):
        name = self.server_directory()
        if name:
            os.write(self.reaper_input, name.encode() + b"\n")

    def keep_messages(self):
        for line in self.process.stderr:
            self.messages.append(line.decode("utf-8", "replace").rstrip())

    def said(self):
        return "; ".join(self.messages) or "nothing"

    def time_out(self):
        self.timed_out = True
        self.stop_wine()

    def stop_wine(self):
        """Ends the run's Wine server and with it every Wine process of the
        prefix. A process that was starting when the server went may start
        another server, so this goes on until none is left."""
        with self.stopping:
            for _ in range(20):
                for option in ("-k", "-w"):
                    try:
                        subprocess.run([self.server, option], env=self.environment, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                    except subprocess.TimeoutExpired:
                        pass
                left = self.processes_left()
                if not left:
                    return
                for process in left:
                    try:
                        os.kill(process, signal.SIGKILL)
                    except OSError:
                        pass
                time.sleep(0.1)

    def processes_left(self):
        wanted = b"WINEPREFIX=" + os.fsencode(self.prefix)
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % entry, "rb") as environment:
                    if wanted in environment.read().split(b"\0"):
                        found.append(int(entry))
            except (OSError, ValueError):
                pass
        return found

    def stop(self):
        self.watchdog.cancel()
        self.stop_wine()
        if self.process is not None:
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process.stderr.close()
        try:
            with open(self.refusals, encoding="utf-8", errors="replace") as notes:
                self.refused = [line.rstrip("\n") for line in notes]
        except OSError:
            pass
        self.remove_files()
        if self.processes_left() or os.path.exists(self.directory):
            self.stop_wine()  # one was still starting
            self.remove_files()
        os.close(self.reaper_input)  # nothing is left for the reaper to do
        self.reaper.wait()

    def remove_files(self):
        name = self.server_directory()  # Wine leaves it behind
        if name:
            shutil.rmtree(os.path.join("/tmp", name), ignore_errors=True)
        shutil.rmtree(self.directory, ignore_errors=True)


# --- who can reach the debug server -------------------------------------------


def bring_loopback_up():
    """Brings up the loopback of the network namespace that run.sh made for
    the run, which is down in a new namespace; then gives up, for every
    process that gdb starts from here, the capabilities that the namespace's
    user namespace granted for it (run.sh's --keep-caps, which a user other
    than root needs)."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    layout = "16sH22x"  # struct ifreq: the interface's name, then its flags
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as any_socket:
        flags = struct.unpack(layout, fcntl.ioctl(any_socket, siocgifflags, struct.pack(layout, b"lo", 0)))[1]
        fcntl.ioctl(any_socket, siocsifflags, struct.pack(layout, b"lo", flags | iff_up))
    pr_cap_ambient, pr_cap_ambient_clear_all = 47, 4
    if ctypes.CDLL(None, use_errno=True).prctl(pr_cap_ambient, pr_cap_ambient_clear_all, 0, 0, 0) != 0:
        raise gdb.GdbError("narrate-unwinding: the capabilities of the run's user namespace could not be given up: "
                           + os.strerror(ctypes.get_errno()))



def only_loopback(addresses):
    """Whether gdb may connect to a debug server whose port has sockets
    listening on ADDRESSES: only if there is one, and all are on the loopback
    (one on every interface beside one on the loopback is one too many)."""
    return bool(addresses) and all(ipaddress.ip_address(address).is_loopback for address in addresses)


def listening_addresses(port):
    """The addresses that sockets listening on PORT are bound to, as the
    kernel lists them (what ss shows)."""
    found = []
    for table, size in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(table, encoding="ascii") as rows:
                next(rows)
                for row in rows:
                    local, state = row.split()[1], row.split()[3]
                    address, _, local_port = local.partition(":")
                    if state == "0A" and int(local_port, 16) == port and len(address) == size:
                        found.append(kernel_address(address))
        except OSError:
            pass
    return found


def kernel_address(hexadecimal):
    # The kernel writes each 32-bit word of the address in the machine's own byte order.
    words = [bytes.fromhex(hexadecimal[index:index + 8]) for index in range(0, len(hexadecimal), 8)]
    raw = b"".join(word[::-1] if sys.byteorder == "little" else word for word in words)
    return str(ipaddress.ip_address(raw))
