// A stand-in for the external PDF engine, for tests only.
//
// It speaks the engine's interface exactly as the application expects it: the
// command line ("assets check", and "translate --output ... -- input.pdf"), the
// two environment variables, JSON progress lines on standard error and one
// result or check line on standard output, with the engine's exit statuses. It
// reads the staged PDF's text with pdftotext, has every paragraph translated
// through the local endpoint with the official OpenAI client, and writes a small
// PDF of the translations into the output folder.
//
// STAND_IN_VARIANT (set by the wrapper scripts the test build writes) selects a
// misbehaviour: wrong_version, assets_missing, crash, hang, slow, malformed,
// no_result, background, flood, refuse_scanned, check_hang; and outputs the application
// must not take: output_huge (a sparse 4 GiB file), output_not_pdf, output_linked (a hard
// link to the file STAND_IN_OUTSIDE names). With STAND_IN_CHECK_GATE naming a file, the
// check answers only once that file exists, so a test decides when the verdict arrives.
// With STAND_IN_TRANSLATE_GATE naming a folder, a translation writes the endpoint's port
// into its file "port" and asks its first request only once the file "go" is there.

"use strict";

const fs = require("fs");
const path = require("path");
const { spawn, execFileSync } = require("child_process");
const OpenAI = require("openai");

const variant = process.env.STAND_IN_VARIANT || "ok";
const args = process.argv.slice(2);

function line(stream, value) {
  stream.write(JSON.stringify(value) + "\n");
}

function finish(code, fields) {
  process.stdout.write(JSON.stringify({ schema_version: 1, exit_code: code, ...fields }) + "\n", () => process.exit(code));
}

function check() {
  if (variant === "check_hang") {
    setInterval(() => {}, 1000);
    return;
  }
  if (variant === "wrong_version") {
    line(process.stdout, { exit_code: 4, status: "babeldoc_error", error: { code: "babeldoc_version" } });
    process.exitCode = 4;
  } else if (variant === "assets_missing") {
    line(process.stdout, { exit_code: 5, status: "assets_missing" });
    process.exitCode = 5;
  } else if (variant === "crash") {
    process.kill(process.pid, "SIGKILL");
  } else if (variant === "no_result") {
    process.exitCode = 0;
  } else if (variant === "malformed") {
    process.stdout.write("ready: yes\n");
  } else if (variant === "flood") {
    flood(() => {});
  } else if (variant === "background") {
    background();
    line(process.stdout, { exit_code: 0, status: "ok", ready: true });
  } else {
    line(process.stdout, { exit_code: 0, status: "ok", ready: true, version: "stand-in" });
  }
}

function flood(done) {
  const block = "x".repeat(65536) + "\n";
  let left = 32;  // 2 MiB
  const write = () => {
    while (left > 0) {
      left -= 1;
      if (!process.stdout.write(block)) {
        process.stdout.once("drain", write);
        return;
      }
    }
    done();
  };
  write();
}

// A process outside the engine's group that keeps standard output open.
function background() {
  const child = spawn("sleep", ["8"], { detached: true, stdio: ["ignore", "inherit", "ignore"] });
  child.unref();
}

function parseTranslate(list) {
  const expected = ["translate", "--output", null, "--source", null, "--target", null, "--profile", null, "--model",
                    "local", "--workers", "1", "--timeout", null];
  if (list.length < expected.length + 2) return null;
  for (let i = 0; i < expected.length; i += 1) {
    if (expected[i] !== null && list[i] !== expected[i]) return null;
  }
  let at = expected.length;
  let pages = null;
  if (list[at] === "--pages") {
    pages = list[at + 1];
    at += 2;
  }
  if (list[at] !== "--" || at + 2 !== list.length) return null;
  return {
    output: list[2], source: list[4], target: list[6], profile: list[8], timeout: Number(list[14]), pages,
    input: list[at + 1],
  };
}

