#!/usr/bin/env bash
# Checks the install rules and the packages: the release program installed
# into a temporary prefix prints the golden transcript; cpack makes the Linux
# .tar.gz and the 32-bit Windows .zip, and each holds the program and the
# README.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --workflow --preset release >/dev/null
cmake --install build/release --prefix "$prefix"
"$prefix/bin/unwinding-demo" | cmp - tests/transcript.txt
echo "installed: $prefix/bin/unwinding-demo prints the golden transcript"

(cd build/release && cpack -G TGZ -B "$PWD/packages" >/dev/null)
archive=$(ls build/release/packages/unwinding-demo-*-Linux.tar.gz)
echo "$archive:"
tar -tzf "$archive" | tee "$prefix/listing"
grep -q '/bin/unwinding-demo$' "$prefix/listing"
grep -q '/share/doc/unwinding-demo/README.md$' "$prefix/listing"

cmake --preset windows-i686 -B build/package-win32 -DBUILD_TESTING=OFF --no-warn-unused-cli >/dev/null
cmake --build build/package-win32 >/dev/null
(cd build/package-win32 && cpack -B "$PWD/packages" >/dev/null)
archive=$(ls build/package-win32/packages/unwinding-demo-*-win32.zip)
echo "$archive:"
unzip -l "$archive" | tee "$prefix/listing"
grep -q '/unwinding-demo.exe$' "$prefix/listing"
grep -q '/README.md$' "$prefix/listing"
