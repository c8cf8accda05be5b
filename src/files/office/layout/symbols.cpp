/*
 * Applies the text edits of a slide part and then repairs the typefaces around runs drawn from a
 * symbol font. apply_part_edits orders and applies the edits, carries paragraph offsets over into
 * the new text and hands them to fix_symbol_runs. That pass reads the new text once, gathers facts
 * about the open run and decides at the run's end tag, while the typeface in force and a pending
 * restore pass from run to run within one text body. set_run_ea_typeface makes the change where a
 * run already has properties.
 */
#include "files/office/layout/symbols.hpp"

#include <algorithm>

#include "files/debug_text.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/layout/list_styles.hpp"
#include "files/text.hpp"

namespace files::office::symbols {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// True when the whole text lies between U+E000 and U+F8FF. Bytes that do not decode give false.
// Empty text gives true, so the caller tests for emptiness first.
bool private_use_only(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = xml::next_char(text, pos);
    if (!c || *c < 0xE000 || *c > 0xF8FF) return false;
  }
  return true;
}

// Replaces only the double quote, because the result is put between double quotes. An ampersand
// passes through, so an entity already in the name is not escaped twice.
std::string quote_escaped_typeface(std::string_view face) {
  std::string out;
  for (const char c : face) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

// An element that is still open. Its start offset doubles as its identity, since no two elements
// begin at the same byte.
struct Open {
  std::string_view local;
  std::size_t start;
  bool drawing;
};

}  // namespace

std::expected<std::string, OfficeError> set_run_ea_typeface(std::string_view run_properties,
                                                            std::string_view ea_element,
                                                            std::string_view escaped_typeface) {
  xml::Reader reader(run_properties, {.check_end_names = false, .fragment = true});
  auto first = reader.next();
  if (!first || !first->is_tag()) return xml_error();
  // An empty element has no room for a child, so it is opened up: the tag is copied up to its
  // "/>", then come the new child and an end tag with the same qualified name.
  if (first->kind == xml::EventKind::EmptyTag) {
    const std::size_t close = first->raw.rfind("/>");
    std::string out(run_properties.substr(first->start, close));
    out += '>';
    out += ea_element;
    out += "</";
    out += first->name;
    out += '>';
    out += run_properties.substr(first->end);
    return out;
  }
  // Counts the open elements below the properties element. Only tags met at depth 0 are its direct
  // children, so an "ea" nested deeper is passed over.
  std::size_t depth = 0;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return xml_error();
    if (e->kind == xml::EventKind::EndTag) {
      if (depth == 0) {
        return std::string(run_properties.substr(0, e->start)) + std::string(ea_element) +
               std::string(run_properties.substr(e->start));
      }
      --depth;
      continue;
    }
    if (!e->is_tag()) continue;
    if (depth == 0) {
      const std::string_view local = e->local_name();
      if (local == "ea") {
        // The whole rest of the fragment goes in, because the result is joined only to the text
        // before this tag.
        auto rewritten = layout::rewrite_start_tag(run_properties.substr(e->start),
                                                   {{"typeface", std::string(escaped_typeface)}});
        if (!rewritten) return std::unexpected(rewritten.error());
        return std::string(run_properties.substr(0, e->start)) + *rewritten;
      }
      // In the schema's sequence these children come after "ea", so the first of them marks the
      // place to insert. If none turns up, the element goes in just before the end tag.
      if (local == "cs" || local == "sym" || local == "rtl" || local == "extLst" || local == "hlinkClick" ||
          local == "hlinkMouseOver") {
        return std::string(run_properties.substr(0, e->start)) + std::string(ea_element) +
               std::string(run_properties.substr(e->start));
      }
    }
    if (e->kind == xml::EventKind::StartTag) ++depth;
  }
}

