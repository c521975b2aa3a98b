# The narration's loopback decision, case by case: from the addresses the
# kernel lists for the debug server's port, whether gdb may connect
# (only_loopback), and the kernel's way of writing an address read back
# (kernel_address). Run under gdb's Python, after narrate.py, which puts the
# narration on the path:
#
#     gdb -batch -nx -x watch/narrate.py -x watch/only_loopback_test.py
#
# Prints each case that fails and ends gdb with status 1 if any did.
import os
import sys

from narration.remote import kernel_address, only_loopback

CONNECTS = [
    (["127.0.0.1"], True),
    (["::1"], True),
    (["127.0.0.1", "::1"], True),
    (["127.0.0.2"], True),  # all of 127.0.0.0/8 is the loopback
    (["127.0.0.1", "0.0.0.0"], False),  # one on the loopback, one on every interface
    (["0.0.0.0", "127.0.0.1"], False),
    (["::"], False),  # every IPv6 interface (and, on Linux, every IPv4 one)
    (["0.0.0.0"], False),
    (["127.0.0.1", "192.168.1.20"], False),
    (["fe80::1"], False),
    ([], False),  # nothing listening: nothing to connect to
]
# On a little-endian machine; the kernel writes each 32-bit word in its own byte order.
KERNEL = [
    ("0100007F", "127.0.0.1"),
    ("00000000", "0.0.0.0"),
    ("00000000000000000000000001000000", "::1"),
    ("00000000000000000000000000000000", "::"),
]

failed = []
for addresses, expected in CONNECTS:
    if only_loopback(addresses) != expected:
        failed.append("only_loopback(%r) is %r, not %r" % (addresses, not expected, expected))
if sys.byteorder == "little":
    for written, expected in KERNEL:
        if kernel_address(written) != expected:
            failed.append("kernel_address(%r) is %r, not %r" % (written, kernel_address(written), expected))
for failure in failed:
    print(failure, file=sys.stderr)
sys.stderr.flush()
os._exit(1 if failed else 0)
