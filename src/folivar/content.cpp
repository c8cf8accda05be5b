// Content streams: operands followed by operators, with inline images.
#include <limits>

#include "folivar/parser.hpp"

namespace folivar::parser {

namespace {

bool starts_with(std::string_view in, std::string_view t) { return in.substr(0, t.size()) == t; }

std::string_view skip_white(std::string_view in) {
  std::size_t i = 0;
  while (i < in.size() && is_white(static_cast<unsigned char>(in[i]))) ++i;
  return in.substr(i);
}

// Digits belong here for operators such as "d0"; content refuses a digit as the first byte.
bool is_operator_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '"' ||
         c == '\'' || c == '*';
}

// Skips comments between operations; false when a comment runs to the end
// of the input without a line end (the "%" stays).
std::string_view skip_comments(std::string_view in) {
  // White space after each comment is skipped too, so a run of comment lines is passed in one
  // call.
  while (!in.empty() && in[0] == '%') {
    auto c = comment(in);
    if (!c) return in;
    in = skip_white(*c);
  }
  return in;
}

// Tries the alternatives in order and takes the first that matches. Soft means that no operand
// starts here, which content takes as the place of the operator. Errors from arrays and
// dictionaries are passed on as they are, so a Hard one fails the stream.
Parsed<Object> operand(std::string_view in) {
  if (auto r = tag(in, "null")) return std::pair{Object::null(), *r};
  if (auto r = tag(in, "true")) return std::pair{Object::boolean(true), *r};
  if (auto r = tag(in, "false")) return std::pair{Object::boolean(false), *r};
  if (auto r = real(in)) return std::pair{Object::real(r->first), r->second};
  if (auto r = integer(in)) return std::pair{Object::integer(r->first), r->second};
  if (auto r = name(in)) return std::pair{Object(Object::Value(Name{std::move(r->first)})), r->second};
  if (auto r = literal_string(in))
    return std::pair{Object::string(r->first, StringFormat::Literal), r->second};
  if (auto r = hex_string(in))
    return std::pair{Object::string(r->first, StringFormat::Hexadecimal), r->second};
  if (!in.empty() && in[0] == '[') {
    auto a = array(in, kNestingLimit);
    if (!a) return std::unexpected(a.error());
    return std::pair{Object(std::move(a->first)), a->second};
  }
  if (starts_with(in, "<<")) {
    auto d = dictionary(in, kNestingLimit);
    if (!d) return std::unexpected(d.error());
    return std::pair{Object(std::move(d->first)), d->second};
  }
  return std::unexpected(Fail::Soft);
}

// overflow is set but not cleared, so one flag can serve a chain of products and be tested once at
// the end. The returned product is meaningless once it is set.
std::uint64_t mul(std::uint64_t a, std::uint64_t b, bool& overflow) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) overflow = true;
  return a * b;
}

// The byte size of an inline image's data, or the error that sends the parser
// to the search for "EI".
std::expected<std::uint64_t, Error> inline_image_size(const Dictionary& dict) {
  auto w = image_dimension(dict, "W", "Width");
  if (!w) return std::unexpected(w.error());
  auto h = image_dimension(dict, "H", "Height");
  if (!h) return std::unexpected(h.error());
  auto bpc = image_dimension(dict, "BPC", "BitsPerComponent");
  if (!bpc) return std::unexpected(bpc.error());
  std::uint64_t components = 0;
  const Object* im = dict.find("IM");
  if (!im) im = dict.find("ImageMask");
  const bool* mask = im ? std::get_if<bool>(&im->value) : nullptr;
  // A mask has one component and needs no colour space, so none is looked up. A value that is not
  // a boolean counts as no mask.
  if (mask && *mask) {
    components = 1;
  } else {
    auto cs = dictionary::get_either(dict, "CS", "ColorSpace");
    if (!cs) return std::unexpected(cs.error());
    const Object& c = **cs;
    if (auto n = c.if_name()) {
      const std::string& s = n->bytes;
      if (s == "G" || s == "Gray" || s == "DeviceGray") components = 1;
      else if (s == "RGB" || s == "DeviceRGB") components = 3;
      else if (s == "CMYK" || s == "DeviceCMYK" || s == "RGBA" || s == "DeviceRGBA") components = 4;
      else if (s == "Pattern")
        return std::unexpected(
            Error::invalid_inline_image("Pattern colorspace is not allowed in inline images"));
      else return std::unexpected(Error::unimplemented("inline image colorspaces"));
    } else if (auto a = c.if_array();
               a && !a->empty() && a->front().if_name() &&
               (a->front().if_name()->bytes == "I" || a->front().if_name()->bytes == "Indexed")) {
      // Each pixel of an indexed image is a single index into the palette.
      components = 1;
    } else {
      return std::unexpected(Error::object_type("Name", type_name(c)));
    }
  }
  bool overflow = false;
  std::uint64_t bits = mul(mul(*w, components, overflow), *bpc, overflow);
  // Rows are padded to whole bytes. Width 10 with 3 components of 1 bit is 30 bits, so 4 bytes a
  // row, and height 5 gives 20 bytes. Adding the remainder separately avoids the overflow that
  // bits + 7 could cause.
  std::uint64_t row = bits / 8 + (bits % 8 ? 1 : 0);
  std::uint64_t size = mul(row, *h, overflow);
  if (overflow) return std::unexpected(Error::invalid_inline_image("image size out of range"));
  const Object* f = dict.find("F");
  if (!f) f = dict.find("Filter");
  // With a filter, the size computed above is not the length of the stored data, so an error is
  // returned and the caller searches for "EI".
  if (f) {
    if (f->is_name() || f->is_array())
      return std::unexpected(Error::unimplemented("filters for inline images"));
    return std::unexpected(Error::object_type("Name or Array", type_name(*f)));
  }
  return size;
}

