/*
 * Turns the bytes of an office file into the document model: parts with their translatable
 * paragraphs, layout data, and notes on text that stays as it is. A file is read whole into shared
 * memory, the archive is opened and checked, and then a workbook goes to its own scanner while
 * Word and presentation entries are processed one by one. What an entry needs follows from its
 * name. Once all parts exist, notes that companion drawings made obsolete are removed. The code at
 * the end draws a text sample of bounded size from a presentation, which also serves to detect the
 * language.
 */
#include "files/office/loader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "appdata/languages.hpp"
#include "appdata/unique_fd.hpp"
#include "appdata/utf8.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/core/extract.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/document/scan.hpp"
#include "files/office/layout/alternate_content.hpp"
#include "files/office/layout/inheritance.hpp"
#include "files/office/layout/reading_aids.hpp"
#include "files/office/layout/word_fit.hpp"
#include "files/office/spreadsheet/scan.hpp"

namespace files::office {

namespace {

using package::OpenPackage;

// A note that stands for a whole part or a count of its paragraphs.
KeptText part_note(std::string_view name, KeptReason reason, std::uint64_t count) {
  KeptText note;
  note.part = std::string(name);
  note.count = count;
  note.reason = reason;
  return note;
}

// The measured exact-height rows of the main document; none when the styles
// or the tables cannot be read.
std::vector<WordBox> read_word_boxes(const OpenPackage& package, std::string_view document) {
  // A missing entry and an unreadable one give the same empty answer, so the styles are read with
  // whatever is there.
  const auto optional_text = [&](std::string_view entry) -> std::optional<std::string> {
    const auto index = package::find_entry(package, entry);
    if (!index) return std::nullopt;
    auto text = read_entry_text(package, *index);
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  const auto styles_text = optional_text("word/styles.xml");
  const auto theme_text = optional_text("word/theme/theme1.xml");
  // The views passed here refer to the two strings above, which live until the function returns.
  auto styles =
      layout::read_word_styles(styles_text ? std::optional<std::string_view>(*styles_text) : std::nullopt,
                               theme_text ? std::optional<std::string_view>(*theme_text) : std::nullopt);
  // Measured rows are an optional extra. A failure yields an empty list, so it never stops the
  // document from loading.
  if (!styles) return {};
  auto boxes = layout::read_word_tables(document, std::move(*styles));
  if (!boxes) return {};
  return std::move(*boxes);
}

constexpr std::string_view kWordChartPrefixes[] = {"word/charts/", "word/diagrams/"};

// Handles one archive entry: classify by name, read, scan and extract, trim the paragraphs, then
// append the part. An entry that is only scanned may leave flags and notes in the document but
// adds no part.
std::expected<void, OfficeError> process_entry(const OpenPackage& package, std::size_t index, OfficeKind kind,
                                               OfficeDocument& document) {
  const std::string& name = package.entry(index).name;
  const bool word = kind == OfficeKind::Docx;
  // For presentations, 2 is the class of parts that need no text-body scan, so slides and notes
  // have to be admitted by name. The other classes are translated too, and class 1 gets the extra
  // diagram step below.
  const bool translated = word ? package::is_word_story(name)
                               : package::is_slide_or_notes(name) || package::part_class(name) != 2;
  const bool comments = package::is_comments_part(name);
  const bool core = package::is_core_properties(name);
  const bool revisions = word && package::needs_word_revision_check(name);
  // The suffix test leaves out companions in the same folders, such as relationship files ending
  // in ".rels".
  const bool word_chart =
      word && package::starts_with_any(name, kWordChartPrefixes) && name.ends_with(".xml");
  const bool other_text = !word && package::is_presentation_text_part(name);
  // Leaves before the entry is read, so parts of no interest cost no decompression and cannot fail
  // here.
  if (!translated && !comments && !core && !revisions && !word_chart && !other_text) return {};

  auto text = read_entry_text(package, index);
  if (!text) return std::unexpected(text.error());
  // Only a reference: the string is moved into the part at the very end, and every use of `xml`
  // must come before that. The name also hides the namespace, hence the fully qualified call
  // further down.
  const std::string& xml = *text;

  // The reads of a translated part that need nothing of one another run side
  // by side: the scan, the extraction and, in Word, the text-box plan and the
  // measured rows of the main document (which fail quietly). Their errors are
  // answered in the order in which the steps come.
  const bool scan = comments || core || revisions;
  // Each task writes its own variables here, and only the scan task touches `document.retained`,
  // so the parallel run needs no lock. A new task must keep to that split.
  std::expected<void, OfficeError> scanned;
  std::optional<std::expected<ExtractedPart, OfficeError>> extracted;
  std::optional<std::expected<std::vector<WordFitBox>, OfficeError>> planned;
  std::vector<WordBox> word_boxes;
  const std::uint8_t part_class = word ? 2 : package::part_class(name);
  if (translated) {
    // The extraction reads the part at least as strictly as the scan and the
    // plan do, with the same error: where a quick search of the text shows
    // that they could find nothing, they are not run. The search is a pass
    // over the whole part: it runs beside the extraction too.
    // Threads pay for themselves only on large parts.
    const unsigned threads = xml.size() >= (std::size_t{1} << 18) ? 3 : 1;
    // A presentation has two tasks, so `planned` stays unset for it and may be read only in the
    // Word branches. Parts below 262,144 bytes are handled with one thread.
    for_each_parallel(word ? 3 : 2, threads, [&](std::size_t task) {
      if (task == 0) {
        const bool scan_needed = comments || core || (revisions && may_hold_revision(xml));
        if (scan_needed) scanned = scan_part_text(xml, comments, core, revisions, document.retained);
      } else if (task == 1) {
        extracted = extract_part(xml, part_class == 2, kind);
      } else {
        planned = word_fit::may_hold_fit_box(xml) ? word_fit::plan_text_box_fit(xml)
                                                  : std::vector<WordFitBox>{};
        // Only the main document part has its rows measured, and only if "exact" occurs in it
        // somewhere, because a row without that height rule would be refused anyway.
        if (name == "word/document.xml" && ::files::office::xml::find_bytes(xml, "exact") != std::string::npos)
          word_boxes = read_word_boxes(package, xml);
      }
    });
  } else if (scan) {
    scanned = scan_part_text(xml, comments, core, revisions, document.retained);
  }
  if (!scanned) return std::unexpected(scanned.error());
  if (word_chart) {
    // This sets a flag and not a count: several charts with text leave the same 1. Charts without
    // letters leave it untouched.
    auto letters = has_letter_text(xml);
    if (!letters) return std::unexpected(letters.error());
    if (*letters) document.retained.charts_and_smartart = 1;
  }
  // Parts that are not translated end here. Those that hold letters leave a note for the whole
  // part, so that the text left as it is gets reported.
  if (!translated) {
    if (other_text || (word && name == "word/comments.xml")) {
      auto letters = has_letter_text(xml);
      if (!letters) return std::unexpected(letters.error());
      if (*letters) push_part_text(document.notes, part_note(name, KeptReason::WholePart, 1));
    }
    return {};
  }

  // The first star opens the optional, which is set whenever the part is translated, and the test
  // is on the result inside it.
  if (!*extracted) return std::unexpected(extracted->error());
  OfficePart part;
  part.name = name;
  part.paragraphs = std::move((*extracted)->paragraphs);
  part.entry_index = index;

  if (!word && part_class != 2) {
    auto bodies = scan_text_bodies(xml, part_class == 1);
    if (!bodies) return std::unexpected(bodies.error());
    // Drops the paragraphs outside the text bodies found by the scan. This must come before the
    // check for untranslated text, which compares the part with the paragraphs that remain.
    keep_paragraphs_in_ranges(part.paragraphs, bodies->ranges);
    if (part_class == 1) {
      auto step = mirror_diagram_drawing(package, name, bodies->drawing_rel_id, part.paragraphs);
      if (!step) return std::unexpected(step.error());
      // Drop empties the list but keeps the part, so any text in it is then reported as
      // untranslated. Companion keeps the drawing with the part, and its name is used later to
      // remove that drawing's own note.
      if (step->kind == DiagramStep::Kind::Drop) part.paragraphs.clear();
      if (step->kind == DiagramStep::Kind::Companion) part.drawing = std::move(step->drawing);
    }
    auto left = has_untranslated_text(xml, part.paragraphs);
    if (!left) return std::unexpected(left.error());
    if (*left) push_part_text(document.notes, part_note(name, KeptReason::WholePart, 1));
  } else if (!word) {
    auto frames = layout::read_slide_shapes(xml);
    if (!frames) return std::unexpected(frames.error());
    part.slide_frames = std::move(*frames);
  }

  // Reading aids are found by the frames that hold them: a part without
  // frames (every Word part) has none, and its paragraphs are not gone
  // through for them.
  if (!part.slide_frames.empty()) {
    // The marks are computed for the paragraph list as it stands, so nothing may be removed from
    // it until retain_unmarked has used them. The styles are resolved on the full list as well.
    const auto aids = layout::collect_reading_aid_paragraphs(part.paragraphs, part.slide_frames);
    auto styles = inheritance::resolve_slide_styles(package, name, xml, part.slide_frames, part.paragraphs);
    if (!styles) return std::unexpected(styles.error());
    part.styles = std::move(*styles);
    layout::mark_enclosing_frames(part.slide_frames);
    std::uint64_t removed = 0;
    layout::retain_unmarked(part.paragraphs, aids, part.slide_frames, removed);
    if (removed > 0) push_part_text(document.notes, part_note(name, KeptReason::ReadingAids, removed));
  }
  // Only the paragraphs were moved out of the extraction result, so its kept texts are still
  // intact here.
  collect_kept_notes((*extracted)->kept, name, document.notes);

  if (word) {
    auto mirrors = layout::resolve_alternate_content(xml, part.paragraphs);
    if (!mirrors) return std::unexpected(mirrors.error());
    part.mirrors = std::move(*mirrors);
    // The plan's error is answered only now, after those of the scan, the extraction and the
    // alternate content, so the error reported does not depend on which task finished first.
    if (!*planned) return std::unexpected(planned->error());
    part.word_fit_boxes = std::move(**planned);
    word_fit::assign_layout_keys(part.paragraphs, part.word_fit_boxes);
    part.word_boxes = std::move(word_boxes);
  }
  part.xml = std::move(*text);
  document.parts.push_back(std::move(part));
  return {};
}

std::string piece_text(const OfficeParagraph& p) { return joined_piece_text(p.pieces); }

}  // namespace

std::expected<OfficeDocument, OfficeError> load_office_package(std::shared_ptr<const std::string> bytes,
                                                               OfficeKind kind) {
  // Checked before the archive is opened. The limit is the same for all kinds, but workbooks
  // report it under an error of their own.
  if (bytes->size() > package::kMaxPackageBytes) {
    return std::unexpected(kind == OfficeKind::Xlsx ? OfficeError::SpreadsheetLimit : OfficeError::Limit);
  }
  auto opened = package::open_archive(bytes);
  if (!opened) return std::unexpected(opened.error());
  const OpenPackage& package = **opened;
  if (auto checked = package::check_package(package, kind); !checked) return std::unexpected(checked.error());

  OfficeDocument document;
  document.bytes = bytes;
  document.kind = kind;
  if (kind == OfficeKind::Xlsx) {
    KeptPartTexts kept;
    // The budget check fills `kept` with part texts, and the workbook scan receives them right
    // after, so the check has to run first.
    if (auto budget = workbook_budget(package, &kept); !budget) return std::unexpected(budget.error());
    auto scan = spreadsheet::scan_workbook(package, document.retained, &kept);
    if (!scan) return std::unexpected(scan.error());
    // The parts move to the document and the scan's own list is cleared before the scan is frozen
    // in a shared const object. Its part texts must be read before that final move.
    document.parts = std::move(scan->parts);
    scan->parts.clear();
    for (const auto& record : scan->part_texts)
      push_part_text(document.notes, part_note(record.name, KeptReason::WholePart, record.count));
    document.workbook = std::make_shared<const spreadsheet::WorkbookScan>(std::move(*scan));
    return document;
  }
  // Parts are appended in archive order, which need not be slide order. Unit numbers follow this
  // order, while the presentation sample sorts the parts for itself.
  for (std::size_t i = 0; i < package.entries().size(); ++i) {
    if (auto done = process_entry(package, i, kind, document); !done) return std::unexpected(done.error());
  }
  // These views point at names inside the parts, so the parts must not change until the notes have
  // been filtered.
  std::vector<std::string_view> drawings;
  for (const auto& part : document.parts) {
    if (part.drawing) drawings.push_back(part.drawing->name);
  }
  // Runs after all entries because a drawing may come before or after its diagram in the archive.
  // Its text is covered through the diagram, so notes on the drawing no longer apply.
  std::erase_if(document.notes, [&](const KeptText& note) {
    for (const auto d : drawings) {
      if (note.part == d) return true;
    }
    return false;
  });
  // A presentation without slides is valid and has nothing to translate; a
  // Word package always has its main document part.
  if (document.parts.empty() && kind != OfficeKind::Pptx) return std::unexpected(OfficeError::Package);
  if (kind == OfficeKind::Pptx) {
    auto positions = package::slide_positions(package);
    if (!positions) return std::unexpected(positions.error());
    document.slide_positions = std::move(*positions);
  }
  return document;
}

// Reads the file, builds the document, then derives the unit count and the language hint from it.
// The document is moved into a shared const object before sampling, so it no longer changes from
// then on.
std::expected<OfficeSource, OfficeError> load_office_file(const std::filesystem::path& path,
                                                          OfficeKind kind) {
  appdata::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(OfficeError::io(IoError::from_errno(errno)));
  auto bytes = std::make_shared<std::string>();
  // One byte more than a package may have: an oversized file then still shows up as too large in
  // load_office_package, instead of being cut to a size that passes.
  constexpr std::size_t kCap = package::kMaxPackageBytes + 1;
  std::size_t used = 0;
  bytes->resize(1 << 20);
  while (used < kCap) {
    // The buffer starts at 1 MiB and doubles when full, up to the cap. Growing before each read
    // also ensures that the request is never zero bytes, which would look like the end of the
    // file.
    if (used == bytes->size()) bytes->resize(std::min(kCap, bytes->size() * 2));
    const ssize_t got = ::read(fd.get(), bytes->data() + used, bytes->size() - used);
    if (got < 0) {
      // A read interrupted by a signal is repeated; nothing was consumed, so `used` stays as it
      // is.
      if (errno == EINTR) continue;
      return std::unexpected(OfficeError::io(IoError::from_errno(errno)));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  // Cuts the unread tail of the buffer, which would otherwise count as part of the archive.
  bytes->resize(used);
  bytes->shrink_to_fit();
  auto document = load_office_package(std::move(bytes), kind);
  if (!document) return std::unexpected(document.error());
  OfficeSource source;
  source.file_kind = kind == OfficeKind::Docx   ? FileKind::Docx
                     : kind == OfficeKind::Xlsx ? FileKind::Xlsx
                                                : FileKind::Pptx;
  for (const auto& part : document->parts) source.unit_count += part.paragraphs.size();
  auto shared = std::make_shared<const OfficeDocument>(std::move(*document));
  if (kind == OfficeKind::Pptx) {
    auto sample =
        std::make_shared<const PresentationSample>(presentation_sample::sample_presentation(*shared));
    source.looks_japanese = appdata::languages::looks_japanese(sample->text);
    source.presentation_sample = std::move(sample);
  } else {
    source.looks_japanese = appdata::languages::looks_japanese(document_sample(*shared));
  }
  source.document = std::move(shared);
  return source;
}

// Maps a running number over all paragraphs to a part and an index in it. With parts of 3, 0 and 4
// paragraphs, k = 3 becomes 0 after the first part, passes the empty one and gives {2, 0}. A
// number past the end gives nothing.
std::optional<UnitRef> unit_at(const OfficeDocument& document, std::uint64_t k) {
  for (std::uint64_t p = 0; p < document.parts.size(); ++p) {
    const auto n = document.parts[p].paragraphs.size();
    if (k < n) return UnitRef{p, k};
    k -= n;
  }
  return std::nullopt;
}

// The limit is tested before a paragraph is added, so paragraphs are never cut and the sample may
// run past 16,384 bytes. After paragraphs of 16,000 and 900 bytes the third is not taken. Line
// breaks are not counted.
std::string document_sample(const OfficeDocument& document) {
  std::string out;
  std::size_t taken = 0;
  bool first = true;
  for (const auto& part : document.parts) {
    for (const auto& p : part.paragraphs) {
      if (!first && taken >= 16'384) return out;
      std::string text = piece_text(p);
      if (!first) out += '\n';
      taken += text.size();
      out += text;
      first = false;
    }
  }
  return out;
}

}  // namespace files::office

namespace files::office::presentation_sample {

// Treats all paragraphs in slide order as one virtual text with a byte after each paragraph. A
// short text is copied whole; a longer one is sampled through 64 windows of 511 bytes. Each window
// adds at most one line end beyond the separators it covers, so the sample stays within 64 * 512 =
// 32,768 bytes, and the line ends fit in 16 bits.
PresentationSample sample_presentation(const OfficeDocument& document) {
  constexpr std::uint64_t kWhole = 32'768;
  constexpr std::uint64_t kWindows = 64;
  constexpr std::uint64_t kWindow = 511;
  std::vector<const OfficePart*> parts;
  for (const auto& p : document.parts) parts.push_back(&p);
  package::sort_parts(parts, document.slide_positions,
                      [](const OfficePart* p) -> std::string_view { return p->name; });

  // The paragraphs' texts in order; each piece is one stretch of the virtual text.
  struct Paragraph {
    std::vector<std::string> pieces;
  };
  std::vector<Paragraph> paragraphs;
  std::uint64_t total = 0;
  for (const auto* part : parts) {
    for (const auto& p : part->paragraphs) {
      Paragraph entry;
      for (const auto& piece : p.pieces) {
        // An item piece has no text of its own here and stands as one space, so the words on
        // either side of it do not run together.
        entry.pieces.push_back(piece.kind == PieceKind::Item ? std::string(" ") : piece.text);
        total += entry.pieces.back().size();
      }
      total += 1;
      paragraphs.push_back(std::move(entry));
    }
  }
  PresentationSample sample;
  sample.text.reserve(std::min(total, kWhole));
  auto end_line = [&] {
    sample.line_ends.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(sample.text.size(), 0xFFFF)));
    sample.text += '\n';
  };
  if (total <= kWhole) {
    for (const auto& p : paragraphs) {
      for (const auto& piece : p.pieces) sample.text += piece;
      end_line();
    }
    return sample;
  }
  sample.sampled = true;
  auto window = [&](std::uint64_t i) {
    const std::uint64_t base = i * total / kWindows;
    const std::uint64_t next = (i + 1) * total / kWindows;
    // Total exceeds 32,768 here, so each slot is at least 512 wide and the unsigned subtraction
    // cannot wrap. As 37 is odd, the 64 shifts all differ. For a total of 65,536, window 0 starts
    // at 0 + 513 * 13 / 64 = 104 and window 1 at 1024 + 513 * 50 / 64 = 1424. A window ends within
    // its slot, so windows do not overlap.
    const std::uint64_t start = base + (next - base - kWindow) * ((37 * i + 13) % 64) / 64;
    return std::pair{start, start + kWindow};
  };
  std::uint64_t w = 0;
  auto [start, end] = window(0);
  std::uint64_t p0 = 0;  // virtual offset of the current piece
  for (const auto& para : paragraphs) {
    bool copied = false;
    for (const auto& piece : para.pieces) {
      const std::uint64_t len = piece.size();
      // One piece may hold several windows and one window may span several pieces. The loop leaves
      // the piece when the current window starts behind it or runs on past its end.
      while (w < kWindows) {
        if (start >= p0 + len) break;
        std::uint64_t from = start > p0 ? start - p0 : 0;
        while (from < len && appdata::utf8::is_continuation(piece[from])) ++from;
        std::uint64_t to = std::min(len, end - p0);
        // Moves the cut back to the start of a UTF-8 character, at most three bytes since a
        // character has no more than four. The start of the window was moved forward in the same
        // way, so no partial character is copied.
        for (int back = 0;
             back < 3 && to < len && to > from && appdata::utf8::is_continuation(piece[to]);
             ++back)
          --to;
        if (to > from) {
          sample.text.append(piece, from, to - from);
          copied = true;
        }
        // The window goes on in the next piece, so `w` stays and no line end is written yet.
        if (end > p0 + len) break;
        if (copied) end_line();
        copied = false;
        if (++w < kWindows) std::tie(start, end) = window(w);
      }
      p0 += len;
    }
    // A window that reaches into the next paragraph still gets a line end here, in place of the
    // separator byte it passes over.
    if (copied && w < kWindows) end_line();
    // Must match the byte added per paragraph when the total was computed, or the windows would
    // drift away from their places in the text.
    p0 += 1;  // the separator
  }
  return sample;
}

}  // namespace files::office::presentation_sample
