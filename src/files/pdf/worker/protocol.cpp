/*
 * Turns worker requests and replies into compact JSON and back, then checks replies against their
 * requests. Encoding appends straight to a string. Decoding builds a tree through StrictBuilder
 * and copies typed fields out of it by name, though decode_reply first tries a direct scan for the
 * Opened form. Enum values travel as names found by their position in the tables here, so table
 * order and enum order must agree. A decoded reply is merely well formed; check_reply must still
 * run to match it with its request and bound its sizes and numbers.
 */
#include "files/pdf/worker/protocol.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appdata/json_tree.hpp"
#include "appdata/utf8.hpp"

namespace files::pdf::worker {

namespace {

using nlohmann::json;

// The worker's own kinds' names, after the refusals (named as PdfError names them).
constexpr std::array<std::string_view, 7> kOwnKindNames = {
    "NoTranslation", "MismatchedResults", "Worker", "Io", "Processing", "Panic", "Export",
};
// Indexed by WorkerErrorKind: the refusals come first under the same numbers as PdfError::Kind,
// and the worker's own kinds follow. Encoding, decoding and the casts in kind_of_pdf_error and
// file_error_of_kind all depend on this layout.
constexpr std::array<std::string_view, PdfError::kRefusalCount + kOwnKindNames.size()> kKindNames = [] {
  std::array<std::string_view, PdfError::kRefusalCount + kOwnKindNames.size()> names{};
  for (std::size_t i = 0; i < PdfError::kRefusalCount; ++i)
    names[i] = PdfError::kind_name(static_cast<PdfError::Kind>(i));
  for (std::size_t i = 0; i < kOwnKindNames.size(); ++i) names[PdfError::kRefusalCount + i] = kOwnKindNames[i];
  return names;
}();
// The position is the PdfOutputMode value: encode_request indexes with it and decode_request casts
// the found index back. A change of order here without the same change in the enum would silently
// swap modes.
constexpr std::array<std::string_view, 3> kModeNames = {"Bilingual", "Layout", "TextOnly"};
// Holds PageKind values by position in the same way, for encode_reply and as_page_summary.
constexpr std::array<std::string_view, 3> kPageKindNames = {"Layout", "Supplement", "Bilingual"};

// Messages are shallow; anything deeper is refused before it is built.
constexpr std::size_t kMaxDepth = 16;

// ---------------------------------------------------------------- writing

void put_u64(std::string& out, std::uint64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

// A JSON string as appdata::json_tree::append_string writes it, with each run
// of characters that need no escape appended at once.
void put_string(std::string& out, std::string_view text) {
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise compare as
  // negative, fall below 0x20 and be sent through the escape path one byte at a time.
  const auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; };
  std::size_t done = 0;
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plain(text[i])) continue;
    out.append(text.data() + done, i - done);
    // The escape, written by the shared writer.
    std::string escaped;
    appdata::json_tree::append_string(escaped, text.substr(i, 1));
    // The shared writer also puts quotes around its output, so the first and last characters are
    // dropped. An output of four characters leaves the two in the middle.
    out.append(escaped, 1, escaped.size() - 2);
    done = i + 1;
  }
  // Appends what follows the last escape, which is the whole text when nothing needed one.
  out.append(text.data() + done, text.size() - done);
  out += '"';
}
void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// A missing text is written as null instead of being skipped, so every entry keeps its index: `a`
// followed by nothing becomes `["a",null]`. as_texts reads it back the same way.
void put_texts(std::string& out, const std::vector<std::optional<std::string>>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    if (texts[i]) {
      appdata::json_tree::append_string(out, *texts[i]);
    } else {
      out += "null";
    }
  }
  out += ']';
}

void put_targets(std::string& out, const Targets& t) {
  out += "{\"text\":";
  put_texts(out, t.text);
  out += ",\"language\":";
  appdata::json_tree::append_string(out, t.language);
  out += '}';
}

// ---------------------------------------------------------------- reading

