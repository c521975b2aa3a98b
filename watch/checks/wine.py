# The checks of who could reach a run under Wine, read from what its
# watcher kept (watch/watch_run.sh narrate DIR loopback intruder), each
# given the kept run (watch/check_run.py's header says what each checks).

import re
import subprocess

from checks.kept_run import fail, lines, say

# How long the watcher held gdb for the debug server's port, in seconds
# (watch_run.sh's hold_for).
HELD_FOR = 30


def loopback(run):
    addresses = [address for fields in run.events if fields[0] == "debug-server"
                 for field in fields[1:] for address in field.split(" ") if address]
    if not addresses:
        fail("the narration named no address that its debug server listened on")
    # 127.0.0.0/8 or ::1; as the kernel writes them, on a little-endian machine.
    addresses += sorted(set(lines(run.text("listeners") or "")))
    elsewhere = [address for address in addresses
                 if not re.search(r"^127\.[0-9.]+$|^::1$|^[0-9A-F]{6}7F:|^0{24}01000000:", address)]
    if elsewhere:
        say(*elsewhere)
        fail("(above: the debug server listened on addresses other than the loopback)")


def intruder(run):
    skipped = run.text("intruder-skipped")
    if skipped is not None:
        print(skipped, end="")
        raise SystemExit(77)
    if run.text("intruder-port") is None:
        fail("the debug server's port was not found within %d s of its start, for another user to connect to"
             % HELD_FOR)
    answer = run.text("intruder")
    if answer:
        shown = subprocess.run(["od", "-c", run.path("intruder")], stdout=subprocess.PIPE, check=True,
                               universal_newlines=True).stdout
        fail("another user, connecting first, was answered by the debug server; what they got:",
             "".join(shown.splitlines(True)[:5]))
    # Where a network namespace can be made, as here by root, run.sh runs
    # the debug server in one of its own, which nobody cannot even reach;
    # elsewhere, the loopback-only library must have refused them.
    networks = lines(run.text("intruder-networks") or "")
    errors = run.text("intruder-errors") or ""
    if subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL, check=False).returncode == 0:
        if len(networks) != 2 or networks[0] == networks[1] or "Connection refused" not in errors:
            fail("the debug server was not in a network namespace of its own, out of another user's reach (its "
                 "network, then this machine's: %s); what the other user was told:" % " ".join(networks),
                 errors, run.stderr)
    else:
        nobody = subprocess.run(["id", "-u", "nobody"], stdout=subprocess.PIPE, check=True,
                                universal_newlines=True).stdout.strip()
        if not re.search(r"refused 127\.0\.0\.1 port [0-9]*: it belongs to uid " + nobody, run.stderr):
            fail("with no network namespace, the narration did not say it refused another user:", errors, run.stderr)
