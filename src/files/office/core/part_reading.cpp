#include "files/office/core/part_reading.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appdata/utf8.hpp"
#include "files/office/core/early_walk.hpp"
#include "files/office/core/entry_walk.hpp"
#include "files/office/core/fields_and_ranges.hpp"
#include "files/office/core/inline.hpp"
#include "files/office/core/list_walk.hpp"
#include "files/office/core/lookups.hpp"
#include "files/office/core/paragraph_entry.hpp"
#include "files/office/core/range_marks.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/word_bodies.hpp"
#include "files/office/core/workbook_segmentation.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::extraction {

namespace {

using K = ElementKind;

constexpr std::size_t kMaxDepth = 64;

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

void push_nested(const ElementNode& node, std::uint64_t number, std::vector<ParagraphEntry>& list) {
  for (const auto& c : node.children) {
    if (c.word_paragraph != 0) {
      list.push_back({c, number, false});
      push_nested(c, number, list);
    } else {
      push_nested(c, number, list);
    }
  }
}

// One reading of a part into its paragraphs. With `keep` clear only the
// reading runs, and nothing of the paragraphs is built: the answer is the
// same success or error. With `stretch` (a Word part, `keep` set) only the
// reading runs, and its paragraphs and marks go there; with `joined` the part
// is not read again: its paragraphs and marks are those read a stretch at a
// time (and nothing comes of it when the stretches are found `differs` or
// `unclean`). Used once: run() gives the answer.
class PartReading {
 public:
  PartReading(std::string_view part, bool body_text, OfficeKind kind, bool keep, WordBody* stretch,
              WordBodies* joined)
      : part_(part),
        body_text_(body_text),
        kind_(kind),
        keep_(keep),
        stretch_(stretch),
        joined_(joined),
        word_(kind == OfficeKind::Docx),
        reader_(part, {.namespaces = true, .single_root = true}),
        steps_(part, body_text, kind, marks_.field_spans()),
        walk_early_(word_ && keep && !stretch && !joined && part.size() >= kEarlyWalkBytes),
        early_walk_(steps_),
        workbook_(part, body_text, result_) {}
  PartReading(const PartReading&) = delete;
  PartReading& operator=(const PartReading&) = delete;

  std::expected<ExtractedPart, OfficeError> run() {
    if (joined_) {
      if (!take_stretches(*joined_, marks_, trees_)) return std::move(result_);
    } else if (!read_part()) {
      return xml_error();
    }
    if (stretch_) {
      stretch_->trees = std::move(trees_);
      return std::move(result_);
    }
    if (kind_ == OfficeKind::Xlsx) workbook_.finish();
    if (kind_ == OfficeKind::Xlsx || !keep_) return std::move(result_);
    // The paragraphs still waiting for an early walk are walked with the others.
    early_walk_.wait();
    // Fields and ranges still open at the end of the part run to its end.
    marks_.run_open_to(part_.size());
    std::deque<ParagraphEntry> list = paragraph_list();
    mark_edges_and_ranges(part_, list, marks_);
    if (joined_) {
      finish_joined(steps_, list, *joined_, result_);
    } else {
      make_units(part_, body_text_, kind_, steps_, list, result_);
    }
    return std::move(result_);
  }

 private:
  // What a Word element changes of the tables, the demoted regions, the
  // fields and the ranges open where it stands.
  void word_bookkeeping(const xml::Event& e, std::string_view local, bool start_tag) {
    // None of the names below is shorter than three bytes or starts otherwise.
    if (local.size() < 3) return;
    switch (local[0]) {
      case 'b': case 'c': case 'd': case 'f': case 'i': case 'm': case 's': case 't': break;
      default: return;
    }
    if (local == "tbl" && start_tag) ++table_depth_;
    if (start_tag && !demotion_depth_) {
      bool opens = local == "del" || local == "ins" || local == "moveTo" || local == "moveFrom";
      if (local == "sdt" && stretch_) {
        const bool plain = is_plain_content_control(part_.substr(e.start));
        opens = marks_.field_open() || !plain;
        if (plain)
          stretch_->marks.push_back(
              {WordMark::Kind::Control, 0, false, marks_.field_open(), e.start, e.end, {}});
      } else if (local == "sdt") {
        opens = marks_.field_open() || !is_plain_content_control(part_.substr(e.start));
      }
      if (opens) demotion_depth_ = reader_.depth();
    }
    if (local == "fldChar") {
      reached_ = reached_ || open_ > 0;
      const auto type = find_fld_char_type(&e);
      const std::uint8_t code = type == "begin" ? 1 : type == "end" ? 2 : 0;
      if (stretch_ && code != 0)
        stretch_->marks.push_back({WordMark::Kind::Field, code, false, false, e.start, e.end, {}});
      marks_.on_field(code, e.start, e.end);
    }
    if (keep_ && (local == "bookmarkStart" || local == "commentRangeStart" || local == "bookmarkEnd" ||
                  local == "commentRangeEnd")) {
      reached_ = reached_ || open_ > 0;
      std::string id(start_tag_attribute(e, "id").value_or(""));
      const bool bookmark = local.starts_with("bookmark"), starts = local.ends_with("Start");
      bookmarks_ = bookmarks_ || (bookmark && open_ > 0);
      if (stretch_)
        stretch_->marks.push_back({WordMark::Kind::Range, 0, bookmark, starts, e.start, e.end, id});
      marks_.on_range(bookmark, starts, std::move(id), e.start);
    }
  }

