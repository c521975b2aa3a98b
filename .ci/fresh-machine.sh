#!/usr/bin/env bash
# Proves the README's two commands on a fresh machine: a minimal Debian root
# (debootstrap --variant=minbase) of the same suite and from the same archive
# as this machine, with only what the README names installed. As an ordinary
# user, it clones the project and runs the README's run command, whose output
# must end with the exact transcript; then, with GoogleTest added, the README's
# test command, which must pass and say why each skipped test was skipped.
#
# usage: .ci/fresh-machine.sh   (as root)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
project=$PWD

work=$project/build/fresh-machine
root=$work/root
user=learner

# The machine's own Debian archive and suite, as its apt configuration names
# them: the first source that carries the suite's main component. apt lists
# them only once it has fetched their indexes.
archive() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' | awk '$2 !~ /-/ { print; exit }'
}
if [[ -z $(archive) ]]; then
    apt-get update -q >/dev/null
fi
read -r mirror suite < <(archive) || true
if [[ -z ${mirror:-} || -z ${suite:-} ]]; then
    echo "fresh-machine.sh: no Debian archive found in this machine's apt sources" >&2
    exit 1
fi

mounted=()
cleanup() {
    local index
    for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
        umount -l "${mounted[index]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mount_in_root() { # type-or-bind, source, target below the root
    mkdir -p "$root$3"
    if [[ $1 == bind ]]; then
        mount --bind "$2" "$root$3"
    else
        mount -t "$1" "$2" "$root$3"
    fi
    mounted+=("$root$3")
}

echo "fresh-machine: debootstrap --variant=minbase $suite from this machine's archive"
# A run that was killed outright may have left its mounts behind: take them
# down before the old root is removed, and never cross into another file
# system while removing it.
while read -r target; do
    umount -l "$target" || true
done < <(awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts | sort -r)
rm -rf --one-file-system "$work"
mkdir -p "$work"
# The downloaded packages are kept with apt's own, so a second run is quicker.
debootstrap --variant=minbase --cache-dir=/var/cache/apt/archives "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log"
    exit 1
}

mount_in_root proc proc /proc
mount_in_root bind /dev /dev
mount_in_root bind /dev/pts /dev/pts
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The archive may be a snapshot whose Release files have expired: apt in the
# root gets the same acquire settings as apt here.
apt-config dump | grep '^Acquire::' >"$root/etc/apt/apt.conf.d/00this-machine" || true

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
as_user() {
    chroot --userspec="$user:$user" "$root" env -i PATH=/usr/bin:/bin HOME="/home/$user" TERM=dumb \
        bash -c "cd ~/unwinding-demo && $1"
}
install_in_root() {
    echo "fresh-machine: apt-get install $*"
    in_root apt-get install -y -q --no-install-recommends "$@" >"$work/apt.log" 2>&1 || {
        tail -20 "$work/apt.log"
        exit 1
    }
}

in_root apt-get update -q >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    exit 1
}
# What the README's "What you need" names to run the program.
install_in_root cmake ninja-build g++ git

in_root useradd --create-home "$user"
git clone --quiet --bare --no-local "$project" "$root/srv/unwinding-demo.git"
chroot "$root" chown -R "$user:$user" /srv/unwinding-demo.git
chroot --userspec="$user:$user" "$root" env -i HOME="/home/$user" \
    git clone --quiet /srv/unwinding-demo.git "/home/$user/unwinding-demo"

# The README's two commands, read from the README itself.
run_command=$(sed -n '/^## Run it/,/^## /{/^cmake --workflow --preset release/p}' README.md)
test_command=$(sed -n '/^## Test it/,/^## /{/^cmake --workflow --preset test/p}' README.md)
if [[ -z $run_command || -z $test_command ]]; then
    echo "fresh-machine.sh: the README's run and test commands were not found" >&2
    exit 1
fi

echo "fresh-machine: $run_command"
as_user "$run_command" >"$work/run.log" 2>&1 || {
    cat "$work/run.log"
    exit 1
}
if ! tail -c "$(wc -c <tests/transcript.txt)" "$work/run.log" | cmp -s - tests/transcript.txt; then
    cat "$work/run.log"
    echo "fresh-machine: the run command's output does not end with the transcript" >&2
    exit 1
fi
echo "fresh-machine: the output ends with the exact transcript"

# What the README's "What you need" adds for the tests.
install_in_root libgtest-dev
echo "fresh-machine: $test_command"
as_user "$test_command" >"$work/test.log" 2>&1 || {
    cat "$work/test.log"
    exit 1
}
# Every skipped test must have said why, when the tests were configured.
failed=0
while read -r test; do
    if ! grep -q -- "-- $test will be skipped: " "$work/test.log"; then
        echo "fresh-machine: $test was skipped without a reason" >&2
        failed=1
    fi
done < <(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*$/\1/p' "$work/test.log")
grep -E -- '-- .* will be skipped: |tests passed' "$work/test.log"
exit "$failed"
