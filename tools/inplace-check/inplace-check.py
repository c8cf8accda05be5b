#!/usr/bin/python3
"""Checks an in-place PDF output with readers that are not ours.

Usage: inplace-check.py RUN_DIR [--build BUILD_DIR] [--pages N] [--no-images]

RUN_DIR is what inplace-drive wrote: output.pdf and units.json (which names
the source PDF and holds every unit's translation and outcome). The checks:

- qpdf --check of the output;
- the output renders in PDFium (inplace-drive --render), poppler (pdftoppm)
  and MuPDF (mutool draw), each without an error;
- pdftotext: every translation shows in the output (placed ones on their own
  output page), and the source text of every erased unit is gone from its page
  (unless the source page holds that text more often than it was erased);
- collisions: pdftotext -bbox-layout word boxes of different units do not
  overlap (a word belongs to the placed unit whose line box holds its centre,
  else to the source unit whose box does), and no word lies outside the page;
- links: every link annotation of the source keeps its target on the same
  page (its rectangle may move onto the placed translation);
- readers: qpdf --check, poppler (pdfinfo, pdftotext, pdftoppm), MuPDF
  (mutool info, mutool draw) and ghostscript (nullpage device) open the output
  with no message that they do not already give for the source (file names,
  numbers and object references left out of the comparison);
- destinations: every link annotation's and outline entry's destination
  (explicit, named through the Dests name tree or dictionary, or a GoTo
  action) names a page of the output;
- crop box: no word of the output (pdftotext -bbox -cropbox) lies past its
  page's crop box, unless the source already has as many such words;
- the output's size against the source's;
- side-by-side images, source page | output page(s), in RUN_DIR/sides/.

Through the worker (units.json written by inplace-drive --worker) nothing
says which unit was placed: the translations are looked for anywhere in the
output, and on a page shown in place the source texts left are counted
against the units the page summary leaves untranslated.

Writes RUN_DIR/check.json and prints one summary line; the exit status is 1
when a check failed.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def compact(text):
    return re.sub(r"\s+", "", text)


def loose(text):
    """Compact text without hyphens and soft hyphens, as broken lines may differ in them, and with
    ligatures and other compatibility characters spelt out (NFKC)."""
    return re.sub(r"[\s\-\u00ad\u2010\u2011]+", "", unicodedata.normalize("NFKC", text))


def words_of(text):
    return [w for w in re.split(r"[\s\-\u00ad\u2010\u2011]+", unicodedata.normalize("NFKC", text)) if w]


def scattered_in(text, words, slack=4):
    """Whether `text` is spelt by words of the output (`words`) taken in order, each within `slack`
    words of the one before and each a piece of what is left of the text: a translation set in a
    narrow table column, whose lines pdftotext reads across the row and whose longer words break
    inside, is found so."""
    target = loose(text)
    if not target:
        return True
    for start, first in enumerate(words):
        if len(first) < min(3, len(target)) or not target.startswith(first):
            continue
        rest, at = target[len(first):], start
        while rest:
            nxt = next((k for k in range(at + 1, min(len(words), at + 1 + slack)) if rest.startswith(words[k])), None)
            if nxt is None:
                break
            rest, at = rest[len(words[nxt]):], nxt
        if not rest:
            return True
    return False


def page_texts(pdf):
    r = run(["pdftotext", "-enc", "UTF-8", pdf, "-"])
    if r.returncode != 0:
        return None
    return r.stdout.split("\f")


def qpdf_check(pdf):
    r = run(["qpdf", "--check", pdf])
    ok = r.returncode == 0 and "No syntax or stream encoding errors" in r.stdout
    return ok, (r.stdout + r.stderr).strip().splitlines()[-1:] if not ok else []


def render_all(pdf, work, build, pages):
    results = {}
    limit = ["-l", str(pages)] if pages else []
    r = run(["pdftoppm", "-r", "60", "-png"] + limit + [pdf, os.path.join(work, "poppler")])
    results["poppler"] = r.returncode == 0 and "Error" not in r.stderr
    r = run(["mutool", "draw", "-q", "-r", "50", "-o", os.path.join(work, "mupdf-%d.png"), pdf]
            + ([f"1-{pages}"] if pages else []))
    results["mupdf"] = r.returncode == 0 and "error" not in r.stderr.lower()
    drive = os.path.join(build, "tools", "inplace-check", "inplace-drive")
    env = dict(os.environ)
    env.setdefault("TOLVANE_PDFIUM_LIBRARY", os.path.join(build, "resources", "libpdfium.so"))
    r = run([drive, "--render", pdf, os.path.join(work, "pdfium"), "0.7"], env=env)
    results["pdfium"] = r.returncode == 0
    return results


def bbox_words(pdf, pages):
    """Per page (1-based): (width, height, [(xmin, ymin, xmax, ymax, word)])."""
    cmd = ["pdftotext", "-bbox-layout", "-enc", "UTF-8"] + (["-l", str(pages)] if pages else []) + [pdf, "-"]
    r = run(cmd)
    if r.returncode != 0:
        return None
    out = {}
    for n, (width, height, words) in enumerate(bbox_pages(r.stdout), 1):
        out[n] = (width, height, words)
    return out


PAGE_RE = re.compile(r'<page width="([-\d.]+)" height="([-\d.]+)">')
WORD_RE = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')


def bbox_pages(html):
    """[(width, height, [(xmin, ymin, xmax, ymax, word)])] of pdftotext -bbox(-layout) output, read line by
    line: a word may hold characters that an XML parser refuses."""
    pages = []
    for line in html.splitlines():
        m = PAGE_RE.search(line)
        if m:
            pages.append((float(m.group(1)), float(m.group(2)), []))
            continue
        m = WORD_RE.search(line)
        if m and pages:
            text = m.group(5).replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")
            pages[-1][2].append((float(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4)), text))
    return pages


def inside(box, x, y):
    return box[0] - 0.5 <= x <= box[2] + 0.5 and box[1] - 0.5 <= y <= box[3] + 0.5


def overlap(a, b, tol, share):
    """Boxes that share more than `tol` across and more than `share` of the lower word's height:
    pdftotext's word boxes run from the font's ascender to its descender, so the boxes of lines set
    close together overlap a little without any ink meeting."""
    height = min(a[3] - a[1], b[3] - b[1])
    return min(a[2], b[2]) - max(a[0], b[0]) > tol and min(a[3], b[3]) - max(a[1], b[1]) > max(tol, share * height)


def collisions(units, pages_by_source, words_by_page, tol):
    """Word boxes of different units that overlap (by more than 40 % of a word's height), that come
    close (more than 20 %: lines set tight, listed but not failed), and words outside the page."""
    found, tight, outside = [], [], []
    for src_page, record in pages_by_source.items():
        out_page = record.get("output_page") or src_page
        if out_page not in words_by_page:
            continue
        width, height, words = words_by_page[out_page]
        placed = [u for u in units if u["page"] + 1 == src_page and u.get("placed")]
        others = [u for u in units if u["page"] + 1 == src_page and not u.get("placed") and "box" in u]
        owned = []
        for w in words:
            cx, cy = (w[0] + w[2]) / 2, (w[1] + w[3]) / 2
            owner = None
            for u in placed:
                if any(inside(b, cx, cy) for b in u.get("line_boxes", [])):
                    owner = u["key"]
                    break
            if owner is None:
                for u in others:
                    if inside(u["box"], cx, cy):
                        owner = u["key"]
                        break
            owned.append((owner, w))
            if owner in {u["key"] for u in placed} and (w[0] < -tol or w[1] < -tol or w[2] > width + tol
                                                         or w[3] > height + tol):
                outside.append(f"p{src_page} {owner} '{w[4]}'")
        for i in range(len(owned)):
            for j in range(i + 1, len(owned)):
                a, b = owned[i], owned[j]
                if a[0] is None or b[0] is None or a[0] == b[0]:
                    continue
                pair = f"p{src_page} {a[0]} '{a[1][4]}' / {b[0]} '{b[1][4]}'"
                if overlap(a[1], b[1], tol, 0.4):
                    found.append(pair)
                elif overlap(a[1], b[1], tol, 0.2):
                    tight.append(pair)
    return found, tight, outside


def object_getter(objects, dangling_as_is=False):
    """A function giving an object of qpdf's JSON objects with its references followed (a stream as its
    dictionary); a reference to no object gives None, or itself with dangling_as_is."""
    def get(ref):
        seen = 0
        while isinstance(ref, str) and ref.endswith(" R") and seen < 32:
            obj = objects.get("obj:" + ref)
            if obj is None:
                return ref if dangling_as_is else None
            ref = obj.get("value", obj.get("stream", {}).get("dict"))
            seen += 1
        return ref
    return get


def named_destinations(root, get):
    """The document's named destinations (the Dests name tree, then the older Dests dictionary): key → value
    (an array or a dictionary with /D), as qpdf's JSON spells the keys."""
    named = {}

    def names_in(tree, depth=0):
        tree = get(tree)
        if not isinstance(tree, dict) or depth > 32:
            return
        pairs = get(tree.get("/Names")) or []
        for i in range(0, len(pairs) - 1, 2):
            named[get(pairs[i])] = pairs[i + 1]
        for kid in get(tree.get("/Kids")) or []:
            names_in(kid, depth + 1)

    names_in((get(root.get("/Names")) or {}).get("/Dests"))
    old_dests = get(root.get("/Dests"))
    if isinstance(old_dests, dict):
        for k, v in old_dests.items():
            named.setdefault("n:" + k.lstrip("/"), v)
            named.setdefault(k, v)
    return named


