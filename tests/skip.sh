# shellcheck shell=bash
# Sourced by the tests that need a tool this machine may not have.
#
# skip_unless_installed PROGRAM PACKAGE: if PROGRAM (a command's name, or a
# file's path) is not there, says so, with the Debian package that installs
# it, and ends the test with status 77: a skip (cmake/testing.cmake says
# when a skip fails the test instead).
skip_unless_installed() {
    local found
    if [[ $1 == */* ]]; then
        [[ -e $1 ]] && found=yes
    else
        command -v "$1" >/dev/null && found=yes
    fi
    if [[ -z ${found:-} ]]; then
        echo "skipped: $1 is not installed (Debian package $2)"
        exit 77
    fi
}
