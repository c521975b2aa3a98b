# shellcheck shell=bash
# Wine's environment, the same for every Wine process that the project
# starts: the launcher (cmake/wine-run.sh.in), the test run's Wine session
# (tests/wine_session.sh) and the narration's own (watch/narration/remote.py)
# read it here, the shell scripts with `.`, the narration line by line. So
# it holds only lines `export NAME=VALUE` and `unset NAME`. Each reader sets
# WINEPREFIX, its own; the launcher, which makes the build's prefix, sets
# WINEARCH, the build's.

# Debian 13's Wine server (Wine 10) dies with "free(): invalid pointer"
# whenever TMPDIR is set, whatever it names; Wine needs none.
unset TMPDIR
# No dialog may wait for a click to install .NET or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's own notes would mix with the programs' standard error, which the
# tests compare byte for byte. The loader's own messages (a prefix of the
# wrong word size, say) still show; its err: notes do not.
export WINEDEBUG=-all
