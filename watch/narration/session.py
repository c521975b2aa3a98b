"""One run of the narration: the program started under gdb, its stops, and
the loop that hands each to the narrator; and gdb's command
narrate-unwinding, which starts it."""

import argparse
import os
import types

import gdb

from narration.breakpoints import StopBreakpoint
from narration.narrator import STOPS, Narrator, own_stops
from narration.page import EventsLog, Page
from narration.processors import processor_for
from narration.program import program_functions, set_name_of_code
from narration.remote import (QemuStub, Wine, WineDebugServer, bring_loopback_up, listening_addresses,
                              only_loopback)
from narration.terminal import Pipe, Terminal


class Session:
    """One run of the program under gdb: natively, under qemu-user or under
    Wine; gdb's own output sent nowhere while the narration is written to
    standard output; the breakpoints of STOPS; and the loop that hands each
    stop to the narrator until the program exits."""

    def __init__(self, processor, source_dir=None, events=None, launcher=None, wine=None, timeout=120.0,
                 network_namespace=False):
        self.processor, self.source_dir, self.wine, self.timeout = processor, source_dir, wine, timeout
        self.network_namespace = network_namespace
        self.qemu = QemuStub(launcher) if launcher else None
        self.events = events
        self.wine_server = None
        self.terminal = None
        self.narrator = None
        self.stop_events = []
        self.exit_status = None

    def breakpoints(self):
        functions = program_functions()
        found = self.processor.functions_found(functions)
        for name, address in found.items():
            if name not in functions:
                set_name_of_code(address, name)
        functions.update(found)
        for stop in STOPS + own_stops(self.processor):
            name = stop.function_in(self.processor, functions)
            if name in functions:
                StopBreakpoint("*%d" % functions[name], types.MethodType(stop.tell, self.narrator),
                               getattr(self.processor, stop.counts) if stop.counts else None)
            elif not stop.optional:
                raise gdb.GdbError("narrate-unwinding: the program has no function %s" % name)

    def start(self):
        """Runs the program as far as main, where every shared library is loaded."""
        main = gdb.Breakpoint("main", internal=True, temporary=True)
        main.silent = True
        if self.qemu:
            self.qemu.start(gdb.current_progspace().filename, self.terminal.slave)
            gdb.execute("continue")
        elif self.wine:
            self.start_under_wine()
        else:
            gdb.execute("set startup-with-shell off")
            gdb.execute("set disable-randomization off")  # nothing shown depends on addresses
            gdb.execute("set inferior-tty " + self.terminal.name)
            gdb.execute("run")

    def start_under_wine(self):
        if self.network_namespace:
            bring_loopback_up()
        else:
            gdb.write("narrate-unwinding: no network namespace could be made for the debug server, so its port is "
                      "on this machine's loopback, where the loopback-only library refuses every connection but "
                      "this user's\n", gdb.STDERR)
        self.wine_server = WineDebugServer(self.wine, self.timeout)
        port = self.wine_server.start(gdb.current_progspace().filename, self.terminal.slave)
        self.terminal.writer_closed()  # the program holds it now, so its end is the pipe's
        addresses = listening_addresses(port)
        self.narrator.log.event("debug-server", " ".join(addresses) or "none")
        if not only_loopback(addresses):
            raise gdb.GdbError("narrate-unwinding: gdbserver.exe listens on %s, not on the loopback alone; "
                               "gdb does not connect" % (", ".join(addresses) or "no address the kernel lists"))
        gdb.execute("set sysroot " + self.wine_server.sysroot)
        gdb.execute("target remote 127.0.0.1:%d" % port)
        gdb.execute("continue")
        self.terminal.flush = program_functions("S").get("fflush")

    def on_stop(self, event):
        self.stop_events.append(event)

    def on_exit(self, event):
        # (A program that a signal ended has no exit code.)
        self.exit_status = getattr(event, "exit_code", "SIGABRT" if self.narrator.aborted else "unknown")

    def handle(self, stop):
        if isinstance(stop, gdb.SignalEvent) and stop.stop_signal == "SIGABRT" and self.narrator.terminating:
            self.narrator.show_output()
            self.narrator.program_aborted()
            return
        if isinstance(stop, gdb.SignalEvent):
            self.narrator.show_output()
            raise gdb.GdbError("narrate-unwinding: the program stopped with " + stop.stop_signal)
        if not isinstance(stop, gdb.BreakpointEvent):
            return
        handlers = [breakpoint.handler for breakpoint in stop.breakpoints
                    if hasattr(breakpoint, "handler") and getattr(breakpoint, "counted", True)]
        # Those two show their lines themselves.
        if not {self.narrator.destructor_returned, self.narrator.constructor_returned} & set(handlers):
            self.narrator.show_output()
        for handler in handlers:
            handler()

    def narrate(self):
        """Runs the program to its end, narrating each stop."""
        narrator = self.narrator
        self.start_and_break()
        narrator.introduce()
        narrator.show_output()
        while self.exit_status is None:
            gdb.execute("continue")
            stops, self.stop_events = self.stop_events, []
            for stop in stops:
                self.handle(stop)
        narrator.show_output()
        if self.terminal.unfinished:  # a last line without its newline
            narrator.show_lines([self.terminal.unfinished.decode("utf-8", "replace")])
        narrator.exit_status = self.exit_status
        narrator.conclude()

    def start_and_break(self):
        self.start()
        if self.exit_status is not None:
            raise gdb.GdbError("narrate-unwinding: the program ended before main")
        self.stop_events.clear()
        self.breakpoints()

    def run(self):
        for setting in ("pagination off", "confirm off", "width 0", "height 0", "style enabled off"):
            gdb.execute("set " + setting)
        # Where the program stops with a signal (SIGABRT, after std::terminate),
        # gdb shows where, and would look for the C library's sources: the
        # function's name is enough.
        gdb.execute("set print frame-info short-location")
        # While it runs gdb's own messages go nowhere: the narration is all
        # that standard output shows.
        gdb.flush()
        output = os.fdopen(os.dup(1), "w", encoding="utf-8")
        gdbs_output = os.dup(1)
        nowhere = os.open(os.devnull, os.O_WRONLY)
        os.dup2(nowhere, 1)
        os.close(nowhere)
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)
        self.terminal = Pipe() if self.wine else Terminal()
        log = EventsLog(self.events)
        # Under qemu-user and Wine the kernel's map of the program's memory
        # is not the program's own.
        self.narrator = Narrator(self.processor, Page(output), log, self.terminal, self.source_dir,
                                 under_wine=bool(self.wine), memory_map=not self.wine and not self.qemu)
        try:
            self.narrate()
        except (gdb.error, gdb.GdbError):
            if self.wine_server and self.wine_server.timed_out:
                raise gdb.GdbError("narrate-unwinding: the run did not end within %g s, so every Wine process it "
                                   "started was ended (gdbserver.exe said: %s)"
                                   % (self.timeout, self.wine_server.said())) from None
            raise
        finally:
            gdb.flush()
            os.dup2(gdbs_output, 1)
            os.close(gdbs_output)
            output.close()
            gdb.events.stop.disconnect(self.on_stop)
            gdb.events.exited.disconnect(self.on_exit)
            if self.qemu:
                self.qemu.stop()
            else:
                gdb.execute("set inferior-tty")
            if self.wine_server:
                self.wine_server.stop()
                for refusal in self.wine_server.refused:
                    gdb.write("narrate-unwinding: the debug server let in no one but this user's gdb; it %s\n"
                              % refusal, gdb.STDERR)
            self.terminal.close()
            log.close()


