"""Where the program's output goes while gdb runs it, read back at each stop:
a pseudo-terminal, or, under Wine, a pipe."""

import fcntl
import os
import termios

import gdb


class Terminal:
    """A pseudo-terminal for the program. On a terminal the C library writes
    each line as it ends, so every line can be shown where it happens."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        attributes = termios.tcgetattr(self.slave)
        attributes[1] &= ~termios.OPOST  # the program's bytes as they are, without CR LF
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        fcntl.fcntl(self.master, fcntl.F_SETFL, fcntl.fcntl(self.master, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.name = os.ttyname(self.slave)
        self.unfinished = b""

    def new_lines(self):
        """The lines the program has ended since the last call."""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            self.unfinished += chunk
        *lines, self.unfinished = self.unfinished.split(b"\n")
        return [line.decode("utf-8", "replace") for line in lines]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Pipe(Terminal):
    """A pipe for the program's output, where a terminal will not do: Wine's
    console redraws a terminal's text with escape sequences. The C runtime
    (msvcrt) buffers a pipe fully, so at each stop the program is made to
    flush its streams first; the CR that the text mode writes before each
    newline is taken off."""

    def __init__(self):  # pylint: disable=super-init-not-called
        self.master, self.slave = os.pipe()
        fcntl.fcntl(self.master, fcntl.F_SETFL, fcntl.fcntl(self.master, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.unfinished = b""
        self.flush = None  # the program's own fflush, once it runs

    def new_lines(self):
        if self.flush is not None and gdb.selected_thread() is not None:
            gdb.parse_and_eval("((int (*)(void *))%d)(0)" % self.flush)
        return [line[:-1] if line.endswith("\r") else line for line in super().new_lines()]

    def writer_closed(self):
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def close(self):
        os.close(self.master)
        self.writer_closed()
