#!/usr/bin/python3
"""The maker corpus through the real PDF worker, judged by readers that are not ours.

Makes the PDFs of tools/pdf-corpus/make-maker-pdfs.py (LibreOffice in five
languages, groff through gropdf and through ghostscript, ghostscript, cairo,
ReportLab, pdfTeX, dvipdfmx, WeasyPrint, Qt) under OUT_DIR/pdfs (once; --remake
makes them again), saves each in the Layout mode ("Translation only (preserve
layout, experimental)") and in the Bilingual mode through the PDF worker
process that `tolvane --pdf-worker` runs (inplace-drive --worker, with a
stand-in translation), checks every output with inplace-check.py and prints
one table row a save: maker, mode, pages in and out, the output's size
against the source's, and each check's verdict:

  qpdf     qpdf --check gives no message that the source does not give
  poppler  pdfinfo, pdftotext and pdftoppm likewise
  mupdf    mutool info and mutool draw likewise
  gs       ghostscript's nullpage device likewise
  dests    every link and outline destination names a page of the output
  links    (Layout mode) every link of a source page is on its output page
           with the same target
  text     every translation is in the output, and on the pages shown in
           place the erased source texts are gone (pdftotext)
  crop     no word past the crop box (pdftotext -bbox -cropbox)
A verdict is "ok", "-" (not applicable) or the first problem found. A
result is "ok", "FAILED" (a check failed, also one without a column: words
of two units drawn over each other, a renderer failing) or "refused" (the
worker refuses the file by design, as it does a source with right-to-left
lines).

Sources in Latin or Cyrillic script get every unit lengthened by a third
("longer"), the others English words of about their length ("english");
--translation sets one for all.

Usage: corpus-table.py BUILD_DIR OUT_DIR [--makers NAME,...] [--modes layout,bilingual]
                       [--translation NAME] [--jobs N] [--remake]
Writes OUT_DIR/table.md and OUT_DIR/runs/NAME-MODE/{output.pdf,units.json,check.json}. Below the table
stand the notes of each Layout-mode Save's summary: why its pages stayed as printed.
The exit status is 1 when a save failed or a check did.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER_SCRIPT = os.path.join(HERE, "..", "pdf-corpus", "make-maker-pdfs.py")
NON_LATIN = {"lo-ja", "lo-ar", "lo-hi"}
COLUMNS = ["maker", "mode", "pages", "size", "qpdf", "poppler", "mupdf", "gs", "dests", "links", "text", "crop",
           "result"]
# Refusals the worker gives by design, for files it does not translate: shown, not failed.
REFUSALS = ("PDFs with right-to-left text are unsupported",)


def short(text, n=48):
    text = " ".join(str(text).split())
    return text if len(text) <= n else text[: n - 1] + "…"


def verdict(readers, names):
    bad = [f"{n}: {readers[n]}" for n in names if readers.get(n, "ok") != "ok"]
    return short("; ".join(bad)) if bad else "ok"


def run_one(build, out_dir, pdf, mode, translation):
    name = os.path.splitext(os.path.basename(pdf))[0]
    run_dir = os.path.join(out_dir, "runs", f"{name}-{mode}")
    subprocess.run(["rm", "-rf", run_dir])
    os.makedirs(run_dir)
    env = dict(os.environ)
    env.setdefault("TOLVANE_PDFIUM_LIBRARY", os.path.join(build, "resources", "libpdfium.so"))
    env.pop("TOLVANE_PDF_INPLACE_FONT", None)
    cmd = [os.path.join(build, "tools", "inplace-check", "inplace-drive"), pdf, run_dir, translation,
           "--worker", os.path.join(build, "tolvane")] + (["--bilingual"] if mode == "bilingual" else [])
    row = {"maker": name, "mode": mode, "pages": "", "size": "", "translation": translation}
    try:
        drive = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=900)
    except subprocess.TimeoutExpired:
        row.update(result="FAILED", note="the save did not finish in 900 s")
        return row
    units = {}
    if os.path.exists(os.path.join(run_dir, "units.json")):
        with open(os.path.join(run_dir, "units.json")) as f:
            units = json.load(f)
    if drive.returncode != 0 or not os.path.exists(os.path.join(run_dir, "output.pdf")):
        failure = units.get("failure") or " ".join(drive.stderr.strip().splitlines()[-1:])
        row.update(result="refused" if any(r in failure for r in REFUSALS) else "FAILED", note=short(failure, 90))
        return row
    check = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "inplace-check.py"), run_dir, "--build", build,
                            "--no-images"], capture_output=True, text=True, env=env, timeout=1800)
    try:
        with open(os.path.join(run_dir, "check.json")) as f:
            c = json.load(f)
    except (OSError, ValueError):
        row.update(result="FAILED", note=short(" ".join(check.stderr.strip().splitlines()[-1:]), 90))
        return row
    readers = c.get("readers", {})
    dests = c.get("destinations", {"total": 0, "problems": []})
    text_problems = [f"missing {m}" for m in c.get("translations_missing", [])] + \
                    [f"left {m}" for m in c.get("source_left", [])]
    row.update({
        "pages": f"{c.get('pages_in')}→{c.get('pages_out')}",
        "size": f"×{c.get('size_ratio', 0):.2f}",
        "qpdf": verdict(readers, ["qpdf"]),
        "poppler": verdict(readers, ["pdfinfo", "pdftotext", "pdftoppm"]),
        "mupdf": verdict(readers, ["mutool info", "mutool draw"]),
        "gs": verdict(readers, ["gs"]),
        "dests": (f"ok ({dests['total']})" if not dests["problems"] else
                  short(f"{len(dests['problems'])}/{dests['total']} dead: {dests['problems'][0]}")),
        "text": ("ok" if not text_problems else
                 short(f"{len(c.get('translations_missing', []))} missing, {len(c.get('source_left', []))} left: "
                       f"{text_problems[0]}")),
        "crop": "ok" if not c.get("crop_box") else short(f"{len(c['crop_box'])} past: {', '.join(c['crop_box'][:3])}"),
        "links": ("-" if mode == "bilingual" else f"ok ({c['links']['total']})" if not c["links"]["problems"] else
                  short(f"{len(c['links']['problems'])}/{c['links']['total']}: {c['links']['problems'][0]}")),
        "result": "ok" if c.get("ok") else "FAILED",
        "kinds": c.get("page_kinds", {}),
    })
    others = [f"{len(c['collisions'])} collisions: {c['collisions'][0]}"] if c.get("collisions") else []
    others += [f"{name} fails to render" for name, good in c.get("renders", {}).items() if not good]
    if not c.get("qpdf", True) and row["qpdf"] == "ok":
        others.append("qpdf --check: " + " ".join(c.get("qpdf_detail", [])))
    # Through the worker the cause of a fallback is one of the summary's notes.
    summary_notes = units.get("notes") or []
    fell_back = units.get("failure") or next((n.split(": ", 1)[1] for n in summary_notes
                                              if n.startswith("in-place layout fell back: ")), "")
    notes = others + (["fell back to the Bilingual form: " + (fell_back or "(no reason given)")]
                      if units.get("fallback") else [])
    if notes:
        row["note"] = short("; ".join(notes), 160)
    if mode == "layout":
        row["why"] = summary_notes
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("out_dir")
    ap.add_argument("--makers", default="")
    ap.add_argument("--modes", default="layout,bilingual")
    ap.add_argument("--translation", default="")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--remake", action="store_true")
    args = ap.parse_args()
    build, out_dir = os.path.abspath(args.build), os.path.abspath(args.out_dir)
    pdfs = os.path.join(out_dir, "pdfs")
    makers = [m for m in args.makers.split(",") if m]
    wanted = makers or None
    missing = [m for m in (wanted or []) if not os.path.exists(os.path.join(pdfs, m + ".pdf"))]
    if args.remake or not os.path.isdir(pdfs) or missing:
        env = dict(os.environ, TOLVANE_QT_PDF=os.path.join(build, "tools", "pdf-corpus", "qt-pdf"))
        subprocess.run(["/usr/bin/python3", MAKER_SCRIPT, pdfs] + (missing if missing and not args.remake else makers),
                       env=env)
    sources = sorted(os.path.join(pdfs, f) for f in os.listdir(pdfs)
                     if f.endswith(".pdf") and (wanted is None or f[:-4] in wanted))
    jobs = []
    for pdf in sources:
        name = os.path.basename(pdf)[:-4]
        translation = args.translation or ("english" if name in NON_LATIN else "longer")
        for mode in args.modes.split(","):
            jobs.append((pdf, mode, translation))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        rows = list(pool.map(lambda j: run_one(build, out_dir, *j), jobs))
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    notes = []
    for r in rows:
        lines.append("| " + " | ".join(str(r.get(c, "")) for c in COLUMNS) + " |")
        if r.get("note"):
            notes.append(f"- {r['maker']} {r['mode']}: {r['note']}")
    kinds = [f"{r['maker']} {r['mode']}: {r['kinds']}" for r in rows if r.get("kinds")]
    why = [f"- {r['maker']}: " + "; ".join(short(n, 120) for n in r["why"]) for r in rows if r.get("why")]
    text = "\n".join(lines + [""] + notes + ([""] if notes else []) +
                     (["Why Layout-mode pages stay as printed (the Saved summary's notes):"] + why + [""] if why else []) +
                     [f"Stand-in translations: longer for Latin and Cyrillic sources, english for "
                      f"{', '.join(sorted(NON_LATIN))}" if not args.translation else
                      f"Stand-in translation: {args.translation}",
                      "Page kinds: " + "; ".join(kinds)]) + "\n"
    with open(os.path.join(out_dir, "table.md"), "w") as f:
        f.write(text)
    print(text, end="")
    return 0 if all(r.get("result") in ("ok", "refused") for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
