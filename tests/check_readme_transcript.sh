#!/usr/bin/env bash
# Checks that the transcript the README shows (the first `text` block of its
# "What it prints" section) is byte for byte the golden transcript, so that a
# reader who copies it gets exactly what the program prints.
#
# usage: check_readme_transcript.sh README GOLDEN
set -euo pipefail

readme=$1 golden=$2
shown=$(mktemp)
trap 'rm -f "$shown"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/readme_block.sh"
readme_block "$readme" "## What it prints" text >"$shown"

if ! cmp -s "$golden" "$shown"; then
    echo "the README's transcript differs from $golden (expected, then shown, as bytes):" >&2
    diff <(od -An -c "$golden") <(od -An -c "$shown") >&2 || true
    exit 1
fi
