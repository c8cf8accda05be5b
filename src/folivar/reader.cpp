// The loader: locating the cross-reference data from the end of the file,
// following the chain of sections, and the checked entry point.
#include "folivar/reader.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace folivar {

Reader::Reader(std::string_view bytes) : input(bytes), document(document::new_with_trailer(Dictionary{})) {}

std::expected<Object, Error> Reader::resolve(ObjectId id, VisitedSet& visited) {
  auto r = reader::fetch_object(*this, id, visited);
  if (!r) return std::unexpected(r.error());
  return std::move(r->second);
}

namespace reader {

namespace {

using error::ParseKind;
using error::XrefKind;

bool is_white(unsigned char c) { return parser::is_white(c); }

bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view in) {
  std::size_t i = 0;
  while (i < in.size() && blank(static_cast<unsigned char>(in[i]))) ++i;
  return in.substr(i);
}

// The version is the run of digits and dots after the marker, so "%PDF-1.7abc" gives "1.7". It may
// be empty, but a line end has to follow somewhere or the header is refused.
std::expected<std::string, Error> read_header(std::string_view in) {
  auto bad = std::unexpected(Error::parse(ParseKind::InvalidFileHeader));
  auto r = parser::tag(in, "%PDF-");
  if (!r) return bad;
  std::string_view s = *r;
  std::size_t i = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
  std::string version(s.substr(0, i));
  std::size_t e = s.find_first_of("\r\n", i);
  if (e == std::string_view::npos) return bad;
  return version;
}

// Looks only at the line after the first line feed, and keeps it only when each byte after the
// percent sign is 0x80 or above; otherwise the document is left as it was.
void read_binary_mark(std::string_view in, Document& doc) {
  std::size_t lf = in.find('\n');
  if (lf == std::string_view::npos || lf + 1 >= in.size() || in[lf + 1] != '%') return;
  std::string_view rest = in.substr(lf + 2);
  std::size_t e = rest.find_first_of("\r\n");
  if (e == std::string_view::npos) return;
  std::string_view mark = rest.substr(0, e);
  for (unsigned char c : mark)
    if (c < 0x80) return;
  doc.binary_mark = std::string(mark);
}

std::expected<std::uint64_t, Error> find_start(std::string_view in) {
  auto bad = std::unexpected(Error::xref(XrefKind::Start));
  std::size_t end = in.size();
  while (end > 0 && is_white(static_cast<unsigned char>(in[end - 1]))) --end;
  std::string_view body = in.substr(0, end);
  // Only the last 1024 bytes before the trailing white space are searched for the end marker, and
  // the last marker in them counts.
  std::size_t tail_start = body.size() > 1024 ? body.size() - 1024 : 0;
  std::size_t eof = body.substr(tail_start).rfind("%%EOF");
  if (eof == std::string_view::npos) return bad;
  eof += tail_start;
  if (eof < 26) return bad;
  // The keyword has to lie wholly within the 25 bytes before the marker. Its own 9 bytes leave at
  // most 16 for the number, the blanks and the two line ends.
  std::size_t from = eof - 25;
  std::string_view window = body.substr(from, 25 - 9 + 9);  // starts up to eof - 9
  std::size_t sx = window.rfind("startxref");
  while (sx != std::string_view::npos && from + sx > eof - 9)
    sx = sx == 0 ? std::string_view::npos : window.rfind("startxref", sx - 1);
  if (sx == std::string_view::npos) return bad;
  std::string_view t = body.substr(from + sx + 9);
  t = skip_blanks(t);
  auto e1 = parser::eol(t);
  if (!e1) return bad;
  t = skip_blanks(*e1);
  auto v = parser::integer(t);
  if (!v) return bad;
  t = skip_blanks(v->second);
  auto e2 = parser::eol(t);
  if (!e2) return bad;
  t = *e2;
  auto fin = parser::tag(t, "%%EOF");
  if (!fin) return bad;
  t = parser::space(*fin);
  // After the marker nothing but white space or text opening with a percent sign may follow.
  if (!t.empty() && t[0] != '%') return bad;
  std::int64_t value = v->first;
  if (value < 0 || static_cast<std::uint64_t>(value) > in.size()) return bad;
  return static_cast<std::uint64_t>(value);
}

struct Chain {
  Xref table;
  Dictionary trailer;
  std::uint64_t start = 0;
  std::vector<std::uint64_t> sections;  // where each section was read
};

// Must be called before the value is moved into the merge. Negative offsets are left out because
// the list is unsigned; the list later tells table_lost_objects which headers belong to the table
// itself.
void note_stream_section(Chain& c, const std::optional<Object>& xref_stm) {
  if (const std::int64_t* v = xref_stm ? xref_stm->if_integer() : nullptr; v && *v >= 0)
    c.sections.push_back(static_cast<std::uint64_t>(*v));
}

// Walks from the newest section back through Prev. The XRefStm of a section is merged before the
// section that Prev names, so it ranks between its own table and the older ones. Both keys are
// removed from the trailers as they are read, so the returned trailer, which is the newest one,
// has neither.
std::expected<Chain, Error> read_chain(Reader& reader) {
  auto start = find_start(reader.input);
  if (!start) return std::unexpected(start.error());
  auto newest = read_xref_section_at(reader, *start);
  if (!newest) return std::unexpected(newest.error());
  if (newest->relocated) reader.relocated = true;
  Chain c;
  c.table = std::move(newest->table);
  c.trailer = std::move(newest->trailer);
  c.start = newest->offset;
  c.sections.push_back(newest->offset);
  std::optional<Object> stream = c.trailer.remove("XRefStm");
  note_stream_section(c, stream);
  if (auto m = merge_xref_stream_section(reader, c.table, std::move(stream)); !m)
    return std::unexpected(m.error());
  std::set<std::int64_t> followed;
  std::optional<Object> prev = c.trailer.remove("Prev");
  while (prev) {
    const std::int64_t* v = prev->if_integer();
    if (!v) break;
    // A Prev seen before ends the walk without an error and the sections merged so far stand:
    // values 700, 300, 700 read two older sections and stop. This is what keeps a looping chain
    // finite.
    if (!followed.insert(*v).second) break;
    if (*v < 0 || static_cast<std::uint64_t>(*v) > reader.input.size())
      return std::unexpected(Error::xref(XrefKind::PrevStart));
    auto older = read_xref_section_at(reader, static_cast<std::uint64_t>(*v));
    if (!older) return std::unexpected(older.error());
    if (older->relocated) reader.relocated = true;
    c.sections.push_back(older->offset);
    xref::merge(c.table, std::move(older->table));
    stream = older->trailer.remove("XRefStm");
    note_stream_section(c, stream);
    if (auto m = merge_xref_stream_section(reader, c.table, std::move(stream)); !m)
      return std::unexpected(m.error());
    prev = older->trailer.remove("Prev");
  }
  if (c.table.entries.empty()) {
    c.table.size = 1;
  } else {
    std::uint32_t highest = c.table.entries.rbegin()->first;
    // The size comes from the highest number present, not from the trailer: a highest entry of 12
    // gives 13. The largest 32-bit number would wrap round to 0, so it is refused first.
    if (highest == std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(Error::parse(ParseKind::InvalidXref));
    c.table.size = highest + 1;
  }
  return c;
}

// Whether the chain gave a table that the file's own content contradicts: the trailer's Root
// names no object of the table (a cut or looping chain keeps only the newest sections), or the
// file holds objects of which the table knows nothing.
bool chain_lost_objects(const Reader& reader, const Chain& c) {
  const Object* root = c.trailer.find("Root");
  const ObjectId* id = root ? root->if_reference() : nullptr;
  // A Root that is absent or is no reference decides nothing here, and the answer is left to the
  // scan for headers.
  if (id) {
    auto entry = c.table.entries.find(id->number);
    if (entry == c.table.entries.end() || !in_use(entry->second)) return true;
  }
  return table_lost_objects(reader.input, c.table, c.sections);
}

}  // namespace

PdfLoadError PdfLoadError::protected_file() { return {Kind::Protected, "protected PDF"}; }

PdfLoadError PdfLoadError::pdf(Error error) {
  // The message has to be taken before error is moved from below.
  PdfLoadError e{Kind::Pdf, error.message()};
  e.error_ = std::move(error);
  return e;
}

PdfLoadError PdfLoadError::incomplete(std::string_view constant_detail) {
  PdfLoadError e{Kind::Incomplete, "xref/object mismatch: " + std::string(constant_detail)};
  // The bare detail is kept apart from the prefixed message because debug() prints it alone.
  e.detail_ = constant_detail;
  return e;
}

std::string PdfLoadError::debug() const {
  switch (kind_) {
    case Kind::Pdf: return "Pdf(" + error_->debug() + ")";
    case Kind::Protected: return "Protected";
    case Kind::Incomplete: return "Incomplete(\"" + std::string(detail_) + "\")";
  }
  return {};
}

std::expected<Document, Error> read_document(Reader& reader) {
  // Bytes before the header are cut off, so offsets in the file count from the header: with 10
  // leading bytes, offset 500 means byte 510 of what the caller passed.
  if (std::size_t p = reader.input.find("%PDF-"); p != std::string_view::npos) reader.input.remove_prefix(p);
  auto version = read_header(reader.input);
  if (!version) return std::unexpected(version.error());
  Document& doc = reader.document;
  read_binary_mark(reader.input, doc);

  auto chain = read_chain(reader);
  // A chain that reads without an error but lost part of the file is rebuilt by the scan too;
  // when the scan finds nothing better, the chain's table stays.
  std::optional<Section> rebuilt;
  // recover_xref stores header offsets in 32 bits, so an input of 4 GiB or more must not reach it.
  const bool may_scan = !reader.input.empty() && reader.input.size() < (std::uint64_t{1} << 32);
  if (!chain || chain_lost_objects(reader, *chain)) {
    if (may_scan) rebuilt = recover_xref(reader);
  }
  Xref table;
  Dictionary trailer;
  if (chain && !rebuilt) {
    table = std::move(chain->table);
    trailer = std::move(chain->trailer);
    doc.xref_start = chain->start;
    if (reader.relocated) doc.xref_recovered = XrefRecovered::Relocated;
  } else {
    // With no rebuilt section, this branch is reached only when the chain failed, so chain.error()
    // is there to be returned.
    if (!rebuilt) return std::unexpected(chain.error());
    table = std::move(rebuilt->table);
    trailer = std::move(rebuilt->trailer);
    // A rebuilt table was not read from one place in the file, so no start offset is kept.
    doc.xref_start = 0;
    doc.xref_recovered = XrefRecovered::Rebuilt;
  }
  doc.version = std::move(*version);
  doc.trailer = std::move(trailer);
  doc.reference_table = std::move(table);
  doc.max_id = doc.reference_table.size == 0 ? 0 : doc.reference_table.size - 1;

  // Filled from the table finally chosen and sorted before either loader runs. Compressed entries
  // are left out, since they name a container and not a position in the file.
  reader.object_offsets.clear();
  for (auto& [n, e] : doc.reference_table.entries)
    if (auto normal = std::get_if<XrefNormal>(&e)) reader.object_offsets.push_back(normal->offset);
  std::sort(reader.object_offsets.begin(), reader.object_offsets.end());

  if (doc.trailer.find("Encrypt")) {
    load_encrypted_objects(reader);
    if (reader.encryption_failure) return std::unexpected(*reader.encryption_failure);
  } else load_objects(reader);

  // max_id must not fall below the number of a loaded object: a table of size 10 gives 9, and a
  // loaded object 15 raises it to 15.
  if (!doc.objects.empty() && doc.objects.rbegin()->first.number > doc.max_id)
    doc.max_id = doc.objects.rbegin()->first.number;
  // The document is moved out, so the reader's own copy must not be used after this.
  return std::move(reader.document);
}

// The strict entry point: it accepts a file only when it is not encrypted, its table was not
// rebuilt by the scan, and the table's entries and the loaded objects match one to one.
std::expected<Document, PdfLoadError> load_mem(std::string_view bytes) {
  Reader reader(bytes);
  auto doc = read_document(reader);
  if (!doc) return std::unexpected(PdfLoadError::pdf(doc.error()));
  if (document::encrypt_dictionary(*doc))
    return std::unexpected(PdfLoadError::protected_file());
  if (doc->encryption_state) return std::unexpected(PdfLoadError::protected_file());
  // A section found a few bytes from where the file said is a clean read;
  // only a table rebuilt by scanning is refused.
  if (doc->xref_recovered == XrefRecovered::Rebuilt)
    return std::unexpected(PdfLoadError::incomplete("recovered cross-reference table"));
  std::size_t found = 0;
  for (auto& [n, e] : doc->reference_table.entries) {
    ObjectId id;
    // Objects held in object streams have generation 0 by definition, so a compressed entry stores
    // none. Free entries name no object and are passed over.
    if (auto normal = std::get_if<XrefNormal>(&e)) id = ObjectId{n, normal->generation};
    else if (std::holds_alternative<XrefCompressed>(e)) id = ObjectId{n, 0};
    else continue;
    if (!doc->objects.contains(id))
      return std::unexpected(PdfLoadError::incomplete("missing object"));
    ++found;
  }
  // Table numbers are distinct, so found counts distinct objects, and equal totals leave no room
  // for an extra one. Five entries found against six objects means that one object has no entry.
  if (found != doc->objects.size())
    return std::unexpected(PdfLoadError::incomplete("unexpected object"));
  return std::move(*doc);
}

}  // namespace reader

}  // namespace folivar