def named_lookup(named, key):
    """The value of a named destination given as a string ("u:…", "b:…") or a name ("/…"), or None."""
    candidates = [key, "u:" + key[2:] if key.startswith("b:") else key, "n:" + key.lstrip("/")]
    return next((named[c] for c in candidates if c in named), None)


def links_of(pdf):
    """Per page (1-based): [(rect, target)] of the Link annotations, from qpdf's JSON. A destination, named
    or explicit, in /Dest or in a GoTo action, reads as ["page", N, ...] with the page's number: the
    output may spell a source's named destination as the explicit one it names."""
    r = run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf])
    if r.returncode not in (0, 3):
        return None
    data = json.loads(r.stdout)
    objects = data["qpdf"][1]

    get = object_getter(objects, dangling_as_is=True)
    trailer = objects.get("trailer", {}).get("value", {})
    named = named_destinations(get(trailer.get("/Root")) or {}, get)

    def explicit(dest):
        """The page destination a destination (named, or a dictionary with /D) stands for, or None."""
        dest = get(dest)
        for _ in range(4):
            if isinstance(dest, str):
                dest = get(named_lookup(named, dest))
            elif isinstance(dest, dict):
                dest = get(dest.get("/D"))
            else:
                break
        return dest if isinstance(dest, list) and dest else None

    out = {}
    for n, page in enumerate(data["pages"], 1):
        links = []
        page_dict = get(page["object"])
        annots = get(page_dict.get("/Annots", [])) if isinstance(page_dict, dict) else []
        for ref in annots if isinstance(annots, list) else []:
            annot = get(ref)
            if not isinstance(annot, dict) or annot.get("/Subtype") != "/Link":
                continue
            rect = [round(float(v), 1) for v in get(annot.get("/Rect", []))]
            action = get(annot.get("/A")) if "/A" in annot else None
            goto = isinstance(action, dict) and action.get("/S") == "/GoTo"
            dest = explicit(action.get("/D") if goto else annot.get("/Dest")) if goto or action is None else None
            if dest is not None:
                page_ref = dest[0]
                index = next((i for i, p in enumerate(data["pages"], 1) if p["object"] == page_ref), page_ref)
                # Coordinates to a hundredth: a writer may keep them as 32-bit floats.
                place = [get(v) for v in dest[1:]]
                target = json.dumps(["page", index] + [round(v, 2) if isinstance(v, float) else v for v in place])
            elif isinstance(action, dict):
                target = json.dumps({k: get(v) for k, v in action.items()}, sort_keys=True)
            else:
                target = json.dumps(get(annot.get("/Dest")))
            links.append((rect, target))
        out[n] = links
    return out


