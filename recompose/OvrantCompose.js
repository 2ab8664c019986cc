(function () {
// The recomposition script: InDesign runs it through DoScript on a private
// document opened from the temporary package; it flows the story, turns page
// markers into page-number cross references, repairs fixed table rows, applies
// the source's page furniture and exports a new package. ECMAScript 3 only.
// The pure helpers come first so that tests can reach them without InDesign;
// the six routines after them only join the helpers to the object model.

var OVRANT_TOL = 0.001;
var OVRANT_SOURCE_TOL = 0.025;
var OVRANT_TURN_TOL = 0.03;

function ovrantHas(obj, name) {
  return obj !== null && obj !== undefined && Object.prototype.hasOwnProperty.call(obj, name);
}

// A whole decimal: "12pt" is no number, so no prefix reading.
function ovrantIsDecimal(text) {
  return typeof text === "string" && /^[+\-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+\-]?[0-9]+)?$/.test(text);
}

// An option counts only when it is a finite decimal in range.
function ovrantOptionNumber(opt, name, lo, hi, fallback) {
  var text, value;
  if (!ovrantHas(opt, name)) return fallback;
  text = opt[name];
  if (!ovrantIsDecimal(text)) return fallback;
  value = Number(text);
  if (!isFinite(value) || value < lo || value > hi) return fallback;
  return value;
}

function ovrantBlank(c) {
  return c === " " || c === "\t";
}

function ovrantTrimBlanks(text) {
  var a = 0, b = text.length;
  while (a < b && ovrantBlank(text.charAt(a))) a++;
  while (b > a && ovrantBlank(text.charAt(b - 1))) b--;
  return text.substring(a, b);
}

function ovrantIsControl(code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code === 0x2028 || code === 0x2029;
}

// Turn lists: "n:w,w|n:|..." with 1 to 9 digit turn numbers and plain
// decimals up to 15552. Answers the widths keyed by number, or null when the
// whole attribute is unusable (any malformed entry or a repeated number).
function ovrantTurnList(text) {
  var turns = {}, entries, i, entry, colon, num, list, values, j, v;
  if (typeof text !== "string") return null;
  if (text.length > 4096) return null;
  entries = text.split("|");
  for (i = 0; i < entries.length; i++) {
    entry = entries[i];
    if (entry === "") continue;
    colon = entry.indexOf(":");
    if (colon < 0) return null;
    num = entry.substring(0, colon);
    if (!/^[0-9]{1,9}$/.test(num)) return null;
    num = String(Number(num));
    if (ovrantHas(turns, num)) return null;
    list = entry.substring(colon + 1);
    values = [];
    if (list !== "") {
      list = list.split(",");
      for (j = 0; j < list.length; j++) {
        if (!/^[0-9]+(\.[0-9]+)?$/.test(list[j])) return null;
        v = Number(list[j]);
        if (!isFinite(v) || v > 15552) return null;
        values.push(v);
      }
    }
    turns[num] = values;
  }
  return turns;
}

// A running-head fragment of the source's page style. Answers
// {empty: true}, {refused: true}, or the cell: small, sans, bold, colour and
// either the automatic page number or plain text.
function ovrantFragment(text) {
  var cell = { empty: false, refused: false, small: false, sans: false, bold: false, color: "", page: false, text: "" };
  var rest, moved, words, w, m, i, c, code;
  if (typeof text !== "string" || text === "") return { empty: true, refused: false };
  if (text.length > 512) return { empty: false, refused: true };
  rest = ovrantTrimBlanks(text);
  words = ["\\small", "\\sffamily", "\\bfseries"];
  do {
    moved = false;
    for (w = 0; w < words.length; w++) {
      if (rest.substring(0, words[w].length) === words[w]) {
        c = rest.charAt(words[w].length);
        if (c === "" || !/[A-Za-z@]/.test(c)) {
          if (w === 0) cell.small = true;
          if (w === 1) cell.sans = true;
          if (w === 2) cell.bold = true;
          rest = ovrantTrimBlanks(rest.substring(words[w].length));
          moved = true;
        }
      }
    }
  } while (moved);
  m = /^\\textcolor\{([A-Za-z0-9_.\-]+)\}\{([^{}]*)\}$/.exec(rest);
  if (m) {
    cell.color = m[1];
    rest = ovrantTrimBlanks(m[2]);
  }
  if (rest === "\\thepage") {
    cell.page = true;
    return cell;
  }
  for (i = 0; i < rest.length; i++) {
    c = rest.charAt(i);
    code = rest.charCodeAt(i);
    if ("\\{}#$^~".indexOf(c) >= 0 || ovrantIsControl(code)) return { empty: false, refused: true };
  }
  if (rest === "") return { empty: true, refused: false };
  cell.text = rest;
  return cell;
}

// A page marker: key + "_P_" + kind + "_" + link id + "_" + target id.
// Answers null for another name; throws on a malformed one.
function ovrantPageMarker(name, key) {
  var prefix = key + "_P_", parts, id = /^uOvrantLink[0-9A-Fa-f]+$/;
  if (typeof name !== "string" || name.substring(0, prefix.length) !== prefix) return null;
  parts = name.substring(prefix.length).split("_");
  if (parts.length !== 3 || (parts[0] !== "link" && parts[0] !== "star") || !id.test(parts[1]) || !id.test(parts[2])) {
    throw new Error("Lumovar: malformed page marker");
  }
  return { star: parts[0] === "star", link: parts[1], target: parts[2] };
}

var OVRANT_SOURCE_KINDS = ["title", "front", "main", "part", "chapter", "headingstar",
  "turntable", "turnfigure", "landscape", "turnend"];

// A source layout marker: key + "_L_" + kind + "_" + decimal number (a
// marker's serial may be a whole 64-bit value).
function ovrantSourceMarker(name, key) {
  var prefix = key + "_L_", rest, under, kind, num, i;
  if (typeof name !== "string" || name.substring(0, prefix.length) !== prefix) return null;
  rest = name.substring(prefix.length);
  under = rest.lastIndexOf("_");
  if (under > 0) {
    kind = rest.substring(0, under);
    num = rest.substring(under + 1);
    if (/^[0-9]{1,20}$/.test(num)) {
      for (i = 0; i < OVRANT_SOURCE_KINDS.length; i++) {
        if (OVRANT_SOURCE_KINDS[i] === kind) return { kind: kind, number: Number(num) };
      }
    }
  }
  throw new Error("Lumovar physical: invalid source marker");
}

// Bounds are [top, left, bottom, right].
function ovrantOverlap(a, b) {
  return a[0] < b[2] - OVRANT_TOL && b[0] < a[2] - OVRANT_TOL && a[1] < b[3] - OVRANT_TOL && b[1] < a[3] - OVRANT_TOL;
}

function ovrantMax3(a, b, c) {
  return Math.max(a, Math.max(b, c));
}

// The body area of a new page. p: srcPage, srcLeft, page, pageLeft (bounds and
// hands), block (bounds), margins {top, bottom, left, right}, source, oneside.
// Answers the offsets, the margins to write in source mode (or null) and the
// area.
function ovrantBodyArea(p) {
  var left = p.block[1] - p.srcPage[1], right = p.srcPage[3] - p.block[3], swap, t;
  var margins = { top: p.margins.top, bottom: p.margins.bottom, left: p.margins.left, right: p.margins.right };
  var writes = null, width = p.page[3] - p.page[1], area;
  swap = p.srcLeft !== p.pageLeft && !(p.source && p.oneside);
  if (swap) {
    t = left;
    left = right;
    right = t;
  }
  if (p.source && width > left + right + OVRANT_TOL) {
    writes = [Math.min(left, right), p.pageLeft ? left : right, p.pageLeft ? right : left];
    margins.right = writes[1];
    margins.left = writes[2];
  }
  area = [
    p.page[0] + ovrantMax3(p.block[0] - p.srcPage[0], margins.top, 0),
    p.page[1] + ovrantMax3(left, p.pageLeft ? margins.right : margins.left, 0),
    p.page[2] - ovrantMax3(p.srcPage[2] - p.block[2], margins.bottom, 0),
    p.page[3] - ovrantMax3(right, p.pageLeft ? margins.left : margins.right, 0)
  ];
  return { left: left, right: right, margins: writes, area: area };
}

// Keeps master running text out of the area: such text must sit wholly in one
// half of the page.
function ovrantMasterClip(area, page, items) {
  var mid = (page[0] + page[2]) / 2, out = [area[0], area[1], area[2], area[3]], i, b;
  for (i = 0; i < items.length; i++) {
    b = items[i];
    if (!ovrantOverlap(out, b)) continue;
    if (b[2] <= mid + OVRANT_TOL) out[0] = Math.max(out[0], b[2]);
    else if (b[0] >= mid - OVRANT_TOL) out[2] = Math.min(out[2], b[0]);
    else throw new Error("Lumovar flow: master text intersects the body of the page");
  }
  if (!(out[2] - out[0] > OVRANT_TOL && out[3] - out[1] > OVRANT_TOL)) {
    throw new Error("Lumovar flow: no body area on the new page");
  }
  return out;
}

function ovrantContinuationBounds(area, body, frame) {
  var scale = (area[3] - area[1]) / (body[3] - body[1]);
  return [area[0], area[1] + (frame[1] - body[1]) * scale, area[2], area[1] + (frame[3] - body[1]) * scale];
}

// Four corner points [anchor, left handle, right handle] (each [x, y]) of an
// axis-parallel rectangle: handles on their anchors, edges alternating
// horizontal and vertical.
function ovrantIsRectangle(points) {
  var i, a, b, h, first = null, n;
  if (!points || points.length !== 4) return false;
  for (i = 0; i < 4; i++) {
    a = points[i];
    n = points[(i + 1) % 4][0];
    if (Math.abs(a[1][0] - a[0][0]) > OVRANT_TOL || Math.abs(a[1][1] - a[0][1]) > OVRANT_TOL ||
        Math.abs(a[2][0] - a[0][0]) > OVRANT_TOL || Math.abs(a[2][1] - a[0][1]) > OVRANT_TOL) return false;
    b = a[0];
    if (Math.abs(b[1] - n[1]) <= OVRANT_TOL && Math.abs(b[0] - n[0]) > OVRANT_TOL) h = true;
    else if (Math.abs(b[0] - n[0]) <= OVRANT_TOL && Math.abs(b[1] - n[1]) > OVRANT_TOL) h = false;
    else return false;
    if (first === null) first = h;
    if (h !== (i % 2 === 0 ? first : !first)) return false;
  }
  return true;
}

function ovrantSmallSize(texsize) {
  var size = 10;
  if (texsize === "10") size = 9;
  else if (texsize === "12") size = 10.95;
  return size * 72 / 72.27;
}

// The numbers of the running bands, read from the options with defaults.
function ovrantBandNumbers(opt) {
  return {
    body: ovrantOptionNumber(opt, "texbody", 5, 100, 0),
    small: ovrantSmallSize(ovrantHas(opt, "texsize") ? opt.texsize : ""),
    headsep: ovrantOptionNumber(opt, "texheadsep", 0, 400, 0),
    headheight: ovrantOptionNumber(opt, "texheadheight", 0, 150, 0),
    footskip: ovrantOptionNumber(opt, "texfootskip", 0, 400, 0),
    headrule: ovrantOptionNumber(opt, "texheadrule", 0, 12, 0),
    footrule: ovrantOptionNumber(opt, "texfootrule", 0, 12, 0)
  };
}

// The geometry of one band over body bounds g inside page bounds. Answers the
// baseline, the text's top and bottom, the rule axis and the band area, or
// {omit: reason}.
function ovrantBandGeometry(head, g, page, n, rule) {
  var axis, baseline, top, bottom, ruleAxis, areaTop, areaBottom;
  if (!(n.body > 0)) return { omit: "no body size" };
  if (g[3] - g[1] < 24) return { omit: "body too narrow" };
  if (head) {
    axis = g[0] - n.headsep;
    baseline = axis - 0.36 * n.small;
    top = baseline - Math.max(1.10 * n.body, n.headheight - 0.36 * n.small);
    ruleAxis = axis + rule / 2;
  } else {
    axis = g[2] + n.footskip;
    baseline = axis;
    top = baseline - 1.10 * n.body;
  }
  bottom = baseline + 0.48 * n.body;
  if (!head) ruleAxis = top - 0.20 * n.body - rule / 2;
  areaTop = top;
  areaBottom = bottom;
  if (rule > 0) {
    areaTop = Math.min(areaTop, ruleAxis - rule / 2);
    areaBottom = Math.max(areaBottom, ruleAxis + rule / 2);
  }
  if (areaTop < page[0] - OVRANT_TOL || areaBottom > page[2] + OVRANT_TOL) return { omit: "band leaves the page" };
  if (!head && areaTop <= g[2]) return { omit: "foot reaches the body" };
  if (head && areaBottom >= g[0]) return { omit: "head reaches the body" };
  return { baseline: baseline, top: top, bottom: bottom, ruleAxis: ruleAxis, area: [areaTop, g[1], areaBottom, g[3]] };
}

// The cell frames of a band: which is a list of "left", "center", "right".
function ovrantBandCells(g, which) {
  var width = g[3] - g[1], hasCenter = false, each, out = [], i, mid = (g[1] + g[3]) / 2;
  for (i = 0; i < which.length; i++) if (which[i] === "center") hasCenter = true;
  if (which.length === 1) each = width;
  else if (hasCenter) each = width / 3 - 2;
  else each = width / 2 - 2;
  for (i = 0; i < which.length; i++) {
    if (which.length === 1) out.push({ cell: which[i], left: g[1], right: g[3] });
    else if (which[i] === "left") out.push({ cell: "left", left: g[1], right: g[1] + each });
    else if (which[i] === "right") out.push({ cell: "right", left: g[3] - each, right: g[3] });
    else out.push({ cell: "center", left: mid - each / 2, right: mid + each / 2 });
  }
  return out;
}

// What a page gets: "none", "plain" (a centred page number in the foot) or
// "full"; kinds are the source marker kinds on the page.
function ovrantBandPlan(style, kinds) {
  var i, plain = style === "plain";
  if (style !== "fancy" && style !== "plain") return "none";
  for (i = 0; i < kinds.length; i++) if (kinds[i] === "title") return "none";
  for (i = 0; i < kinds.length; i++) {
    if (kinds[i] === "part" || kinds[i] === "headingstar" || kinds[i] === "chapter" || kinds[i] === "landscape") plain = true;
  }
  return plain ? "plain" : "full";
}

function ovrantFontFace(family, bold) {
  var f = String(family).toLowerCase();
  if (bold) return "Bold";
  if (f === "dejavu serif" || f === "dejavu sans" || f === "dejavu sans mono") return "Book";
  return "Regular";
}

// The numbering sections: front and main are document offsets (-1 when
// absent), allowed(offset) says whether a page may start a section. Answers
// the actions in order and the warnings.
function ovrantSectionPlan(front, main, allowed) {
  var actions = [], warnings = 0;
  if (front < 0 && main < 0) return { actions: actions, warnings: 0 };
  if (front >= 0 && !(main > front)) return { actions: actions, warnings: 1 };
  if (main > 0) {
    if (!allowed(main)) return { actions: actions, warnings: 1 };
    actions.push({ kind: "main", page: main, first: false });
  }
  if (front >= 0) {
    if (allowed(front)) actions.push({ kind: "front", page: front, first: front === 0 });
    else warnings++;
  }
  return { actions: actions, warnings: warnings };
}

// A figure grows to the listed width only by a factor of at most 2 and while
// its turned height stays below 0.85 of the frame's width.
function ovrantEnlargement(width, rectWidth, rectHeight, frameWidth, frameHeight) {
  var factor;
  if (typeof width !== "number" || !(rectWidth > 0)) return 1;
  if (width > frameHeight + OVRANT_TURN_TOL || width <= rectWidth + 0.05) return 1;
  factor = width / rectWidth;
  if (factor > 2 || !(rectHeight * factor < 0.85 * frameWidth)) return 1;
  return factor;
}

// A font name fit for the reply: no controls or bars, at most 96 UTF-16
// units, never half a surrogate pair.
function ovrantFontName(name) {
  var out = "", i, code, text = String(name);
  for (i = 0; i < text.length; i++) {
    code = text.charCodeAt(i);
    out += (ovrantIsControl(code) || code === 0x7C) ? " " : text.charAt(i);
  }
  if (out.length > 96) {
    code = out.charCodeAt(95);
    out = out.substring(0, (code >= 0xD800 && code <= 0xDBFF) ? 95 : 96);
  }
  return out;
}

function ovrantFontList(count, names) {
  return "|" + count + "|" + (names.length ? names.join(", ") : "-");
}

function ovrantSnapshot(pageCount, texts) {
  var out = String(pageCount), i;
  for (i = 0; i < texts.length; i++) out += "|" + texts[i].length + ":" + texts[i];
  return out;
}

// Pairs begin and end markers by number; entries are {kind, number}.
function ovrantTurnPairs(entries) {
  var pairs = {}, order = [], i, e, key, p;
  for (i = 0; i < entries.length; i++) {
    e = entries[i];
    if (e.kind !== "turntable" && e.kind !== "turnfigure" && e.kind !== "landscape" && e.kind !== "turnend") continue;
    key = String(e.number);
    if (!ovrantHas(pairs, key)) {
      pairs[key] = { number: e.number, begin: null, end: null, duplicate: false };
      order.push(key);
    }
    p = pairs[key];
    if (e.kind === "turnend") {
      if (p.end !== null) p.duplicate = true;
      else p.end = e;
    } else if (p.begin !== null) {
      p.duplicate = true;
    } else {
      p.begin = e;
    }
  }
  for (i = 0; i < order.length; i++) order[i] = pairs[order[i]];
  return order;
}

function ovrantCount(obj) {
  var n = 0, k;
  for (k in obj) if (ovrantHas(obj, k)) n++;
  return n;
}

// ---- joining the helpers to the object model ----

function ovrantValid(obj) {
  try {
    return obj !== null && obj !== undefined && obj.isValid === true;
  } catch (e) {
    return false;
  }
}

function ovrantKind(obj) {
  try {
    return obj.constructor.name;
  } catch (e) {
    return "";
  }
}

function ovrantFinite(v) {
  return typeof v === "number" && isFinite(v);
}

function ovrantNear(a, b, tol) {
  return Math.abs(a - b) <= tol;
}

function ovrantUsableFrame(f) {
  var layer = f.itemLayer, path, pts, i, a, b, prefs;
  if (!ovrantValid(layer) || !layer.visible || layer.locked || !layer.printable || f.locked || !f.visible || f.nonprinting) {
    throw new Error("Lumovar flow: locked, hidden or nonprinting text frame or layer");
  }
  if (Math.abs(f.absoluteRotationAngle) >= OVRANT_TOL || Math.abs(f.absoluteShearAngle) >= OVRANT_TOL) {
    throw new Error("Lumovar flow: rotated or skewed text frame");
  }
  if (!ovrantNear(f.absoluteHorizontalScale, 100, OVRANT_TOL) || !ovrantNear(f.absoluteVerticalScale, 100, OVRANT_TOL) ||
      f.absoluteFlip !== Flip.NONE) {
    throw new Error("Lumovar flow: transformed text frame");
  }
  path = f.paths;
  prefs = path.length === 1 ? path[0] : null;
  pts = prefs ? prefs.pathPoints : null;
  if (!prefs || prefs.pathType !== PathType.CLOSED_PATH || !pts || pts.length !== 4) {
    throw new Error("Lumovar flow: non-rectangular frame cannot be continued safely");
  }
  a = [];
  for (i = 0; i < pts.length; i++) a.push([pts[i].anchor, pts[i].leftDirection, pts[i].rightDirection]);
  if (!ovrantIsRectangle(a)) throw new Error("Lumovar flow: non-rectangular frame cannot be continued safely");
}

function ovrantLeftHand(doc, page, phys) {
  if (phys && !doc.documentPreferences.facingPages) return page.documentOffset % 2 === 1;
  return page.side === PageSideOptions.LEFT_HAND;
}

function ovrantComposeCheck(doc, story, count) {
  doc.recompose();
  if (doc.pages.length !== count) throw new Error("Lumovar flow: unexpected page change during composition");
  if (!ovrantValid(story) || typeof story.overflows !== "boolean") throw new Error("Lumovar flow: unknown composition state");
  return story.overflows;
}

function ovrantMasterItems(master, out) {
  var items, i, it;
  if (!ovrantValid(master)) return;
  items = master.pageItems;
  for (i = 0; i < items.length; i++) {
    it = items[i];
    if (ovrantKind(it) === "Group") ovrantMasterItems(it, out);
    else out.push(it);
  }
}

function ovrantMasterText(master, page) {
  var items = [], out = [], i, it, mp, b, dy, dx;
  ovrantMasterItems(master, items);
  for (i = 0; i < items.length; i++) {
    it = items[i];
    if (ovrantKind(it) !== "TextFrame" || !it.visible || it.nonprinting) continue;
    if (!ovrantValid(it.itemLayer) || !it.itemLayer.visible || !it.itemLayer.printable) continue;
    if (!ovrantValid(it.parentStory) || it.parentStory.contents === "") continue;
    mp = it.parentPage;
    if (!ovrantValid(mp)) throw new Error("Lumovar flow: master text has no parent page");
    b = it.visibleBounds;
    dy = page.bounds[0] - mp.bounds[0];
    dx = page.bounds[1] - mp.bounds[1];
    out.push([b[0] + dy, b[1] + dx, b[2] + dy, b[3] + dx]);
  }
  return out;
}

function ovrantContinue(doc, page, src, body, area, layer, phys) {
  var b = ovrantContinuationBounds(area, body, src.geometricBounds), p = src.textFramePreferences, count, gutter, insets;
  var f, q, saved, g;
  count = p.textColumnCount;
  gutter = p.textColumnGutter;
  insets = p.insetSpacing;
  if (typeof insets === "number") insets = [insets, insets, insets, insets];
  if (!ovrantFinite(count) || count < 1 || Math.floor(count) !== count || !ovrantFinite(gutter) || gutter < 0 ||
      !insets || insets.length !== 4 || !ovrantFinite(insets[0]) || !ovrantFinite(insets[1]) ||
      !ovrantFinite(insets[2]) || !ovrantFinite(insets[3])) {
    throw new Error("Lumovar flow: invalid column settings");
  }
  if (!(b[3] - b[1] - insets[1] - insets[3] - (count - 1) * gutter > OVRANT_TOL && b[2] - b[0] - insets[0] - insets[2] > OVRANT_TOL)) {
    throw new Error("Lumovar flow: no space for columns or insets");
  }
  f = page.textFrames.add(layer, { geometricBounds: b });
  f.applyObjectStyle(src.appliedObjectStyle);
  q = f.textFramePreferences;
  q.autoSizingType = AutoSizingTypeEnum.OFF;
  q.useFlexibleColumnWidth = false;
  q.useFixedColumnWidth = false;
  q.textColumnCount = 1;
  f.geometricBounds = b;
  q.insetSpacing = insets;
  q.textColumnGutter = gutter;
  q.textColumnCount = count;
  saved = phys && phys.base && ovrantHas(phys.base, "f" + src.id) ? phys.base["f" + src.id] : null;
  q.minimumFirstBaselineOffset = saved ? saved.minimum : p.minimumFirstBaselineOffset;
  q.firstBaselineOffset = saved ? saved.mode : p.firstBaselineOffset;
  q.verticalJustification = p.verticalJustification;
  q.verticalBalanceColumns = p.verticalBalanceColumns;
  q.ignoreWrap = p.ignoreWrap;
  ovrantUsableFrame(f);
  g = f.geometricBounds;
  if (!ovrantNear(g[0], b[0], OVRANT_TOL) || !ovrantNear(g[1], b[1], OVRANT_TOL) || !ovrantNear(g[2], b[2], OVRANT_TOL) ||
      !ovrantNear(g[3], b[3], OVRANT_TOL)) {
    throw new Error("Lumovar flow: unexpected frame geometry");
  }
  if (!ovrantValid(f.parentPage) || f.parentPage.id !== page.id || q.textColumnCount !== count) {
    throw new Error("Lumovar flow: frame on wrong page or unexpected column count");
  }
  return f;
}

// The transformation matrix of an item in pasteboard coordinates.
function ovrantMatrix(item) {
  return item.transformValuesOf(CoordinateSpaces.PASTEBOARD_COORDINATES)[0].matrixValues;
}

function ovrantMatrixIs(m, a, b, c, d) {
  return m && ovrantNear(m[0], a, OVRANT_TURN_TOL / 100) && ovrantNear(m[1], b, OVRANT_TURN_TOL / 100) &&
    ovrantNear(m[2], c, OVRANT_TURN_TOL / 100) && ovrantNear(m[3], d, OVRANT_TURN_TOL / 100);
}

function ovrantBoundsNear(a, b, tol) {
  return a && b && ovrantNear(a[0], b[0], tol) && ovrantNear(a[1], b[1], tol) && ovrantNear(a[2], b[2], tol) && ovrantNear(a[3], b[3], tol);
}

function ovrantUntransformed(item) {
  return ovrantMatrixIs(ovrantMatrix(item), 1, 0, 0, 1) && Math.abs(item.absoluteRotationAngle) < OVRANT_TOL &&
    Math.abs(item.absoluteShearAngle) < OVRANT_TOL && ovrantNear(item.absoluteHorizontalScale, 100, OVRANT_TOL) &&
    ovrantNear(item.absoluteVerticalScale, 100, OVRANT_TOL) && item.absoluteFlip === Flip.NONE;
}

function ovrantFlow(doc, story, limit, phys) {
  var added = [], reflow = null, count, last, page, block = [], i, c, g0, g, body, master, current, empty = 0;
  var srcLeft, area, res, frames, newPage, tail, f, holds, owner;
  var failure = null;
  try {
    if (!ovrantValid(doc) || !ovrantValid(story)) throw new Error("Lumovar flow: invalid document or story");
    owner = story.parent;
    while (ovrantKind(owner) === "XMLElement") owner = owner.parent;
    if (!ovrantValid(owner) || ovrantKind(owner) !== "Document" || owner.id !== doc.id) {
      throw new Error("Lumovar flow: story belongs to another document");
    }
    if (!ovrantFinite(limit) || limit < 0 || Math.floor(limit) !== limit) throw new Error("Lumovar flow: invalid page budget");
    story = doc.stories.itemByID(story.id);
    if (!ovrantValid(story)) throw new Error("Lumovar flow: invalid story identifier");
    reflow = doc.textPreferences.smartTextReflow;
    if (reflow) {
      doc.textPreferences.smartTextReflow = false;
      if (doc.textPreferences.smartTextReflow) throw new Error("Lumovar flow: could not disable smart text reflow");
    }
    count = doc.pages.length;
    if (!ovrantComposeCheck(doc, story, count)) return 0;
    c = story.textContainers;
    if (!c || c.length === 0) throw new Error("Lumovar flow: overset story has no containers");
    last = c[c.length - 1];
    if (!ovrantValid(last) || ovrantKind(last) !== "TextFrame") throw new Error("Lumovar flow: last container is not a text frame");
    page = last.parentPage;
    if (!ovrantValid(page) || ovrantKind(page.parent) !== "Spread") throw new Error("Lumovar flow: last container is not on a document page");
    g0 = last.geometricBounds;
    for (i = c.length - 1; i >= 0; i--) {
      f = c[i];
      if (ovrantKind(f) !== "TextFrame" || !ovrantValid(f.parentPage) || f.parentPage.id !== page.id) break;
      g = f.geometricBounds;
      if (!ovrantNear(g[0], g0[0], OVRANT_TOL) || !ovrantNear(g[2], g0[2], OVRANT_TOL)) break;
      block.unshift(f);
    }
    body = null;
    for (i = 0; i < block.length; i++) {
      ovrantUsableFrame(block[i]);
      g = block[i].geometricBounds;
      if (g[0] < page.bounds[0] - OVRANT_TOL || g[1] < page.bounds[1] - OVRANT_TOL || g[2] > page.bounds[2] + OVRANT_TOL ||
          g[3] > page.bounds[3] + OVRANT_TOL) {
        throw new Error("Lumovar flow: text frame extends beyond the page");
      }
      for (c = 0; c < i; c++) {
        f = block[c].geometricBounds;
        if (Math.min(f[3], g[3]) - Math.max(f[1], g[1]) > OVRANT_TOL) throw new Error("Lumovar flow: overlapping columns");
      }
      body = body ? [Math.min(body[0], g[0]), Math.min(body[1], g[1]), Math.max(body[2], g[2]), Math.max(body[3], g[3])] : [g[0], g[1], g[2], g[3]];
    }
    master = page.appliedMaster;
    srcLeft = ovrantLeftHand(doc, page, phys);
    current = page;
    tail = block[block.length - 1];
    while (true) {
      if (added.length >= limit) throw new Error("Lumovar flow: page budget exhausted with overset text");
      newPage = doc.pages.add(LocationOptions.AFTER, current);
      added.push(newPage);
      if (ovrantValid(master)) newPage.appliedMaster = master;
      if (doc.pages.length !== count + 1 || newPage.documentOffset !== current.documentOffset + 1) {
        throw new Error("Lumovar flow: unexpected page insertion");
      }
      count++;
      res = ovrantBodyArea({
        srcPage: page.bounds, srcLeft: srcLeft, page: newPage.bounds, pageLeft: ovrantLeftHand(doc, newPage, phys),
        block: body, margins: newPage.marginPreferences, source: !!phys, oneside: !!(phys && phys.oneside)
      });
      if (res.margins) {
        newPage.marginPreferences.left = res.margins[0];
        newPage.marginPreferences.right = res.margins[1];
        newPage.marginPreferences.left = res.margins[2];
      }
      area = ovrantMasterClip(res.area, newPage.bounds, ovrantMasterText(master, newPage));
      frames = [];
      for (i = 0; i < block.length; i++) {
        f = ovrantContinue(doc, newPage, block[i], body, area, block[i].itemLayer, phys);
        tail.nextTextFrame = f;
        if (!ovrantValid(tail.nextTextFrame) || tail.nextTextFrame.id !== f.id) throw new Error("Lumovar flow: threading failed");
        tail = f;
        frames.push(f);
      }
      current = newPage;
      if (!ovrantComposeCheck(doc, story, count)) break;
      holds = false;
      for (i = frames.length - 1; i >= 0; i--) {
        if (frames[i].lines.length > 0 || frames[i].tables.length > 0) holds = true;
      }
      empty = holds ? 0 : empty + 1;
      if (empty >= 2) throw new Error("Lumovar flow: two empty continuation pages; check unbreakable objects and keep options");
    }
    return added.length;
  } catch (e) {
    failure = e;
    for (i = added.length - 1; i >= 0; i--) {
      try {
        added[i].remove();
      } catch (r) {
        failure = new Error(String(failure.message) + " / rollback: " + String(r.message));
        break;
      }
    }
    throw failure;
  } finally {
    if (reflow !== null) {
      try {
        doc.textPreferences.smartTextReflow = reflow;
      } catch (ignored) {
      }
    }
  }
}

function ovrantTurns(doc, story, markers, opt, verify, state) {
  var pairs = ovrantTurnPairs(markers), widths, insets, i, p, rec, second;

  function unsafe() {
    throw new Error("Lumovar physical: unsafe source block");
  }

  function need(ok) {
    if (!ok) unsafe();
  }

  // The frame that the marker opens: it must start exactly there, on a page,
  // with the marker's paragraph starting the frame.
  function frameAt(m) {
    var t = m.destination.destinationText, frames = t.parentTextFrames, f;
    need(frames && frames.length === 1);
    f = frames[0];
    need(ovrantKind(f) === "TextFrame" && ovrantValid(f.parentStory) && f.parentStory.id === story.id);
    need(f.characters.length > 0 && f.characters[0].index === t.index && t.paragraphs[0].index === t.index);
    need(ovrantValid(f.parentPage) && ovrantKind(f.parentPage.parent) === "Spread");
    return f;
  }

  function region(r) {
    return ovrantValid(r.F) && ovrantValid(r.N) && frameAt(r.begin).id === r.F.id && frameAt(r.end).id === r.N.id &&
      ovrantValid(r.F.nextTextFrame) && r.F.nextTextFrame.id === r.N.id && r.F.parentPage.id === r.pageF &&
      r.N.parentPage.id === r.pageN && doc.pages.length === r.pages &&
      r.begin.destination.destinationText.index === r.at[0] && r.end.destination.destinationText.index === r.at[1] &&
      story.characters.length === r.chars && !story.overflows && !r.F.overflows;
  }

  function preflight(pair, list, ins) {
    var r = { begin: pair.begin, end: pair.end, kind: pair.begin.kind, columns: [], cells: [], factor: 1, turned: false,
      enlarged: false }, F, N, q, b, w, h, lay, page, t, cols, cells, sum, j, c, col, spans, g, rect, rb, link;
    F = frameAt(pair.begin);
    N = frameAt(pair.end);
    need(ovrantValid(F.nextTextFrame) && F.nextTextFrame.id === N.id);
    need(N.parentPage.documentOffset === F.parentPage.documentOffset + 1);
    need(pair.end.destination.destinationText.index > pair.begin.destination.destinationText.index);
    need(!ovrantHas(state.base, "f" + F.id));
    lay = F.itemLayer;
    page = F.parentPage;
    need(!F.locked && F.visible && !F.nonprinting && ovrantValid(lay) && lay.visible && lay.printable && !lay.locked);
    need(ovrantKind(F.parent) === "Spread" || ovrantKind(F.parent) === "Page");
    need(page.pageItems.length === 1 && page.masterPageItems.length === 0);
    need(ovrantUntransformed(F));
    try {
      ovrantUsableFrame(F);
    } catch (e) {
      unsafe();
    }
    q = F.textFramePreferences;
    need(F.textWrapPreferences.textWrapMode === TextWrapModes.NONE && q.textColumnCount === 1 && !q.useFixedColumnWidth &&
      !q.useFlexibleColumnWidth && q.autoSizingType === AutoSizingTypeEnum.OFF &&
      q.verticalJustification === VerticalJustification.TOP_ALIGN);
    b = q.insetSpacing;
    if (typeof b === "number") b = [b, b, b, b];
    need(b && b[0] === 0 && b[1] === 0 && b[2] === 0 && b[3] === 0);
    b = F.geometricBounds;
    w = b[3] - b[1];
    h = b[2] - b[0];
    need(w > 60 && h > w + 1);
    r.F = F;
    r.N = N;
    r.bounds = [b[0], b[1], b[2], b[3]];
    r.width = w;
    r.height = h;
    r.justification = q.verticalJustification;
    if (r.kind === "turnfigure") {
      need(list.length <= 1 && F.tables.length === 0 && F.allGraphics.length === 1);
      g = F.allGraphics[0];
      rect = g.parent;
      need(ovrantValid(rect) && ovrantValid(rect.parent) && ovrantValid(rect.parent.parentStory) && rect.parent.parentStory.id === story.id);
      need(!rect.locked && ovrantUntransformed(rect));
      link = g.itemLink;
      need(ovrantValid(link) && link.status === LinkStatus.NORMAL);
      rb = rect.geometricBounds;
      need(rb[3] - rb[1] > 1 && rb[2] - rb[0] > 1);
      r.graphic = g;
      r.rect = rect;
      r.link = link.id;
      r.rectBox = [rb[0], rb[1], rb[2], rb[3]];
      r.graphicBox = g.geometricBounds;
      r.factor = list.length === 1 ? ovrantEnlargement(list[0], rb[3] - rb[1], rb[2] - rb[0], w, h) : 1;
    } else {
      need(F.tables.length === 1 && F.allGraphics.length === 0);
      t = F.tables[0];
      cols = t.columns;
      need(list.length >= 1 && list.length <= 64 && cols.length === list.length && t.cells.length <= 2048);
      sum = 0;
      for (j = 0; j < cols.length; j++) {
        need(ovrantFinite(cols[j].width) && cols[j].width > 0 && list[j] >= 1);
        sum += list[j];
        r.columns.push({ ref: cols[j], old: cols[j].width, wanted: list[j] });
      }
      need(sum <= h + 0.02);
      if (ins) {
        need(ins.length === 2 * cols.length);
        cells = t.cells.everyItem().getElements();
        spans = false;
        for (j = 0; j < cells.length; j++) if (cells[j].rowSpan !== 1 || cells[j].columnSpan !== 1) spans = true;
        for (j = 0; !spans && j < cells.length; j++) {
          c = cells[j];
          col = c.parentColumn.index;
          need(ins[2 * col] + ins[2 * col + 1] < list[col] - 0.5);
          need(ovrantFinite(c.leftInset) && c.leftInset >= 0 && ovrantFinite(c.rightInset) && c.rightInset >= 0);
          r.cells.push({ ref: c, oldLeft: c.leftInset, oldRight: c.rightInset, left: ins[2 * col], right: ins[2 * col + 1] });
        }
      }
      r.table = t;
    }
    r.pageF = F.parentPage.id;
    r.pageN = N.parentPage.id;
    r.pages = doc.pages.length;
    r.at = [pair.begin.destination.destinationText.index, pair.end.destination.destinationText.index];
    r.chars = story.characters.length;
    need(region(r));
    return r;
  }

  function sizes(r, turned) {
    var j, c;
    for (j = 0; j < r.columns.length; j++) {
      if (!ovrantNear(r.columns[j].ref.width, turned ? r.columns[j].wanted : r.columns[j].old, OVRANT_TURN_TOL)) return false;
    }
    for (j = 0; j < r.cells.length; j++) {
      c = r.cells[j];
      if (!ovrantNear(c.ref.leftInset, turned ? c.left : c.oldLeft, OVRANT_TURN_TOL) ||
          !ovrantNear(c.ref.rightInset, turned ? c.right : c.oldRight, OVRANT_TURN_TOL)) return false;
    }
    return true;
  }

  function writeSizes(r, turned) {
    var j;
    for (j = 0; j < r.columns.length; j++) r.columns[j].ref.width = turned ? r.columns[j].wanted : r.columns[j].old;
    for (j = 0; j < r.cells.length; j++) {
      r.cells[j].ref.leftInset = turned ? r.cells[j].left : r.cells[j].oldLeft;
      r.cells[j].ref.rightInset = turned ? r.cells[j].right : r.cells[j].oldRight;
    }
  }

  function scale(item, factor) {
    item.transform(CoordinateSpaces.PASTEBOARD_COORDINATES, AnchorPoint.CENTER_ANCHOR, [factor, 0, 0, factor, 0, 0]);
  }

  // The turned block as it must stay until the export.
  function turnedState(r) {
    var b, w, h, rw, rh;
    need(region(r) && ovrantMatrixIs(ovrantMatrix(r.F), 0, -1, 1, 0) && ovrantBoundsNear(r.F.visibleBounds, r.bounds, OVRANT_TURN_TOL));
    need(Math.abs(r.F.absoluteShearAngle) < OVRANT_TOL && ovrantNear(r.F.absoluteHorizontalScale, 100, OVRANT_TOL) &&
      ovrantNear(r.F.absoluteVerticalScale, 100, OVRANT_TOL) && sizes(r, true));
    if (r.rect) {
      need(ovrantValid(r.graphic.itemLink) && r.graphic.itemLink.id === r.link);
      b = r.rect.visibleBounds;
      need(b[0] >= r.bounds[0] - OVRANT_TURN_TOL && b[1] >= r.bounds[1] - OVRANT_TURN_TOL &&
        b[2] <= r.bounds[2] + OVRANT_TURN_TOL && b[3] <= r.bounds[3] + OVRANT_TURN_TOL);
      w = b[3] - b[1];
      h = b[2] - b[0];
      rw = (r.rectBox[3] - r.rectBox[1]) * r.factor;
      rh = (r.rectBox[2] - r.rectBox[0]) * r.factor;
      need(ovrantNear(w, rh, OVRANT_TURN_TOL) && ovrantNear(h, rw, OVRANT_TURN_TOL));
    }
  }

  function apply(r) {
    var b = r.bounds, cy = (b[0] + b[2]) / 2, cx = (b[1] + b[3]) / 2, g;
    state.probation = true;
    r.F.geometricBounds = [cy - r.width / 2, cx - r.height / 2, cy + r.width / 2, cx + r.height / 2];
    g = r.F.geometricBounds;
    need(ovrantNear(g[3] - g[1], r.height, OVRANT_TURN_TOL) && ovrantNear(g[2] - g[0], r.width, OVRANT_TURN_TOL));
    if (r.kind !== "landscape") r.F.textFramePreferences.verticalJustification = VerticalJustification.CENTER_ALIGN;
    writeSizes(r, true);
    if (r.rect && r.factor > 1) {
      scale(r.rect, r.factor);
      r.enlarged = true;
    }
    r.F.transform(CoordinateSpaces.PASTEBOARD_COORDINATES, AnchorPoint.CENTER_ANCHOR, [0, -1, 1, 0, 0, 0]);
    r.turned = true;
    doc.recompose();
    turnedState(r);
    verify();
    if (!state.certify) state.certify = [];
    state.certify.push(function () {
      turnedState(r);
    });
  }

  // Puts the block back; a failure here propagates and discards the attempt.
  function undo(r) {
    var b;
    if (r.turned) r.F.transform(CoordinateSpaces.PASTEBOARD_COORDINATES, AnchorPoint.CENTER_ANCHOR, [0, 1, -1, 0, 0, 0]);
    r.turned = false;
    if (r.enlarged) scale(r.rect, 1 / r.factor);
    r.enlarged = false;
    writeSizes(r, false);
    r.F.textFramePreferences.verticalJustification = r.justification;
    r.F.geometricBounds = r.bounds;
    doc.recompose();
    need(ovrantUntransformed(r.F) && ovrantBoundsNear(r.F.geometricBounds, r.bounds, OVRANT_TURN_TOL) &&
      r.F.textFramePreferences.verticalJustification === r.justification && sizes(r, false));
    if (r.rect) {
      b = r.rect.geometricBounds;
      need(ovrantBoundsNear(b, r.rectBox, OVRANT_TURN_TOL) && ovrantBoundsNear(r.graphic.geometricBounds, r.graphicBox, OVRANT_TURN_TOL));
    }
    need(region(r));
    verify();
    state.probation = state.turned > 0;
  }

  function tryTurn(r) {
    try {
      apply(r);
      state.turned++;
      return true;
    } catch (e) {
      undo(r);
      return false;
    }
  }

  function attempt(pair, list, ins) {
    try {
      return preflight(pair, list, ins);
    } catch (e) {
      return null;
    }
  }

  widths = ovrantTurnList(ovrantHas(opt, "texturns") ? opt.texturns : undefined);
  insets = ovrantHas(opt, "texturninsets") ? ovrantTurnList(opt.texturninsets) : {};
  for (i = 0; i < pairs.length; i++) {
    p = pairs[i];
    if (opt.noturn === true || p.duplicate || !p.begin || !p.end || !widths || !ovrantHas(widths, String(p.number)) || !insets) {
      state.turnSkipped++;
      continue;
    }
    rec = attempt(p, widths[String(p.number)], ovrantHas(insets, String(p.number)) ? insets[String(p.number)] : null);
    if (!rec) {
      state.turnSkipped++;
      continue;
    }
    if (tryTurn(rec)) continue;
    if (rec.kind === "turnfigure" && rec.factor > 1) {
      second = attempt(p, [], null);
      if (second && tryTurn(second)) continue;
    }
    state.turnSkipped++;
  }
}

function ovrantFontStatus(doc) {
  var fonts, count = 0, names = [], i, f;
  try {
    fonts = doc.fonts.everyItem().getElements();
    for (i = 0; i < fonts.length; i++) {
      f = fonts[i];
      if (f.status !== FontStatus.INSTALLED) {
        count++;
        if (names.length < 8) names.push(ovrantFontName(f.name));
      }
    }
  } catch (e) {
    return "|0|?";
  }
  return ovrantFontList(count, names);
}

function ovrantSource(doc, story, targets, key, opt) {
  var markers = [], i, d, m, t, state, offsets = {}, lockedOut = false, changes = 0, warnings = 0;
  var created = 0, omitted = 0, sections = [], sectionsDone = false, hasTurnEnd = false;
  for (i = 0; i < targets.length; i++) {
    d = targets[i];
    m = ovrantSourceMarker(d.name, key);
    if (!m) continue;
    t = d.destinationText;
    if (!ovrantValid(t) || !ovrantValid(t.parentStory) || t.parentStory.id !== story.id) {
      throw new Error("Lumovar physical: invalid source marker");
    }
    m.destination = d;
    markers.push(m);
    if (m.kind === "turnend") hasTurnEnd = true;
  }

  function markerFrame(m) {
    var frames = m.destination.destinationText.parentTextFrames;
    return frames && frames.length ? frames[0] : null;
  }

  function restore(entry) {
    var q = entry.frame.textFramePreferences;
    q.minimumFirstBaselineOffset = entry.minimum;
    q.firstBaselineOffset = entry.mode;
  }

  function adjust() {
    var wanted = {}, order = [], i, m, dist, f, q, line, k, changed = false, e;
    for (i = 0; i < markers.length; i++) {
      m = markers[i];
      dist = ovrantOptionNumber(opt, "texstart" + m.kind, 1, 1200, 0);
      if (!dist) continue;
      f = markerFrame(m);
      if (!ovrantValid(f) || ovrantKind(f) !== "TextFrame" || !ovrantValid(f.parentStory) || f.parentStory.id !== story.id) continue;
      if (ovrantHas(wanted, "f" + f.id)) continue;
      q = f.textFramePreferences;
      if (f.lines.length < 1 || f.locked || f.itemLayer.locked || q.textColumnCount !== 1 ||
          q.autoSizingType !== AutoSizingTypeEnum.OFF || q.verticalJustification !== VerticalJustification.TOP_ALIGN) continue;
      if (dist > 0.78 * (f.geometricBounds[2] - f.geometricBounds[0])) continue;
      line = f.lines[0];
      if (line.index !== m.destination.destinationText.index) continue;
      wanted["f" + f.id] = { frame: f, distance: dist };
      order.push("f" + f.id);
    }
    for (k in offsets) {
      if (!ovrantHas(offsets, k)) continue;
      e = offsets[k];
      if (!ovrantHas(wanted, k) || Math.abs(wanted[k].distance - e.distance) >= OVRANT_SOURCE_TOL) {
        restore(e);
        delete offsets[k];
        changed = true;
      }
    }
    for (i = 0; i < order.length; i++) {
      k = order[i];
      if (ovrantHas(offsets, k)) continue;
      f = wanted[k].frame;
      q = f.textFramePreferences;
      offsets[k] = { frame: f, distance: wanted[k].distance, minimum: q.minimumFirstBaselineOffset, mode: q.firstBaselineOffset };
      q.minimumFirstBaselineOffset = wanted[k].distance;
      q.firstBaselineOffset = FirstBaseline.FIXED_HEIGHT;
      changed = true;
    }
    return changed;
  }

  function reset() {
    var k;
    if (lockedOut) return false;
    lockedOut = true;
    warnings++;
    for (k in offsets) {
      if (ovrantHas(offsets, k)) restore(offsets[k]);
    }
    offsets = {};
    return true;
  }

  function pageOf(kind) {
    var i, found = null, n = 0, f;
    for (i = 0; i < markers.length; i++) {
      if (markers[i].kind !== kind) continue;
      n++;
      f = markerFrame(markers[i]);
      found = ovrantValid(f) && ovrantValid(f.parentPage) ? f.parentPage : null;
    }
    return n === 1 ? found : null;
  }

  function simple() {
    var s = doc.sections, frames = story.textContainers, i, p;
    if (s.length !== 1 || s[0].sectionPrefix !== "" || s[0].marker !== "" ||
        !(s[0].continueNumbering === true || s[0].pageNumberStart === 1) || s[0].pageNumberStyle !== PageNumberStyle.ARABIC ||
        s[0].pageStart.documentOffset !== 0 || doc.pages[0].name !== "1") return false;
    if (frames.length !== doc.pages.length) return false;
    for (i = 0; i < frames.length; i++) {
      p = frames[i].parentPage;
      if (!ovrantValid(p) || p.documentOffset !== i || p.pageItems.length !== 1 || p.masterPageItems.length !== 0) return false;
    }
    return true;
  }

  function drop() {
    var i;
    for (i = sections.length - 1; i >= 0; i--) {
      if (sections[i].first) sections[i].section.pageNumberStyle = PageNumberStyle.ARABIC;
      else sections[i].section.remove();
    }
    sections = [];
    warnings++;
  }

  function setupSections() {
    var front = pageOf("front"), main = pageOf("main"), facing = doc.documentPreferences.facingPages, plan, i, a, s, p;
    if (!front && !main) {
      for (i = 0; i < markers.length; i++) {
        if (markers[i].kind === "front" || markers[i].kind === "main") {
          warnings++;
          return false;
        }
      }
      return false;
    }
    if (!simple()) {
      warnings++;
      return false;
    }
    plan = ovrantSectionPlan(front ? front.documentOffset : -1, main ? main.documentOffset : -1, function (off) {
      return !facing || doc.pages[off].side === PageSideOptions.RIGHT_HAND;
    });
    warnings += plan.warnings;
    for (i = 0; i < plan.actions.length; i++) {
      a = plan.actions[i];
      p = doc.pages[a.page];
      if (a.first) {
        s = doc.sections[0];
        s.pageNumberStyle = PageNumberStyle.LOWER_ROMAN;
      } else {
        s = doc.sections.add(p, { continueNumbering: false, pageNumberStart: 1,
          pageNumberStyle: a.kind === "front" ? PageNumberStyle.LOWER_ROMAN : PageNumberStyle.ARABIC });
      }
      sections.push({ kind: a.kind, section: s, first: a.first, page: a.page });
    }
    return sections.length > 0;
  }

  function sync() {
    var answer, i;
    if (!lockedOut) {
      try {
        if (adjust()) {
          changes++;
          if (changes > 24) reset();
          return true;
        }
      } catch (e) {
        return reset();
      }
    }
    if (!sectionsDone) {
      sectionsDone = true;
      try {
        return setupSections();
      } catch (e2) {
        drop();
        return true;
      }
    }
    for (i = 0; i < sections.length; i++) {
      answer = sections[i].kind === "front" ? pageOf("front") : pageOf("main");
      if (!answer || answer.documentOffset !== sections[i].page || sections[i].section.pageStart.documentOffset !== sections[i].page) {
        drop();
        return true;
      }
    }
    return false;
  }

  function finish() {
    var k, e, f, i;
    for (k in offsets) {
      if (!ovrantHas(offsets, k)) continue;
      e = offsets[k];
      f = e.frame;
      if (!ovrantValid(f) || f.lines.length < 1 ||
          !ovrantNear(f.lines[0].baseline, f.geometricBounds[0] + e.distance, OVRANT_SOURCE_TOL)) warnings++;
    }
    for (i = 0; i < markers.length; i++) {
      f = markerFrame(markers[i]);
      if (!ovrantValid(f)) warnings++;
    }
    bands();
    for (i = markers.length - 1; i >= 0; i--) markers[i].destination.remove();
    return "|" + ovrantCount(offsets) + "|" + created + "|" + omitted + "|" + sections.length + "|" + warnings;
  }

  function bounds(item) {
    try {
      var b = item.visibleBounds;
      return b && b.length === 4 && ovrantFinite(b[0]) && ovrantFinite(b[1]) && ovrantFinite(b[2]) && ovrantFinite(b[3]) ? b : null;
    } catch (e) {
      return null;
    }
  }

  // Anything of the page or its master (moved onto the page) in the area;
  // guides and the target story's own frames aside.
  function occupied(page, area) {
    var items = [], i, it, b, mp, master = [], dy, dx;
    for (i = 0; i < page.pageItems.length; i++) items.push(page.pageItems[i]);
    for (i = 0; i < items.length; i++) {
      it = items[i];
      if (ovrantKind(it) === "Guide") continue;
      try {
        if (ovrantKind(it) === "TextFrame" && ovrantValid(it.parentStory) && it.parentStory.id === story.id) continue;
      } catch (e) {
      }
      b = bounds(it);
      if (!b || ovrantOverlap(b, area)) return true;
    }
    ovrantMasterItems(page.appliedMaster, master);
    for (i = 0; i < master.length; i++) {
      it = master[i];
      if (ovrantKind(it) === "Guide") continue;
      b = bounds(it);
      mp = it.parentPage;
      if (!b || !ovrantValid(mp)) return true;
      dy = page.bounds[0] - mp.bounds[0];
      dx = page.bounds[1] - mp.bounds[1];
      if (ovrantOverlap([b[0] + dy, b[1] + dx, b[2] + dy, b[3] + dx], area)) return true;
    }
    return false;
  }

  function styleCell(frame, cell, which, n) {
    var text = frame.texts[0], size = cell.small ? n.small : n.body, family, face, font, sw, hex;
    family = cell.sans ? (ovrantHas(opt, "texsans") ? opt.texsans : "") : (ovrantHas(opt, "texfont") ? opt.texfont : "");
    face = ovrantFontFace(family, cell.bold);
    if (family !== "") {
      font = app.fonts.itemByName(family + "\t" + face);
      if (!ovrantValid(font) || font.status !== FontStatus.INSTALLED) throw new Error("Lumovar physical: running font not installed");
      text.appliedFont = font;
    } else if (cell.bold) {
      text.fontStyle = "Bold";
    }
    text.pointSize = size;
    text.leading = 1.2 * size;
    text.alignToBaseline = false;
    text.hyphenation = false;
    text.leftIndent = 0;
    text.rightIndent = 0;
    text.firstLineIndent = 0;
    text.spaceBefore = 0;
    text.spaceAfter = 0;
    text.justification = which === "left" ? Justification.LEFT_ALIGN : which === "right" ? Justification.RIGHT_ALIGN : Justification.CENTER_ALIGN;
    if (cell.color === "") return;
    sw = doc.swatches.itemByName(cell.color);
    hex = ovrantHas(opt, "texheadink") ? opt.texheadink : "";
    if (!ovrantValid(sw) && ovrantHas(opt, "texheadinkname") && opt.texheadinkname === cell.color && /^[0-9A-Fa-f]{6}$/.test(hex)) {
      sw = doc.colors.add({ name: cell.color, model: ColorModel.PROCESS, space: ColorSpace.RGB,
        colorValue: [parseInt(hex.substring(0, 2), 16), parseInt(hex.substring(2, 4), 16), parseInt(hex.substring(4, 6), 16)] });
    }
    if (ovrantValid(sw)) text.fillColor = sw;
    else warnings++;
  }

  // One head or foot band over body bounds g; answers nothing, counts.
  function band(page, g, layer, head, texts, rule, n) {
    var which = ["left", "center", "right"], cells = [], names = [], i, fr, geo, made = [], label, boxes, f, q, line, e;
    for (i = 0; i < 3; i++) {
      fr = ovrantFragment(texts[i]);
      if (fr.refused) {
        omitted++;
        return;
      }
      if (!fr.empty) {
        cells.push(fr);
        names.push(which[i]);
      }
    }
    if (cells.length === 0 && !(rule > 0)) return;
    geo = ovrantBandGeometry(head, g, page.bounds, n, rule);
    if (geo.omit || occupied(page, geo.area)) {
      omitted++;
      return;
    }
    label = "Lumovar:running-" + (head ? "head" : "foot");
    try {
      boxes = ovrantBandCells(g, names);
      for (i = 0; i < boxes.length; i++) {
        f = page.textFrames.add(layer, { geometricBounds: [geo.top, boxes[i].left, geo.bottom, boxes[i].right] });
        made.push(f);
        f.label = label;
        f.name = label + "-" + boxes[i].cell;
        f.strokeWeight = 0;
        f.fillColor = doc.swatches[0];
        f.textWrapPreferences.textWrapMode = TextWrapModes.NONE;
        q = f.textFramePreferences;
        q.autoSizingType = AutoSizingTypeEnum.OFF;
        q.useFixedColumnWidth = false;
        q.useFlexibleColumnWidth = false;
        q.textColumnCount = 1;
        q.insetSpacing = [0, 0, 0, 0];
        q.ignoreWrap = true;
        q.verticalJustification = VerticalJustification.TOP_ALIGN;
        q.firstBaselineOffset = FirstBaseline.FIXED_HEIGHT;
        q.minimumFirstBaselineOffset = geo.baseline - geo.top;
        if (cells[i].page) f.contents = SpecialCharacters.AUTO_PAGE_NUMBER;
        else f.contents = cells[i].text;
        styleCell(f, cells[i], boxes[i].cell, n);
      }
      doc.recompose();
      for (i = 0; i < made.length; i++) {
        f = made[i];
        if (!ovrantValid(f.parentPage) || f.parentPage.id !== page.id || f.overflows || f.lines.length !== 1 ||
            !ovrantNear(f.lines[0].baseline, geo.baseline, OVRANT_SOURCE_TOL)) {
          throw new Error("Lumovar physical: running text does not fit");
        }
      }
      if (rule > 0) {
        line = page.graphicLines.add(layer, { geometricBounds: [geo.ruleAxis, g[1], geo.ruleAxis, g[3]] });
        made.push(line);
        line.label = label;
        line.name = label + "-rule";
        line.textWrapPreferences.textWrapMode = TextWrapModes.NONE;
        line.strokeWeight = rule;
        if (!ovrantValid(line.parentPage) || line.parentPage.id !== page.id) throw new Error("Lumovar physical: running rule outside page");
      }
      created++;
    } catch (err) {
      for (i = made.length - 1; i >= 0; i--) {
        try {
          made[i].remove();
        } catch (e) {
        }
      }
      omitted++;
    }
  }

  function bands() {
    var style = ovrantHas(opt, "texpagestyle") ? opt.texpagestyle : "", n, groups = {}, order = [], frames, i, f, p, k, b, gr;
    var plan, lay, frag = function (name) { return ovrantHas(opt, name) ? opt[name] : ""; };
    if (style !== "fancy" && style !== "plain") return;
    n = ovrantBandNumbers(opt);
    frames = story.textContainers;
    for (i = 0; i < frames.length; i++) {
      f = frames[i];
      if (ovrantKind(f) !== "TextFrame" || !(f.lines.length > 0 || f.tables.length > 0)) continue;
      p = f.parentPage;
      if (!ovrantValid(p)) continue;
      k = "p" + p.id;
      b = f.geometricBounds;
      if (!ovrantHas(groups, k)) {
        groups[k] = { page: p, g: [b[0], b[1], b[2], b[3]], layer: f.itemLayer, kinds: [] };
        order.push(k);
      } else {
        gr = groups[k].g;
        groups[k].g = [Math.min(gr[0], b[0]), Math.min(gr[1], b[1]), Math.max(gr[2], b[2]), Math.max(gr[3], b[3])];
      }
    }
    for (i = 0; i < markers.length; i++) {
      f = markerFrame(markers[i]);
      if (ovrantValid(f) && ovrantValid(f.parentPage) && ovrantHas(groups, "p" + f.parentPage.id)) {
        groups["p" + f.parentPage.id].kinds.push(markers[i].kind);
      }
    }
    for (i = 0; i < order.length; i++) {
      gr = groups[order[i]];
      plan = ovrantBandPlan(style, gr.kinds);
      if (plan === "none") continue;
      lay = gr.layer;
      if (!ovrantValid(lay) || lay.locked || !lay.visible || !lay.printable) {
        omitted++;
        continue;
      }
      if (plan === "plain") {
        band(gr.page, gr.g, lay, false, ["", "\\thepage", ""], 0, n);
      } else {
        band(gr.page, gr.g, lay, true, [frag("texheadleft"), frag("texheadcenter"), frag("texheadright")], n.headrule, n);
        band(gr.page, gr.g, lay, false, [frag("texfootleft"), frag("texfootcenter"), frag("texfootright")], n.footrule, n);
      }
    }
  }

  function rotate(verify) {
    if (hasTurnEnd) ovrantTurns(doc, story, markers, opt, verify, state);
  }

  state = {
    turned: 0, turnSkipped: 0, probation: false, oneside: ovrantHas(opt, "textwoside") && opt.textwoside === "0",
    base: offsets, certify: null, sync: sync, rotate: rotate, finish: finish, reset: reset
  };
  return state;
}

function ovrantCompose(inputPath, outputPath, key, expected, options) {
  var discard = { discard: true };
  try {
    return ovrantAttempt(inputPath, outputPath, key, expected, options, discard);
  } catch (e) {
    if (e !== discard || !options || options.noturn === true) throw e;
    options.noturn = true;
    return ovrantAttempt(inputPath, outputPath, key, expected, options, discard);
  }
}

function ovrantAttempt(inputPath, outputPath, key, expected, options, discard) {
  var prefs = app.scriptPreferences, level = prefs.userInteractionLevel, unit = prefs.measurementUnit;
  var doc = null, phys = null, exporting = false, reflow, initial, pagesAdded = 0, dest, story, tables, refs = [], skipped = 0;
  var jobs = [], links, i, h, src, d, all, j, fmt, loops = 0, snap, lastSnap, stable, extra = "", frozen = [], unchanged, text;
  var grown = [], tried = {}, inventory = null, invTables = 0, invCells = 0;

  function fail(reason) {
    throw new Error("Lumovar: " + reason);
  }

  function pageName(job) {
    var frames = job.target.destinationText.parentTextFrames, p;
    p = frames && frames.length ? frames[0].parentPage : null;
    if (!ovrantValid(p) || ovrantKind(p.parent) !== "Spread") fail("unplaced page destination");
    return p.name;
  }

  function sourceText(s) {
    return String(s.sourceText.contents);
  }

  function snapshot() {
    var texts = [], i;
    for (i = 0; i < refs.length; i++) texts.push(sourceText(refs[i]));
    for (i = 0; i < jobs.length; i++) texts.push(sourceText(jobs[i].source));
    return ovrantSnapshot(doc.pages.length, texts);
  }

  function flow() {
    var pass = 0;
    do {
      pass++;
      if (pass > 30) fail("unstable source layout");
      pagesAdded += ovrantFlow(doc, story, 1000 - pagesAdded, phys);
      if (story.overflows || doc.pages.length !== initial + pagesAdded) fail("uncontrolled pagination");
    } while (phys && phys.sync());
  }

  function checkRow(r) {
    var row = r.row;
    if (!ovrantValid(row) || row.autoGrow !== true || !ovrantFinite(row.minimumHeight) || !ovrantFinite(row.maximumHeight) ||
        row.minimumHeight < 0 || row.maximumHeight < 0 || !ovrantNear(row.minimumHeight, r.low, 0.001) ||
        !ovrantNear(row.maximumHeight, r.high, 0.001)) {
      fail("row growth refused or limits changed: " + r.where);
    }
  }

  function tableInventory(phase) {
    var seen = {}, record = {}, tableCount = 0, cellCount = 0, problem = null, accepted = [], i, notes;

    function visit(tables, depth) {
      var i, t, id, cells, count, j, c, spans, merged, candidates, desc, type, key, row, cand, k;
      for (i = 0; i < tables.length; i++) {
        t = tables[i];
        if (depth > 32) fail("excessive table depth");
        if (!ovrantValid(t)) fail("invalid table");
        id = t.id;
        if (!ovrantFinite(id) || id < 0) fail("invalid table id");
        if (ovrantHas(seen, "t" + id)) continue;
        seen["t" + id] = true;
        count = t.cells.length;
        if (!(count > 0)) fail("empty table structure " + id);
        if (phase !== "record" && (!ovrantHas(inventory, "t" + id) || inventory["t" + id].length !== count)) {
          fail("changed table structure " + id);
        }
        cells = t.cells.everyItem().getElements();
        if (!cells || cells.length !== count) fail("unresolved table structure " + id);
        tableCount++;
        cellCount += count;
        record["t" + id] = [];
        merged = false;
        candidates = [];
        for (j = 0; j < cells.length; j++) {
          c = cells[j];
          if (!ovrantValid(c) || !ovrantFinite(c.id) || c.id < 0 || !ovrantFinite(c.rowSpan) || c.rowSpan < 1 ||
              !ovrantFinite(c.columnSpan) || c.columnSpan < 1) {
            fail("invalid cell in table " + id);
          }
          if (c.rowSpan !== 1) merged = true;
          if (c.cellType === CellTypeEnum.GRAPHIC_TYPE) type = "g";
          else if (c.cellType === CellTypeEnum.TEXT_TYPE) type = "t";
          else fail("unknown cell type in table " + id);
          desc = c.id + "/" + c.rowSpan + "/" + c.columnSpan + type;
          if (phase !== "record" && inventory["t" + id][j] !== desc) fail("changed table structure " + id);
          record["t" + id].push(desc);
          if (type === "g") continue;
          visit(c.tables, depth + 1);
          notes = c.footnotes;
          for (k = 0; k < notes.length; k++) visit(notes[k].texts[0].tables, depth + 1);
          if (phase === "record") continue;
          if (typeof c.overflows !== "boolean") fail("unknown cell state in table " + id);
          if (!c.overflows) continue;
          if (problem === null) problem = "overset text in table " + id + ", cell " + c.name;
          if (phase === "verify") continue;
          row = c.parentRow;
          if (!ovrantValid(row) || row.autoGrow !== false || !ovrantFinite(row.index)) continue;
          key = "t" + id + "r" + row.index;
          if (ovrantHas(tried, key)) continue;
          if (!ovrantFinite(row.minimumHeight) || !ovrantFinite(row.maximumHeight) || !ovrantFinite(row.height) ||
              row.minimumHeight < 0 || row.maximumHeight < 0 || !(row.height > 0) ||
              !(row.maximumHeight > row.minimumHeight && row.maximumHeight > row.height)) continue;
          cand = { row: row, key: key, low: Math.max(row.minimumHeight, row.height), high: row.maximumHeight,
            where: "table " + id + ", cell " + c.name };
          candidates.push(cand);
        }
        if (!merged) {
          for (j = 0; j < candidates.length; j++) accepted.push(candidates[j]);
        }
      }
    }

    for (i = 0; i < grown.length; i++) checkRow(grown[i]);
    visit(story.tables, 1);
    notes = story.footnotes;
    for (i = 0; i < notes.length; i++) visit(notes[i].texts[0].tables, 1);
    if (phase === "record") {
      inventory = record;
      invTables = tableCount;
      invCells = cellCount;
    } else if (tableCount !== invTables || cellCount !== invCells) {
      fail("changed table structure");
    }
    if (phase !== "prepare" && problem !== null && accepted.length === 0) fail(problem);
    for (i = 0; i < accepted.length; i++) {
      tried[accepted[i].key] = true;
      accepted[i].row.autoGrow = true;
      accepted[i].row.minimumHeight = accepted[i].low;
      checkRow(accepted[i]);
      grown.push(accepted[i]);
    }
    return accepted.length > 0;
  }

  function namesMatch() {
    var i;
    for (i = 0; i < jobs.length; i++) {
      if (sourceText(jobs[i].source) !== pageName(jobs[i])) return false;
    }
    return true;
  }

  try {
    prefs.userInteractionLevel = UserInteractionLevels.NEVER_INTERACT;
    prefs.measurementUnit = MeasurementUnits.POINTS;
    if (File(outputPath).exists) fail("output collision");
    doc = app.open(File(inputPath), false);
    if (!ovrantValid(doc)) fail("import failed");
    reflow = doc.textPreferences.smartTextReflow;
    doc.textPreferences.smartTextReflow = false;
    initial = doc.pages.length;
    dest = doc.hyperlinkTextDestinations.itemByName(key);
    if (!ovrantValid(dest)) fail("story marker missing");
    story = dest.destinationText.parentStory;
    if (!ovrantValid(story) || story.textContainers.length < 1) fail("story is not placed");
    tableInventory("record");
    dest.remove();
    if (options) phys = ovrantSource(doc, story, doc.hyperlinkTextDestinations.everyItem().getElements(), key, options);

    links = doc.hyperlinks.everyItem().getElements();
    for (i = 0; i < links.length; i++) {
      h = links[i];
      src = h.source;
      if (!ovrantValid(src) || ovrantKind(src) !== "CrossReferenceSource") continue;
      try {
        d = h.destination;
        if (ovrantValid(d) && ovrantKind(d.parent) === "Document" && d.parent.id === doc.id &&
            (ovrantKind(d) === "HyperlinkTextDestination" || ovrantKind(d) === "ParagraphDestination")) {
          refs.push(src);
        } else {
          skipped++;
        }
      } catch (e) {
        skipped++;
      }
    }

    flow();
    if ((refs.length > 0 || expected > 0) && tableInventory("prepare")) flow();

    all = doc.hyperlinkTextDestinations.everyItem().getElements();
    for (i = 0; i < all.length; i++) {
      j = ovrantPageMarker(all[i].name, key);
      if (!j) continue;
      d = doc.hyperlinkTextDestinations.itemByName(key + "_T" + j.target);
      if (!ovrantValid(d)) fail("page destination missing");
      j.marker = all[i];
      j.target = d;
      jobs.push(j);
    }
    if (jobs.length !== expected) fail("page marker count mismatch");
    if (jobs.length > 0) {
      fmt = doc.crossReferenceFormats.add({ name: "Page " + key });
      fmt.buildingBlocks.add(BuildingBlockTypes.PAGE_NUMBER_BUILDING_BLOCK);
    }
    for (i = jobs.length - 1; i >= 0; i--) {
      jobs[i].source = doc.crossReferenceSources.add(jobs[i].marker.destinationText, fmt);
      jobs[i].link = doc.hyperlinks.add(jobs[i].source, jobs[i].target, { name: key + "_R" + jobs[i].link, visible: false });
      jobs[i].marker.remove();
    }

    for (loops = 1; loops <= 12; loops++) {
      flow();
      snap = snapshot();
      for (i = 0; i < refs.length; i++) refs[i].update();
      for (i = 0; i < jobs.length; i++) jobs[i].source.update();
      flow();
      stable = snap === snapshot();
      if (tableInventory("grow")) stable = false;
      if (stable && namesMatch()) break;
    }
    if (loops > 12) fail("unstable pagination / cross references");
    lastSnap = snap;

    unchanged = function () {
      if (story.overflows || doc.pages.length !== initial + pagesAdded || !namesMatch() || snapshot() !== lastSnap) {
        fail("source block changed pagination or page references");
      }
      tableInventory("verify");
    };
    if (phys) phys.rotate(unchanged);

    for (i = jobs.length - 1; i >= 0; i--) {
      if (!jobs[i].star) continue;
      jobs[i].value = sourceText(jobs[i].source);
      text = [String(story.contents), String(jobs[i].source.sourceText.parent.contents)];
      src = jobs[i].source.sourceText.parent;
      jobs[i].link.remove();
      if (ovrantValid(jobs[i].source)) jobs[i].source.remove();
      if (String(story.contents) !== text[0]) fail("unlinking a starred page changed text");
      if (String(src.contents) !== text[1]) fail("unlinking changed nested content");
    }
    for (i = 0; i < refs.length; i++) frozen.push(sourceText(refs[i]));
    if (phys) extra = phys.finish();

    doc.textPreferences.smartTextReflow = reflow;
    doc.recompose();
    for (i = 0; i < refs.length; i++) {
      if (sourceText(refs[i]) !== frozen[i]) fail("template references changed after composition");
    }
    if (story.overflows || doc.pages.length !== initial + pagesAdded) fail("layout changed after unlinking");
    for (i = 0; i < jobs.length; i++) {
      if ((jobs[i].star ? jobs[i].value : sourceText(jobs[i].source)) !== pageName(jobs[i])) fail("stale final reference");
    }
    tableInventory("verify");
    if (phys) {
      if (phys.certify) {
        for (i = 0; i < phys.certify.length; i++) phys.certify[i]();
      }
      extra += "|" + phys.turned + "|" + phys.turnSkipped + ovrantFontStatus(doc);
    }
    exporting = true;
    doc.exportFile(ExportFormat.INDESIGN_MARKUP, File(outputPath));
    if (!File(outputPath).exists) fail("missing IDML export");
    return "OK|" + pagesAdded + "|" + jobs.length + "|" + refs.length + "|" + loops + "|" + skipped + "|" + invTables +
      "|" + invCells + "|" + grown.length + extra;
  } catch (err) {
    if (phys && phys.probation && !exporting && !(options && options.noturn === true)) throw discard;
    throw err;
  } finally {
    try {
      if (doc !== null && ovrantValid(doc)) doc.close(SaveOptions.NO);
    } catch (ignored) {
    }
    prefs.measurementUnit = unit;
    prefs.userInteractionLevel = level;
  }
}
