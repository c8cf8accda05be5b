/*
 * Serialises a document as a complete PDF file: header, indirect objects, then the cross-reference
 * data and trailer. Each object's position is taken from the running output count and stored in
 * the Xref as the object is written, so the objects must go out before the cross-reference part.
 * That part is either a classic table or a stream, depending on the kind recorded in the document.
 * Saving also changes the document, because trailer entries are set on it and the stream form
 * takes a new object number.
 */
#include "folivar/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "folivar/parser.hpp"

namespace folivar::writer {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Tells which values start with a regular character and so need a space after a preceding token.
// The others open with a delimiter: a dictionary can hold /Type/XRef but needs /Size 5.
bool tight(const Object& o) {
  switch (o.kind()) {
    case ObjectKind::Null:
    case ObjectKind::Boolean:
    case ObjectKind::Integer:
    case ObjectKind::Real:
    case ObjectKind::Reference: return true;
    default: return false;
  }
}

// Copies stretches of plain bytes whole and breaks them only for an escape, so the name "A B"
// becomes /A#20B.
void write_name(CountingOutput& out, std::string_view bytes) {
  out.put('/');
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (parser::is_delimiter(c) || c < 0x21 || c > 0x7E) {
      out.write(bytes.substr(run, i - run));
      char esc[3] = {'#', kHex[c >> 4], kHex[c & 15]};
      out.write(std::string_view(esc, 3));
      run = i + 1;
    }
  }
  out.write(bytes.substr(run));
}

void write_real(CountingOutput& out, float v) {
  if (std::isnan(v) || std::isinf(v)) {
    // PDF has no syntax for these: a NaN becomes 0, an infinity the
    // largest finite value of its sign, written so that it reads back as
    // a real.
    if (std::isnan(v)) {
      out.put('0');
      return;
    }
    if (v < 0) out.put('-');
    out.write("340282346638528859811704183484516925440.0");
    return;
  }
  // Shortest digits that read back to the same float, laid out without an
  // exponent.
  char buf[64];
  // The scientific form gives the digits and the exponent separately. 12.5 arrives as 1.25e+01, so
  // digits is "125" and point is 2; 0.05 arrives as 5e-02, so digits is "5" and point is -1, which
  // adds one zero after "0.".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // std::from_chars does not accept a leading plus sign, so it is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text;
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Pads with zeros up to the decimal point: 1500 has digits "15" and point 4, giving "1500".
    text = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    // A whole value beyond the range of integers would read back as an
    // integer that does not fit: keep it a real.
    if (text.size() > 18 && std::abs(v) >= 9.2233720368547758e18f) text += ".0";
  } else {
    text = digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  if (text == "0" && !neg) {
    out.put('0');
    return;
  }
  if (neg) out.put('-');
  out.write(text);
}

// Balanced parentheses may stand unescaped in a literal string, so a backslash goes before
// unmatched ones, backslashes and carriage returns. In "(a)(" the last parenthesis alone is
// escaped. A raw carriage return would be read back as a line feed.
void write_literal(CountingOutput& out, std::string_view s) {
  std::vector<std::size_t> marked;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' || c == '\r') {
      marked.push_back(i);
    } else if (c == '(') {
      open.push_back(i);
    } else if (c == ')') {
      if (!open.empty()) open.pop_back();
      else marked.push_back(i);
    }
  }
  // Parentheses still open at the end have no partner. They are added after the other marks, so
  // sorting is needed before the copy loop, which relies on rising positions.
  marked.insert(marked.end(), open.begin(), open.end());
  std::sort(marked.begin(), marked.end());
  out.put('(');
  std::size_t run = 0;
  for (std::size_t m : marked) {
    out.write(s.substr(run, m - run));
    out.put('\\');
    out.put(s[m] == '\r' ? 'r' : s[m]);
    run = m + 1;
  }
  out.write(s.substr(run));
  out.put(')');
}

