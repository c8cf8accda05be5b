/*
 * Turns paragraph pieces into marked text and reads such text back. render_source_pieces numbers
 * the anchors from 1, next_run_anchor parses one anchor and turns its number back into a run
 * index, and strip_inline_tags calls it again and again on what is left of the text until no
 * anchor remains. The other functions work on plain text: trimming, counting, and joining pieces,
 * which ParagraphTexts uses to yield each distinct paragraph text once.
 */
#include "files/office/core/anchors.hpp"

#include <charconv>

#include "appdata/utf8.hpp"
#include "files/joining.hpp"
#include "files/office/core/xml.hpp"

namespace files::office {

namespace {

// Stops before the quotation mark, so next_run_anchor checks the quotes of the number itself.
constexpr std::string_view kOpen = "<a i=";
constexpr std::string_view kClose = "</a>";

std::unexpected<OfficeError> malformed() { return std::unexpected(OfficeError(OfficeError::Translation)); }

void append_number(std::string& out, std::uint64_t n) {
  char buffer[24];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, ptr);
}

// Whether the XML begins with an element whose local name is "br".
bool starts_with_break(std::string_view xml_text) {
  // The name ends at white space, ">" or "/": "<w:br/>" gives "w:br", whose local name is "br".
  const std::size_t lt = xml_text.find('<');
  if (lt == std::string_view::npos) return false;
  std::size_t end = lt + 1;
  while (end < xml_text.size() && xml_text[end] != ' ' && xml_text[end] != '>' && xml_text[end] != '/' &&
         xml_text[end] != '\t' && xml_text[end] != '\n' && xml_text[end] != '\r')
    ++end;
  return xml::local_name_of(xml_text.substr(lt + 1, end - lt - 1)) == "br";
}

}  // namespace

std::string render_source_pieces(const std::vector<TextPiece>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (piece.kind == PieceKind::Base) {
      out += piece.text;
      continue;
    }
    out += kOpen;
    out += '"';
    append_number(out, piece.run + 1);
    out += "\">";
    // An item's own text is not shown; the mark stands in its place.
    out += piece.kind == PieceKind::RunText ? std::string_view(piece.text) : kNonTextMark;
    out += kClose;
  }
  return out;
}

std::expected<std::optional<RunAnchor>, OfficeError> next_run_anchor(std::string_view text) {
  const std::size_t open = text.find(kOpen);
  const std::size_t close = text.find(kClose);
  // Only a text with neither tag has no anchor. A closing tag before the first opening one is
  // malformed, and an opening tag without a closing one fails at content_end below.
  if (open == std::string_view::npos && close == std::string_view::npos) return std::optional<RunAnchor>{};
  if (open == std::string_view::npos || close < open) return malformed();
  const std::size_t gt = text.find('>', open + kOpen.size());
  if (gt == std::string_view::npos) return malformed();
  const std::string_view attribute = text.substr(open + kOpen.size(), gt - open - kOpen.size());
  if (attribute.size() < 2 || attribute.front() != '"' || attribute.back() != '"') return malformed();
  const std::size_t content_end = text.find(kClose, gt + 1);
  if (content_end == std::string_view::npos) return malformed();
  const std::string_view content = text.substr(gt + 1, content_end - gt - 1);
  // Anchors do not nest: an opening tag inside the content is refused.
  if (content.find(kOpen) != std::string_view::npos) return malformed();
  std::string_view digits = attribute.substr(1, attribute.size() - 2);
  // One leading plus sign is accepted, so "+3" reads as 3.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return malformed();
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Numbers start at 1. Zero would wrap around in n - 1, and a number too large for 64 bits comes
  // back as an error code.
  if (ec != std::errc() || n == 0) return malformed();
  return RunAnchor{.start = open,
                   .end = content_end + kClose.size(),
                   .run = static_cast<std::size_t>(n - 1),
                   .content_start = gt + 1,
                   .content_end = content_end};
}

std::expected<std::string, OfficeError> strip_inline_tags(const std::vector<OfficeRun>& runs,
                                                          std::string_view marked) {
  std::string out;
  std::string_view rest = marked;
  while (true) {
    auto anchor = next_run_anchor(rest);
    if (!anchor) return std::unexpected(anchor.error());
    if (!*anchor) break;
    const RunAnchor& a = **anchor;
    out += rest.substr(0, a.start);
    if (a.run < runs.size() && runs[a.run].kind != RunKind::Item) {
      out += rest.substr(a.content_start, a.content_end - a.content_start);
    } else if (a.run < runs.size()) {
      out += starts_with_break(runs[a.run].open) ? '\n' : ' ';
    } else {
      out += ' ';
    }
    // The anchor's offsets count from the start of `rest`, so they are used up before it is cut.
    rest.remove_prefix(a.end);
  }
  out += rest;
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t pos = 0;
    const auto c = xml::next_char(text, pos);
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(pos);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the start of the last character, so that a three-byte
    // space such as U+3000 is decoded and removed whole. Bytes that do not decode end the
    // trimming.
    std::size_t back = text.size() - 1;
    while (back > 0 && appdata::utf8::is_continuation(text[back])) --back;
    std::size_t pos = back;
    const auto c = xml::next_char(text, pos);
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(text.size() - back);
  }
  return text;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  // The search goes on after the whole match: "aa" is found once in "aaa". An empty needle would
  // never move it on.
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::string joined_piece_text(const std::vector<TextPiece>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (piece.kind == PieceKind::Item) {
      out += ' ';
    } else {
      out += piece.text;
    }
  }
  return out;
}

std::optional<std::string> ParagraphTexts::next() {
  while (position_ < paragraphs_->size()) {
    // The position moves on before the test, so a text already in the set is passed over and not
    // met again.
    std::string text = joined_piece_text((*paragraphs_)[position_++].pieces);
    if (seen_->insert(text).second) return text;
  }
  return std::nullopt;
}

}  // namespace files::office
