/*
 * Turns addresses handed over by the desktop into local paths and posts them as one open request.
 * open_urls filters the list through paths_of_addresses, which runs each address through
 * file_address_to_path; an address that fails a step there yields nothing and drops out without an
 * error. The order of the parsing matters: dot segments are resolved on the still encoded text,
 * and percent decoding comes last, segment by segment.
 */
#include "app/shell/open_urls.hpp"

#include "app/shell/command_line.hpp"

namespace tolvane::shell {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands. "%41" gives 4 * 16 + 1 = 65, the
    // letter A, while "100%" stays "100%".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Compares the segment before decoding, so the escaped dot "%2e" has to be listed too, in either
// letter case.
bool is_single_dot(std::string_view segment) {
  std::string s;
  for (char c : segment) s.push_back(lower(c));
  return s == "." || s == "%2e";
}

bool is_double_dot(std::string_view segment) {
  std::string s;
  for (char c : segment) s.push_back(lower(c));
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

}  // namespace

std::optional<std::string> file_address_to_path(std::string_view address) {
  if (address.size() > kMaxAddressBytes) return std::nullopt;
  // Leading and trailing C0 controls and spaces go; tabs and line feeds anywhere go.
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
  std::string input;
  for (char c : address) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  // Scheme.
  if (input.empty() || !is_alpha(input.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme.push_back(lower(input[i]));
  if (scheme != "file") return std::nullopt;
  std::string rest = input.substr(colon + 1);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  // Query and fragment are not part of the path.
  if (std::size_t end = rest.find_first_of("?#"); end != std::string::npos) rest.resize(end);
  // Views into `rest` from here on, the segments included, so `rest` must not change any more.
  std::string_view path_part = rest;
  if (path_part.starts_with("//")) {
    path_part.remove_prefix(2);
    std::size_t slash = path_part.find('/');
    std::string host = percent_decode(path_part.substr(0, slash));
    for (char& c : host) c = lower(c);
    if (!host.empty() && host != "localhost") return std::nullopt;
    path_part = slash == std::string_view::npos ? std::string_view() : path_part.substr(slash);
  }
  // Segments, with "." and ".." resolved.
  std::vector<std::string_view> segments;
  if (path_part.starts_with("/")) path_part.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path_part.find('/', start);
    std::string_view segment =
        path_part.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to remove. As the last segment it leaves an empty one
      // behind, so "/a/b/.." gives "/a/".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string path;
  for (std::string_view segment : segments) {
    path.push_back('/');
    // The query was cut and the segments were split before this, so an escaped "%3F" ends up as a
    // question mark in the file name.
    path += percent_decode(segment);
  }
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string::npos)
    return std::nullopt;
  return path;
}

std::vector<std::string> paths_of_addresses(std::span<const std::string> addresses) {
  std::vector<std::string> paths;
  for (const std::string& address : addresses) {
    // The cap counts accepted paths, so rejected addresses take no place. Order and duplicates are
    // kept.
    if (paths.size() >= kMaxOpenFiles) break;
    if (auto path = file_address_to_path(address)) paths.push_back(std::move(*path));
  }
  return paths;
}

void open_urls(const EventSender& events, std::span<const std::string> addresses) {
  std::vector<std::string> paths = paths_of_addresses(addresses);
  if (!paths.empty()) post_instance_request(events, InstanceMessage::open(std::move(paths)));
}

}  // namespace tolvane::shell
