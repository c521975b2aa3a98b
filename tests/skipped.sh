#!/usr/bin/env bash
# Stands for tests that cannot run here: says why, and exits with the status
# that CTest reports as skipped.
#
# usage: skipped.sh REASON
echo "skipped: $1"
exit 77