struct Writer {
  CountingOutput& out;
  void object(const Object& o) {
    switch (o.kind()) {
      case ObjectKind::Null: out.write("null"); break;
      case ObjectKind::Boolean: out.write(std::get<bool>(o.value) ? "true" : "false"); break;
      case ObjectKind::Integer: {
        // The longest value, the smallest 64-bit integer, takes 20 characters.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(o.value));
        out.write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        break;
      }
      case ObjectKind::Real: write_real(out, std::get<float>(o.value)); break;
      case ObjectKind::Name: write_name(out, o.if_name()->bytes); break;
      case ObjectKind::String: {
        const String& s = *o.if_string();
        if (s.format == StringFormat::Hexadecimal) {
          out.put('<');
          for (unsigned char c : s.bytes) {
            out.put(kHex[c >> 4]);
            out.put(kHex[c & 15]);
          }
          out.put('>');
        } else {
          write_literal(out, s.bytes);
        }
        break;
      }
      case ObjectKind::Array: {
        out.put('[');
        bool first = true;
        for (const Object& e : *o.if_array()) {
          // The first element follows the bracket directly, and later ones get a space if they
          // need it: [1 2/A 3].
          if (!first && tight(e)) out.put(' ');
          object(e);
          first = false;
        }
        out.put(']');
        break;
      }
      case ObjectKind::Dictionary: dictionary(*o.if_dictionary()); break;
      case ObjectKind::Stream: {
        const Stream& s = *o.if_stream();
        // The dictionary is written as it stands, Length included, so whoever builds the stream
        // must keep Length equal to the size of the content.
        dictionary(s.dict);
        out.write("stream\n");
        out.write(s.content);
        out.write("\nendstream");
        break;
      }
      case ObjectKind::Reference: {
        const ObjectId& r = *o.if_reference();
        out.write(fmt::format("{} {} R", r.number, r.generation));
        break;
      }
    }
  }
  void dictionary(const Dictionary& d) {
    out.write("<<");
    for (const DictEntry& e : d.entries()) {
      write_name(out, e.key);
      if (tight(e.value)) out.put(' ');
      object(e.value);
    }
    out.write(">>");
  }
};

// Each form is exactly 20 bytes, line end included, because readers find table entries by
// multiplying. A compressed entry has no form in a table and falls into the last case.
void put_entry(CountingOutput& out, const XrefEntry& e) {
  if (auto n = std::get_if<XrefNormal>(&e))
    out.write(fmt::format("{:010} {:05} n \n", n->offset, n->generation));
  else if (std::holds_alternative<XrefFree>(e)) out.write("0000000000 00000 f \n");
  else out.write("0000000000 65535 f \n");
}

// Keeps size one above the highest number seen. The largest 32-bit number is kept as it is, since
// adding one would wrap to 0.
void raise_size(Xref& xref, std::uint32_t number) {
  std::uint32_t next = number == std::numeric_limits<std::uint32_t>::max() ? number : number + 1;
  if (next > xref.size) xref.size = next;
}

// Appends the low bytes of the value, highest first: 258 in four bytes is 00 00 01 02.
void put_be(std::string& data, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) data.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

}  // namespace

std::expected<void, Error> write_object(CountingOutput& out, const Object& obj) {
  Writer{out}.object(obj);
  return {};
}

std::expected<void, Error> write_dictionary(CountingOutput& out, const Dictionary& dict) {
  Writer{out}.dictionary(dict);
  return {};
}

void write_object(std::string& buffer, const Object& obj) {
  CountingOutput out{buffer};
  Writer{out}.object(obj);
}

std::string to_bytes(const Object& obj) {
  std::string s;
  write_object(s, obj);
  return s;
}

// These objects describe the layout of the file the document was read from. The writer lays the
// file out anew, so write_document leaves them out.
bool is_structural_object(const Object& obj) {
  const Dictionary* d = obj.if_dictionary();
  if (!d)
    if (auto s = obj.if_stream()) d = &s->dict;
  if (!d) return false;
  auto t = dictionary::type_name(*d);
  if (!t) return false;
  return *t == "XRef" || *t == "ObjStm" || *t == "Linearized";
}