# --- the command ------------------------------------------------------------------


class Refused(gdb.GdbError):
    """What gdb says when narrate-unwinding's options will not do."""


class Options(argparse.ArgumentParser):
    """narrate-unwinding's options, whose errors are gdb's, not an exit."""

    def error(self, message):
        raise Refused("%s\nnarrate-unwinding: %s" % (self.format_usage().rstrip(), message))

    def exit(self, status=0, message=None):  # after --help, the only other way out
        raise Helped()


class Helped(Exception):
    """--help has printed the options: nothing is to run."""


WINE_OPTIONS = ("--wine-loader", "--wine-server", "--wine-prefix", "--gdbserver", "--loopback-only")


def options():
    parser = Options(prog="narrate-unwinding")
    parser.add_argument("--source-dir", metavar="DIR", help="the program's sources are named relative to DIR, "
                        "and only they")
    parser.add_argument("--events", metavar="FILE", help="also writes each event, one per line, for the tests")
    parser.add_argument("--finished", metavar="FD", type=int,
                        help='writes "finished" to the open file FD once the narration has ended as it should '
                             "(gdb ends with status 0 also when SIGTERM or SIGHUP ends it)")
    parser.add_argument("--launcher", metavar="'qemu-NAME -L ROOT'",
                        help="runs the program under qemu-user, whose gdb stub gdb then talks to; ROOT, given to "
                             "qemu with -L, is the target's root")
    wine = parser.add_argument_group(
        "under Wine", "runs a Windows program under Wine's gdbserver.exe, which gdb then talks to, in a Wine session "
                      "of its own beside the build's prefix, whose server the loopback-only library keeps to the "
                      "loopback; all five are needed")
    wine.add_argument("--wine-loader", metavar="LOADER", help="Wine's loader for the program's word size")
    wine.add_argument("--wine-server", metavar="SERVER", help="the Wine server to start, a program of this machine's")
    wine.add_argument("--wine-prefix", metavar="PREFIX", help="the build's Wine prefix, which the session borrows")
    wine.add_argument("--gdbserver", metavar="GDBSERVER", help="Wine's gdbserver.exe")
    wine.add_argument("--loopback-only", metavar="LIBRARY", help="the library that keeps the debug server's port "
                      "to the loopback and to this user, built for the Wine server's word size")
    wine.add_argument("--network-namespace", action="store_true",
                      help="gdb runs in a network namespace of its own, which run.sh made: the narration brings its "
                      "loopback up, and no other user can reach the debug server")
    wine.add_argument("--timeout", metavar="SECONDS", type=float, default=120.0,
                      help="ends the run, and every Wine process it started, SECONDS after the debug "
                      "server starts (default: %(default)g)")
    return parser


