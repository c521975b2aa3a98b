# narrate-unwinding under Wine takes all five of Wine's options or none: each
# one alone, and each four without the fifth, must be refused with the error
# that names the five, before anything runs; all five with --launcher must
# be refused as not going together, which shows them taken for a run under
# Wine. The options name nothing that exists: a run that was not refused
# would fail another way. Run under gdb's Python, after narrate.py, which
# adds the command:
#
#     gdb -batch -nx -x watch/narrate.py -x watch/wine_options_test.py
#
# Prints each case that fails and ends gdb with status 1 if any did.
import os
import sys

import gdb

# Each option with a value, as watch/CMakeLists.txt passes them.
WINE = [("--wine-loader", "/nonexistent/wine"), ("--wine-server", "/nonexistent/wineserver"),
        ("--wine-prefix", "/nonexistent/prefix"), ("--gdbserver", "/nonexistent/gdbserver.exe"),
        ("--loopback-only", "/nonexistent/loopback-only.so")]
ALL_NEEDED = "under Wine, all of --wine-loader, --wine-server, --wine-prefix, --gdbserver, --loopback-only are needed"
NOT_TOGETHER = "--launcher and Wine's options do not go together"

cases = []
for option, value in WINE:
    cases.append(("%s alone" % option, [option, value], ALL_NEEDED))
for left_out, _ in WINE:
    given = [word for option, value in WINE if option != left_out for word in (option, value)]
    cases.append(("all but %s" % left_out, given, ALL_NEEDED))
cases.append(("all five, with --launcher", [word for pair in WINE for word in pair] + ["--launcher", "qemu-x86_64"],
              NOT_TOGETHER))

failed = []
for name, words, refusal in cases:
    try:
        gdb.execute("narrate-unwinding " + " ".join(words), to_string=True)
        said = "nothing: it was not refused"
    except Exception as error:  # pylint: disable=broad-except  (whatever it is, it is reported)
        said = "%s: %s" % (type(error).__name__, error)
    if not said.endswith("narrate-unwinding: " + refusal):
        failed.append("%s: not refused with \"%s\", but %s" % (name, refusal, said))
for failure in failed:
    print(failure, file=sys.stderr)
sys.stderr.flush()
os._exit(1 if failed else 0)