  // Reads the part's markup to its end; false where it is malformed.
  bool read_part() {
    while (true) {
      auto e = reader_.next();
      if (!e) return false;
      if (e->kind == xml::EventKind::End) break;
      switch (e->kind) {
        case xml::EventKind::Doctype: return false;
        case xml::EventKind::StartTag:
        case xml::EventKind::EmptyTag:
          if (!start_tag(*e)) return false;
          break;
        case xml::EventKind::EndTag: end_tag(*e); break;
        case xml::EventKind::Text:
        case xml::EventKind::CData:
          if (open_ != 0 && keep_) stack_.back().text += e->body;
          break;
        case xml::EventKind::Reference: {
          if (open_ == 0) break;
          const auto c = xml::reference_char(e->name);
          if (!c) return false;
          if (keep_) appdata::utf8::append(stack_.back().text, *c);
          break;
        }
        default: break;
      }
    }
    // A part that ends inside an element is malformed, inside a paragraph or not.
    return open_ == 0 && reader_.depth() == 0;
  }

  // A start tag or an empty tag; false where the elements nest too deep.
  bool start_tag(const xml::Event& e) {
    const bool is_start = e.kind == xml::EventKind::StartTag;
    // Without paragraphs to build, what an element inside a paragraph is
    // does not matter; only its fields count, for the content controls
    // after it.
    if (!keep_ && open_ > 0) {
      if (word_ && e.local_name() == "fldChar") {
        const auto field = reader_.element_namespace(e.name);
        if (field.state == xml::Namespace::State::Bound && ns::is_word_main(field.uri))
          word_bookkeeping(e, "fldChar", is_start);
      }
      if (!is_start) return true;
      if (open_ >= kMaxDepth) return false;
      ++open_;
      return true;
    }
    const auto ns = reader_.element_namespace(e.name);
    const std::string_view uri = ns.state == xml::Namespace::State::Bound ? ns.uri : std::string_view{};
    const std::string_view local = e.local_name();
    const bool in_table = table_depth_ > 0;
    const bool in_demotion = demotion_depth_.has_value();
    // A namespace's URI is a slice of its declaration, the same slice for every element in it.
    if (uri.data() != last_uri_.data() || uri.size() != last_uri_.size()) {
      last_uri_ = uri;
      last_vocabulary_ = vocabulary_of(uri);
    }
    if (word_ && last_vocabulary_ == Vocabulary::Word) word_bookkeeping(e, local, is_start);
    ElementKind element = element_kind(local, last_vocabulary_, kind_);
    if (!is_start) {
      if (open_ == 0 || !keep_) return true;
      ElementNode& node = stack_.back().children.emplace_back();
      node.outer = {e.start, e.end};
      node.inner = {e.end, e.end};
      node.in_table = in_table ? 1 : 0;
      node.kind = element;
      return true;
    }
    const bool word_paragraph = word_ && element == K::Paragraph;
    if (element == K::Paragraph && word_ && in_demotion) element = K::Other;
    if (open_ == 0 && element != K::Paragraph) return true;
    if (open_ >= kMaxDepth) return false;
    if (open_ == 0) {
      reached_ = marks_.range_open() || marks_.field_open();
      nested_ = false;
      bookmarks_ = false;
    } else if (word_paragraph) {
      nested_ = true;
      if (stretch_) ++stretch_->inner;
    }
    ++open_;
    if (!keep_) return true;
    ElementNode& node = stack_.emplace_back();
    node.outer = {e.start, 0};
    node.inner = {e.end, 0};
    node.in_table = in_table ? 1 : 0;
    node.word_paragraph = word_paragraph ? 1 : 0;
    node.kind = element;
    return true;
  }