struct Unreadable {
  IoErrorKind kind = IoErrorKind::InvalidData;
  std::string text;
};

// Used for messages of the wrong shape. Text that merely stops early gets UnexpectedEof instead,
// from StrictBuilder::parse_error.
IoError unreadable(std::string text) { return IoError::custom(IoErrorKind::InvalidData, std::move(text)); }

// Builds the value and refuses a member given twice or nesting beyond kMaxDepth.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  json root;
  // Filled before a callback returns false, which stops the parser. parse_json then turns it into
  // the IoError.
  std::optional<Unreadable> failure;

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool v) override { return add(json(v)); }
  bool number_integer(number_integer_t v) override { return add(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(json(v)); }
  bool string(string_t& v) override { return add(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    // The parser reports a key only inside an open object, so the stack is not empty. An earlier
    // member of the same name is already in the object by now, so `{"a":1,"a":2}` stops at the
    // second key instead of letting the later value win.
    if (stack_.back()->contains(k)) return fail(fmt::format("duplicate field `{}`", k));
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The exception's wording is what tells cut-off text from bad syntax, so this depends on the
    // JSON library's messages. A body of `{"Ok":` ends as UnexpectedEof, while `{"Ok":]` ends as
    // InvalidData.
    const std::string what = ex.what();
    // The lexer says so when the text stops inside a value or before one.
    const bool early = what.find("unexpected end of input") != std::string::npos ||
                       what.find("missing closing quote") != std::string::npos ||
                       what.find("empty input") != std::string::npos;
    failure = Unreadable{early ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData, what};
    return false;
  }

 private:
  bool fail(std::string text) {
    failure = Unreadable{IoErrorKind::InvalidData, std::move(text)};
    return false;
  }
  // Puts a finished value or a newly opened container where it belongs and returns its address in
  // the tree: the root when nothing is open, the end of an open array, or the member named by the
  // last key.
  json* place(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool add(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    // Counts the containers already open, so sixteen may be nested and the seventeenth is refused.
    if (stack_.size() >= kMaxDepth) return fail("nesting too deep");
    stack_.push_back(place(std::move(v)));
    return true;
  }
  // The open containers, outermost first, as pointers into the tree. Only the innermost one grows,
  // and any container inside it has been popped by then, so an array that reallocates never moves
  // a value that is still pointed to.
  std::vector<json*> stack_;
  std::string key_;
};

std::expected<json, IoError> parse_json(std::string_view body) {
  StrictBuilder builder;
  // The last two arguments make the parser refuse text after the value and refuse comments.
  const bool ok =
      json::sax_parse(body.begin(), body.end(), &builder, json::input_format_t::json, true, false);
  if (!ok || builder.failure) {
    if (builder.failure)
      return std::unexpected(IoError::custom(builder.failure->kind, builder.failure->text));
    return std::unexpected(unreadable("unreadable message"));
  }
  return std::move(builder.root);
}

using Read = std::expected<void, IoError>;

// The result points into `object`, which must outlive it. Members that no caller asks for are not
// looked at, so a message with extra fields is still read.
std::expected<const json*, IoError> member(const json& object, std::string_view name) {
  if (!object.is_object()) return std::unexpected(unreadable("expected an object"));
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(unreadable(fmt::format("missing field `{}`", name)));
  return &*it;
}

// An externally tagged variant with content: an object of exactly one member.
std::expected<std::pair<std::string, const json*>, IoError> tagged(const json& value) {
  if (!value.is_object() || value.size() != 1) return std::unexpected(unreadable("expected one variant"));
  auto it = value.begin();
  // The name is a copy, but the content remains a pointer into `value`.
  return std::pair<std::string, const json*>(it.key(), &it.value());
}

std::expected<std::uint64_t, IoError> as_u64(const json& v) {
  // The parser gives this type to plain non-negative integers that fit in 64 bits. `-1` is stored
  // as signed and `1.0` as floating point, as is an integer too large for 64 bits, so all of these
  // are refused rather than converted.
  if (!v.is_number_unsigned()) return std::unexpected(unreadable("expected an unsigned integer"));
  return v.get<std::uint64_t>();
}
std::expected<bool, IoError> as_bool(const json& v) {
  if (!v.is_boolean()) return std::unexpected(unreadable("expected a boolean"));
  return v.get<bool>();
}
std::expected<std::string, IoError> as_string(const json& v) {
  if (!v.is_string()) return std::unexpected(unreadable("expected a string"));
  return v.get<std::string>();
}

// Gives the position of the name, which callers cast to the matching enum. Because only positions
// inside the table come back, the cast cannot yield a value outside it. The comparison is exact,
// including case.
template <std::size_t N>
std::expected<std::size_t, IoError> as_name(const json& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return std::unexpected(unreadable("expected a variant name"));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return i;
  }
  return std::unexpected(unreadable(fmt::format("unknown variant `{}`", s)));
}

std::expected<std::vector<std::optional<std::string>>, IoError> as_texts(const json& v) {
  if (!v.is_array()) return std::unexpected(unreadable("expected a list"));
  std::vector<std::optional<std::string>> out;
  out.reserve(v.size());
  for (const json& e : v) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.emplace_back(e.get<std::string>());
    } else {
      return std::unexpected(unreadable("expected a string or null"));
    }
  }
  return out;
}

