// Reading one cross-reference section (a classic table with its trailer, or a
// cross-reference stream), and finding it near a wrong offset.
#include <algorithm>
#include <limits>

#include "folivar/filters.hpp"
#include "folivar/reader.hpp"
#include "folivar/stream_budget.hpp"

namespace folivar::reader {

namespace {

using error::ParseKind;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool probe_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Adds the form feed to the set of probe_white. It serves to skip ahead to an object header, not
// to part the numbers inside one.
bool white5(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A run of digits (at most max_digits when given) whose value is at most max.
std::optional<std::pair<std::uint64_t, std::size_t>> digits(std::string_view in, std::uint64_t max,
                                                            std::size_t max_digits = 0) {
  std::size_t i = 0;
  std::uint64_t v = 0;
  bool over = false;
  while (i < in.size() && is_digit(static_cast<unsigned char>(in[i]))) {
    unsigned d = static_cast<unsigned char>(in[i]) - '0';
    // Tests before multiplying, so v * 10 + d cannot wrap. With max 65535 and v at 6553, the digit
    // 5 passes because (65535 - 5) / 10 is 6553, while the digit 6 gives 6552 and sets over.
    if (!over && v > (max - d) / 10) over = true;
    if (!over) v = v * 10 + d;
    ++i;
    // Leading zeros count too: with max_digits 10, an eleventh digit fails the run however small
    // its value is.
    if (max_digits && i > max_digits) return std::nullopt;
  }
  if (i == 0 || over) return std::nullopt;
  return std::pair{v, i};
}

std::optional<std::string_view> eol(std::string_view in) { return parser::eol(in); }

Error invalid_xref() { return Error::parse(ParseKind::InvalidXref); }
Error invalid_trailer() { return Error::parse(ParseKind::InvalidTrailer); }

// The classic form: "xref", subsections of a first number, a count and their
// entries, then "trailer" and its dictionary; nullopt when the bytes are not a table.
std::optional<std::expected<Section, Error>> classic_table(std::string_view in) {
  // A mismatch before the trailer dictionary has parsed gives nullopt, which lets
  // parse_xref_section go on to try a cross-reference stream. After that point the bytes are taken
  // for a table, so a bad Size is an error.
  auto r = parser::tag(in, "xref");
  if (!r) return std::nullopt;
  in = *r;
  if (!in.empty() && in[0] == ' ') in.remove_prefix(1);
  auto e = eol(in);
  if (!e) return std::nullopt;
  in = *e;
  Section s;
  s.table.kind = XrefKind::Table;
  bool any = false;
  for (;;) {
    auto first = digits(in, std::numeric_limits<std::uint64_t>::max());
    // The header is read through h, and in moves only past an accepted subsection. After a break,
    // in therefore still stands at the text that was no header, where the trailer keyword is
    // looked for.
    if (!first) break;
    std::string_view h = in.substr(first->second);
    if (h.empty() || h[0] != ' ') break;
    h.remove_prefix(1);
    auto count = digits(h, std::numeric_limits<std::uint32_t>::max());
    if (!count) break;
    h = h.substr(count->second);
    if (!h.empty() && h[0] == ' ') h.remove_prefix(1);
    auto he = eol(h);
    if (!he) break;
    any = true;
    // Entries are read for as long as they match, not up to count. A following header such as "6
    // 2" ends the run, because no n or f comes after its second number.
    Entries ents = parse_xref_entries(*he);
    for (std::size_t k = 0; k < ents.entries.size(); ++k) {
      // A null slot still uses up its number: with first at 3 and the slots null and used, the
      // used entry belongs to object 4.
      if (!ents.entries[k]) continue;
      std::uint64_t number = first->first + k;
      // First can be as large as 64 bits allow, so the sum is checked for wrapping before it is
      // compared with the 32-bit limit.
      if (number < first->first || number > std::numeric_limits<std::uint32_t>::max()) continue;
      // Goes to the map directly instead of through xref::insert, which would raise size; here
      // Size alone sets it. A number repeated in a later subsection replaces the earlier entry.
      s.table.entries.insert_or_assign(static_cast<std::uint32_t>(number), *ents.entries[k]);
    }
    in = ents.rest;
  }
  if (!any) return std::nullopt;
  in = parser::space(in);
  auto t = parser::tag(in, "trailer");
  if (!t) return std::nullopt;
  in = parser::space(*t);
  auto d = parser::dictionary(in, parser::kNestingLimit);
  if (!d) return std::nullopt;
  s.trailer = std::move(d->first);
  const Object* size = s.trailer.find("Size");
  if (!size || !size->is_integer()) return std::expected<Section, Error>(std::unexpected(invalid_trailer()));
  s.table.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*size->if_integer()) & 0xFFFFFFFFu);
  return std::expected<Section, Error>(std::move(s));
}

}  // namespace

