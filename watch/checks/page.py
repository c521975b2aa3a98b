# The checks of the page drawn from a run's events, each given the kept run
# and the check's own arguments (watch/check_run.py's header says what each
# checks). The run's given_page, where the check was given one, is checked
# in place of the page drawn from the run (the checkers' own tests give
# them pages they must refuse).

import os
import re
import shutil
import subprocess
import sys

from checks.kept_run import differs, fail, joined, lines, read_text, script


def page(run, expected, *flags):
    drawn = run.render()[0]
    status, out, err = script("check_page.py", run.events_path, run.given_page or drawn, expected, *flags)
    sys.stdout.write(out)
    sys.stderr.write(err)
    if status != 0:
        fail("(the page drawn from the run, checked against its events and %s)" % expected)


def browser(run):
    if shutil.which("chromium") is None:
        print("skipped: chromium is not installed (Debian package chromium)")
        raise SystemExit(77)
    drawn = run.render()[0]
    # A browser of its own, which asks nothing of the network, and keeps its
    # shared memory in its temporary directory (a chroot's /dev/shm may be
    # root's alone). Chromium's sandbox is a user namespace, which root may
    # not use, nor a process in a chroot (as on a fresh machine's root)
    # create: there, and only there, it runs without it, on this page of the
    # run's own.
    command = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
               "--user-data-dir=" + os.path.join(run.scratch, "browser")]
    if os.geteuid() == 0 or subprocess.run(["unshare", "--user", "true"], stderr=subprocess.DEVNULL,
                                           check=False).returncode != 0:
        command.append("--no-sandbox")
    shown = run.given_page or drawn
    markup = lines(read_text(shown))
    stops = sum('<section class="stop"' in line for line in markup)
    if stops == 0:
        fail("the page has no stop")
    # (Opened at its first landing pad, or where the program reaches none,
    # at its last stop.)
    landing_pads = [found.group(1) for found in (
        re.match(r'<section class="stop"[^>]* data-stop="([0-9]+)" data-event="at-landing-pad"', line)
        for line in markup) if found]
    opened = landing_pads[0] if landing_pads else str(stops)
    # The page measures itself when asked (?measure): the stops the layout
    # shows as it is opened and at each #N, and every text of a picture
    # outside its box.
    shows = subprocess.run(["timeout", "60"] + command + ["--dump-dom", "file://%s?measure#%s" % (shown, opened)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if shows.returncode != 0:
        fail("chromium failed:", shows.stderr.decode("utf-8", "replace"))
    measured, inside = [], False
    # (The lines from the one that opens it to the next that closes it, as
    # sed's range reads them, without their markup.)
    for line in lines(shows.stdout.decode("utf-8", "surrogateescape")):
        if inside or '<pre id="measured">' in line:
            text = re.sub(r"<[^>]*>", "", line)
            if text:
                measured.append(text)
            inside = not (inside and "</pre>" in line)
    expected = ["visible: " + opened] + ["visible at #%d: %d" % (stop, stop) for stop in range(1, stops + 1)]
    if differs(joined(expected), joined(measured)):
        fail("(opened at #%s, then at each #N: the stops the browser shows, and the texts outside their boxes, "
             "expected, then found; a text not laid out means that Chromium found no font)" % opened)


def readme_picture(run, picture):
    drawn = run.render("svg")[1]
    if differs(read_text(picture), read_text(drawn)):
        fail("(above %s, below the landing pad's picture drawn from the run)" % picture)
