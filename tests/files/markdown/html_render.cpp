/*
 * Turns Markdown into HTML text by parsing it once and walking the flat event list in order,
 * appending to a single output string. Start and End events write opening and closing tags, and
 * the remaining kinds write their content in between. A little state is carried from event to
 * event: the image depth, which switches the loop to collecting alt text, and the alignments, head
 * flag and column index that table cells need. The helpers append to the same string, and the line
 * break helper looks at its last character, so the order of appends matters.
 */
#include "files/markdown/html_render.hpp"

#include <vector>

#include "files/markdown/syntax.hpp"

namespace markdown_test {

namespace sx = files::markdown::syntax;

namespace {

// The double quote is replaced too, so the result fits both in element content and inside a
// double-quoted attribute. A NUL byte becomes U+FFFD, written as its three UTF-8 bytes.
void escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
}

// Percent-encodes byte by byte, so a character outside ASCII gives one escape for each of its
// UTF-8 bytes. For example "a b%20é" becomes "a%20b%20%C3%A9": the space is encoded, while the
// escape already present is kept.
void escape_href(std::string& out, std::string_view s) {
  static constexpr std::string_view safe = ";/?:@&=+$,-_.!~*'()#";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    auto is_hex = [](char h) {
      return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
    };
    // Only the percent sign is written here; the two hex digits follow in the next rounds as
    // ordinary alphanumerics. A '%' without two hex digits after it reaches the last branch and
    // becomes "%25".
    if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back('%');
    } else if (alnum || (c < 0x80 && safe.find(static_cast<char>(c)) != std::string_view::npos)) {
      // An ampersand is legal in the URL but has to be an entity inside an HTML attribute.
      if (c == '&') out += "&amp;";
      else out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

// Ends the current line only if one is open. Block tags can call it freely: they start on a new
// line, yet no blank line appears and empty output stays empty.
void cr(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

}  // namespace

std::string render_html(std::string_view markdown) {
  sx::Parse p = sx::parse(markdown);
  std::string out;
  int image_depth = 0;
  std::vector<std::string> image_titles;
  std::vector<bool> table_head;
  std::size_t cell_index = 0;
  std::vector<sx::Align> aligns;
  bool in_head = false;
  for (const sx::Event& e : p.events) {
    // Inside an image, tags are dropped and only text, code, inline math and line breaks reach the
    // alt attribute, so "![a *b* c](/u)" gets the alt text "a b c".
    if (image_depth > 0) {
      // alt text: plain text only
      if (e.kind == sx::Kind::Start && e.tag == sx::Tag::Image) {
        // Images can nest in alt text, and the count makes only the outermost End close the
        // attribute. For "![a ![b](/x) c](/y)" the depth goes 1, 2, 1, 0 and the alt text is "a b
        // c".
        ++image_depth;
      } else if (e.kind == sx::Kind::End && e.tag == sx::Tag::Image) {
        if (--image_depth == 0) {
          out += "\"";
          // The title can only be written now, because the alt attribute stayed open until this
          // event. The End event gives access to the same kind of tag data as the Start.
          const auto& d = p.tag_data(e);
          if (!d.title.empty()) {
            out += " title=\"";
            escape(out, d.title);
            out += "\"";
          }
          out += " />";
        }
      } else if (e.kind == sx::Kind::Text || e.kind == sx::Kind::Code || e.kind == sx::Kind::InlineMath) {
        escape(out, e.text);
      } else if (e.kind == sx::Kind::SoftBreak || e.kind == sx::Kind::HardBreak) {
        out += "\n";
      }
      continue;
    }
    switch (e.kind) {
      case sx::Kind::Start: {
        switch (e.tag) {
          case sx::Tag::Paragraph:
            cr(out);
            out += "<p>";
            break;
          case sx::Tag::Heading: {
            const auto& d = p.tag_data(e);
            cr(out);
            out += "<h" + std::to_string(d.level);
            if (!d.id.empty()) {
              out += " id=\"";
              escape(out, d.id);
              out += "\"";
            }
            if (!d.classes.empty()) {
              out += " class=\"";
              for (std::size_t i = 0; i < d.classes.size(); ++i) {
                if (i) out += " ";
                escape(out, d.classes[i]);
              }
              out += "\"";
            }
            out += ">";
            break;
          }
          case sx::Tag::BlockQuote:
            cr(out);
            out += "<blockquote>\n";
            break;
          case sx::Tag::CodeBlock: {
            const auto& d = p.tag_data(e);
            cr(out);
            // The language is the first word of the info string: "ruby startline=3" gives
            // "language-ruby". Without a space or tab the search returns npos and substr takes the
            // whole string.
            std::string lang = d.info.substr(0, d.info.find_first_of(" \t"));
            if (!lang.empty()) {
              out += "<pre><code class=\"language-";
              escape(out, lang);
              out += "\">";
            } else {
              out += "<pre><code>";
            }
            break;
          }
          // Raw HTML gets no wrapper; its content comes from the Html events that follow.
          case sx::Tag::HtmlBlock: cr(out); break;
          case sx::Tag::List: {
            const auto& d = p.tag_data(e);
            cr(out);
            if (d.ordered) {
              // The start attribute is left out for 1, the HTML default; a list beginning at 3
              // gets start="3".
              out +=
                  d.start_number == 1 ? "<ol>\n" : "<ol start=\"" + std::to_string(d.start_number) + "\">\n";
            } else {
              out += "<ul>\n";
            }
            break;
          }
          case sx::Tag::Item:
            cr(out);
            // No newline follows, so the text of a tight item stays on this line. A paragraph or
            // nested list inside adds the break itself through cr.
            out += "<li>";
            break;
          case sx::Tag::FootnoteDefinition:
            cr(out);
            out += "<div class=\"footnote-definition\">";
            break;
          case sx::Tag::Table:
            // Kept until the next table starts, since the cell events look up their alignment here
            // by column.
            aligns = p.tag_data(e).alignments;
            cr(out);
            out += "<table>\n";
            break;
          case sx::Tag::TableHead:
            in_head = true;
            cell_index = 0;
            // The head opens its own row as well, and its End closes that row and opens the body.
            out += "<thead>\n<tr>\n";
            break;
          case sx::Tag::TableRow:
            cell_index = 0;
            out += "<tr>\n";
            break;
          case sx::Tag::TableCell: {
            out += in_head ? "<th" : "<td";
            // A cell beyond the known columns gets no alignment instead of reading past the
            // vector.
            sx::Align a = cell_index < aligns.size() ? aligns[cell_index] : sx::Align::None;
            if (a == sx::Align::Left) out += " align=\"left\"";
            if (a == sx::Align::Center) out += " align=\"center\"";
            if (a == sx::Align::Right) out += " align=\"right\"";
            out += ">";
            break;
          }
          case sx::Tag::Emphasis: out += "<em>"; break;
          case sx::Tag::Strong: out += "<strong>"; break;
          case sx::Tag::Strikethrough: out += "<del>"; break;
          case sx::Tag::Link: {
            const auto& d = p.tag_data(e);
            out += "<a href=\"";
            escape_href(out, d.destination);
            out += "\"";
            if (!d.title.empty()) {
              out += " title=\"";
              escape(out, d.title);
              out += "\"";
            }
            out += ">";
            break;
          }
          case sx::Tag::Image: {
            const auto& d = p.tag_data(e);
            out += "<img src=\"";
            escape_href(out, d.destination);
            out += "\" alt=\"";
            // The alt attribute is left open on purpose: from the next event on, the branch at the
            // top of the loop takes over until the matching End.
            image_depth = 1;
            break;
          }
          case sx::Tag::MetadataBlock: break;
          case sx::Tag::None: break;
        }
        break;
      }
      case sx::Kind::End: {
        switch (e.tag) {
          case sx::Tag::Paragraph: out += "</p>\n"; break;
          case sx::Tag::Heading: out += "</h" + std::to_string(p.tag_data(e).level) + ">\n"; break;
          case sx::Tag::BlockQuote:
            cr(out);
            out += "</blockquote>\n";
            break;
          case sx::Tag::CodeBlock: out += "</code></pre>\n"; break;
          case sx::Tag::HtmlBlock: break;
          case sx::Tag::List:
            cr(out);
            out += p.tag_data(e).ordered ? "</ol>\n" : "</ul>\n";
            break;
          case sx::Tag::Item: out += "</li>\n"; break;
          case sx::Tag::FootnoteDefinition:
            cr(out);
            out += "</div>\n";
            break;
          // Closes the body that the end of the head opened, so a table with no body rows still
          // gets an empty tbody.
          case sx::Tag::Table: out += "</tbody>\n</table>\n"; break;
          case sx::Tag::TableHead:
            in_head = false;
            out += "</tr>\n</thead>\n<tbody>\n";
            break;
          case sx::Tag::TableRow: out += "</tr>\n"; break;
          case sx::Tag::TableCell:
            out += in_head ? "</th>\n" : "</td>\n";
            // Advancing at the End means a cell's Start sees its own column, with 0 for the first
            // cell after a row or head begins.
            ++cell_index;
            break;
          case sx::Tag::Emphasis: out += "</em>"; break;
          case sx::Tag::Strong: out += "</strong>"; break;
          case sx::Tag::Strikethrough: out += "</del>"; break;
          case sx::Tag::Link: out += "</a>"; break;
          // The closing of an image is handled in the alt text branch, which also writes the
          // title.
          case sx::Tag::Image: break;
          case sx::Tag::MetadataBlock: break;
          case sx::Tag::None: break;
        }
        break;
      }
      // Event text is already decoded, so it must be escaped again: a source "&amp;" arrives as
      // "&" and leaves as "&amp;".
      case sx::Kind::Text: escape(out, e.text); break;
      case sx::Kind::Code:
        out += "<code>";
        escape(out, e.text);
        out += "</code>";
        break;
      case sx::Kind::InlineMath:
        out += "<span class=\"math inline\">";
        escape(out, e.text);
        out += "</span>";
        break;
      case sx::Kind::DisplayMath:
        out += "<span class=\"math display\">";
        escape(out, e.text);
        out += "</span>";
        break;
      // HTML from the source is copied unescaped, unlike text, since its markup has to survive.
      case sx::Kind::Html: out += e.text; break;
      case sx::Kind::InlineHtml: out += e.text; break;
      case sx::Kind::FootnoteReference:
        out += "<sup class=\"footnote-reference\">";
        escape(out, e.text);
        out += "</sup>";
        break;
      case sx::Kind::SoftBreak: out += "\n"; break;
      case sx::Kind::HardBreak: out += "<br />\n"; break;
      case sx::Kind::Rule:
        cr(out);
        out += "<hr />\n";
        break;
      case sx::Kind::TaskListMarker:
        // The flag tells a ticked task from an open one and selects the checked attribute.
        out += e.flag ? "<input checked=\"\" disabled=\"\" type=\"checkbox\"/>\n"
                      : "<input disabled=\"\" type=\"checkbox\"/>\n";
        break;
    }
  }
  return out;
}

}  // namespace markdown_test