// Matches from the first byte on, without skipping leading white space: "12 0 obj" gives 12 and 0,
// " 12 0 obj" gives nullopt. Callers that accept a gap skip it themselves.
std::optional<std::pair<std::uint32_t, std::uint16_t>> probe_object_header(std::string_view in) {
  auto n = digits(in, std::numeric_limits<std::uint32_t>::max(), 10);
  if (!n) return std::nullopt;
  std::size_t i = n->second;
  std::size_t w = i;
  while (i < in.size() && probe_white(static_cast<unsigned char>(in[i]))) ++i;
  if (i == w) return std::nullopt;
  auto g = digits(in.substr(i), 65535, 5);
  if (!g) return std::nullopt;
  i += g->second;
  w = i;
  while (i < in.size() && probe_white(static_cast<unsigned char>(in[i]))) ++i;
  if (i == w) return std::nullopt;
  if (in.substr(i, 3) != "obj") return std::nullopt;
  i += 3;
  // The keyword must end here: "obj<<" passes, "object" does not.
  if (i < in.size() && is_alnum(static_cast<unsigned char>(in[i]))) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(n->first), static_cast<std::uint16_t>(g->first)};
}

Entries parse_xref_entries(std::string_view in) {
  Entries out;
  for (;;) {
    // Each entry is read through r, and in follows only when the entry is complete, so rest begins
    // at the first text that is not an entry.
    auto off = digits(in, std::numeric_limits<std::uint32_t>::max());
    if (!off) break;
    std::string_view r = in.substr(off->second);
    if (r.empty() || r[0] != ' ') break;
    r.remove_prefix(1);
    auto gen = digits(r, std::numeric_limits<std::uint32_t>::max());
    if (!gen) break;
    r = r.substr(gen->second);
    if (r.empty() || r[0] != ' ') break;
    r.remove_prefix(1);
    if (r.empty() || (r[0] != 'n' && r[0] != 'f')) break;
    bool used = r[0] == 'n';
    r.remove_prefix(1);
    // The two-byte endings come first. Taking only the "\r" of a "\r\n" would leave the "\n" in
    // front of the next entry, where digits finds no number and the loop would end early.
    if (r.size() >= 2 && (r.substr(0, 2) == " \r" || r.substr(0, 2) == " \n" || r.substr(0, 2) == "\r\n"))
      r.remove_prefix(2);
    else if (!r.empty() && (r[0] == '\r' || r[0] == '\n')) r.remove_prefix(1);
    else break;
    // Free entries and used ones with a generation above 65535 become null slots instead of being
    // dropped, since the caller works out object numbers from the position in this list.
    if (used && gen->first <= 65535)
      out.entries.push_back(
          XrefNormal{static_cast<std::uint32_t>(off->first), static_cast<std::uint16_t>(gen->first)});
    else out.entries.push_back(std::nullopt);
    in = r;
  }
  out.rest = in;
  return out;
}

