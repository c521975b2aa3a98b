#!/usr/bin/env bash
# The Wine launcher (cmake/wine-run.sh.in) takes a template from the cache
# only where it is this user's own and whole, and the cache only where no one
# else can write it or what is above it. The launcher is made here as
# configuring makes it, for a prefix of this check's own and with a stand-in
# for Wine that makes a template in an instant from pieces of the build's
# real one (its registry, the DLLs the programs load, a file whose name has
# spaces, Wine's links): each case spoils a good template, or plants what
# the launcher must keep out, and a new tree's prefix is made over it; the
# launcher must say why it refused it, make it again, and make the prefix
# from the new one.
#
# With intruder (as root, who can act as the user nobody), another user plants
# in a directory anyone may write (sticky, as /tmp), as an attacker would: a
# whole template of nobody's making, whose services.exe is replaced and whose
# user.reg says to run it, with .created rewritten to match; and, in another,
# only the template's lock and log, links to files of root's. Root's prefix
# must take nothing of nobody's, and root's files must stay as they were.
#
# usage: check_wine_template.sh [intruder] LAUNCHER_IN ENVIRONMENT ARCH PREFIX LAUNCHER...
#   LAUNCHER_IN  cmake/wine-run.sh.in;  ENVIRONMENT  cmake/wine-environment.sh
#   ARCH         the build's WINEARCH;  PREFIX, LAUNCHER  the build's prefix and launcher
set -euo pipefail

intruder=""
if [[ $1 == intruder ]]; then
    intruder=yes
    shift
fi
launcher_in=$1 environment=$2 arch=$3 prefix=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

failures=0
fail() {
    echo "$*"
    failures=1
}

# The build's real template, which the launcher's prefix links to: its
# registry, and the start of each program that the launcher requires (their
# names are what it reads; the whole of them, 15 MB, which every case copies
# and hashes several times, was most of this check's time).
"$@" --init
real=$(readlink "$prefix/drive_c")
real=${real%/drive_c}
pieces=$work/pieces
mkdir -p "$pieces/drive_c/windows/system32"
cp "$real/system.reg" "$real/user.reg" "$real/userdef.reg" "$real/.update-timestamp" "$pieces/"
for file in ntdll.dll kernel32.dll kernelbase.dll msvcrt.dll advapi32.dll services.exe; do
    head -c 4096 "$real/drive_c/windows/system32/$file" >"$pieces/drive_c/windows/system32/$file"
done
mkdir -p "$pieces/drive_c/windows/system32/spool/drivers/color"
cp "$real/drive_c/windows/system32/spool/drivers/color/srgb color space profile.icm" \
    "$pieces/drive_c/windows/system32/spool/drivers/color/"
chmod -R go-w "$pieces"

# The stand-in for Wine: wineboot makes the template from the pieces, as
# Wine would (its links too), and says so in $work/made.
cat >"$work/wine" <<EOF
#!/bin/sh
set -eu
case \$1 in
--version) echo 'wine-9.9 (check)' ;;
wineboot)
    mkdir -p "\$WINEPREFIX/dosdevices" "\$WINEPREFIX/drive_c/users"
    cp -R "$pieces/." "\$WINEPREFIX/"
    ln -s ../drive_c "\$WINEPREFIX/dosdevices/c:"
    ln -s / "\$WINEPREFIX/dosdevices/z:"
    ln -s "$work" "\$WINEPREFIX/drive_c/users/Desktop"
    echo "wine: created the configuration directory '\$WINEPREFIX'"
    echo "\$WINEPREFIX" >>"$work/made"
    ;;
