# The run that a narrate check kept (watch/watch_run.sh narrate DIR), each of
# its files read once, here; and what the checks that read it share: a
# failure said and the check ended, two texts compared, a script of watch/
# run in this process.
#
# The files of DIR: narration (what the run printed), stderr, events (the
# events file, read through events_file.py), status (run.sh's), watched (what
# the run was watched for, one a line), and, where it was watched, listeners
# (the local addresses its Wine session listened on, as the kernel writes
# them) and the intruder check's intruder, intruder-errors, intruder-port,
# intruder-networks or intruder-skipped.

import contextlib
import io
import os
import runpy
import subprocess
import sys
import tempfile
import traceback

WATCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, WATCH)
import events_file  # noqa: E402  pylint: disable=wrong-import-position


class Refused(Exception):
    """A check's failure, once it has said why."""


def say(*texts):
    """TEXTS on standard error, each ended by its line end."""
    for text in texts:
        sys.stderr.write(text if text.endswith("\n") or not text else text + "\n")


def fail(*texts):
    """Says TEXTS, and ends the check with its failure."""
    say(*texts)
    raise Refused()


def lines(text):
    """TEXT's lines, without their LF: only LF ends a line, as sed and awk
    read it (a CR is part of its line)."""
    parts = text.split("\n")
    return parts[:-1] if parts[-1] == "" else parts


def joined(text_lines):
    """The lines as a text, each ended by an LF."""
    return "".join(line + "\n" for line in text_lines)


def read_text(path):
    """The file at PATH as it is, none of its bytes changed (a byte that is
    not UTF-8 kept as it was)."""
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as text:
        return text.read()


def differs(expected, found):
    """Whether the texts EXPECTED and FOUND differ; if they do, says so, with
    what diff shows of them."""
    if expected == found:
        return False
    say("expected, then found:")
    sys.stderr.write(diff(expected, found))
    return True


def diff(expected, found):
    """What diff shows of the texts EXPECTED and FOUND."""
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for name, text in (("expected", expected), ("found", found)):
            paths.append(os.path.join(scratch, name))
            with open(paths[-1], "w", encoding="utf-8", errors="surrogateescape", newline="") as written:
                written.write(text)
        shown = subprocess.run(["diff"] + paths, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    return shown.stdout.decode("utf-8", "surrogateescape")


def script(path, *arguments):
    """Runs the Python script at PATH (watch/PATH, if relative) in this
    process, as if started with ARGUMENTS: its status, what it printed and
    what it said on standard error, a crash's traceback too."""
    out, err = io.StringIO(), io.StringIO()
    saved = sys.argv
    sys.argv = [os.path.basename(path)] + list(arguments)
    status = 0
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                runpy.run_path(os.path.join(WATCH, path), run_name="__main__")
            except SystemExit as end:
                if isinstance(end.code, str):
                    print(end.code, file=sys.stderr)
                    status = 1
                else:
                    status = end.code or 0
            except Exception:  # pylint: disable=broad-except # told as the script's own crash
                traceback.print_exc()
                status = 1
    finally:
        sys.argv = saved
    return status, out.getvalue(), err.getvalue()


# The events file is read once, whichever of the scripts run here reads it:
# each reader is given its own copy of the fields.
_read_events = events_file.read
_events_read = {}


def _read_once(path):
    key = os.path.realpath(path)
    if key not in _events_read:
        _events_read[key] = list(_read_events(path))
    return iter([list(fields) for fields in _events_read[key]])


events_file.read = _read_once


class Run:
    """The run kept in DIRECTORY, narrated by RUNNER (run.sh and its
    arguments, as the run's own check was given them); GIVEN_PAGE, if not
    None, is checked in place of the page drawn from it."""

    def __init__(self, directory, runner, given_page=None):
        self.directory = directory
        self.runner = runner
        self.given_page = given_page
        self.narration = self.text("narration") or ""
        self.stderr = self.text("stderr") or ""
        self.status = int((self.text("status") or "").strip() or "-1")
        self.watched = lines(self.text("watched") or "")
        self.events_path = self.path("events")
        self.events = list(events_file.read(self.events_path)) if os.path.exists(self.events_path) else []
        # run.sh's arguments after its options: GDB SOURCE_DIR [LAUNCHER...] PROGRAM.
        arguments = runner[1:]
        while arguments and arguments[0].startswith("--"):
            arguments = arguments[2:]
        self.arguments = arguments
        self.program = runner[-1]
        self.scratch = tempfile.mkdtemp()

    def path(self, name):
        """The path of the kept file NAME."""
        return os.path.join(self.directory, name)

    def text(self, name):
        """The kept file NAME, or None where the run kept none."""
        return read_text(self.path(name)) if os.path.exists(self.path(name)) else None

    def under_wine(self):
        return "--wine-loader" in self.runner

    def render(self, *svg):
        """The page that render.py draws from the run's events, and with
        SVG, the landing pad's picture: their paths."""
        page = os.path.join(self.scratch, "page.html")
        drawn = [os.path.join(self.scratch, "landing-pad.svg")] if svg else []
        status, out, err = script("render.py", self.events_path, page, *drawn)
        if status != 0 or out.rstrip("\n") != page:
            fail("render.py failed:", out + err)
        return [page] + drawn

    def summarise(self, *arguments):
        """The run's events summarised by summarise_events.py, given
        ARGUMENTS and then the events file."""
        status, out, err = script("summarise_events.py", *arguments, self.events_path)
        if status != 0 or err:
            fail("summarise_events.py failed:", err)
        return out

    def words_agree(self, *flags):
        """Whether what the narration says at its stops is what its events
        show (check_words.py, with FLAGS); if not, says so."""
        status, out, err = script("check_words.py", self.path("narration"), self.events_path, *flags)
        sys.stdout.write(out)
        if status != 0 or err:
            say("what the narration says differs from its events:", err)
            return False
        return True