// One element of another type fails the whole array. For Index, decode_xref_stream then falls back
// to its default range; for W it gives up.
std::expected<std::vector<std::int64_t>, Error> integer_array(const Object& o) {
  auto a = o.if_array();
  if (!a) return std::unexpected(Error::object_type("Array", type_name(o)));
  std::vector<std::int64_t> out;
  out.reserve(a->size());
  for (const Object& e : *a) {
    auto i = e.if_integer();
    if (!i) return std::unexpected(Error::object_type("Integer", type_name(e)));
    out.push_back(*i);
  }
  return out;
}

// The stream is taken by value because its dictionary is trimmed and moved out as the trailer of
// the section.
std::expected<Section, Error> decode_xref_stream(Stream stream, std::optional<std::uint64_t> cap) {
  std::string data;
  if (stream.dict.find("Filter")) {
    auto d = object::decode_filter_chain(stream, cap);
    if (!d) return std::unexpected(d.error());
    object::set_plain_content(stream, std::move(*d));
    data = stream.content;
  } else {
    auto d = stream_budget::take(stream.content, cap);
    if (!d) return std::unexpected(d.error());
    data = std::move(*d);
  }
  Section s;
  s.table.kind = XrefKind::Stream;
  const Object* size = stream.dict.find("Size");
  if (!size || !size->is_integer()) return std::unexpected(invalid_xref());
  std::int64_t size_value = *size->if_integer();
  s.table.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size_value) & 0xFFFFFFFFu);

  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  std::optional<std::vector<std::int64_t>> index;
  if (const Object* ix = stream.dict.find("Index"))
    if (auto v = integer_array(*ix)) index = std::move(*v);
  if (index) {
    // Takes the numbers in twos, a first object and a count; a last one without a partner is
    // ignored, so [0 3 7] gives only the pair 0 and 3.
    for (std::size_t k = 0; k + 1 < index->size(); k += 2) pairs.emplace_back((*index)[k], (*index)[k + 1]);
  } else {
    // Without a usable Index the rows cover objects 0 up to Size. A negative Size becomes a
    // negative count here and is refused in the next loop.
    pairs.emplace_back(0, size_value);
  }
  std::uint64_t total = 0;
  for (auto& [first, count] : pairs) {
    if (count < 0) return std::unexpected(invalid_xref());
    if (total > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(count))
      return std::unexpected(invalid_xref());
    total += static_cast<std::uint64_t>(count);
  }
  const Object* wobj = stream.dict.find("W");
  if (!wobj) return std::unexpected(invalid_xref());
  auto w = integer_array(*wobj);
  if (!w || w->size() < 3) return std::unexpected(invalid_xref());
  std::uint64_t width = 0;
  for (int k = 0; k < 3; ++k) {
    // Eight bytes are the most that field can shift into 64 bits without losing the leading ones.
    if ((*w)[k] < 0 || (*w)[k] > 8) return std::unexpected(invalid_xref());
    width += static_cast<std::uint64_t>((*w)[k]);
  }
  if (width == 0) return std::unexpected(invalid_xref());
  // Holds the announced counts to what the data can fill before a row is read: 300 bytes with a
  // width of 5 allow 60 rows, so a huge count cannot drive the loop below.
  if (total > data.size() / std::max<std::uint64_t>(width, 3)) return std::unexpected(invalid_xref());

  std::size_t pos = 0;
  // Reads a big-endian number and moves pos past it: the bytes 1 and 44 give 1 * 256 + 44 = 300. A
  // width of zero reads nothing and gives 0. The row loop checks that enough bytes remain.
  auto field = [&](std::int64_t bytes, std::uint64_t& v) {
    v = 0;
    for (std::int64_t k = 0; k < bytes; ++k) v = (v << 8) | static_cast<unsigned char>(data[pos++]);
  };
  for (auto& [first, count] : pairs) {
    for (std::int64_t k = 0; k < count; ++k) {
      if (data.size() - pos < width)
        return std::unexpected(
            Error::io({error::IoError::Kind::UnexpectedEof, "failed to fill whole buffer"}));
      std::uint64_t f1, f2, f3;
      field((*w)[0], f1);
      field((*w)[1], f2);
      field((*w)[2], f3);
      // A type column of width zero means type 1, not the 0 that field leaves.
      if ((*w)[0] == 0) f1 = 1;
      // The first number comes from the file and may lie near the 64-bit limit, so the sum is made
      // in 128 bits. A number out of range skips the entry only after its fields were read, which
      // keeps pos at the start of the next row.
      __int128 number = static_cast<__int128>(first) + k;
      if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) continue;
      std::uint32_t n = static_cast<std::uint32_t>(number);
      std::uint32_t a = static_cast<std::uint32_t>(f2 & 0xFFFFFFFFu);
      std::uint16_t b = static_cast<std::uint16_t>(f3 & 0xFFFFu);
      // For type 1 the two values are offset and generation, for type 2 container and index; other
      // types add nothing. A number at or above Size makes insert raise the size of the table.
      if (f1 == 1) xref::insert(s.table, n, XrefNormal{a, b});
      else if (f1 == 2) xref::insert(s.table, n, XrefCompressed{a, b});
    }
  }
  // These keys describe the layout of the stream's data, which has been read by now; the rest of
  // the dictionary serves as the trailer.
  stream.dict.remove("Length");
  stream.dict.remove("W");
  stream.dict.remove("Index");
  s.trailer = std::move(stream.dict);
  return s;
}

