/*
 * Walks the content once, token by token, and closes an operation at each operator word found
 * outside arrays and dictionaries. The scan only finds where tokens end and how deep they nest;
 * the slice from the first operand to the operator then goes to the object library's parser, which
 * must read exactly one operation from it. The start position and the seam flag build up over an
 * operation's operands and start afresh after its operator. The first error ends the run and no
 * partial list is returned.
 */
#include "files/pdf/erase/split.hpp"

#include <algorithm>

namespace files::pdf::erase {

namespace {

bool is_white(unsigned char c) { return folivar::parser::is_white(c); }

// The object library also ends tokens at "#"; here it is an ordinary byte and
// name escapes are left to the content decoder.
bool ends_token(unsigned char c) {
  switch (c) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return is_white(c);
  }
}

// Decides by the first byte, so the word must not be empty; token has checked that. A word such as
// "-x" counts as an operand here and is left for the parser to judge.
bool is_operand_word(std::string_view word) {
  if (word == "true" || word == "false" || word == "null") return true;
  const char c = word.front();
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

class Splitter {
 public:
  Splitter(std::string_view content, std::span<const std::size_t> boundaries)
      : in_(content), seams_(boundaries.begin(), boundaries.end()) {
    // string_met searches the seams by halves and needs them in ascending order.
    std::sort(seams_.begin(), seams_.end());
  }

  std::expected<std::vector<ContentOperation>, ContentError> run() {
    const std::size_t n = in_.size();
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (is_white(c)) {
        ++pos_;
        continue;
      }
      if (c == '%') {
        while (pos_ < n && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
        continue;
      }
      // The mark is set at the first token after an operator and then stays. A comment between two
      // operands therefore lies inside the range, one before the first operand does not.
      if (at_start_) op_start_ = pos_;
      if (auto step = token(c); !step) return std::unexpected(std::move(step.error()));
    }
    if (depth_ != 0) return std::unexpected(ContentError(ContentErrorKind::UnbalancedContainer));
    // The list is moved out and pos_ stands at the end, so a splitter runs once.
    return std::move(ops_);
  }

 private:
  // Reads the token at pos_ and moves past it.
  std::expected<void, ContentError> token(unsigned char c) {
    const std::size_t n = in_.size();
    const std::size_t begin = pos_;
    switch (c) {
      case '(': {
        std::size_t count = 1;
        std::size_t i = pos_ + 1;
        while (i < n && count > 0) {
          const char b = in_[i];
          if (b == '\\') {
            // An escaped parenthesis must not change the count. A backslash as the last byte takes
            // i past n, which ends the loop with count above 0 and gives UnterminatedString.
            i += (i + 2 < n && in_[i + 1] == '\r' && in_[i + 2] == '\n') ? 3 : 2;
            continue;
          }
          if (b == '(') ++count;
          if (b == ')') --count;
          ++i;
        }
        // Balanced inner parentheses belong to the string: "(a(b)c)" raises the count to 2, drops
        // it to 1 after b and ends at the last byte.
        if (count > 0) return std::unexpected(ContentError(ContentErrorKind::UnterminatedString));
        pos_ = i;
        string_met(begin, pos_);
        return {};
      }
      case '<': {
        if (pos_ + 1 < n && in_[pos_ + 1] == '<') {
          // One counter serves arrays and dictionaries alike; their contents are read in full when
          // the operator's slice is parsed.
          ++depth_;
          pos_ += 2;
          at_start_ = false;
          return {};
        }
        const std::size_t close = pos_ + 1 < n ? in_.find('>', pos_ + 1) : std::string_view::npos;
        if (close == std::string_view::npos) return std::unexpected(ContentError(ContentErrorKind::UnterminatedHexString));
        pos_ = close + 1;
        string_met(begin, pos_);
        return {};
      }
      case '[': ++depth_; ++pos_; at_start_ = false; return {};
      case ']': return close_container(1);
      case '>':
        if (pos_ + 1 < n && in_[pos_ + 1] == '>') return close_container(2);
        return std::unexpected(ContentError(ContentErrorKind::InvalidToken));
      case '/': {
        const std::size_t end = word_end(pos_ + 1);
        if (end == pos_ + 1) return std::unexpected(ContentError(ContentErrorKind::InvalidToken));
        pos_ = end;
        at_start_ = false;
        return {};
      }
      default: break;
    }
    const std::size_t end = word_end(pos_);
    // A stray ")", "{" or "}" ends a token without starting one. Without this test pos_ would
    // never move on.
    if (end == pos_) return std::unexpected(ContentError(ContentErrorKind::InvalidToken));
    const std::string_view word = in_.substr(pos_, end - pos_);
    pos_ = end;
    // Inside a container no word can be an operator, so even "Tj" is passed over there.
    if (depth_ > 0 || is_operand_word(word)) {
      at_start_ = false;
      return {};
    }
    return operator_met(word);
  }

  std::expected<void, ContentError> close_container(std::size_t width) {
    if (depth_ == 0) return std::unexpected(ContentError(ContentErrorKind::UnbalancedContainer));
    --depth_;
    pos_ += width;
    at_start_ = false;
    return {};
  }

  std::size_t word_end(std::size_t from) const {
    while (from < in_.size() && !ends_token(static_cast<unsigned char>(in_[from]))) ++from;
    return from;
  }

  // A string from `begin` to just past its closing delimiter.
  void string_met(std::size_t begin, std::size_t end) {
    // The first seam after the opening byte decides. For a string over bytes 5 to 11, end is 12: a
    // seam at 8 crosses it, one at 12 lies just behind it.
    const auto seam = std::upper_bound(seams_.begin(), seams_.end(), begin);
    if (seam != seams_.end() && *seam < end) crossing_ = true;
    at_start_ = false;
  }

  std::expected<void, ContentError> operator_met(std::string_view word) {
    // Raw image data follows BI and can hold any byte, so token rules no longer apply.
    if (word == "BI") return std::unexpected(ContentError(ContentErrorKind::InlineImage));
    auto decoded = folivar::parser::content(in_.substr(op_start_, pos_ - op_start_));
    if (!decoded) return std::unexpected(ContentError(ContentErrorKind::OperationParse));
    // The recorded range must stand for one operation alone, or replacing it would take others
    // along.
    if (decoded->operations.size() != 1) return std::unexpected(ContentError(ContentErrorKind::OperationBoundary));
    ops_.push_back({std::move(decoded->operations.front()), op_start_, pos_, crossing_});
    crossing_ = false;
    at_start_ = true;
    return {};
  }

  std::string_view in_;
  std::vector<std::size_t> seams_;
  std::vector<ContentOperation> ops_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t op_start_ = 0;
  bool at_start_ = true;
  bool crossing_ = false;
};

}  // namespace

std::expected<std::vector<ContentOperation>, ContentError> split_content_operations(
    std::string_view content, std::span<const std::size_t> boundaries) {
  return Splitter(content, boundaries).run();
}

}  // namespace files::pdf::erase
