#!/usr/bin/env bash
# Checks that the transcript the README shows (the first `text` block after its
# "What it prints" heading) is byte for byte the golden transcript, so that a
# reader who copies it gets exactly what the program prints.
#
# usage: check_readme_transcript.sh README GOLDEN
set -euo pipefail

readme=$1 golden=$2
shown=$(mktemp)
trap 'rm -f "$shown"' EXIT

awk '/^## What it prints/ { section = 1; next }
     section && !inside && /^```text$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$shown"

if ! cmp -s "$golden" "$shown"; then
    echo "the README's transcript differs from $golden (expected, then shown, as bytes):" >&2
    diff <(od -An -c "$golden") <(od -An -c "$shown") >&2 || true
    exit 1
fi