// Evaluates `expr` once, then either leaves the enclosing function with its error or moves the
// value into `lhs`. The enclosing function must therefore return a std::expected with IoError as
// its error, and `lhs` must already be declared. The do-while wrapper makes it a single statement.
#define TRY_ASSIGN(lhs, expr)                                        \
  do {                                                               \
    auto tolvane_try_ = (expr);                                      \
    if (!tolvane_try_) return std::unexpected(tolvane_try_.error()); \
    lhs = std::move(*tolvane_try_);                                  \
  } while (false)

std::expected<Targets, IoError> as_targets(const json& v) {
  Targets t;
  const json* text = nullptr;
  const json* language = nullptr;
  TRY_ASSIGN(text, member(v, "text"));
  TRY_ASSIGN(language, member(v, "language"));
  TRY_ASSIGN(t.text, as_texts(*text));
  TRY_ASSIGN(t.language, as_string(*language));
  return t;
}

// A path travels as a list of byte values because a Unix path need not be valid UTF-8, which a
// JSON string requires. `/a` arrives as `{"Unix":[47,97]}`.
std::expected<std::string, IoError> as_path(const json& v) {
  std::pair<std::string, const json*> variant;
  TRY_ASSIGN(variant, tagged(v));
  if (variant.first != "Unix") return std::unexpected(unreadable("only Unix paths are read"));
  const json& list = *variant.second;
  if (!list.is_array()) return std::unexpected(unreadable("expected a list of bytes"));
  std::string bytes;
  bytes.reserve(list.size());
  for (const json& b : list) {
    std::uint64_t n = 0;
    TRY_ASSIGN(n, as_u64(b));
    // Without this check the cast below would keep just the low eight bits, so 303 would pass for
    // 47, a slash.
    if (n > 255) return std::unexpected(unreadable("path byte above 255"));
    bytes += static_cast<char>(n);
  }
  return bytes;
}

std::expected<Unit, IoError> as_unit(const json& v) {
  Unit u;
  const json* text = nullptr;
  const json* page = nullptr;
  TRY_ASSIGN(text, member(v, "text"));
  TRY_ASSIGN(page, member(v, "page"));
  TRY_ASSIGN(u.text, as_string(*text));
  TRY_ASSIGN(u.page, as_u64(*page));
  return u;
}

