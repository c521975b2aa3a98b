# Narrates, for a learner, how the demo's exception travels. gdb stops the
# real program at the throw, at each question the unwinder puts to the
# personality routine, where the landing pad is set, in each destructor and
# in the handler; at each stop this script says what is happening, with the
# program's own lines where they appear. (It also stops, for the events log
# alone, in each Employee's constructor and on the landing pad itself.)
#
# watch/run.sh runs it. By hand, with the demo built:
#
#     gdb -batch -nx -x watch/narrate.py -ex narrate-unwinding build/NAME/src/unwinding-demo
#
# `narrate-unwinding --help` (or gdb's `help narrate-unwinding`) lists its
# options. The narration is the package narration/, beside this file, a
# module for each job (its __init__.py lists them); this file, which gdb
# sources, only loads it and adds the command.
#
# Only what is stable is printed: names, source lines and the values the
# exception-handling ABI defines, never an address.

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from narration.session import NarrateUnwinding  # noqa: E402  pylint: disable=wrong-import-position

NarrateUnwinding()