bool ei_delim(unsigned char c) { return c == '\n' || c == '\r' || c == ' '; }

// Reads "BI ... ID data EI"; any failure fails the whole stream.
std::optional<std::pair<Operation, std::string_view>> inline_image(std::string_view in) {
  in = skip_white(in.substr(2));
  Dictionary dict;
  for (;;) {
    auto k = name(in);
    if (!k) break;
    std::string_view after = space(k->second);
    auto v = nested_object(after, kNestingLimit);
    if (!v) {
      // A soft failure ends the key loop with the key already passed, and "ID" must then follow.
      // The usual way out is the break above, since "ID" does not start a name.
      if (v.error() == Fail::Hard) return std::nullopt;
      in = after;
      break;
    }
    dict.set(std::move(k->first), std::move(v->first));
    in = v->second;
  }
  auto id = tag(in, "ID");
  if (!id) return std::nullopt;
  in = *id;
  // One line end or one white-space byte separates "ID" from the data. Further white space must
  // stay, because it may be image bytes.
  if (auto e = eol(in)) in = *e;
  else if (!in.empty() && is_white(static_cast<unsigned char>(in[0]))) in = in.substr(1);
  else return std::nullopt;

  auto size = inline_image_size(dict);
  Operation op;
  op.operator_ = "BI";
  if (size && *size > in.size()) return std::nullopt;  // EndOfInput
  if (size) {
    // The data is taken by size, so the bytes "EI" inside it do not end the image.
    std::string data(in.substr(0, *size));
    in = skip_white(in.substr(*size));
    auto ei = tag(in, "EI");
    if (!ei) return std::nullopt;
    in = skip_white(*ei);
    op.operands.push_back(Object(object::new_stream(std::move(dict), std::move(data))));
    return std::pair{std::move(op), in};
  }
  // Without a size the image is skipped: the first "EI" with a line end or space on both sides
  // ends it. The operation then has no operands, and the dictionary and data are dropped. The
  // closing delimiter must exist, so "EI" as the very last bytes is not found.
  for (std::size_t i = 0; i + 3 < in.size(); ++i) {
    if (ei_delim(static_cast<unsigned char>(in[i])) && in[i + 1] == 'E' && in[i + 2] == 'I' &&
        ei_delim(static_cast<unsigned char>(in[i + 3]))) {
      in = skip_white(in.substr(i + 3));
      return std::pair{std::move(op), in};
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns what follows the line end, or nullopt if the input does not start with a comment or the
// comment has no line end.
std::optional<std::string_view> comment(std::string_view in) {
  if (in.empty() || in[0] != '%') return std::nullopt;
  std::size_t e = in.find_first_of("\r\n");
  if (e == std::string_view::npos) return std::nullopt;
  if (in[e] == '\r' && e + 1 < in.size() && in[e + 1] == '\n') ++e;
  return in.substr(e + 1);
}

std::expected<std::uint64_t, Error> image_dimension(const Dictionary& dict, std::string_view abbreviated,
                                                    std::string_view full) {
  auto v = dictionary::get_either(dict, abbreviated, full);
  if (!v) return std::unexpected(v.error());
  auto i = object::as_i64(**v);
  if (!i) return std::unexpected(i.error());
  // Checked before the cast, which would turn a negative number into a huge size.
  if (*i < 0) return std::unexpected(Error::invalid_inline_image("image size out of range"));
  return static_cast<std::uint64_t>(*i);
}

// Each round reads either an inline image or a run of operands with its operator. The loop ends
// where neither fits, and whatever then remains besides white space and comments makes the stream
// invalid.
std::expected<Content, Error> content(std::string_view in) {
  const auto invalid = std::unexpected(Error::parse(error::ParseKind::InvalidContentStream));
  Content out;
  in = skip_white(in);
  for (;;) {
    in = skip_comments(in);
    if (starts_with(in, "BI")) {
      auto img = inline_image(in);
      if (!img) return invalid;
      out.operations.push_back(std::move(img->first));
      in = img->second;
      continue;
    }
    // Operands are read ahead through p, and the main position moves once the operator is found.
    // In "q 1 2" the operands have no operator, so "1 2" is left over and the stream is refused.
    std::string_view p = in;
    Operation op;
    bool failed = false;
    for (;;) {
      auto o = operand(p);
      if (!o) {
        if (o.error() == Fail::Hard) failed = true;
        break;
      }
      op.operands.push_back(std::move(o->first));
      p = skip_white(o->second);
    }
    if (failed) return invalid;
    std::size_t n = 0;
    while (n < p.size() && is_operator_byte(static_cast<unsigned char>(p[n]))) ++n;
    if (n == 0 || (p[0] >= '0' && p[0] <= '9')) break;
    op.operator_ = std::string(p.substr(0, n));
    in = skip_white(p.substr(n));
    out.operations.push_back(std::move(op));
  }
  // A comment may follow white space and the reverse, so both are skipped until a round removes
  // nothing.
  for (;;) {
    std::string_view before = in;
    in = skip_white(skip_comments(in));
    if (in.size() == before.size()) break;
  }
  if (!in.empty()) return invalid;
  return out;
}

}  // namespace folivar::parser
