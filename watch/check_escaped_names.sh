#!/usr/bin/env bash
# Checks that a name cannot steer the events file or the page: employees
# whose names hold a CR, an LF, a tab, a backslash, quotes, markup and a
# script, a line of the program and a frame's source line as odd, written
# through the narration's own events log (narration/page.py's EventsLog),
# then read back by the file's readers and drawn by render.py.
#   page     the file is watch/escaped-names.tsv, written by hand, byte for
#            byte; events_file.py reads each name back as one field, and no
#            event more; summarise_events.py summarises it as below, and
#            check_page.py finds the page drawn from it as below; in the
#            page's markup (as html.parser builds it) and in the landing
#            pad's picture (as an XML parser reads it) each name is the text
#            of its object, and no element or attribute but render.py's own
#            is there; and render.py refuses a frame or a storage it does not
#            know, and a field with a backslash that escapes nothing
#   browser  the page in headless Chromium: no script of a name ran
# Dovanik's destructor is called by a std::unique_ptr, whose frames' names
# hold markup of their own, as a build with debug information names them.
# Each name is made to break out where a file or a page left unescaped
# would let it: Zefra's CR and tabs, read with universal newlines, would
# make a frame whose part is a script; Dovanik's LF an exit of its own.
#
# usage: check_escaped_names.sh page|browser GDB SOURCE_DIR
#   GDB  the gdb whose Python the narration runs under
set -euo pipefail

mode=$1 gdb=$2 source_dir=$3
here=$source_dir/watch
# shellcheck source=tests/skip.sh
source "$source_dir/tests/skip.sh"
skip_unless_installed "$gdb" "$gdb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The names, and the odd lines, as the program would give them.
export ZEFRA=$'Zefra\tstack\tdemonstrateUnwinding\rframe\treal\tdemonstrateUnwinding\t"><script>document.documentElement.dataset.owned = "part"</script><g class="'
export DOVANIK=$'Dovanik\nexit\t7'
export QUOTE=$'Quote" autofocus onfocus="document.documentElement.dataset.owned = \'name\'" x=\'<b>&amp;'
# shellcheck disable=SC1003 # (the backslashes themselves, no quote escaped)
export BACKSLASH='Back\slash\t and \\'
export ODD_LINE=$'src/odd\r\nname.cpp:20'
export OWNER_FRAMES='std::default_delete<Employee>::operator()|std::unique_ptr<Employee, std::default_delete<Employee> >::~unique_ptr'
export ESCAPED_WORK=$work WATCH_DIR=$here

# shellcheck source=watch/gdb_python.sh
source "$here/gdb_python.sh"
failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}

# The events, written through EventsLog as the narrator writes them.
cat >"$work/write.py" <<'PYTHON'
import os
from types import SimpleNamespace
from narration.page import EventsLog
from narration.stack import Frame
names = {name: os.environ[name] for name in ("ZEFRA", "DOVANIK", "QUOTE", "BACKSLASH")}
def stack(first, first_line):
    return SimpleNamespace(reaches_main=True, frames=[
        Frame(first, False, None, first_line), Frame("demonstrateUnwinding", False, "", os.environ["ODD_LINE"]),
        Frame("main", False, "", "src/main.cpp:9")])
constructor = stack("Employee::Employee", "src/employee.cpp:11")
log = EventsLog(os.path.join(os.environ["ESCAPED_WORK"], "events"))
log.event("employee", names["ZEFRA"], "stack", "demonstrateUnwinding")
log.stack(constructor)
log.event("printed", "A line printed with the name " + names["ZEFRA"])
for name, storage in (("DOVANIK", ("free-store",)), ("QUOTE", ("stack", "demonstrateUnwinding")),
                      ("BACKSLASH", ("free-store",))):
    log.event("employee", names[name], *storage)
    log.stack(constructor)
log.event("at-landing-pad", "demonstrateUnwinding")
log.stack(SimpleNamespace(reaches_main=True, frames=constructor.frames[1:]))
# (Its owner's frames, as a build with debug information names them, hold markup too.)
destructor = stack("Employee::~Employee", "src/employee.cpp:16")
destructor.frames[1:1] = [Frame(name, True, "", "") for name in os.environ["OWNER_FRAMES"].split("|")]
log.event("destructor", names["DOVANIK"])
log.stack(destructor)
log.close()
PYTHON
if ! "$gdb" -batch -nx -x "$here/narrate.py" -x "$work/write.py" >"$work/gdb.log" 2>&1; then
    cat "$work/gdb.log" >&2
    exit 1
