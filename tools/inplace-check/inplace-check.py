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
- side-by-side images, source page | output page(s), in RUN_DIR/sides/.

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
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def compact(text):
    return re.sub(r"\s+", "", text)


def loose(text):
    """Compact text without hyphens and soft hyphens, as broken lines may differ in them."""
    return re.sub(r"[\s\-\u00ad\u2010\u2011]+", "", text)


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
    text = re.sub(r"<!DOCTYPE[^>]*>", "", r.stdout)
    root = ET.fromstring(text)
    out = {}
    ns = "{http://www.w3.org/1999/xhtml}"
    n = 0
    for page in root.iter(ns + "page"):
        n += 1
        words = []
        for w in page.iter(ns + "word"):
            words.append((float(w.get("xMin")), float(w.get("yMin")), float(w.get("xMax")), float(w.get("yMax")),
                          w.text or ""))
        out[n] = (float(page.get("width")), float(page.get("height")), words)
    return out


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


def links_of(pdf):
    """Per page (1-based): [(rect, target)] of the Link annotations, from qpdf's JSON."""
    r = run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf])
    if r.returncode not in (0, 3):
        return None
    data = json.loads(r.stdout)
    objects = data["qpdf"][1]

    def get(ref):
        obj = objects.get("obj:" + ref) if isinstance(ref, str) and ref.endswith(" R") else None
        if obj is None:
            return ref
        return obj.get("value", obj.get("stream", {}).get("dict"))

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
            if isinstance(action, dict):
                target = json.dumps({k: get(v) for k, v in action.items()}, sort_keys=True)
            else:
                dest = get(annot.get("/Dest"))
                if isinstance(dest, list) and dest:
                    page_ref = dest[0]
                    index = next((i for i, p in enumerate(data["pages"], 1) if p["object"] == page_ref), page_ref)
                    target = json.dumps(["page", index] + dest[1:])
                else:
                    target = json.dumps(dest)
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
    sheet") and the note line under it (the line that follows every heading alike), which cut a
    translation running on from one sheet to the next."""
    pages = [t.split("\n") for t in texts]
    after = [p[i + 1] for p in pages for i, line in enumerate(p[:3]) if is_sheet_heading(line) and i + 1 < len(p)]
    note = after[0] if len(after) >= 2 and all(a == after[0] for a in after) else None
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
        elif loose(t) not in all_output:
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
        link_problems, moved, total = check_links(source, output, pages_by_source, units, words or {})
        result["links"] = {"total": total, "moved": moved, "problems": link_problems}
        ok &= not link_problems
        if not args.no_images:
            source_pages = len(source_texts) - 1 if source_texts else 0
            result["sides"] = side_by_side(source, output, pages_by_source, source_pages, work,
                                           os.path.join(run_dir, "sides"), args.pages)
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
          f"{total - len(link_problems)}/{total} kept ({moved} moved)"
          + (f"; fallback: {data.get('failure') or 'the bilingual form'}" if data.get("fallback") else ""))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