// Gathers runs of consecutive numbers: 1, 2 and 5 give one section from 1 with two entries and one
// from 5 with a single entry. Object 0 is skipped, as the table writer adds it itself. The sum is
// made in 64 bits so that it cannot wrap at the highest number.
std::vector<Subsection> group_xref_subsections(const std::map<std::uint32_t, XrefEntry>& entries) {
  std::vector<Subsection> out;
  for (auto it = entries.upper_bound(0); it != entries.end(); ++it) {
    if (!out.empty() &&
        static_cast<std::uint64_t>(out.back().first) + out.back().entries.size() == it->first) {
      out.back().entries.push_back(it->second);
    } else {
      out.push_back(Subsection{it->first, {it->second}});
    }
  }
  return out;
}

std::expected<void, Error> write_indirect_object(CountingOutput& out, std::uint32_t number,
                                                 std::uint16_t generation, const Object& obj, Xref& xref) {
  // Recorded before any output, because the entry must point at the first byte of the object's
  // "number generation obj" line.
  xref.entries.insert_or_assign(number, XrefNormal{static_cast<std::uint32_t>(out.count), generation});
  raise_size(xref, number);
  out.write(fmt::format("{} {} obj\n", number, generation));
  if (tight(obj)) out.put(' ');
  if (auto r = write_object(out, obj); !r) return r;
  if (tight(obj) || obj.is_name() || obj.is_stream()) out.put(' ');
  out.write("\nendobj\n");
  return {};
}

// start is the offset at which the cross-reference data begins and is repeated after startxref, so
// nothing may be written between taking it and this call.
std::expected<void, Error> write_xref_and_trailer(Document& doc, CountingOutput& out, Xref& xref,
                                                  std::uint64_t start) {
  if (doc.reference_table.kind == XrefKind::Table) {
    out.write("xref\n");
    std::vector<Subsection> sections = group_xref_subsections(xref.entries);
    // A table has to begin with object 0. If the first section starts at 1, the entry for 0 is put
    // in front of it, so objects 1 to 3 become "0 4"; otherwise 0 gets a section of its own.
    if (!sections.empty() && sections.front().first == 1) {
      sections.front().first = 0;
      sections.front().entries.insert(sections.front().entries.begin(), XrefUnusableFree{});
    } else {
      sections.insert(sections.begin(), Subsection{0, {XrefUnusableFree{}}});
    }
    for (const Subsection& s : sections) {
      if (s.entries.empty()) continue;
      out.write(fmt::format("{} {}\n", s.first, s.entries.size()));
      for (const XrefEntry& e : s.entries) put_entry(out, e);
    }
    doc.trailer.set("Size", Object::integer(static_cast<std::int64_t>(doc.max_id) + 1));
    out.write("trailer\n");
    if (auto r = write_dictionary(out, doc.trailer); !r) return r;
    out.write(fmt::format("\nstartxref\n{}\n%%EOF", start));
    return {};
  }
  // The cross-reference stream is itself an object and needs a free number.
  if (doc.max_id == std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error::io({error::IoError::Kind::Other, Error::object_id_overflow().message()}));
  ++doc.max_id;
  const std::uint32_t n = doc.max_id;
  // The stream lists itself, so its entry must exist before the data below is built. Writing the
  // object later stores the entry again.
  xref.entries.insert_or_assign(n, XrefNormal{static_cast<std::uint32_t>(start), 0});
  raise_size(xref, n);
  doc.trailer.set("Type", Object::name("XRef"));
  doc.trailer.set("Size", Object::integer(static_cast<std::int64_t>(doc.max_id) + 1));
  // These widths must match the put_be calls below, which give 7 bytes per entry. A normal object
  // at offset 1000 with generation 0 is 01 00 00 03 E8 00 00.
  doc.trailer.set("W", Object(Array{Object::integer(1), Object::integer(4), Object::integer(2)}));
  Array index;
  std::string data;
  for (const Subsection& s : group_xref_subsections(xref.entries)) {
    index.push_back(Object::integer(s.first));
    index.push_back(Object::integer(static_cast<std::int64_t>(s.entries.size())));
    // Wider than an object number, so that stepping past the highest one does not wrap.
    std::uint64_t number = s.first;
    for (const XrefEntry& e : s.entries) {
      if (number > std::numeric_limits<std::uint32_t>::max()) break;
      if (std::holds_alternative<XrefFree>(e)) {
        data.push_back(0);
        put_be(data, number, 4);
        put_be(data, 0, 2);
      } else if (std::holds_alternative<XrefUnusableFree>(e)) {
        data.push_back(0);
        put_be(data, number, 4);
        put_be(data, 65535, 2);
      } else if (auto nn = std::get_if<XrefNormal>(&e)) {
        data.push_back(1);
        put_be(data, nn->offset, 4);
        put_be(data, nn->generation, 2);
      } else if (auto c = std::get_if<XrefCompressed>(&e)) {
        data.push_back(2);
        put_be(data, c->container, 4);
        put_be(data, c->index, 2);
      }
      ++number;
    }
  }
  doc.trailer.set("Index", Object(std::move(index)));
  // The data is built uncompressed, so a Filter left in the trailer would make readers decode it
  // wrongly.
  doc.trailer.remove("Filter");
  doc.trailer.set("Length", Object::integer(static_cast<std::int64_t>(data.size())));
  Stream st;
  // The trailer is copied into the stream here, so every change to it has to be made before this
  // point.
  st.dict = doc.trailer;
  st.content = std::move(data);
  st.allows_compression = true;
  if (auto r = write_indirect_object(out, n, 0, Object(std::move(st)), xref); !r) return r;
  out.write(fmt::format("\nstartxref\n{}\n%%EOF", start));
  return {};
}