  void end_tag(const xml::Event& e) {
    // Tables and regions that end inside a paragraph began there too.
    if (word_ && (keep_ || open_ == 0)) {
      const std::string_view local = e.local_name();
      if (local == "tbl" && table_depth_ > 0) {
        const auto ns = reader_.element_namespace(e.name);
        if (ns.state == xml::Namespace::State::Bound && ns::is_word_main(ns.uri)) --table_depth_;
      }
      if (demotion_depth_ && reader_.depth() + 1 == *demotion_depth_) demotion_depth_.reset();
    }
    if (open_ == 0) return;
    --open_;
    if (!keep_) return;
    ElementNode& closed = stack_.back();
    closed.outer.second = e.end;
    closed.inner.second = e.start;
    if (stack_.size() > 1) {
      // Into its parent, straight from its place in the stack.
      stack_[stack_.size() - 2].children.push_back(std::move(closed));
      stack_.pop_back();
      return;
    }
    ElementNode node = std::move(closed);
    stack_.pop_back();
    paragraph_read(std::move(node));
  }

  // A top-level paragraph read whole: a workbook's waits for its batch's
  // segmentation, the others for the walk (an early one, when it needs
  // nothing of the rest of the part).
  void paragraph_read(ElementNode node) {
    if (kind_ == OfficeKind::Xlsx) {
      workbook_.add(std::move(node));
      return;
    }
    trees_.push_back({std::move(node), trees_.size() + 1, false, nested_, bookmarks_, !reached_ && !nested_});
    if (walk_early_ && trees_.back().alone) early_walk_.offer(trees_.back());
  }

  // The paragraph list, nested Word paragraphs after their container.
  // Without nested paragraphs it is the list of the top-level ones as read.
  std::deque<ParagraphEntry> paragraph_list() {
    std::deque<ParagraphEntry> list;
    if (!word_ ||
        std::none_of(trees_.begin(), trees_.end(), [](const ParagraphEntry& e) { return e.nested; })) {
      list = std::move(trees_);
    } else {
      for (std::size_t i = 0; i < trees_.size(); ++i) {
        list.push_back(std::move(trees_[i]));
        if (list.back().nested) {
          std::vector<ParagraphEntry> inside;
          push_nested(list.back().tree, list.back().number, inside);
          for (auto& n : inside) list.push_back(std::move(n));
        }
      }
    }
    trees_.clear();
    return list;
  }

  const std::string_view part_;
  const bool body_text_;
  const OfficeKind kind_;
  const bool keep_;
  WordBody* const stretch_;
  WordBodies* const joined_;
  const bool word_;

  ExtractedPart result_;
  xml::Reader reader_;
  std::vector<ElementNode> stack_;  // the open elements of a paragraph, when kept
  std::size_t open_ = 0;            // how many there are, kept or not
  std::string_view last_uri_;       // the namespace of the last element read, and its vocabulary
  Vocabulary last_vocabulary_ = Vocabulary::Other;
  std::deque<ParagraphEntry> trees_;  // grows without moving what it holds

  // Word bookkeeping.
  std::size_t table_depth_ = 0;
  std::optional<std::size_t> demotion_depth_;  // reader depth of the element that opened the region
  FieldsAndRanges marks_;
  // The open top-level paragraph: whether a range or a field was open when it
  // started or has a marker inside it (then its reading needs the whole part),
  // and whether it holds Word paragraphs.
  bool reached_ = false;
  bool nested_ = false;
  bool bookmarks_ = false;

  // The walk of one list entry.
  const EntryWalk steps_;

  // Word paragraphs that no range, field or nested paragraph reaches into are
  // walked while the part is read, a batch at a time beside the reading.
  const bool walk_early_;
  EarlyWalk early_walk_;

  // Workbook paragraphs are segmented a batch at a time beside the reading.
  WorkbookSegmentation workbook_;
};

}  // namespace

std::expected<ExtractedPart, OfficeError> read_paragraphs(std::string_view part, bool body_text,
                                                          OfficeKind kind, bool keep, WordBody* stretch,
                                                          WordBodies* joined) {
  PartReading reading(part, body_text, kind, keep, stretch, joined);
  return reading.run();
}

}  // namespace files::office::extraction