def check_links(source, output, pages_by_source, units, words_by_page):
    """Links lost, links moved (onto a placed translation, else a problem) and links in all."""
    src, out = links_of(source), links_of(output)
    if src is None or out is None:
        return ["links could not be read"], 0, 0
    problems, moved, total = [], 0, 0
    for page, links in src.items():
        record = pages_by_source.get(page, {})
        out_page = record.get("output_page") or page
        targets = [t for _, t in out.get(out_page, [])]
        rects = [r for r, _ in out.get(out_page, [])]
        for rect, target in links:
            total += 1
            parsed = json.loads(target)
            if isinstance(parsed, list) and parsed[:1] == ["page"] and isinstance(parsed[1], int):
                # A destination in the document follows its page to where the output put it.
                parsed[1] = pages_by_source.get(parsed[1], {}).get("output_page") or parsed[1]
                target = json.dumps(parsed)
            # A page's own destinations move with the supplementary pages put in before them.
            if target not in targets:
                problems.append(f"p{page} link {rect} to {target} lost")
            elif rect not in rects:
                moved += 1
                # Page space runs down from the top: the moved rectangle must cover a placed unit.
                height = words_by_page.get(out_page, (0, 0, []))[1] if words_by_page else 0
                new = [r for r, t in out.get(out_page, []) if t == target and r not in [q for q, _ in links]]
                boxes = [u["placed_box"] for u in units if u["page"] + 1 == page and u.get("placed")]
                on_text = any(overlap((r[0], height - r[3], r[2], height - r[1]), b, 0.5, 0.5) for r in new for b in boxes)
                # Through the worker nothing says where the translations were placed.
                if not on_text and any("line_boxes" in u for u in units):
                    problems.append(f"p{page} link to {target} moved off every placed translation")
    return problems, moved, total