namespace {

// The header goes out before the binary mark is checked, so a failed call can leave partial output
// behind.
std::expected<void, Error> write_document(Document& doc, CountingOutput& out) {
  Xref xref;
  xref.size = doc.max_id == std::numeric_limits<std::uint32_t>::max() ? doc.max_id : doc.max_id + 1;
  xref.kind = doc.reference_table.kind;
  out.write("%PDF-");
  out.write(doc.version);
  out.put('\n');
  for (unsigned char c : doc.binary_mark)
    if (c < 0x80)
      return std::unexpected(Error::io({error::IoError::Kind::InvalidData, "Invalid binary mark"}));
  out.put('%');
  out.write(doc.binary_mark);
  out.put('\n');
  for (const auto& [id, obj] : doc.objects) {
    if (is_structural_object(obj)) continue;
    if (auto r = write_indirect_object(out, id.number, id.generation, obj, xref); !r) return r;
  }
  // The count now stands just after the last object, which is where the cross-reference data
  // starts.
  return write_xref_and_trailer(doc, out, xref, out.count);
}

}  // namespace

// With a cross-reference stream, each successful save raises max_id by one, so saving the same
// document twice does not give identical files.
std::expected<void, Error> save_document(Document& doc, std::string& buffer) {
  // Room for every stream's data and some syntax per object up front, so that the buffer does
  // not grow by copying itself over and over.
  std::size_t expected = 1024;
  for (const auto& [id, obj] : doc.objects) {
    expected += 96;
    if (const Stream* stream = obj.if_stream()) expected += stream->content.size();
  }
  buffer.reserve(buffer.size() + expected);
  CountingOutput out{buffer};
  return write_document(doc, out);
}

std::expected<std::uint64_t, Error> save_document_to(Document& doc, OutputSink& sink) {
  std::string buffer;
  buffer.reserve(CountingOutput::kPiece + 4096);
  CountingOutput out{buffer, 0, &sink};
  if (auto r = write_document(doc, out); !r) return std::unexpected(r.error());
  // The last piece may still be in the buffer, so the failure flag is tested after the flush. A
  // sink that fails earlier does not stop the writing; it is reported here.
  out.flush();
  if (out.failed)
    return std::unexpected(Error::io({error::IoError::Kind::Other, "The output could not be written"}));
  return out.count;
}

std::expected<std::string, Error> save_document(Document& doc) {
  std::string buffer;
  auto r = save_document(doc, buffer);
  if (!r) return std::unexpected(r.error());
  return buffer;
}

}  // namespace folivar::writer