std::expected<PageSummary, IoError> as_page_summary(const json& v) {
  PageSummary p;
  const json* m = nullptr;
  std::size_t kind = 0;
  TRY_ASSIGN(m, member(v, "kind"));
  TRY_ASSIGN(kind, as_name(*m, kPageKindNames));
  p.kind = static_cast<PageKind>(kind);
  // Pairs each member name with the field it fills in the local summary. All five must be present;
  // the order decides only which missing one is reported first.
  std::pair<std::string_view, std::uint64_t*> counters[] = {{"added", &p.added},
                                                            {"placed", &p.placed},
                                                            {"appended", &p.appended},
                                                            {"repeated", &p.repeated},
                                                            {"untranslated", &p.untranslated}};
  for (auto& [name, field] : counters) {
    TRY_ASSIGN(m, member(v, name));
    TRY_ASSIGN(*field, as_u64(*m));
  }
  TRY_ASSIGN(m, member(v, "markers"));
  TRY_ASSIGN(p.markers, as_bool(*m));
  return p;
}

std::expected<Response, IoError> as_response(const json& v) {
  std::pair<std::string, const json*> variant;
  TRY_ASSIGN(variant, tagged(v));
  const json& content = *variant.second;
  if (variant.first == "Opened") {
    if (!content.is_array()) return std::unexpected(unreadable("expected a list of units"));
    Opened opened;
    opened.units.reserve(content.size());
    for (const json& u : content) {
      Unit unit;
      TRY_ASSIGN(unit, as_unit(u));
      opened.units.push_back(std::move(unit));
    }
    return opened;
  }
  if (variant.first == "Reviewed") {
    Reviewed r;
    const json* m = nullptr;
    TRY_ASSIGN(m, member(content, "targets"));
    TRY_ASSIGN(r.review.targets, as_texts(*m));
    TRY_ASSIGN(m, member(content, "has_changes"));
    TRY_ASSIGN(r.review.has_changes, as_bool(*m));
    TRY_ASSIGN(m, member(content, "check_pdf"));
    TRY_ASSIGN(r.review.check_pdf, as_bool(*m));
    return r;
  }
  if (variant.first == "Retained") {
    Retained r;
    const json* m = nullptr;
    TRY_ASSIGN(m, member(content, "comments"));
    TRY_ASSIGN(r.parts.comments, as_u64(*m));
    std::pair<std::string_view, bool*> flags[] = {
        {"revisions", &r.parts.revisions},     {"properties", &r.parts.properties},
        {"bookmarks", &r.parts.bookmarks},     {"attachments", &r.parts.attachments},
        {"annotations", &r.parts.annotations}, {"charts_and_smartart", &r.parts.charts_and_smartart}};
    for (auto& [name, field] : flags) {
      TRY_ASSIGN(m, member(content, name));
      TRY_ASSIGN(*field, as_bool(*m));
    }
    return r;
  }
  if (variant.first == "Saved") {
    Saved s;
    // A null content is a valid answer meaning there is no layout summary, and it is what
    // encode_reply writes in that case.
    if (content.is_null()) return s;
    const json* m = nullptr;
    LayoutSummary summary;
    TRY_ASSIGN(m, member(content, "pages"));
    if (!m->is_array()) return std::unexpected(unreadable("expected a list of pages"));
    for (const json& p : *m) {
      PageSummary page;
      TRY_ASSIGN(page, as_page_summary(p));
      summary.pages.push_back(page);
    }
    TRY_ASSIGN(m, member(content, "fallback"));
    TRY_ASSIGN(summary.fallback, as_bool(*m));
    // The one optional member: encode_reply leaves it out when there are no notes, so its absence
    // reads as an empty list.
    if (content.contains("notes")) {
      TRY_ASSIGN(m, member(content, "notes"));
      if (!m->is_array()) return std::unexpected(unreadable("expected a list of notes"));
      for (const json& n : *m) {
        std::string note;
        TRY_ASSIGN(note, as_string(n));
        summary.notes.push_back(std::move(note));
      }
    }
    s.summary = std::move(summary);
    return s;
  }
  return std::unexpected(unreadable(fmt::format("unknown variant `{}`", variant.first)));
}

}  // namespace

