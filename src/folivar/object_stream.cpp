/*
 * Turns the data of an object stream into a map of parsed objects. decode decompresses the data
 * and cuts it at First: the bytes before are the index, the bytes from there on hold the objects.
 * The index must be valid UTF-8; it is split into numbers, which are then read in pairs as object
 * number and offset from First. A bad dictionary entry or index encoding fails the whole stream,
 * while a bad pair or member only drops that one object.
 */
#include "folivar/object_stream.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "folivar/filters.hpp"
#include "folivar/parser.hpp"

namespace folivar::object_stream {

namespace {

// Length of the valid UTF-8 prefix and the failure, if any: (valid, bad
// sequence length or 0 when the text ends inside a sequence).
std::optional<std::pair<std::size_t, std::size_t>> utf8_failure(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    std::uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // lo and hi bound the second byte only; later bytes take 80 to BF. The narrower ranges shut
    // out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) {
      need = 2;
      lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) {
      need = 2;
      hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) {
      need = 3;
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) {
      need = 3;
      hi = 0x8F;
    } else return std::pair{i, std::size_t{1}};
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) return std::pair{i, std::size_t{0}};
      std::uint8_t cc = p[i + k];
      std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      // k counts the bytes that were good before the bad one: E2 28 gives 1, E2 82 28 gives 2.
      if (cc < l || cc > h) return std::pair{i, k};
    }
    i += need + 1;
  }
  return std::nullopt;
}

bool unicode_space(std::uint32_t cp) { return cp == 0x85 || u_isUWhiteSpace(static_cast<UChar32>(cp)); }

}  // namespace

Error negative_first_error() { return Error::numeric_cast("number too small to fit in target type"); }

Error utf8_error(std::string_view text) {
  auto f = utf8_failure(text);
  if (!f) return Error::invalid_object_stream("");
  if (f->second == 0)
    return Error::invalid_object_stream(
        fmt::format("incomplete utf-8 byte sequence from index {}", f->first));
  return Error::invalid_object_stream(
      fmt::format("invalid utf-8 sequence of {} bytes from index {}", f->second, f->first));
}

// A token that is no number still takes a slot, as an empty value, so the pairs after it stay
// aligned: "7 x 9 20" gives 7, none, 9, 20.
std::vector<std::optional<std::uint32_t>> index_numbers(std::string_view text) {
  std::vector<std::optional<std::uint32_t>> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto next_cp = [&](std::size_t at, std::uint32_t& cp) {
    UChar32 c;
    std::int32_t k = static_cast<std::int32_t>(at);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), k, static_cast<std::int32_t>(n), c);
    // A malformed sequence becomes U+FFFD, which is no space, so it joins a token that then fails
    // the digit test.
    cp = c < 0 ? 0xFFFD : static_cast<std::uint32_t>(c);
    return static_cast<std::size_t>(k);
  };
  while (i < n) {
    std::uint32_t cp;
    std::size_t next = next_cp(i, cp);
    if (unicode_space(cp)) {
      i = next;
      continue;
    }
    std::size_t start = i;
    while (i < n) {
      next = next_cp(i, cp);
      if (unicode_space(cp)) break;
      i = next;
    }
    std::string_view tok = text.substr(start, i - start);
    std::string_view digits = tok;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    std::optional<std::uint32_t> v;
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      std::uint64_t x = 0;
      bool ok = true;
      for (char c : digits) {
        x = x * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so x is at most 32 bits wide before the next multiplication
        // and the 64-bit value cannot wrap.
        if (x > 0xFFFFFFFFull) {
          ok = false;
          break;
        }
      }
      if (ok) v = static_cast<std::uint32_t>(x);
    }
    out.push_back(v);
  }
  return out;
}

std::map<ObjectId, Object> parse_members(const std::vector<std::optional<std::uint32_t>>& tokens,
                                         std::size_t first, std::string_view data) {
  std::map<ObjectId, Object> members;
  // An odd token at the end has no partner and is ignored.
  for (std::size_t k = 0; k + 1 < tokens.size(); k += 2) {
    if (!tokens[k] || !tokens[k + 1]) continue;
    std::uint64_t start = static_cast<std::uint64_t>(first) + *tokens[k + 1];
    if (start >= data.size()) continue;
    std::string_view at = data.substr(static_cast<std::size_t>(start));
    std::size_t w = 0;
    while (w < at.size() && (at[w] == 9 || at[w] == 10 || at[w] == 12 || at[w] == 13 || at[w] == 32)) ++w;
    at.remove_prefix(w);
    if (at.empty()) continue;
    auto o = parser::nested_object(at, parser::kNestingLimit);
    if (!o) continue;
    // When a number is listed twice, the later readable member replaces the earlier one.
    members.insert_or_assign(ObjectId{*tokens[k], 0}, std::move(o->first));
  }
  return members;
}

std::expected<ObjectStream, Error> decode(const Stream& stream, std::optional<std::uint64_t> per_call_cap) {
  auto data = object::decompressed_content(stream, per_call_cap);
  if (!data) return std::unexpected(data.error());
  ObjectStream out;
  // Empty data yields an empty result before First or N is looked at, so neither is required then.
  if (data->empty()) return out;
  auto first_obj = dictionary::get(stream.dict, "First");
  if (!first_obj) return std::unexpected(first_obj.error());
  auto first = object::as_i64(**first_obj);
  if (!first) return std::unexpected(first.error());
  if (*first < 0) return std::unexpected(negative_first_error());
  // First may equal the data size; the index then fills the data and every offset falls past the
  // end.
  if (static_cast<std::uint64_t>(*first) > data->size())
    return std::unexpected(Error::invalid_offset(static_cast<std::uint64_t>(*first)));
  std::string_view index(data->data(), static_cast<std::size_t>(*first));
  if (utf8_failure(index)) return std::unexpected(utf8_error(index));
  auto tokens = index_numbers(index);
  auto n_obj = dictionary::get(stream.dict, "N");
  if (!n_obj) return std::unexpected(n_obj.error());
  // N has to be an integer, but its value sets no limit: the index alone decides how many members
  // are read.
  if (auto n = object::as_i64(**n_obj); !n) return std::unexpected(n.error());
  out.objects = parse_members(tokens, static_cast<std::size_t>(*first), *data);
  return out;
}

}  // namespace folivar::object_stream
