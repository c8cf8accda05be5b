// Rebuilding the cross-reference table of a damaged file by scanning it for
// object headers, and finding a trailer for it.
#include <algorithm>
#include <set>

#include "folivar/reader.hpp"

namespace folivar::reader {

namespace {

// Headers and compressed entries numbered above this are ignored, so a stray number in the data
// cannot inflate the size of the rebuilt table.
constexpr std::uint32_t kLargestNumber = 1000000;
constexpr std::size_t kMostHeaders = 1000000;
// Bounds each backward search in recover_xref, where one hit can cost the parsing of a dictionary
// or the decoding of a whole stream. Hits that turn out useless count too.
constexpr int kMostOccurrences = 16;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool white(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

struct Header {
  std::uint64_t offset;
  std::uint32_t number;
  std::uint16_t generation;
};

// Where the data of a stream ends when skipped by its direct Length.
std::optional<std::uint64_t> skip_by_length(std::string_view in, std::uint64_t old_data_start,
                                            std::uint64_t keyword, std::uint64_t data_start) {
  // Only the text since the previous stream keyword is searched, and within it only what follows
  // the last "obj", so the Length of an earlier object is not picked up.
  std::string_view before =
      in.substr(static_cast<std::size_t>(old_data_start), static_cast<std::size_t>(keyword - old_data_start));
  std::size_t obj = before.rfind("obj");
  if (obj == std::string_view::npos) return std::nullopt;
  std::string_view after_obj = before.substr(obj + 3);
  std::size_t len = after_obj.rfind("/Length");
  if (len == std::string_view::npos) return std::nullopt;
  std::string_view t = after_obj.substr(len + 7);
  std::size_t i = 0;
  while (i < t.size() && !is_digit(static_cast<unsigned char>(t[i]))) ++i;
  std::size_t d = i;
  while (i < t.size() && is_digit(static_cast<unsigned char>(t[i]))) ++i;
  // Ten digits at most keep the sum far below the 64-bit limit.
  if (i == d || i - d > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t k = d; k < i; ++k) value = value * 10 + static_cast<unsigned>(t[k] - '0');
  while (i < t.size() && white(static_cast<unsigned char>(t[i]))) ++i;
  // The number must be followed by another key or the end of the dictionary. This turns down a
  // reference: in "/Length 12 0 R" the character after the blanks is 0.
  if (i >= t.size() || (t[i] != '/' && t[i] != '>')) return std::nullopt;
  // The line end after the keyword is not part of the data: with data_start 100, CR LF and a
  // Length of 50, the end is 152.
  std::uint64_t e =
      (in.size() > data_start + 1 && in[data_start] == '\r' && in[data_start + 1] == '\n') ? 2 : 1;
  std::uint64_t end = data_start + e + value;
  if (end > in.size()) return std::nullopt;
  return end;
}

// Collects object headers in file order. Stream data is jumped over where its end can be found, so
// that bytes in it which look like a header are not taken for one.
std::vector<Header> scan(std::string_view in) {
  std::vector<Header> headers;
  bool line_start = true;
  bool search_allowed = true;
  std::uint64_t prev_data_start = 0;
  std::uint64_t pos = 0;
  const std::uint64_t n = in.size();
  while (pos < n) {
    unsigned char c = static_cast<unsigned char>(in[pos]);
    // Accepts the keyword only with a line end after it and no "end" before it. The bound of 7
    // bytes makes the look at pos + 6 valid.
    if (c == 's' && pos + 7 <= n && in.substr(static_cast<std::size_t>(pos), 6) == "stream" &&
        (pos < 3 || in.substr(static_cast<std::size_t>(pos - 3), 3) != "end") &&
        (in[pos + 6] == '\r' || in[pos + 6] == '\n')) {
      std::uint64_t old = prev_data_start;
      std::uint64_t d = pos + 6;
      prev_data_start = d;
      bool jumped = false;
      if (search_allowed && n - d >= 9) {
        std::size_t q = in.find("endstream", static_cast<std::size_t>(d));
        if (q != std::string_view::npos) {
          pos = q + 9;
          // The rest of the line after a jump is not a line start, so digits there are not probed
          // until the next line end.
          line_start = false;
          jumped = true;
        }
      }
      if (!jumped) {
        // Once a search has failed, no "endstream" lies further on either. Later streams therefore
        // go straight to their Length, which saves searching the rest of the file again for each
        // one.
        search_allowed = false;
        if (old <= pos) {
          if (auto end = skip_by_length(in, old, pos, d)) {
            pos = *end;
            line_start = false;
            jumped = true;
          }
        }
      }
      if (jumped) continue;
    }
    // Blanks keep line_start set, so indented headers count. The first digit clears it below, so
    // "12 0 obj" is not probed again as "2 0 obj".
    if (line_start && is_digit(c)) {
      if (auto h = probe_object_header(in.substr(static_cast<std::size_t>(pos)))) {
        if (h->first <= kLargestNumber) {
          if (headers.size() >= kMostHeaders) return headers;
          headers.push_back({pos, h->first, h->second});
        }
      }
    }
    if (c == '\n' || c == '\r') line_start = true;
    else if (c != '\t' && c != ' ') line_start = false;
    ++pos;
  }
  return headers;
}

bool root_in(const Dictionary& trailer, const Xref& table,
             const std::map<std::uint32_t, XrefEntry>* additions) {
  const Object* root = trailer.find("Root");
  const ObjectId* r = root ? root->if_reference() : nullptr;
  if (!r) return false;
  if (additions) {
    // A Root held in an object stream counts only when the scan found the container; without it
    // the object could not be loaded.
    auto a = additions->find(r->number);
    if (a != additions->end()) {
      auto c = std::get_if<XrefCompressed>(&a->second);
      return c && table.entries.contains(c->container);
    }
  }
  return table.entries.contains(r->number);
}

}  // namespace

bool table_lost_objects(std::string_view input, const Xref& table,
                        const std::vector<std::uint64_t>& sections) {
  std::set<std::uint64_t> own;
  // A cross-reference stream is an indirect object with a header that its own table may not list.
  // The offset is moved past white space because scan records the first digit: a section noted at
  // 500 on a line feed matches the header at 501.
  for (std::uint64_t at : sections) {
    while (at < input.size() && white(static_cast<unsigned char>(input[at]))) ++at;
    own.insert(at);
  }
  // An entry of any kind will do, even a free one, so the leftover text of a deleted object is not
  // taken as a loss.
  for (const Header& h : scan(input))
    if (!table.entries.contains(h.number) && !own.contains(h.offset)) return true;
  return false;
}

std::optional<Section> recover_xref(Reader& reader) {
  const std::string_view in = reader.input;
  std::vector<Header> headers = scan(in);
  if (headers.empty()) return std::nullopt;

  Section result;
  for (const Header& h : headers)
    xref::insert(result.table, h.number, XrefNormal{static_cast<std::uint32_t>(h.offset), h.generation});
  result.table.kind = XrefKind::Table;

  std::optional<Dictionary> trailer;
  std::size_t before = in.size();
  // Searches backwards, so the trailer nearest the end wins, provided its Root is among the
  // scanned objects.
  for (int k = 0; k < kMostOccurrences && !trailer; ++k) {
    std::size_t at = before == 0 ? std::string_view::npos : in.substr(0, before).rfind("trailer");
    if (at == std::string_view::npos) break;
    before = at;
    std::string_view t = in.substr(at + 7);
    std::size_t i = 0;
    while (i < t.size() && white(static_cast<unsigned char>(t[i]))) ++i;
    if (i == t.size()) continue;
    auto d = parser::dictionary(t.substr(i), parser::kNestingLimit);
    if (!d) continue;
    if (root_in(d->first, result.table, nullptr)) trailer = std::move(d->first);
  }

  if (!trailer) {
    std::map<std::uint32_t, XrefEntry> additions;
    std::vector<Dictionary> candidates;
    before = in.size();
    for (int k = 0; k < kMostOccurrences; ++k) {
      std::size_t at = before == 0 ? std::string_view::npos : in.substr(0, before).rfind("/XRef");
      if (at == std::string_view::npos) break;
      before = at;
      // Skips longer names that begin the same way, such as "/XRefStm".
      if (at + 5 < in.size() && is_alnum(static_cast<unsigned char>(in[at + 5]))) continue;
      // Finds the last header before the hit: with headers at 100, 400 and 900 and a hit at 450,
      // lower_bound gives 900 and the step back gives 400, with 900 as the bound.
      auto it = std::lower_bound(headers.begin(), headers.end(), static_cast<std::uint64_t>(at),
                                 [](const Header& h, std::uint64_t p) { return h.offset < p; });
      // No header comes before this hit, so none can come before the earlier ones either.
      if (it == headers.begin()) break;
      --it;
      std::uint64_t bound = (it + 1) != headers.end() ? (it + 1)->offset : in.size();
      VisitedSet visited;
      auto o = parser::indirect_object(in.substr(static_cast<std::size_t>(it->offset)), it->offset,
                                       ObjectId{it->number, it->generation}, &reader, visited, true,
                                       in.size() - bound);
      if (!o) continue;
      Stream* st = o->object.if_stream();
      if (!st || !dictionary::has_type(st->dict, "XRef")) continue;
      // Copied because decoding takes the stream by move, while the dictionary may still become
      // the trailer.
      Dictionary dict = st->dict;
      auto decoded = decode_xref_stream(std::move(*st), reader.decompression_cap);
      if (!decoded) continue;
      for (auto& [num, e] : decoded->table.entries) {
        // Only places inside object streams are taken, since the scan cannot see those; plain
        // offsets come from the scan itself. As the search runs backwards, the stream nearest the
        // end wins for a number.
        if (!std::holds_alternative<XrefCompressed>(e) || num > kLargestNumber) continue;
        if (result.table.entries.contains(num) || additions.contains(num)) continue;
        additions.emplace(num, e);
      }
      candidates.push_back(std::move(dict));
    }
    // Checked only after all streams are read, because the Root of a newer one may be listed in an
    // older one.
    for (auto& c : candidates) {
      if (root_in(c, result.table, &additions)) {
        trailer = std::move(c);
        break;
      }
    }
    if (!trailer) return std::nullopt;
    for (auto& [num, e] : additions) xref::insert(result.table, num, e);
    result.table.kind = XrefKind::Stream;
  }
  // The rebuilt table replaces the whole chain, so the trailer must not lead back to the old
  // sections.
  trailer->remove("Prev");
  trailer->remove("XRefStm");
  result.trailer = std::move(*trailer);
  return result;
}

}  // namespace folivar::reader