// There is no range check, so `kind` must be a value that the table covers.
std::string_view kind_name(WorkerErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<WorkerErrorKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<WorkerErrorKind>(i);
  }
  return std::nullopt;
}

// PdfError::Pdf has no refusal number to keep and becomes Processing. The other kinds are cast as
// they are, which is right only for those below kRefusalCount, where both enums share their
// numbers.
WorkerErrorKind kind_of_pdf_error(const PdfError& error) {
  if (error.kind() == PdfError::Pdf) return WorkerErrorKind::Processing;
  return static_cast<WorkerErrorKind>(error.kind());
}

// Rebuilds an error from the kind alone, since an Err reply carries nothing but the kind's name.
// Refusals become the PdfError of the same number, and the worker's own kinds are mapped one by
// one.
FileError file_error_of_kind(WorkerErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index < PdfError::kRefusalCount) return FileError::pdf(PdfError(static_cast<PdfError::Kind>(index)));
  switch (kind) {
    case WorkerErrorKind::NoTranslation: return FileError::NoTranslation;
    case WorkerErrorKind::MismatchedResults: return FileError::MismatchedResults;
    case WorkerErrorKind::Worker: return FileError::PdfWorker;
    case WorkerErrorKind::Io: return FileError::pdf_worker_detail(PdfWorkerFailure::Io);
    case WorkerErrorKind::Processing: return FileError::pdf_worker_detail(PdfWorkerFailure::Processing);
    case WorkerErrorKind::Panic: return FileError::pdf_worker_detail(PdfWorkerFailure::Panic);
    // Serves Export, and would also take any kind added later without a case of its own.
    default: return FileError::pdf_worker_detail(PdfWorkerFailure::Export);
  }
}

std::string encode_request(const Request& request) {
  std::string out;
  if (const auto* open = std::get_if<OpenRequest>(&request)) {
    // Each path byte takes at most three digits and a comma, hence four characters per byte; the
    // 64 is for the text around them.
    out.reserve(64 + open->path.size() * 4);
    out += "{\"Open\":{\"path\":{\"Unix\":[";
    for (std::size_t i = 0; i < open->path.size(); ++i) {
      if (i > 0) out += ',';
      // Without the cast to unsigned char, a byte such as 0xC3 could be negative and widen to a
      // huge number, which as_path would refuse. With it the byte is written as 195.
      put_u64(out, static_cast<unsigned char>(open->path[i]));
    }
    out += "]},\"mode\":";
    appdata::json_tree::append_string(out, kModeNames[static_cast<std::size_t>(open->mode)]);
    out += "}}";
  } else if (const auto* review = std::get_if<ReviewRequest>(&request)) {
    out += "{\"Review\":";
    put_targets(out, review->targets);
    out += '}';
  } else if (const auto* save = std::get_if<SaveRequest>(&request)) {
    out += "{\"Save\":";
    put_targets(out, save->targets);
    out += '}';
  } else {
    // This request has no content, so it is a bare string instead of an object with one member.
    // decode_request therefore has to test for the string before it calls tagged.
    out += "\"Retained\"";
  }
  return out;
}