fi
events=$work/events
if [[ $mode == page ]] && ! cmp -s "$here/escaped-names.tsv" "$events"; then
    # (The rest is checked all the same, on what was written.)
    fail "EventsLog wrote otherwise than escaped-names.tsv (expected, then written):"
    diff "$here/escaped-names.tsv" "$events" >&2 || true
fi
if ! gdb_python "$here/render.py" "$events" "$work/page.html" "$work/landing-pad.svg" >"$work/render.log" 2>&1; then
    echo "render.py failed:" >&2
    cat "$work/render.log" >&2
    exit 1
fi

if [[ $mode == browser ]]; then
    skip_unless_installed chromium chromium
    browser=(chromium --headless --disable-gpu --no-first-run --disable-background-networking
             --disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir="$work/browser")
    if [[ $EUID -eq 0 ]] || ! unshare --user true 2>/dev/null; then
        browser+=(--no-sandbox) # (watch/checks/page.py's browser check says why)
    fi
    if ! timeout 60 "${browser[@]}" --dump-dom "file://$work/page.html" >"$work/dom" 2>"$work/browser-errors"; then
        echo "chromium failed:" >&2
        cat "$work/browser-errors" >&2
        exit 1
    fi
    # A script that ran marks the document, as each name's script would.
    if ! grep -q '<html lang="en">' "$work/dom" || grep -q '<html[^>]*data-owned' "$work/dom"; then
        fail "a script of a name ran in the page: $(grep -o '<html[^>]*>' "$work/dom")"
    fi
    exit "$failed"
fi

# Each name one field, and no event more.
cat >"$work/read.py" <<'PYTHON'
import os, sys
sys.path.insert(0, os.environ["WATCH_DIR"])
import events_file
env = os.environ
frames = [["frame", "real", "Employee::Employee", "program", "src/employee.cpp:11"],
          ["frame", "real", "demonstrateUnwinding", "program", env["ODD_LINE"]],
          ["frame", "real", "main", "program", "src/main.cpp:9"]]
expected = [["employee", env["ZEFRA"], "stack", "demonstrateUnwinding"], *frames,
            ["printed", "A line printed with the name " + env["ZEFRA"]],
            ["employee", env["DOVANIK"], "free-store"], *frames,
            ["employee", env["QUOTE"], "stack", "demonstrateUnwinding"], *frames,
            ["employee", env["BACKSLASH"], "free-store"], *frames,
            ["at-landing-pad", "demonstrateUnwinding"], *frames[1:],
            ["destructor", env["DOVANIK"]],
            ["frame", "real", "Employee::~Employee", "program", "src/employee.cpp:16"],
            *(["frame", "inlined", name, "program", ""] for name in env["OWNER_FRAMES"].split("|")), *frames[1:]]
read = list(events_file.read(sys.argv[1]))
for number, (wanted, found) in enumerate(zip(expected, read), 1):
    if wanted != found:
        print("line %d is read as %r, not %r" % (number, found, wanted), file=sys.stderr)
if len(read) != len(expected):
    print("%d events read, not %d" % (len(read), len(expected)), file=sys.stderr)
PYTHON
gdb_python "$work/read.py" "$events" 2>"$work/read-errors" || true
if [[ -s $work/read-errors ]]; then
    fail "events_file.py reads the file otherwise:"
    cat "$work/read-errors" >&2
fi

# The summary: each name whole, the lines it printed, one event a line.
summary="Employee::Employee called by demonstrateUnwinding, unwinder frames: 0; frames: Employee::Employee, demonstrateUnwinding, main, down to main"
cat >"$work/expected-summary" <<END
employee $ZEFRA, on the stack, in demonstrateUnwinding's frame: $summary, printing A line printed with the name $ZEFRA
employee $DOVANIK, on the free store: $summary, printing nothing
employee $QUOTE, on the stack, in demonstrateUnwinding's frame: $summary, printing nothing
at the landing pad, in demonstrateUnwinding; frames: demonstrateUnwinding, main, down to main
employee $BACKSLASH, on the free store: $summary, printing nothing
destructor of $DOVANIK: Employee::~Employee called by demonstrateUnwinding, unwinder frames: 0; frames: Employee::~Employee, demonstrateUnwinding, main, down to main, printing nothing
END
if ! gdb_python "$here/summarise_events.py" events "$source_dir/tests/transcript.txt" "$events" \
    >"$work/summary" 2>&1 || ! cmp -s "$work/expected-summary" "$work/summary"; then
    fail "summarise_events.py summarises the file otherwise (expected, then found):"
    diff "$work/expected-summary" "$work/summary" >&2 || true