std::expected<std::string, OfficeError> fix_symbol_runs(
    std::string_view text, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rewritten,
    const std::vector<std::pair<std::uint64_t, std::string>>& typefaces, const ThemeFonts& fonts) {
  if (text.find("sym") == std::string_view::npos) return std::string(text);
  xml::Reader reader(text, {.namespaces = true});
  std::vector<Open> stack;
  std::vector<TextEdit> edits;
  // Per text body.
  std::optional<std::size_t> body;
  // The last typeface that a text run of this body resolved to, kept so that it can be restored
  // after a symbol run.
  std::optional<std::string> last_ea;
  // Set when a symbol run was given its symbol typeface, and cleared once a later text run
  // resolves a typeface or has one written.
  bool pending = false;
  // Per paragraph.
  std::optional<std::string> paragraph_ea;
  // Per run.
  struct Run {
    std::size_t start = 0, tag_end = 0;
    std::string_view qualified;
    bool properties = false;
    // An end of 0 means that the properties element has not been closed yet.
    std::size_t properties_start = 0, properties_end = 0;
    std::optional<std::string> own_ea;
    std::optional<std::string> sym;
    bool symbol_only = true;
    bool has_text = false;
  };
  std::optional<Run> run;
  // Finds the last range that starts at or before the offset. Ranges are half-open: with 10 to 50
  // and 80 to 120, offset 50 lies in neither.
  auto in_rewritten = [&](std::uint64_t offset) {
    auto it = std::upper_bound(rewritten.begin(), rewritten.end(), offset,
                               [](std::uint64_t v, const auto& r) { return v < r.first; });
    if (it == rewritten.begin()) return false;
    --it;
    return it->first <= offset && offset < it->second;
  };
  // A theme reference such as "+mn-ea" is replaced by the theme's typeface; a name not in the map
  // stands for itself.
  auto resolve = [&](const std::string& name) {
    const auto it = fonts.find(name);
    return it != fonts.end() ? it->second : name;
  };
  auto top_is = [&](std::string_view local) {
    return !stack.empty() && stack.back().drawing && stack.back().local == local;
  };
  auto inside = [&](std::string_view local) {
    for (const auto& o : stack) {
      if (o.drawing && o.local == local) return true;
    }
    return false;
  };
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::End) break;
    if (e->is_tag()) {
      const auto ns = reader.element_namespace(e->name);
      const bool drawing = ns.state == xml::Namespace::State::Bound && ns::is_drawing_main(ns.uri);
      const std::string_view local = e->local_name();
      const bool start_tag = e->kind == xml::EventKind::StartTag;
      if (drawing) {
        if (local == "p" && start_tag) {
          // Paragraphs with the same parent share a text body. A new parent drops the remembered
          // typeface and the pending restore, so neither leaks into another shape.
          const std::size_t holder = stack.empty() ? 0 : stack.back().start;
          if (!body || *body != holder) {
            body = holder;
            last_ea.reset();
            pending = false;
          }
          paragraph_ea.reset();
          // The list is keyed by the offset where the inner XML begins, which is the end of the
          // start tag, so only an exact match counts.
          auto it = std::lower_bound(typefaces.begin(), typefaces.end(), e->end,
                                     [](const auto& t, std::uint64_t v) { return t.first < v; });
          if (it != typefaces.end() && it->first == e->end) paragraph_ea = it->second;
        } else if (local == "ea" && top_is("defRPr") && inside("pPr") && !run) {
          // A default in the paragraph's own properties takes the place of the inherited typeface
          // found at its start tag.
          const auto face = typeface_attribute(e->raw);
          if (face && !face->empty()) paragraph_ea = std::string(*face);
        } else if ((local == "r" || local == "fld") && start_tag && top_is("p")) {
          run.emplace();
          run->start = e->start;
          run->tag_end = e->end;
          run->qualified = e->name;
        } else if (run && local == "rPr" && !stack.empty() && stack.back().start == run->start) {
          run->properties = true;
          run->properties_start = e->start;
          if (!start_tag) run->properties_end = e->end;
        } else if (run && top_is("rPr") && local == "sym") {
          const auto face = typeface_attribute(e->raw);
          if (face && !face->empty()) run->sym = std::string(*face);
        } else if (run && top_is("rPr") && local == "ea") {
          const auto face = typeface_attribute(e->raw);
          // A missing typeface is stored as an empty name rather than as absent, because the mere
          // presence of "ea" keeps the symbol typeface from being written below.
          run->own_ea = std::string(face.value_or(""));
        }
      }
      // Pushed only after the checks above, which rely on the top of the stack being the parent of
      // the current tag.
      if (start_tag) stack.push_back({local, e->start, drawing});
      continue;
    }
    if (e->kind == xml::EventKind::EndTag) {
      if (stack.empty()) continue;
      const Open closed = stack.back();
      stack.pop_back();
      if (!closed.drawing || !run) continue;
      if (closed.local == "rPr" && run->properties && run->properties_end == 0 && !stack.empty() &&
          stack.back().start == run->start) {
        run->properties_end = e->end;
      } else if ((closed.local == "r" || closed.local == "fld") && closed.start == run->start) {
        if (run->has_text) {
          // The run's own element wins over the paragraph's typeface. A run that resolves to a
          // name needs no restore, so the pending flag is dropped before the choice below.
          std::optional<std::string> name = run->own_ea ? run->own_ea : paragraph_ea;
          if (name) {
            std::string resolved = resolve(*name);
            if (!resolved.empty()) {
              last_ea = std::move(resolved);
              pending = false;
            }
          }
          std::optional<std::string> write;
          // For two symbol runs followed by a text run with no typeface of its own or from its
          // paragraph, both symbol runs get the symbol typeface and the flag stays set; the text
          // run then gets the remembered typeface, or the fallback name if there is none.
          if (run->symbol_only && !run->own_ea && run->sym && in_rewritten(run->start)) {
            write = run->sym;
            pending = true;
          } else if (pending) {
            write = last_ea.value_or("Arial Unicode MS");
            pending = false;
          }
          if (write) {
            // The new elements take the run's own prefix, colon included, so that they land in the
            // same namespace; without a colon the prefix is empty.
            const std::size_t colon = run->qualified.find(':');
            const std::string prefix(colon == std::string_view::npos ? std::string_view{}
                                                                     : run->qualified.substr(0, colon + 1));
            const std::string face = quote_escaped_typeface(*write);
            const std::string ea = "<" + prefix + "ea typeface=\"" + face + "\"/>";
            if (run->properties) {
              const auto props =
                  text.substr(run->properties_start, run->properties_end - run->properties_start);
              auto changed = set_run_ea_typeface(props, ea, face);
              if (!changed) return std::unexpected(changed.error());
              edits.push_back({run->properties_start, run->properties_end, std::move(*changed)});
            } else {
              // A zero-length edit right behind the run's start tag, since the properties must be
              // the run's first child.
              edits.push_back(
                  {run->tag_end, run->tag_end, "<" + prefix + "rPr>" + ea + "</" + prefix + "rPr>"});
            }
          }
        }
        run.reset();
      }
      continue;
    }
    if (!run || stack.empty() || !stack.back().drawing || stack.back().local != "t") continue;
    if (e->kind == xml::EventKind::Text) {
      if (!text::is_valid_utf8(e->body)) return xml_error();
      if (!e->body.empty()) {
        run->has_text = true;
        if (!private_use_only(e->body)) run->symbol_only = false;
      }
    } else if (e->kind == xml::EventKind::Reference || e->kind == xml::EventKind::CData) {
      // Even a reference to a private-use character counts as ordinary text here, so such a run is
      // not treated as a symbol run.
      run->has_text = true;
      run->symbol_only = false;
    }
  }
  return apply_text_edits(text, edits);
}