std::string encode_reply(const Reply& reply) {
  std::string out;
  if (const auto* kind = std::get_if<WorkerErrorKind>(&reply)) {
    out += "{\"Err\":";
    appdata::json_tree::append_string(out, kind_name(*kind));
    out += '}';
    return out;
  }
  const Response& response = std::get<Response>(reply);
  out += "{\"Ok\":";
  if (const auto* opened = std::get_if<Opened>(&response)) {
    // An estimate that avoids regrowing for long documents. The fixed text of a unit, with its
    // comma, is 20 characters, which leaves 12 of the 32 for the page number. Escapes may exceed
    // the estimate, and the string then simply grows.
    std::size_t size = 16;
    for (const Unit& u : opened->units) size += u.text.size() + 32;
    out.reserve(size);
    // decode_written_opened matches this text byte for byte. A change of spacing, names or member
    // order here must be made there too, or each such reply drops to the slower general reader.
    out += "{\"Opened\":[";
    for (std::size_t i = 0; i < opened->units.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"text\":";
      put_string(out, opened->units[i].text);
      out += ",\"page\":";
      put_u64(out, opened->units[i].page);
      out += '}';
    }
    out += "]}";
  } else if (const auto* reviewed = std::get_if<Reviewed>(&response)) {
    out += "{\"Reviewed\":{\"targets\":";
    put_texts(out, reviewed->review.targets);
    out += ",\"has_changes\":";
    put_bool(out, reviewed->review.has_changes);
    out += ",\"check_pdf\":";
    put_bool(out, reviewed->review.check_pdf);
    out += "}}";
  } else if (const auto* retained = std::get_if<Retained>(&response)) {
    const RetainedParts& p = retained->parts;
    out += "{\"Retained\":{\"comments\":";
    put_u64(out, p.comments);
    const std::pair<const char*, bool> flags[] = {
        {"revisions", p.revisions},     {"properties", p.properties},
        {"bookmarks", p.bookmarks},     {"attachments", p.attachments},
        {"annotations", p.annotations}, {"charts_and_smartart", p.charts_and_smartart}};
    for (const auto& [name, value] : flags) {
      out += fmt::format(",\"{}\":", name);
      put_bool(out, value);
    }
    out += "}}";
  } else {
    const Saved& saved = std::get<Saved>(response);
    out += "{\"Saved\":";
    if (!saved.summary) {
      out += "null";
    } else {
      out += "{\"pages\":[";
      for (std::size_t i = 0; i < saved.summary->pages.size(); ++i) {
        const PageSummary& p = saved.summary->pages[i];
        if (i > 0) out += ',';
        out += "{\"kind\":";
        appdata::json_tree::append_string(out, kPageKindNames[static_cast<std::size_t>(p.kind)]);
        out += ",\"added\":";
        put_u64(out, p.added);
        out += ",\"placed\":";
        put_u64(out, p.placed);
        out += ",\"appended\":";
        put_u64(out, p.appended);
        out += ",\"repeated\":";
        put_u64(out, p.repeated);
        out += ",\"untranslated\":";
        put_u64(out, p.untranslated);
        out += ",\"markers\":";
        put_bool(out, p.markers);
        out += '}';
      }
      out += "],\"fallback\":";
      put_bool(out, saved.summary->fallback);
      if (!saved.summary->notes.empty()) {
        out += ",\"notes\":[";
        for (std::size_t i = 0; i < saved.summary->notes.size(); ++i) {
          if (i > 0) out += ',';
          appdata::json_tree::append_string(out, saved.summary->notes[i]);
        }
        out += ']';
      }
      out += '}';
    }
    out += '}';
  }
  out += '}';
  return out;
}

std::expected<Request, IoError> decode_request(std::string_view body) {
  // Owns the tree that `variant` and `content` point into, so it has to live until the fields have
  // been copied out.
  json value;
  TRY_ASSIGN(value, parse_json(body));
  if (value.is_string() && value.get_ref<const std::string&>() == "Retained") return RetainedRequest{};
  std::pair<std::string, const json*> variant;
  TRY_ASSIGN(variant, tagged(value));
  const json& content = *variant.second;
  if (variant.first == "Open") {
    OpenRequest open;
    const json* m = nullptr;
    std::size_t mode = 0;
    TRY_ASSIGN(m, member(content, "path"));
    TRY_ASSIGN(open.path, as_path(*m));
    TRY_ASSIGN(m, member(content, "mode"));
    TRY_ASSIGN(mode, as_name(*m, kModeNames));
    open.mode = static_cast<PdfOutputMode>(mode);
    return open;
  }
  if (variant.first == "Review") {
    ReviewRequest r;
    TRY_ASSIGN(r.targets, as_targets(content));
    return r;
  }
  if (variant.first == "Save") {
    SaveRequest s;
    TRY_ASSIGN(s.targets, as_targets(content));
    return s;
  }
  return std::unexpected(unreadable(fmt::format("unknown variant `{}`", variant.first)));
}