fi

# The page, by check_page.py: what each picture shows, by the DOM.
cat >"$work/expected-page" <<END
employee $ZEFRA: no frame of the unwinder; $ZEFRA in demonstrateUnwinding
employee $DOVANIK: no frame of the unwinder; $ZEFRA in demonstrateUnwinding, $DOVANIK on the free store
employee $QUOTE: no frame of the unwinder; $ZEFRA in demonstrateUnwinding, a unique_ptr in demonstrateUnwinding owning $DOVANIK, $QUOTE in demonstrateUnwinding, $DOVANIK on the free store
employee $BACKSLASH: no frame of the unwinder; $ZEFRA in demonstrateUnwinding, a unique_ptr in demonstrateUnwinding owning $DOVANIK, $QUOTE in demonstrateUnwinding, $DOVANIK on the free store, $BACKSLASH on the free store
at-landing-pad demonstrateUnwinding: no frame of the unwinder; $ZEFRA in demonstrateUnwinding, a unique_ptr in demonstrateUnwinding owning $DOVANIK, $QUOTE in demonstrateUnwinding, $DOVANIK on the free store, $BACKSLASH on the free store
destructor $DOVANIK: no frame of the unwinder; $ZEFRA in demonstrateUnwinding, a unique_ptr in demonstrateUnwinding (being destroyed) owning $DOVANIK, $QUOTE in demonstrateUnwinding, $DOVANIK on the free store (being destroyed), $BACKSLASH on the free store
END
# (Its events name the unique_ptr's destructor, as a build with debug
# information does.)
if ! gdb_python "$here/check_page.py" "$events" "$work/page.html" "$work/expected-page" debug-info >"$work/check-page" 2>&1; then
    fail "check_page.py finds the page otherwise:"
    cat "$work/check-page" >&2
fi

# In the page's markup and in the landing pad's picture, each name is text:
# the whole text of its object, and its title's; render.py's elements and
# attributes alone, and its one script.
cat >"$work/markup.py" <<'PYTHON'
import html.parser, os, sys
import xml.etree.ElementTree as ElementTree
env = os.environ
zefra, dovanik, quote, backslash = (env[name] for name in ("ZEFRA", "DOVANIK", "QUOTE", "BACKSLASH"))
ELEMENTS = {"html", "head", "meta", "title", "style", "body", "h1", "p", "nav", "button", "span", "section", "h2",
            "svg", "desc", "g", "rect", "text", "line", "script", "div", "h3", "pre", "polygon"}
ATTRIBUTES = {"lang", "charset", "name", "content", "id", "type", "hidden", "class", "role", "aria-labelledby",
              "aria-label", "viewbox", "width", "height", "x", "y", "rx", "x1", "y1", "x2", "y2", "points", "xmlns",
              "data-stop", "data-event", "data-subject", "data-name", "data-kind", "data-part", "data-whose",
              "data-line", "data-storage", "data-frame", "data-owner", "data-owns", "data-owned",
              "data-destroyed-at"}
failures = []

class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements, self.open, self.titles, self.objects = [], [], [], []
    def handle_starttag(self, tag, attributes):
        self.elements.append((tag, dict(attributes)))
        if tag != "meta":  # (the one void element the page writes without a slash)
            self.open.append((tag, dict(attributes), []))
    def handle_startendtag(self, tag, attributes):
        self.elements.append((tag, dict(attributes)))
    def handle_endtag(self, tag):
        while self.open:
            name, attributes, text = self.open.pop()
            if name == "h2":
                self.titles.append("".join(text))
            if name == "g" and "object" in attributes.get("class", "").split():
                self.objects.append((attributes.get("data-name"), "".join(text)))
            if self.open:
                self.open[-1][2].extend(text)
            if name == tag:
                break
    def handle_data(self, data):
        if self.open:
            self.open[-1][2].append(data)