// A one-page PDF of Helvetica lines; characters outside Latin-1 become "?".
function writePdf(file, lines) {
  const esc = (t) => Array.from(t).map((c) => {
    const code = c.codePointAt(0);
    if (c === "(" || c === ")" || c === "\\") return "\\" + c;
    if (code < 32 || code > 255) return "?";
    if (code > 126) return "\\" + code.toString(8).padStart(3, "0");
    return c;
  }).join("");
  let content = "BT /F1 11 Tf 50 800 Td 14 TL\n";
  for (const l of lines) content += "(" + esc(l) + ") Tj T*\n";
  content += "ET\n";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /Length " + Buffer.byteLength(content, "latin1") + " >>\nstream\n" + content + "endstream",
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(pdf, "latin1"));
    pdf += (i + 1) + " 0 obj\n" + body + "\nendobj\n";
  });
  const xref = Buffer.byteLength(pdf, "latin1");
  pdf += "xref\n0 " + (objects.length + 1) + "\n0000000000 65535 f \n";
  for (const o of offsets) pdf += String(o).padStart(10, "0") + " 00000 n \n";
  pdf += "trailer\n<< /Size " + (objects.length + 1) + " /Root 1 0 R >>\nstartxref\n" + xref + "\n%%EOF\n";
  fs.writeFileSync(file, Buffer.from(pdf, "latin1"), { mode: 0o600 });
}

function failure(code, status, extra) {
  finish(code, { status, ...extra });
}