def is_sheet_heading(line):
    return line.count("|") >= 2


def without_sheet_headings(texts):
    """The pages' texts without the heading line of each translation sheet ("heading | page reference |
    sheet") and the note line under it (the line that follows the headings alike; only the sheets of
    pages to check by eye have it), which cut a translation running on from one sheet to the next."""
    pages = [t.split("\n") for t in texts]
    after = [p[i + 1] for p in pages for i, line in enumerate(p[:3]) if is_sheet_heading(line) and i + 1 < len(p)]
    common = max(after, key=after.count) if after else None
    note = common if common and after.count(common) >= 2 else None
    out = []
    for p in pages:
        kept, skip = [], False
        for i, line in enumerate(p):
            if skip:
                skip = False
                continue
            if i < 3 and is_sheet_heading(line):
                skip = note is not None and i + 1 < len(p) and p[i + 1] == note
                continue
            kept.append(line)
        out.append("\n".join(kept))
    return out


def text_checks(units, pages_by_source, source_texts, output_texts):
    missing, left = [], []
    all_output = loose("".join(without_sheet_headings(output_texts)))
    output_words = words_of(" ".join(without_sheet_headings(output_texts)))
    erased_by_text = {}
    for u in units:
        if u.get("erased") and u.get("placed"):
            key = (u["page"], compact(u["source"]))
            erased_by_text[key] = erased_by_text.get(key, 0) + 1
    for u in units:
        t = u.get("translation")
        if not t:
            continue
        record = pages_by_source.get(u["page"] + 1, {})
        if u.get("placed"):
            out_page = record.get("output_page") or u["page"] + 1
            text = output_texts[out_page - 1] if out_page - 1 < len(output_texts) else ""
            if loose(t) not in loose(text):
                missing.append(f"p{u['page'] + 1} {u['key']} placed: {t[:50]}")
        elif loose(t) not in all_output and not scattered_in(t, output_words):
            missing.append(f"p{u['page'] + 1} {u['key']} ({record.get('kind', '?')}): {t[:50]}")
    for (page, text), erased in erased_by_text.items():
        if len(text) < 4:
            continue
        record = pages_by_source.get(page + 1, {})
        out_page = record.get("output_page") or page + 1
        src = compact(source_texts[page]) if page < len(source_texts) else ""
        out = compact(output_texts[out_page - 1]) if out_page - 1 < len(output_texts) else ""
        # Translations may hold the source text (the lengthened stand-in does), when they are there.
        within = sum(compact(u.get("translation", "")).count(text) for u in units
                     if u.get("placed") and u["page"] == page and loose(u.get("translation", "")) in loose(out))
        if out.count(text) > max(0, src.count(text) - erased) + within:
            left.append(f"p{page + 1}: {text[:50]}")
    return missing, left


def normalised(line, pdf):
    """A reader's message without the file name, numbers and object references, so that the
    messages about a source and its output compare."""
    line = line.replace(pdf, "FILE").replace(os.path.basename(pdf), "FILE")
    line = re.sub(r"\d+ \d+ R\b", "REF", line)
    line = re.sub(r"\d+(\.\d+)?", "#", line)
    return re.sub(r"\s+", " ", line).strip()