std::expected<std::string, OfficeError> apply_part_edits(std::string_view text, std::vector<TextEdit> edits,
                                                         const std::vector<SymbolParagraph>& paragraphs,
                                                         const ThemeFonts& fonts) {
  // Write-back adds a part's paragraphs from the last to the first: edits whose
  // starts strictly descend only need turning round, which gives the order the
  // stable sort would.
  const auto by_start = [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; };
  // Equal starts count as not descending: turning them round would swap two edits at the same
  // offset, while the stable sort keeps their order.
  if (std::adjacent_find(edits.begin(), edits.end(),
                         [](const TextEdit& a, const TextEdit& b) { return a.start <= b.start; }) == edits.end()) {
    std::reverse(edits.begin(), edits.end());
  } else {
    std::stable_sort(edits.begin(), edits.end(), by_start);
  }
  auto out = apply_text_edits(text, edits);
  if (!out) return out;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rewritten;
  std::vector<std::pair<std::uint64_t, std::string>> typefaces;
  if (!paragraphs.empty() && text.find("sym") != std::string_view::npos) {
    // The edits do not overlap, so their ends ascend with their starts; the
    // shift of an offset is the growth of the edits that end at or before it.
    std::vector<std::int64_t> growth(edits.size() + 1, 0);
    // Running sums: if bytes 10 to 14 become 6 bytes and 20 to 25 become 1, growth is 0, 2, -2. A
    // paragraph at 20 has one edit before it and moves to 22.
    for (std::size_t i = 0; i < edits.size(); ++i)
      growth[i + 1] = growth[i] + static_cast<std::int64_t>(edits[i].replacement.size()) -
                      static_cast<std::int64_t>(edits[i].end - edits[i].start);
    for (const auto& p : paragraphs) {
      const auto after = std::partition_point(edits.begin(), edits.end(),
                                              [&](const TextEdit& e) { return e.end <= p.range.first; });
      const auto before = static_cast<std::size_t>(after - edits.begin());
      const std::uint64_t start =
          static_cast<std::uint64_t>(static_cast<std::int64_t>(p.range.first) + growth[before]);
      if (p.east_asian_typeface) typefaces.emplace_back(start, *p.east_asian_typeface);
      if (!p.translated || after == edits.end()) continue;
      // A paragraph counts as rewritten only if one edit replaced exactly its range; its new
      // extent is then the length of the replacement.
      if (after->start == p.range.first && after->end == p.range.second)
        rewritten.emplace_back(start, start + after->replacement.size());
    }
  }
  // Only a run inside a rewritten range can start a change, so with no such range the second pass
  // is skipped.
  if (rewritten.empty()) return out;
  // Both lists are searched by bisection, and the paragraphs may have come in another order.
  std::sort(rewritten.begin(), rewritten.end());
  std::sort(typefaces.begin(), typefaces.end());
  return fix_symbol_runs(*out, rewritten, typefaces, fonts);
}

}  // namespace files::office::symbols