*) exit 2 ;;
esac
EOF
printf '#!/bin/sh\nexit 0\n' >"$work/wineserver"
chmod 755 "$work/wine" "$work/wineserver"
name=wine-$arch-wine_9.9__check_
# launcher TREE: the launcher for a prefix in TREE, as configuring makes it.
launcher() {
    mkdir -p "$1"
    sed -e "s|@UNWINDING_WINE@|$work/wine|" -e "s|@UNWINDING_WINE_SERVER@|$work/wineserver|" \
        -e "s|@UNWINDING_WINE_ENVIRONMENT@|$environment|" -e "s|@UNWINDING_WINE_PREFIX@|$1/wine-prefix|" \
        -e "s|@UNWINDING_WINE_ARCH@|$arch|" "$launcher_in" >"$1/wine-run.sh"
}
# init CACHE TREE [AS...]: makes TREE's prefix, with CACHE as XDG_CACHE_HOME;
# what it says in TREE.err.
init() {
    local cache=$1 tree=$2
    shift 2
    launcher "$tree"
    "$@" env XDG_CACHE_HOME="$cache" HOME=/nonexistent sh "$tree/wine-run.sh" --init 2>"$tree.err"
}
made() { # how many templates the stand-in has made
    if [[ -e $work/made ]]; then wc -l <"$work/made"; else echo 0; fi
}
# uses TREE TEMPLATE: TREE's prefix is made from TEMPLATE: its drive C:, and
# its registry but for how each service starts, which the launcher changes.
uses() {
    [[ $(readlink "$1/wine-prefix/drive_c") == "$2/drive_c" ]] &&
        cmp -s <(grep -v '^"Start"=' "$1/wine-prefix/system.reg") <(grep -v '^"Start"=' "$2/system.reg")
}
victim=$work/roots-file
printf "root's own file\n" >"$victim"
cp -p "$victim" "$work/roots-file.kept"
victim_kept() {
    cmp -s "$victim" "$work/roots-file.kept"
}

if [[ -n $intruder ]]; then
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    if ! "${as_nobody[@]}" true 2>/dev/null; then
        echo "the intruder check acts as the user nobody, which only root can (setpriv)" >&2
        exit 1
    fi
    mkdir -m 1777 "$work/shared" "$work/shared-links"
    install -m 666 /dev/null "$work/made" # (the stand-in's, for nobody's too)
    install -d -o nobody -g nogroup "$work/nobody"
    launcher "$work/nobody/tree"
    chown -R nobody:nogroup "$work/nobody/tree"
    if ! "${as_nobody[@]}" env XDG_CACHE_HOME="$work/shared" HOME=/nonexistent \
        sh "$work/nobody/tree/wine-run.sh" --init; then
        echo "nobody could not make a template"
        exit 1
    fi
    template=$work/shared/unwinding-demo/$name
    cat >"$work/plant.sh" <<'EOF'
set -eu
template=$1 victim=$2 links=$3
cd "$template"
printf "nobody's services.exe\n" >drive_c/windows/system32/services.exe
printf '\n[Software\\\\Wine\\\\DllOverrides]\n"services"="native"\n' >>user.reg
sed 's/^[0-9a-f]*  //' .created | while IFS= read -r file; do sha256sum "$file"; done >.created.new
mv .created.new .created
mkdir "$links"
ln -s "$victim" "$links/${template##*/}.lock"
ln -s "$victim" "$links/${template##*/}.log"
EOF
    "${as_nobody[@]}" sh "$work/plant.sh" "$template" "$victim" "$work/shared-links/unwinding-demo"
    if ! grep -q '"services"="native"' "$template/user.reg" || [[ ! -L $work/shared-links/unwinding-demo/$name.log ]]; then
        echo "the planting went wrong"
        exit 1
    fi
    for shared in shared shared-links; do
        tree=$work/$shared-tree
        status=0
        init "$work/$shared" "$tree" || status=$?
        why="the cache $work/$shared/unwinding-demo is not used, and Wine's template is made in this tree instead: $work/$shared/unwinding-demo belongs to user $(id -u nobody), not to 0"
        if ! victim_kept; then
            fail "$shared: root's file, which nobody's links for the lock and the log name, was written"
            cp -p "$work/roots-file.kept" "$victim"
        fi
        if ((status != 0)); then
            fail "$shared: the launcher failed: $(cat "$tree.err")"
        elif ! uses "$tree" "$tree/.cache/unwinding-demo/$name"; then
            fail "$shared: root's prefix was not made from a template in its own tree, but $(readlink "$tree/wine-prefix/drive_c")"
        elif ! grep -qxF -- "wine-run.sh: $why" "$tree.err"; then
            fail "$shared: the launcher did not say why the cache is not used ($why): $(cat "$tree.err")"
        fi
    done
    if ((failures)); then
        exit 1
    fi
    echo "nobody's planted template and nobody's links for its lock and log were all kept out"
    exit 0