def reader_messages(pdf, work, tag):
    """Per reader: whether it opened the file (exit status) and its normalised messages."""
    out = {}

    def take(name, cmd, keep=lambda line: True, ok_codes=(0,)):
        try:
            r = subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=300)
        except subprocess.TimeoutExpired:
            out[name] = (False, {"timed out"})
            return
        lines = [normalised(line, pdf) for line in (r.stdout + "\n" + r.stderr).splitlines() if line.strip()]
        out[name] = (r.returncode in ok_codes, {line for line in lines if keep(line)})

    # qpdf exits 3 on warnings alone; its messages are the lines that are not the summary.
    take("qpdf", ["qpdf", "--check", pdf], keep=lambda l: l.startswith(("WARNING", "ERROR", "qpdf:")), ok_codes=(0, 3))
    take("pdfinfo", ["pdfinfo", pdf], keep=lambda l: l.startswith(("Syntax", "Error", "Internal", "Command")))
    take("pdftotext", ["pdftotext", "-enc", "UTF-8", pdf, os.devnull])
    take("pdftoppm", ["pdftoppm", "-r", "20", "-png", pdf, os.path.join(work, f"{tag}-pp")])
    take("mutool info", ["mutool", "info", pdf], keep=lambda l: l.startswith(("warning", "error")))
    take("mutool draw", ["mutool", "draw", "-q", "-r", "20", "-o", os.path.join(work, f"{tag}-mu-%d.png"), pdf])
    take("gs", ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", pdf])
    return out


def reader_checks(source, output, work):
    """Per reader: "ok" or what the output alone gives (a failed opening or new messages)."""
    src, out = reader_messages(source, work, "src"), reader_messages(output, work, "out")
    verdicts = {}
    for name, (opened, messages) in out.items():
        src_opened, src_messages = src.get(name, (True, set()))
        new = sorted(messages - src_messages)
        if not opened and src_opened:
            verdicts[name] = "fails: " + (new[0] if new else "exit status")
        elif new:
            verdicts[name] = f"{len(new)} new: {new[0]}"
        else:
            verdicts[name] = "ok"
    return verdicts


def qpdf_json(pdf):
    r = run(["qpdf", "--json=2", pdf])
    if r.returncode not in (0, 3):
        return None
    try:
        return json.loads(r.stdout)
    except ValueError:
        return None


def destinations(pdf):
    """(total, [problems]) over every link annotation's and outline entry's destination."""
    data = qpdf_json(pdf)
    if data is None:
        return 0, ["qpdf --json cannot read the file"]
    objects = data["qpdf"][1]
    trailer = objects.get("trailer", {}).get("value", {})

    get = object_getter(objects)
    pages = {p["object"] for p in data["pages"]}
    root = get(trailer.get("/Root")) or {}

    named = named_destinations(root, get)

    def resolve(dest, what):
        dest = get(dest)
        for _ in range(4):
            if isinstance(dest, str):
                key = dest
                found = named_lookup(named, key)
                if found is None:
                    return f"{what}: named destination {key} is not in the document"
                dest = get(found)
            if isinstance(dest, dict):
                dest = get(dest.get("/D"))
            else:
                break
        if not isinstance(dest, list) or not dest:
            return f"{what}: destination {json.dumps(dest)[:60]} is not a page destination"
        target = dest[0]
        if isinstance(target, int):
            return None if 0 <= target < len(pages) else f"{what}: page number {target} past the last page"
        if target not in pages:
            return f"{what}: destination page {target} is not a page of the document"
        return None

    total, problems = 0, []
    for n, page in enumerate(data["pages"], 1):
        page_dict = get(page["object"]) or {}
        for ref in get(page_dict.get("/Annots")) or []:
            annot = get(ref)
            if not isinstance(annot, dict) or annot.get("/Subtype") != "/Link":
                continue
            action = get(annot.get("/A"))
            if isinstance(action, dict):
                if action.get("/S") != "/GoTo":
                    continue
                dest = action.get("/D")
            elif "/Dest" in annot:
                dest = annot["/Dest"]
            else:
                continue
            total += 1
            problem = resolve(dest, f"p{n} link")
            if problem:
                problems.append(problem)
    outlines = get(root.get("/Outlines"))
    stack, seen = ([get(outlines).get("/First")] if isinstance(outlines, dict) else []), set()
    while stack:
        ref = stack.pop()
        if not isinstance(ref, str) or ref in seen or len(seen) > 100000:
            continue
        seen.add(ref)
        item = get(ref)
        if not isinstance(item, dict):
            problems.append(f"outline entry {ref} does not exist")
            total += 1
            continue
        title = get(item.get("/Title"))
        title = title[2:] if isinstance(title, str) else ""
        action = get(item.get("/A"))
        dest = item.get("/Dest")
        if isinstance(action, dict) and action.get("/S") == "/GoTo":
            dest = action.get("/D")
        if dest is not None:
            total += 1
            problem = resolve(dest, f"outline '{title[:30]}'")
            if problem:
                problems.append(problem)
        stack += [item.get("/Next"), item.get("/First")]
    return total, problems


def crop_box_words(pdf, tol=0.1):
    """The words (pdftotext -bbox -cropbox) that lie past their page's crop box: [(page, word)]."""
    r = run(["pdftotext", "-bbox", "-cropbox", "-enc", "UTF-8", pdf, "-"])
    if r.returncode != 0:
        return None
    past = []
    for n, (width, height, words) in enumerate(bbox_pages(r.stdout), 1):
        for x0, y0, x1, y1, text in words:
            if x0 < -tol or y0 < -tol or x1 > width + tol or y1 > height + tol:
                past.append((n, text))
    return past


def worker_source_left(units, pages_by_source, source_texts, output_texts):
    """Through the worker: on each page shown in place, the units whose source text is still on
    the output page (more often than on the source page less one, and than in the page's
    translations), when there are more of them than the page summary leaves untranslated."""
    left = []
    for page, record in pages_by_source.items():
        if record.get("kind") != "Layout" or not record.get("placed"):
            continue
        out_page = record.get("output_page") or page
        src = compact(source_texts[page - 1]) if page - 1 < len(source_texts) else ""
        out = compact(output_texts[out_page - 1]) if out_page - 1 < len(output_texts) else ""
        own = [u for u in units if u["page"] + 1 == page]
        within = "".join(compact(u.get("translation", "")) for u in own)
        found = []
        for u in own:
            text = compact(u["source"])
            if len(text) >= 4 and out.count(text) - within.count(text) > max(0, src.count(text) - 1):
                found.append(f"p{page}: {u['source'][:50]}")
        if len(found) > record.get("untranslated", 0) + record.get("repeated", 0):
            left += found
    return left


def side_by_side(source, output, pages_by_source, source_pages, work, sides, pages):
    os.makedirs(sides, exist_ok=True)
    limit = pages or source_pages
    run(["pdftoppm", "-r", "60", "-png", "-l", str(limit), source, os.path.join(work, "src")])
    made = []
    files = sorted(os.listdir(work))

    def find(prefix, n):
        for f in files:
            m = re.fullmatch(prefix + r"-0*(\d+)\.png", f)
            if m and int(m.group(1)) == n:
                return os.path.join(work, f)
        return None

    for page in range(1, limit + 1):
        record = pages_by_source.get(page, {})
        first = record.get("output_page") or page
        outs = [find("poppler", first + k) for k in range(1 + record.get("added", 0))]
        src = find("src", page)
        if src is None or None in outs:
            continue
        target = os.path.join(sides, f"page-{page}.png")
        run(["/usr/bin/montage", src] + outs + ["-tile", f"{1 + len(outs)}x1", "-geometry", "+6+6",
                                                  "-background", "#b0b0b0", target])
        made.append(target)
    return made


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("run_dir")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build", "default"))
    ap.add_argument("--pages", type=int, default=0, help="check only the first N pages' images and boxes")
    ap.add_argument("--no-images", action="store_true")
    ap.add_argument("--tolerance", type=float, default=0.5)
    args = ap.parse_args()
    run_dir = args.run_dir
    with open(os.path.join(run_dir, "units.json")) as f:
        data = json.load(f)
    source = data["source"]
    output = os.path.join(run_dir, "output.pdf")
    units = data.get("units", [])
    pages_by_source = {p["page"]: p for p in data.get("pages", [])}
    result = {"source": source, "translation": data["translation"], "driver": data["driver"],
              "fallback": data.get("fallback"), "failure": data.get("failure")}
    ok = True
    result["qpdf"], result["qpdf_detail"] = qpdf_check(output)
    ok &= result["qpdf"]
    with tempfile.TemporaryDirectory(prefix="inplace-check-") as work:
        result["renders"] = render_all(output, work, os.path.abspath(args.build), args.pages)
        ok &= all(result["renders"].values())
        source_texts, output_texts = page_texts(source), page_texts(output)
        if source_texts is None or output_texts is None:
            result["pdftotext"] = False
            ok = False
        else:
            missing, left = text_checks(units, pages_by_source, source_texts, output_texts)
            if data["driver"] == "worker":
                left += worker_source_left(units, pages_by_source, source_texts, output_texts)
            result["translations_missing"] = missing
            result["source_left"] = left
            ok &= not missing and not left
        words = bbox_words(output, args.pages)
        if words is None:
            result["bbox"] = False
            ok = False
        else:
            checked = {p: r for p, r in pages_by_source.items() if not args.pages or p <= args.pages}
            if not checked:
                checked = {p: {} for p in words}
            found, tight, outside = collisions(units, checked, words, args.tolerance)
            result["collisions"] = found
            result["tight"] = tight
            result["outside_page"] = outside
            ok &= not found and not outside
        if data.get("mode") == "bilingual":
            # The Bilingual form interleaves translation pages and says nothing of where each source
            # page went: only the destinations are checked.
            link_problems, moved, total = [], 0, 0
        else:
            link_problems, moved, total = check_links(source, output, pages_by_source, units, words or {})
        result["links"] = {"total": total, "moved": moved, "problems": link_problems}
        ok &= not link_problems
        if not args.no_images:
            source_pages = len(source_texts) - 1 if source_texts else 0
            result["sides"] = side_by_side(source, output, pages_by_source, source_pages, work,
                                           os.path.join(run_dir, "sides"), args.pages)
        result["readers"] = reader_checks(source, output, work)
        ok &= all(v == "ok" for v in result["readers"].values())
    dest_total, dest_problems = destinations(output)
    result["destinations"] = {"total": dest_total, "problems": dest_problems}
    ok &= not dest_problems
    src_past, out_past = crop_box_words(source), crop_box_words(output)
    if out_past is None:
        result["crop_box"] = ["pdftotext -bbox cannot read the output"]
        ok = False
    else:
        result["crop_box"] = [f"p{p} '{w}'" for p, w in out_past] if len(out_past) > len(src_past or []) else []
        ok &= not result["crop_box"]
    result["size_ratio"] = os.path.getsize(output) / max(1, os.path.getsize(source))
    result["pages_in"] = len(source_texts) - 1 if source_texts else 0
    result["pages_out"] = len(output_texts) - 1 if output_texts else 0
    kinds = {}
    for p in data.get("pages", []):
        kinds[p["kind"]] = kinds.get(p["kind"], 0) + 1
    result["page_kinds"] = kinds
    result["placed"] = sum(1 for u in units if u.get("placed"))
    result["units"] = len(units)
    result["ok"] = bool(ok)
    with open(os.path.join(run_dir, "check.json"), "w") as f:
        json.dump(result, f, indent=1, ensure_ascii=False)
    renders = "/".join(k for k, v in result["renders"].items() if v)
    print(f"{os.path.basename(os.path.normpath(run_dir))}: {'ok' if ok else 'FAILED'}; qpdf "
          f"{'clean' if result['qpdf'] else 'errors'}; renders {renders or 'none'}; placed "
          f"{result['placed']}/{result['units']}; pages {kinds}; missing "
          f"{len(result.get('translations_missing', []))}; source left {len(result.get('source_left', []))}; "
          f"collisions {len(result.get('collisions', []))} (tight {len(result.get('tight', []))}); outside {len(result.get('outside_page', []))}; links "
          f"{total - len(link_problems)}/{total} kept ({moved} moved); destinations "
          f"{result['destinations']['total'] - len(result['destinations']['problems'])}/"
          f"{result['destinations']['total']}; readers "
          f"{', '.join(k + ' ' + v for k, v in result['readers'].items() if v != 'ok') or 'clean'}; past the crop box "
          f"{len(result['crop_box'])}; size x{result['size_ratio']:.2f}"
          + (f"; fallback: {data.get('failure') or 'the bilingual form'}" if data.get("fallback") else ""))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