class NarrateUnwinding(gdb.Command):
    """Runs the demo and narrates its exception, step by step."""

    def __init__(self):
        super().__init__("narrate-unwinding", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        parser = options()
        try:
            given = parser.parse_args(gdb.string_to_argv(argument))
        except Helped:
            return
        parts = [getattr(given, option[2:].replace("-", "_")) for option in WINE_OPTIONS]
        wine = Wine(*parts) if all(parts) else None
        if any(parts) and not wine:
            parser.error("under Wine, all of %s are needed" % ", ".join(WINE_OPTIONS))
        if wine and given.launcher:
            parser.error("--launcher and Wine's options do not go together")
        if given.finished is not None:
            os.set_inheritable(given.finished, False)  # the program's and Wine's are not to hold it
        processor = processor_for(gdb.selected_inferior().architecture().name(), windows=bool(wine))
        try:
            Session(processor, given.source_dir, given.events, given.launcher, wine, given.timeout,
                    given.network_namespace).run()
        except KeyboardInterrupt:  # gdb's quit: SIGINT, or SIGTERM or SIGHUP while a command ran
            raise gdb.GdbError("narrate-unwinding: the narration was interrupted") from None
        if given.finished is not None:
            os.write(given.finished, b"finished\n")


NarrateUnwinding.__doc__ += "\n" + options().format_help()