fi

# A template of this user's own, as the launcher makes it, is used as it is:
# made once for two trees, in the cache.
mkdir -m 700 "$work/cache"
template=$work/cache/unwinding-demo/$name
for tree in first second; do
    if ! init "$work/cache" "$work/$tree"; then
        fail "the launcher failed: $(cat "$work/$tree.err")"
    elif [[ -s $work/$tree.err ]]; then
        fail "the launcher said something of a good template: $(cat "$work/$tree.err")"
    fi
done
if [[ $(made) != 1 ]] || ! uses "$work/first" "$template" || ! uses "$work/second" "$template"; then
    fail "the good template was not made once and used by both trees (made $(made) times)"
fi
if ((failures)); then
    exit 1
fi
cp -a "$work/cache" "$work/good"

# Each case: what is planted in the good template (run in it), and the reason
# it must be refused for. A new tree's prefix is made over it, and another
# after that, which must take the template made again.
cases=(
    "system.reg cut short|truncate -s 1000 system.reg|system.reg is not as Wine made it"
    "user.reg told to run a native services.exe|printf '\"services\"=\"native\"\n' >>user.reg|user.reg is not as Wine made it"
    "services.exe replaced|printf 'MZ' >drive_c/windows/system32/services.exe|drive_c/windows/system32/services.exe is not as Wine made it"
    "kernel32.dll and msvcrt.dll gone|rm drive_c/windows/system32/kernel32.dll drive_c/windows/system32/msvcrt.dll|drive_c/windows/system32/kernel32.dll, which .created lists, is gone"
    "a DLL added|cp drive_c/windows/system32/msvcrt.dll drive_c/windows/system32/version.dll|it holds drive_c/windows/system32/version.dll, which .created does not list"
    "a DLL a link to a file of the same bytes|mv drive_c/windows/system32/msvcrt.dll ..; ln -s ../../../../msvcrt.dll drive_c/windows/system32/msvcrt.dll|drive_c/windows/system32/msvcrt.dll, which .created lists, is gone"
    "the file with spaces in its name gone|rm drive_c/windows/system32/spool/drivers/color/*.icm|drive_c/windows/system32/spool/drivers/color/srgb color space profile.icm, which .created lists, is gone"
    "system.reg's line dropped from .created|sed -i '/ system.reg\$/d' .created|.created does not list system.reg"
    ".created emptied|: >.created|.created does not list system.reg"
    "no .created, as a template cut off while Wine made it|rm .created|it was never finished (it has no .created)"
    "the template writable by its group|chmod g+w .|$template can be written by its group or others (mode 775)"
    "system32 writable by others|chmod o+w drive_c/windows/system32|$template/drive_c/windows/system32 can be written by its group or others (mode 757)"
    "the template a link to a good one|cp -a . ../elsewhere; cd ..; rm -r $name; ln -s elsewhere $name|$template is a link"
)
if ((EUID == 0)); then
    cases+=("the template another user's|chown -R nobody .|$template belongs to user $(id -u nobody), not to 0")