async function translate() {
  const request = parseTranslate(args);
  if (!request) return failure(2, "refused", { refusal: { code: "invalid_arguments" } });
  const endpoint = process.env.BABELDOC_ENGINE_ENDPOINT || "";
  const jobParent = process.env.BABELDOC_ENGINE_JOB_PARENT || "";
  if (!endpoint.startsWith("http://127.0.0.1:")) {
    return failure(3, "translator_error", { error: { code: "endpoint_not_local" } });
  }
  if (!jobParent || path.dirname(request.input) !== jobParent) {
    return failure(2, "refused", { refusal: { code: "invalid_arguments" } });
  }
  if (variant === "wrong_version") return failure(4, "babeldoc_error", { error: { code: "babeldoc_version" } });
  if (variant === "assets_missing") return failure(5, "assets_missing", {});
  if (variant === "refuse_scanned") return failure(2, "refused", { refusal: { code: "scanned_pdf" } });

  const started = Date.now();
  let interrupted = false;
  process.on("SIGINT", () => {
    interrupted = true;
    if (variant !== "hang") failure(130, "interrupted", {});
  });

  const head = fs.readFileSync(request.input).subarray(0, 5).toString("latin1");
  if (head !== "%PDF-") return failure(2, "refused", { refusal: { code: "not_pdf" } });

  if (variant === "crash") {
    line(process.stderr, { event: "progress", overall: 5, stage: "parse" });
    setTimeout(() => process.abort(), 50);
    return;
  }
  if (variant === "hang") {
    // Ignores the interrupt and keeps a child of its own group alive.
    line(process.stderr, { event: "progress", overall: 1, stage: "parse" });
    spawn("sleep", ["300"], { stdio: "ignore" });
    setInterval(() => {}, 1000);
    return;
  }

  let text;
  try {
    const pages = request.pages ? ["-f", request.pages.split("-")[0], "-l", request.pages.split("-").pop()] : [];
    text = execFileSync("pdftotext", [...pages, "-enc", "UTF-8", request.input, "-"], { encoding: "utf8" });
  } catch (e) {
    return failure(2, "refused", { refusal: { code: "unreadable" } });
  }
  const pageCount = Math.max(1, text.split("\f").length - 1);
  const units = text.split(/\n\s*\n|\f/).map((p) => p.replace(/\s+/g, " ").trim()).filter((p) => p.length > 0);
  line(process.stderr, { event: "progress", overall: 10, stage: "parse" });
  const translateGate = process.env.STAND_IN_TRANSLATE_GATE;
  if (translateGate) {
    fs.writeFileSync(path.join(translateGate, "port.part"), new URL(endpoint).port);
    fs.renameSync(path.join(translateGate, "port.part"), path.join(translateGate, "port"));
    await new Promise((resolve) => after_file(path.join(translateGate, "go"), resolve));
  }

  const client = new OpenAI({ baseURL: endpoint, apiKey: "local", maxRetries: 0, timeout: 600000 });
  const counts = { total: units.length, translated: 0, failed: 0, unparsed_requests: 0, placeholder_mismatch: 0,
                   incomplete_answers: 0, empty_answers: 0, invalid_answers: 0, skipped_no_letters: 0,
                   connection_errors: 0 };
  // The endpoint must offer the model the engine was told to use.
  try {
    const models = await client.models.list();
    if (!models.data.some((m) => m.id === "local")) {
      return failure(3, "translator_error", { error: { code: "endpoint_unreachable" } });
    }
  } catch (e) {
    return failure(3, "translator_error", { error: { code: "endpoint_unreachable" } });
  }
  const out = [];
  for (let i = 0; i < units.length; i += 1) {
    if (interrupted) return;
    if ((Date.now() - started) / 1000 > request.timeout) {
      return failure(4, "babeldoc_error", { error: { code: "babeldoc_failed" } });
    }
    const unit = units[i];
    if (!/\p{L}/u.test(unit)) {
      counts.skipped_no_letters += 1;
      out.push(unit);
      continue;
    }
    try {
      const completion = await client.chat.completions.create({
        model: "local",
        messages: [
          { role: "system", content: `Translate from ${request.source} to ${request.target}.` },
          { role: "user", content: unit },
        ],
      });
      const choice = completion.choices[0];
      if (choice.finish_reason === "length") {
        counts.failed += 1;
        counts.incomplete_answers += 1;
        out.push(unit);
      } else if (!choice.message.content) {
        counts.failed += 1;
        counts.empty_answers += 1;
        out.push(unit);
      } else {
        counts.translated += 1;
        out.push(choice.message.content);
      }
    } catch (e) {
      if (interrupted) return;
      if (e instanceof OpenAI.APIConnectionError) {
        return failure(3, "translator_error", { error: { code: "endpoint_unreachable" } });
      }
      return failure(3, "translator_error", { error: { code: "translation_failed" } });
    }
    line(process.stderr, { event: "progress", overall: 10 + (85 * (i + 1)) / units.length, stage: "translate" });
    if (variant === "slow") await new Promise((r) => setTimeout(r, 400));
  }
  if (units.length > 0 && counts.translated === 0 && counts.failed > 0 && counts.skipped_no_letters === 0 &&
      variant === "nothing_translated") {
    return failure(3, "translator_error", { error: { code: "nothing_translated" } });
  }

  const output = path.join(request.output, path.basename(request.input, ".pdf") + ".translated.pdf");
  writePdf(output, out);
  if (variant === "output_huge") fs.truncateSync(output, 4 * 1024 * 1024 * 1024);  // sparse: 4 GiB on no disk
  if (variant === "output_not_pdf") fs.writeFileSync(output, "just text, no PDF\n", { mode: 0o600 });
  if (variant === "output_linked") {
    // The output is another name of a file outside the run folder.
    const outside = process.env.STAND_IN_OUTSIDE;
    fs.copyFileSync(output, outside);
    fs.unlinkSync(output);
    fs.linkSync(outside, output);
  }
  line(process.stderr, { event: "progress", overall: 100, stage: "write" });

  const result = {
    status: counts.failed > 0 ? "partial" : "ok", profile: request.profile, source: request.source,
    target: request.target, input_pages: pageCount, pages: pageCount, output, dual_output: null,
    seconds: (Date.now() - started) / 1000, units: counts, nothing_to_translate: units.length === 0,
  };
  if (variant === "malformed") {
    process.stdout.write("{\"schema_version\": 1, \"exit_code\": 0,\n");
    return;
  }
  if (variant === "no_result") return;
  if (variant === "flood") return flood(() => process.exit(0));
  if (variant === "background") background();
  finish(0, result);
}

// Calls `then` once the file exists, looking every 20 ms.
function after_file(file, then) {
  if (fs.existsSync(file)) return then();
  setTimeout(() => after_file(file, then), 20);
}

if (args[0] === "assets" && args[1] === "check" && args.length === 2) {
  const gate = process.env.STAND_IN_CHECK_GATE;
  if (gate) after_file(gate, check);
  else check();
} else if (args[0] === "translate") {
  translate().catch(() => failure(4, "babeldoc_error", { error: { code: "internal_error" } }));
} else {
  failure(2, "refused", { refusal: { code: "invalid_arguments" } });
}