def markup_is_renders(where, elements):
    for tag, attributes in elements:
        if tag not in ELEMENTS:
            failures.append("%s: an element render.py does not write: <%s %r>" % (where, tag, attributes))
        for name in set(attributes) - ATTRIBUTES:
            failures.append("%s: an attribute render.py does not write: <%s %s=%r>" % (where, tag, name,
                                                                                       attributes[name]))

page = Page()
with open(sys.argv[1], encoding="utf-8") as source:
    page.feed(source.read())
markup_is_renders("the page", page.elements)
if [tag for tag, _ in page.elements].count("script") != 1:
    failures.append("the page has more scripts than its own")
wanted = ["1. %s is constructed" % zefra, "2. %s is constructed" % dovanik, "3. %s is constructed" % quote,
          "4. %s is constructed" % backslash, "5. At the landing pad, in demonstrateUnwinding",
          "6. %s's destructor" % dovanik]
if page.titles != wanted:
    failures.append("the stops' titles are %r, not %r" % (page.titles, wanted))
# (And the unique_ptr that owns Dovanik, named after its destructor's frame.)
owner = env["OWNER_FRAMES"].split("|")[1][:-len("::~unique_ptr")]
if {name for name, _ in page.objects} != {zefra, dovanik, quote, backslash, owner}:
    failures.append("the page draws the objects %r" % sorted({name for name, _ in page.objects}))
for name, text in page.objects:
    if (name not in (zefra, dovanik, quote, backslash, owner) or
            text not in (name, name + " (being destroyed by ~unique_ptr)", "a " + name, "a " + name +
                         " (being destroyed)")):
        failures.append("an object drawn as %r, named %r" % (text, name))
# The landing pad's picture, as XML.
picture = ElementTree.parse(sys.argv[2]).getroot()
svg = "{http://www.w3.org/2000/svg}"
markup_is_renders("the picture", [(element.tag.replace(svg, ""), {name.lower(): value for name, value in
                                                                    element.attrib.items()})
                                  for element in picture.iter() if element.tag != svg + "style"])
drawn = [(group.get("data-name"), "".join(group.find(svg + "text").itertext()))
         for group in picture.iter(svg + "g") if "object" in group.get("class", "").split()]
wanted = [(name, name) for name in (zefra, quote, dovanik, backslash)]
wanted.insert(1, (owner, "a " + owner))
if drawn != wanted:
    failures.append("the landing pad's picture draws the objects %r, not %r" % (drawn, wanted))
for failure in failures:
    print(failure, file=sys.stderr)
PYTHON
gdb_python "$work/markup.py" "$work/page.html" "$work/landing-pad.svg" 2>"$work/markup-errors" || true
if [[ -s $work/markup-errors ]]; then
    fail "a name is more than text in the page:"
    cat "$work/markup-errors" >&2
fi

# What render.py refuses: a field its writer never wrote, after one good event.
tab=$'\t'
refusals=(
    "a frame of an unknown part|frame${tab}real${tab}main${tab}program\" onmouseover=\"x${tab}src/main.cpp:9|frame of a kind the pictures do not know"
    "a frame of an unknown kind|frame${tab}real class=x${tab}main${tab}program${tab}src/main.cpp:9|frame of a kind the pictures do not know"
    "an unknown storage|employee${tab}Zefra${tab}stack\" onmouseover=\"x${tab}main|employee of a kind the pictures do not know"
    "a backslash that escapes nothing|employee${tab}Ze\\fra${tab}free-store|a backslash that escapes nothing"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r what line says <<<"$refusal"
    printf 'employee\tDovanik\tfree-store\n%s\n' "$line" >"$work/refused.tsv"
    status=0
    gdb_python "$here/render.py" "$work/refused.tsv" "$work/refused.html" >"$work/said" 2>&1 || status=$?
    if ((status != 1)) || ! grep -qF -- "$says" "$work/said"; then
        fail "render.py does not refuse $what (status $status), saying \"$says\":"
        cat "$work/said" >&2
    else
        echo "ok: render.py refuses $what"
    fi
done
exit "$failed"