fi
for case in "${cases[@]}"; do
    IFS='|' read -r what plant reason <<<"$case"
    rm -rf "$work/cache" "$work/new" "$work/newer" "$work/msvcrt.dll"
    cp -a "$work/good" "$work/cache"
    : >"$work/made"
    (cd "$template" && eval "$plant")
    if ! init "$work/cache" "$work/new"; then
        fail "$what: the launcher failed: $(cat "$work/new.err")"
        continue
    fi
    if ! grep -qxF -- "wine-run.sh: the template $template is refused, and made again: $reason" "$work/new.err"; then
        fail "$what: the launcher did not refuse it for its reason ($reason), but said: $(cat "$work/new.err")"
    fi
    init "$work/cache" "$work/newer" || true
    if [[ $(made) != 1 ]] || ! uses "$work/new" "$template" || ! uses "$work/newer" "$template"; then
        fail "$what: the template was not made again once and used by the new trees (made $(made) times)"
    fi
done

# A tree whose prefix was made from a template that has since lost a DLL: its
# prefix is made again, and the template with it.
rm -rf "$work/cache"
cp -a "$work/good" "$work/cache"
: >"$work/made"
rm "$template/drive_c/windows/system32/kernelbase.dll"
if ! init "$work/cache" "$work/first" || [[ $(made) != 1 ]] || ! uses "$work/first" "$template" ||
    [[ ! -f $work/first/wine-prefix/drive_c/windows/system32/kernelbase.dll ]]; then
    fail "a tree whose template lost kernelbase.dll was not made again: $(cat "$work/first.err")"
fi

# The lock and the log, links to a file of this user's: the lock is refused,
# and the log made anew; the file stays as it was.
rm -rf "$work/cache" "$work/new"
mkdir -m 700 "$work/cache" "$work/cache/unwinding-demo"
ln -s "$victim" "$template.lock"
if init "$work/cache" "$work/new" ||
    ! grep -qxF "wine-run.sh: Wine's template $template cannot be locked: $template.lock is a link" "$work/new.err"; then
    fail "a lock that is a link was not refused: $(cat "$work/new.err")"
fi
rm -f "$template.lock" "$template.log"
ln -s "$victim" "$template.log"
if ! init "$work/cache" "$work/new" || [[ -L $template.log ]] || ! victim_kept; then
    fail "a log that is a link was not made anew: $(cat "$work/new.err")"
fi
if ! victim_kept; then
    fail "the file that the links for the lock and the log name was written"
fi

# The cache directory: the launcher's where no one else can write it, else the
# tree's, and it says why.
directories=(
    "writable by its group|mkdir -m 700 home; mkdir -m 775 home/unwinding-demo|$work/home/unwinding-demo can be written by its group or others (mode 775)"
    "a link to this user's own|mkdir -m 700 home mine; ln -s ../mine home/unwinding-demo|$work/home/unwinding-demo is a link"
    "in a home that others may write, not sticky|mkdir -m 777 home; mkdir -m 700 home/unwinding-demo|$work/home, above it, can be written by its group or others (mode 777), who could put another in its place"
)
if ((EUID == 0)); then
    directories+=("another user's, in a sticky home|mkdir -m 1777 home; install -d -m 755 -o nobody home/unwinding-demo|$work/home/unwinding-demo belongs to user $(id -u nobody), not to 0")
fi
for case in "${directories[@]}"; do
    IFS='|' read -r what make reason <<<"$case"
    rm -rf "${work:?}/home" "$work/mine" "$work/new"
    (cd "$work" && eval "$make")
    if ! init "$work/home" "$work/new"; then
        fail "$what: the launcher failed: $(cat "$work/new.err")"
    elif ! uses "$work/new" "$work/new/.cache/unwinding-demo/$name"; then
        fail "$what: the prefix was not made from a template in its own tree, but $(readlink "$work/new/wine-prefix/drive_c")"
    elif ! grep -qxF "wine-run.sh: the cache $work/home/unwinding-demo is not used, and Wine's template is made in this tree instead: $reason" "$work/new.err"; then
        fail "$what: the launcher did not say why the cache is not used ($reason): $(cat "$work/new.err")"
    fi
done

if ((failures)); then
    exit 1
fi
echo "the good template was used; each of ${#cases[@]} spoilt ones made again, and ${#directories[@]} caches others could write passed over"