namespace {

// The Opened reply in exactly the form encode_reply writes it, read without
// building a JSON tree: nothing when the text takes any other form (spaces,
// other members or orders, a \\u escape, a control character, text that is
// not UTF-8, a number that is not a plain unsigned integer of up to 19
// digits), which the general reader then reads or refuses.
std::optional<Reply> decode_written_opened(std::string_view body) {
  constexpr std::string_view kHead = R"({"Ok":{"Opened":[)";
  constexpr std::string_view kText = R"({"text":")";
  constexpr std::string_view kPage = R"(,"page":)";
  if (!body.starts_with(kHead)) return std::nullopt;
  std::size_t at = kHead.size();
  // Moves `at` only on a match, so a failed try can be followed by another, as with `]` and then
  // `,` after a unit. `at` never passes the end of `body`, which substr needs in order not to
  // throw.
  const auto take = [&](std::string_view s) {
    if (body.substr(at, s.size()) != s) return false;
    at += s.size();
    return true;
  };
  Opened opened;
  // An empty list closes at once and skips the loop, which expects at least one unit and so
  // refuses a trailing comma.
  if (!take("]")) {
    for (;;) {
      if (!take(kText)) return std::nullopt;
      Unit unit;
      for (;;) {
        // Jumps to the next quote or backslash so that the stretch before it is copied in one
        // piece. For `a\nb"` this appends `a`, then a newline for the escape, then `b`, and stops
        // at the quote.
        const std::size_t end = body.find_first_of("\"\\", at);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view run = body.substr(at, end - at);
        if (std::any_of(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
          return std::nullopt;
        unit.text.append(run);
        at = end + 1;
        if (body[end] == '"') break;
        // A backslash may be the last byte of a cut-off body; this has to come before the read of
        // the character after it.
        if (at >= body.size()) return std::nullopt;
        switch (body[at++]) {
          case '"': unit.text += '"'; break;
          case '\\': unit.text += '\\'; break;
          case '/': unit.text += '/'; break;
          case 'b': unit.text += '\b'; break;
          case 'f': unit.text += '\f'; break;
          case 'n': unit.text += '\n'; break;
          case 'r': unit.text += '\r'; break;
          case 't': unit.text += '\t'; break;
          default: return std::nullopt;
        }
      }
      // Checked once the whole text is joined. The escapes accepted above add single ASCII
      // characters, which cannot complete a broken UTF-8 sequence.
      if (!appdata::utf8::is_valid(unit.text) || !take(kPage)) return std::nullopt;
      const std::size_t digits_end = body.find_first_not_of("0123456789", at);
      if (digits_end == std::string_view::npos) return std::nullopt;
      const std::size_t digits = digits_end - at;
      // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
      // cannot overflow. Longer numbers are left to the general reader. `0` is accepted, but `07`
      // is not, as JSON forbids leading zeros.
      if (digits == 0 || digits > 19 || (digits > 1 && body[at] == '0')) return std::nullopt;
      for (; at < digits_end; ++at) unit.page = unit.page * 10 + static_cast<std::uint64_t>(body[at] - '0');
      if (!take("}")) return std::nullopt;
      opened.units.push_back(std::move(unit));
      if (take("]")) break;
      if (!take(",")) return std::nullopt;
    }
  }
  // Nothing may follow the closing braces, so even a trailing line break sends the body to the
  // general reader.
  if (!take("}}") || at != body.size()) return std::nullopt;
  return Reply(Response(std::move(opened)));
}

}  // namespace

std::expected<Reply, IoError> decode_reply(std::string_view body) {
  // An empty result is not an error: the whole body is then parsed again from its start, and any
  // refusal comes from that pass.
  if (auto written = decode_written_opened(body)) return std::move(*written);
  json value;
  TRY_ASSIGN(value, parse_json(body));
  std::pair<std::string, const json*> variant;
  TRY_ASSIGN(variant, tagged(value));
  if (variant.first == "Err") {
    std::size_t kind = 0;
    TRY_ASSIGN(kind, as_name(*variant.second, kKindNames));
    return Reply(static_cast<WorkerErrorKind>(kind));
  }
  if (variant.first == "Ok") {
    Response response;
    TRY_ASSIGN(response, as_response(*variant.second));
    return Reply(std::move(response));
  }
  return std::unexpected(unreadable(fmt::format("unknown variant `{}`", variant.first)));
}

std::expected<void, IoError> check_reply(const Request& request, const Reply& reply) {
  const auto* response = std::get_if<Response>(&reply);
  // An Err reply may answer any request and has no content to bound.
  if (response == nullptr) return {};
  const bool answers =
      (std::holds_alternative<OpenRequest>(request) && std::holds_alternative<Opened>(*response)) ||
      (std::holds_alternative<ReviewRequest>(request) && std::holds_alternative<Reviewed>(*response)) ||
      (std::holds_alternative<SaveRequest>(request) && std::holds_alternative<Saved>(*response)) ||
      (std::holds_alternative<RetainedRequest>(request) && std::holds_alternative<Retained>(*response));
  if (!answers) return std::unexpected(unreadable("reply does not answer the request"));
  if (const auto* opened = std::get_if<Opened>(response)) {
    // Runs across all units, so many short units count as much as one long one. It is compared
    // after each unit, which ends the work at the first one that goes over the limit.
    std::uint64_t chars = 0;
    for (const Unit& u : opened->units) {
      if (u.page < 1 || u.page > kMaxOpenedPage) return std::unexpected(unreadable("unit page out of range"));
      // For `a é` the count rises by two: the space is left out, and the second byte of `é` is a
      // continuation byte.
      for (const char c : u.text) {
        const auto b = static_cast<unsigned char>(c);
        // Each character but ASCII white space, counted at its first byte.
        chars += !appdata::utf8::is_continuation(b) && b != ' ' && (b < 0x09 || b > 0x0D);
      }
      if (chars > kMaxOpenedChars)
        return std::unexpected(unreadable("units exceed the document's characters"));
    }
  }
  if (const auto* reviewed = std::get_if<Reviewed>(response)) {
    // The get cannot throw, because the pairing above already showed that a Reviewed reply belongs
    // to a ReviewRequest. Equal counts let the targets be matched with the texts by position.
    if (reviewed->review.targets.size() != std::get<ReviewRequest>(request).targets.text.size()) {
      return std::unexpected(unreadable("reviewed targets do not match the texts sent"));
    }
  }
  // A Saved reply without a summary has nothing to bound and passes.
  if (const auto* saved = std::get_if<Saved>(response); saved != nullptr && saved->summary) {
    if (saved->summary->pages.size() > kMaxSummaryPages) {
      return std::unexpected(unreadable("layout summary has too many pages"));
    }
    for (const PageSummary& p : saved->summary->pages) {
      // The limit itself is still accepted, as with the other bounds in this function.
      for (std::uint64_t c : {p.added, p.placed, p.appended, p.repeated, p.untranslated}) {
        if (c > kMaxSummaryCounter) return std::unexpected(unreadable("layout summary counter out of range"));
      }
    }
    if (saved->summary->notes.size() > kMaxSummaryNotes)
      return std::unexpected(unreadable("layout summary has too many notes"));
    for (const std::string& note : saved->summary->notes)
      if (note.size() > kMaxSummaryNoteBytes) return std::unexpected(unreadable("layout summary note too long"));
  }
  return {};
}

// Sends one whole message. A body over the limit is refused before anything is buffered. The flush
// is needed because a short message would otherwise stay in the writer's buffer while the other
// end waits for it.
std::expected<void, IoError> write_message(FdWriter& writer, std::string_view body) {
  if (auto ok = write_frame(writer, body, kMaxMessageFrame); !ok) return ok;
  return writer.flush();
}

}  // namespace files::pdf::worker
