# The style and the script that render.py writes into its page (and the
# style into the landing pad's picture alone): nothing of them is fetched
# from elsewhere. Plain Python 3, its standard library alone, as render.py.

from event_kinds import PROGRAM, RUNTIME, UNWINDER

# Whose code each shade is, in the legend as in the pictures: one rule,
# event_kinds.RULE.
SHADES = {UNWINDER: ("#fbe1dc", "#a5453a"), RUNTIME: ("#f8e7c4", "#9a6a12"), PROGRAM: ("#f4f4f4", "#555")}

PICTURE_STYLE = """
text { font-family: monospace; font-size: 13px; fill: #111; }
text.note { font-size: 11px; fill: #333; }
text.title { font-size: 15px; font-weight: bold; }
.banner rect { fill: #dde6f3; stroke: #52739e; }
.banner.phase-personality rect, .banner.phase-throw rect { fill: #f6e3c8; stroke: #a8772c; }
""" + "".join(".frame.%s rect { fill: %s; stroke: %s; }\n" % (whose, fill, stroke)
              for whose, (fill, stroke) in SHADES.items()) + """.frame.inlined rect { stroke-dasharray: 4 3; }
.frame.gone rect { fill: #fff; stroke: #aaa; }
.frame.gone text { fill: #555; }
.strike { stroke: #e3b4ae; stroke-width: 2; }
.cut rect, .ended rect { fill: #fff; stroke: #888; stroke-dasharray: 2 3; }
.region rect { fill: #eef6ea; stroke: #4f7a43; }
.object rect { fill: #fff; stroke: #4f7a43; }
.object.being-destroyed rect { fill: #fde8e8; stroke: #b3261e; stroke-width: 2; }
.object.destroyed rect { fill: #f2f2f2; stroke: #999; stroke-dasharray: 3 3; }
.object.destroyed text { fill: #555; }
.owns line { stroke: #2f5d8a; stroke-width: 2; }
.owns polygon { fill: #2f5d8a; }
"""

PAGE_STYLE = """
body { font-family: sans-serif; max-width: 90em; margin: 1em auto; padding: 0 1em; color: #111; }
[hidden] { display: none !important; }
.stop { margin: 1.5em 0; }
.at-stop { display: flex; gap: 1em; align-items: flex-start; }
.at-stop svg { flex: 0 1 auto; min-width: 0; max-width: 100%; height: auto; }
.at-stop .output { flex: 0 0 22em; }
@media (max-width: 50em) { .at-stop { flex-wrap: wrap; } }
.stop p { max-width: 60em; }
.output h3 { font-size: 1em; margin: 0 0 0.3em; }
.output pre { margin: 0; padding: 0.5em; background: #f7f7f7; border: 1px solid #ccc; white-space: pre-wrap; }
.legend { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: center; }
nav { display: flex; gap: 1em; align-items: center; }
nav button { font-size: 1em; padding: 0.3em 1em; }
"""

# Step by step: one stop shown, the others hidden; #N opens stop N. With
# "?measure" in its address the page also writes, for a test, what the
# browser's layout shows: the stops visible as it was opened, then those
# visible at each #N in turn (the address changed as the Back and Next
# buttons change it, and read as a change of it is read), and every text of
# every picture that leaves its box.
SCRIPT = """
(function () {
  var stops = Array.prototype.slice.call(document.querySelectorAll("section.stop"));
  var where = document.getElementById("where");
  var current = 0;
  function show(index) {
    current = Math.max(0, Math.min(stops.length - 1, index));
    stops.forEach(function (stop, i) { stop.hidden = i !== current; });
    where.textContent = "Stop " + (current + 1) + " of " + stops.length;
    if (location.hash !== "#" + (current + 1)) history.replaceState(null, "", "#" + (current + 1));
  }
  function fromHash() {
    var n = parseInt(location.hash.slice(1), 10);
    show(isNaN(n) ? 0 : n - 1);
  }
  document.getElementById("controls").hidden = false;
  document.getElementById("back").onclick = function () { show(current - 1); };
  document.getElementById("next").onclick = function () { show(current + 1); };
  document.addEventListener("keydown", function (event) {
    if (event.key === "ArrowLeft") show(current - 1);
    else if (event.key === "ArrowRight") show(current + 1);
  });
  window.addEventListener("hashchange", fromHash);
  fromHash();
  if (location.search.indexOf("measure") < 0) return;
  function visible() {
    return stops.filter(function (stop) { return stop.getClientRects().length > 0; })
                .map(function (stop) { return stop.dataset.stop; }).join(" ");
  }
  var opened = location.hash, report = ["visible: " + visible()];
  stops.forEach(function (stop, i) {
    history.replaceState(null, "", "#" + (i + 1));
    fromHash();
    report.push("visible at #" + (i + 1) + ": " + visible());
  });
  history.replaceState(null, "", opened);
  fromHash();
  var shown = stops.map(function (stop) { return stop.hidden; });
  stops.forEach(function (stop) { stop.hidden = false; });
  var outside = [];
  stops.forEach(function (stop) {
    stop.querySelectorAll("svg text").forEach(function (text) {
      var box = text.parentNode.querySelector("rect");
      if (!box) { outside.push(stop.dataset.stop + ": no box for " + text.textContent); return; }
      var t = text.getBBox(), b = box.getBBox();
      if (t.width === 0 && text.textContent.trim())
        outside.push(stop.dataset.stop + ": not laid out (no font?): " + text.textContent);
      else if (t.x < b.x || t.y < b.y || t.x + t.width > b.x + b.width || t.y + t.height > b.y + b.height)
        outside.push(stop.dataset.stop + ": " + text.textContent);
    });
    var picture = stop.querySelector("svg"), area = picture.getBBox();
    var view = picture.viewBox.baseVal;
    if (area.x < view.x || area.y < view.y || area.x + area.width > view.x + view.width ||
        area.y + area.height > view.y + view.height)
      outside.push(stop.dataset.stop + ": the picture leaves its frame");
  });
  stops.forEach(function (stop, i) { stop.hidden = shown[i]; });
  var measured = document.createElement("pre");
  measured.id = "measured";
  measured.textContent = report.concat(outside.map(function (line) { return "outside: " + line; })).join("\\n");
  document.body.appendChild(measured);
})();
"""
