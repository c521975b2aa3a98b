#!/usr/bin/env bash
# Stands for a check that cannot be made as the build is configured: says
# why, and fails.
#
# usage: failed.sh REASON
echo "$1" >&2
exit 1