std::expected<Section, Error> parse_xref_section(Reader& reader, std::uint64_t offset) {
  if (offset > reader.input.size()) return std::unexpected(invalid_trailer());
  std::string_view in = reader.input.substr(static_cast<std::size_t>(offset));
  if (auto t = classic_table(in)) return std::move(*t);
  VisitedSet visited;
  auto o = parser::indirect_object(in, offset, std::nullopt, &reader, visited, true, std::nullopt);
  if (!o) return std::unexpected(invalid_trailer());
  Stream* st = o->object.if_stream();
  if (!st) return std::unexpected(invalid_xref());
  if (st->start_position) {
    // Length could not be settled: the stream has no data to decode.
    st->start_position.reset();
  }
  return decode_xref_stream(std::move(*st), reader.decompression_cap);
}

std::expected<LocatedSection, Error> read_xref_section_at(Reader& reader, std::uint64_t offset) {
  const std::string_view input = reader.input;
  const std::uint64_t len = input.size();
  // Reads at the offset as given. Each search below that leads nowhere ends here, so the caller
  // gets the result or error of the original offset.
  auto plain = [&]() -> std::expected<LocatedSection, Error> {
    auto s = parse_xref_section(reader, offset);
    if (!s) return std::unexpected(s.error());
    return LocatedSection{std::move(s->table), std::move(s->trailer), offset, false};
  };
  if (offset >= len) return plain();
  std::string_view at = input.substr(static_cast<std::size_t>(offset));
  // Bytes that look like the start of a section rule out a search, even when the section then
  // fails to parse.
  if (at.substr(0, 4) == "xref" || probe_object_header(at)) return plain();

  // The search covers 64 bytes to either side, cut at the ends of the input: offset 1000 gives 936
  // to 1064, offset 20 starts at 0.
  const std::uint64_t lo = offset >= 64 ? offset - 64 : 0;
  const std::uint64_t hi = std::min(offset + 64, len);
  std::optional<std::uint64_t> corrected;
  // The keyword, never the end of "startxref".
  if (hi >= 4) {
    std::optional<std::uint64_t> best;
    for (std::uint64_t p = lo; p < hi - 4; ++p) {
      if (input.substr(static_cast<std::size_t>(p), 4) != "xref") continue;
      if (p >= 5 && input.substr(static_cast<std::size_t>(p - 5), 5) == "start") continue;
      std::uint64_t d = p > offset ? p - offset : offset - p;
      if (!best) {
        best = p;
      } else {
        std::uint64_t bd = *best > offset ? *best - offset : offset - *best;
        // Only a strictly nearer hit replaces the best one, so of two at the same distance the
        // earlier in the file stays.
        if (d < bd) best = p;
      }
    }
    corrected = best;
  }
  if (!corrected) {
    std::uint64_t q = offset;
    while (q < len && white5(static_cast<unsigned char>(input[q]))) ++q;
    // Only white space parts the offset from a header, so the offset counts as right and relocated
    // stays false.
    if (probe_object_header(input.substr(static_cast<std::size_t>(q)))) return plain();
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t p = lo; p < hi; ++p) {
      // Without this test, "112 0 obj" would also yield a candidate at its second digit, read as
      // object 12.
      if (p > 0 && is_alnum(static_cast<unsigned char>(input[p - 1]))) continue;
      if (probe_object_header(input.substr(static_cast<std::size_t>(p)))) candidates.push_back(p);
    }
    // Candidates were gathered in file order, and the stable sort keeps that order between two at
    // the same distance.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint64_t a, std::uint64_t b) {
      std::uint64_t da = a > offset ? a - offset : offset - a;
      std::uint64_t db = b > offset ? b - offset : offset - b;
      return da < db;
    });
    for (std::uint64_t p : candidates) {
      VisitedSet visited;
      auto o = parser::indirect_object(input.substr(static_cast<std::size_t>(p)), p, std::nullopt, &reader,
                                       visited, true, std::nullopt);
      if (!o) continue;
      const Stream* st = o->object.if_stream();
      // Ordinary objects can lie within the window too, so a header is not enough: the object must
      // parse and be a stream of type XRef.
      if (st && dictionary::has_type(st->dict, "XRef")) {
        corrected = p;
        break;
      }
    }
  }
  if (!corrected) return plain();
  auto s = parse_xref_section(reader, *corrected);
  if (!s) return plain();
  std::size_t visited = 0, matches = 0;
  for (auto& [number, entry] : s->table.entries) {
    auto n = std::get_if<XrefNormal>(&entry);
    if (!n) continue;
    ++visited;
    std::uint64_t q = n->offset;
    while (q < len && white5(static_cast<unsigned char>(input[q]))) ++q;
    // An offset beyond the input has already been counted in visited, so it speaks against the
    // section.
    if (q >= len) continue;
    auto h = probe_object_header(input.substr(static_cast<std::size_t>(q)));
    if (h && h->first == number && h->second == n->generation) ++matches;
  }
  // A section found by searching must prove itself: more than half of its normal entries have to
  // point at a header with their own number and generation. Of 10 such entries, 5 matches are too
  // few and 6 are enough. A section without normal entries is accepted untested.
  if (visited > 0 && 2 * matches <= visited) return plain();
  return LocatedSection{std::move(s->table), std::move(s->trailer), *corrected, true};
}

std::expected<void, Error> merge_xref_stream_section(Reader& reader, Xref& table,
                                                     std::optional<Object> value) {
  // Only an integer outside the input is reported as an error. A value that is absent or of
  // another type, or a section that cannot be read, leaves the table as it was.
  if (!value) return {};
  const std::int64_t* v = value->if_integer();
  if (!v) return {};
  if (*v < 0 || static_cast<std::uint64_t>(*v) > reader.input.size())
    return std::unexpected(Error::xref(error::XrefKind::StreamStart));
  auto s = read_xref_section_at(reader, static_cast<std::uint64_t>(*v));
  if (!s) return {};
  // The flag is only ever raised here, so a later section found in its place does not hide an
  // earlier move.
  if (s->relocated) reader.relocated = true;
  xref::merge(table, std::move(s->table));
  return {};
}

bool keep_object_stream_member(const std::map<std::uint32_t, std::uint32_t>& compressed,
                               std::uint32_t container, std::uint32_t number) {
  // A number that the map does not list is kept from whichever container holds it; a listed one
  // only from the container named. With 7 mapped to 20, object 7 is kept from container 20 and
  // dropped from 15.
  auto it = compressed.find(number);
  return it == compressed.end() || it->second == container;
}

}  // namespace folivar::reader
