# shellcheck shell=bash
# Sourced by the scripts that run a Python script of watch/ under gdb's
# Python, which is the one the narration needs (python3 need not be
# installed): check_watch.sh, which runs check_run.py, and check_escaped_names.sh.
#
# gdb_python SCRIPT ARGUMENTS...: runs SCRIPT with ARGUMENTS as its sys.argv,
# under the gdb that the variable gdb names.
gdb_python() {
    local script=$1 words=""
    shift
    printf -v words '%q ' "$@"
    # shellcheck disable=SC2154 # gdb is the sourcing script's
    PYTHON_ARGUMENTS=$words "$gdb" -batch -nx \
        -ex 'python import os, shlex, sys; sys.argv = ["'"${script##*/}"'"] + shlex.split(os.environ["PYTHON_ARGUMENTS"])' \
        -x "$script"
}
