/*
 * Serves SVG icon text and path listings from two constexpr tables, so nothing is read from disk
 * and there is no state to set up before a call. A lookup first scans the small table with the
 * path as given, then does a binary search of the larger one with a copy of the path whose
 * separators are normalized. Listing by prefix walks the same tables in the opposite order, larger
 * first. The views handed out point at string literals, so they stay valid for the whole run and
 * callers have nothing to free.
 */
#include "app/shell/assets.hpp"

#include <algorithm>
#include <array>

namespace tolvane::assets {

namespace {

// One row of either table. Both members view string literals, so a row owns nothing and the tables
// are built at compile time. Rows of the built-in table must stay in ascending byte order of path,
// because the lookup there is a binary search; a misplaced row could be listed and yet not found.
// The stated array size must equal the row count: a size left too large adds rows with empty paths
// at the end, which breaks that order.
struct Asset {
  // The full key, with the "icons/" prefix, forward slashes and the extension. Ordering is by
  // byte, where '-' (0x2D) comes before '.' (0x2E), so "icons/file-text.svg" stands before
  // "icons/file.svg" and "icons/settings-2.svg" before "icons/settings.svg".
  std::string_view path;
  // The whole SVG document. The raw literals use the delimiter svg, so the quotes and parentheses
  // of the markup need no escapes. "icons/close.svg" and "icons/x.svg" carry the same drawing
  // under two paths, so a change to one has to be repeated in the other to keep them alike.
  std::string_view svg;
};

// The program's own icons, in their table order.
constexpr std::array<Asset, 4> kOwn = {{
    {"icons/arrow-left-right.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M8 3 4 7l4 4"/><path d="M4 7h16"/><path d="m16 21 4-4-4-4"/><path d="M20 17H4"/></svg>)svg"},
    {"icons/circle-arrow-up.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><path d="m16 12-4-4-4 4"/><path d="M12 16V8"/></svg>)svg"},
    {"icons/download.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/><path d="m7 10 5 5 5-5"/><path d="M12 15V3"/></svg>)svg"},
    {"icons/file-input.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M4 22h14a2 2 0 0 0 2-2V7l-5-5H6a2 2 0 0 0-2 2v4"/><path d="M14 2v4a2 2 0 0 0 2 2h4"/><path d="M2 15h10"/><path d="m9 18 3-3-3-3"/></svg>)svg"},
}};

// The built-in set, sorted by path.
constexpr std::array<Asset, 27> kBuiltIn =
    {
        {
            {"icons/arrow-right.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14"/><path d="m12 5 7 7-7 7"/></svg>)svg"},
            {"icons/check.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6 9 17l-5-5"/></svg>)svg"},
            {"icons/chevron-down.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m6 9 6 6 6-6"/></svg>)svg"},
            {"icons/chevron-right.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m9 18 6-6-6-6"/></svg>)svg"},
            {"icons/chevron-up.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m18 15-6-6-6 6"/></svg>)svg"},
            {"icons/circle-check.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><path d="m9 12 2 2 4-4"/></svg>)svg"},
            {"icons/circle-x.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><path d="m15 9-6 6"/><path d="m9 9 6 6"/></svg>)svg"},
            {"icons/close.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M18 6 6 18"/><path d="m6 6 12 12"/></svg>)svg"},
            {"icons/copy.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect width="14" height="14" x="8" y="8" rx="2"/><path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"/></svg>)svg"},
            {"icons/external-link.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M15 3h6v6"/><path d="M10 14 21 3"/><path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"/></svg>)svg"},
            {"icons/file-text.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M15 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7Z"/><path d="M14 2v4a2 2 0 0 0 2 2h4"/><path d="M16 13H8"/><path d="M16 17H8"/></svg>)svg"},
            {"icons/file.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M15 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7Z"/><path d="M14 2v4a2 2 0 0 0 2 2h4"/></svg>)svg"},
            {"icons/folder-open.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m6 14 1.5-2.9A2 2 0 0 1 9.24 10H20a2 2 0 0 1 1.94 2.5l-1.54 6a2 2 0 0 1-1.95 1.5H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h3.9a2 2 0 0 1 1.69.9l.81 1.2a2 2 0 0 0 1.67.9H18a2 2 0 0 1 2 2v2"/></svg>)svg"},
            {"icons/globe.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><path d="M12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20"/><path d="M2 12h20"/></svg>)svg"},
            {"icons/info.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><path d="M12 16v-4"/><path d="M12 8h.01"/></svg>)svg"},
            {"icons/languages.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m5 8 6 6"/><path d="m4 14 6-6 2-3"/><path d="M2 5h12"/><path d="M7 2h1"/><path d="m22 22-5-10-5 10"/><path d="M14 18h6"/></svg>)svg"},
            {"icons/loader.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2v4"/><path d="m16.2 7.8 2.9-2.9"/><path d="M18 12h4"/><path d="m16.2 16.2 2.9 2.9"/><path d="M12 18v4"/><path d="m4.9 19.1 2.9-2.9"/><path d="M2 12h4"/><path d="m4.9 4.9 2.9 2.9"/></svg>)svg"},
            {"icons/minus.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14"/></svg>)svg"},
            {"icons/plus.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14"/><path d="M12 5v14"/></svg>)svg"},
            {"icons/refresh-cw.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8"/><path d="M21 3v5h-5"/><path d="M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16"/><path d="M8 16H3v5"/></svg>)svg"},
            {"icons/search.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="11" cy="11" r="8"/><path d="m21 21-4.3-4.3"/></svg>)svg"},
            {"icons/settings-2.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M20 7h-9"/><path d="M14 17H5"/><circle cx="17" cy="17" r="3"/><circle cx="7" cy="7" r="3"/></svg>)svg"},
            {"icons/settings.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M10.3 2.6a1.7 1.7 0 0 1 3.4 0l.3 1.5a7.9 7.9 0 0 1 2 1.1l1.4-.6a1.7 1.7 0 0 1 2.2.8l.3.6a1.7 1.7 0 0 1-.5 2.2l-1.2 1a8 8 0 0 1 0 2.4l1.2 1a1.7 1.7 0 0 1 .5 2.2l-.3.6a1.7 1.7 0 0 1-2.2.8l-1.4-.6a7.9 7.9 0 0 1-2 1.1l-.3 1.5a1.7 1.7 0 0 1-3.4 0l-.3-1.5a7.9 7.9 0 0 1-2-1.1l-1.4.6a1.7 1.7 0 0 1-2.2-.8l-.3-.6a1.7 1.7 0 0 1 .5-2.2l1.2-1a8 8 0 0 1 0-2.4l-1.2-1a1.7 1.7 0 0 1-.5-2.2l.3-.6a1.7 1.7 0 0 1 2.2-.8l1.4.6a7.9 7.9 0 0 1 2-1.1z"/><circle cx="12" cy="12" r="3"/></svg>)svg"},
            {"icons/square.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect width="18" height="18" x="3" y="3" rx="2"/></svg>)svg"},
            {"icons/trash.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M3 6h18"/><path d="M19 6v14c0 1-1 2-2 2H7c-1 0-2-1-2-2V6"/><path d="M8 6V4c0-1 1-2 2-2h4c1 0 2 1 2 2v2"/></svg>)svg"},
            {"icons/triangle-alert.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3"/><path d="M12 9v4"/><path d="M12 17h.01"/></svg>)svg"},
            {"icons/x.svg",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M18 6 6 18"/><path d="m6 6 12 12"/></svg>)svg"},
        }};

}  // namespace

// There are three outcomes, so callers test the expected before the optional: an error for an
// unknown path, success without a value for an empty path, and success with the SVG text
// otherwise.
std::expected<std::optional<std::string_view>, std::string> AppAssets::load(std::string_view path) {
  // Without this early return an empty path would match no row and end in the error below.
  if (path.empty()) return std::optional<std::string_view>();
  // Compares the raw path, before any separator is changed, so "icons\download.svg" misses here;
  // its normalized form then misses the built-in table too, which has no such row, and the result
  // is the error. Because this scan comes first, a row here would win over a built-in row with the
  // same path; at present the two tables share none.
  for (const Asset& asset : kOwn) {
    if (asset.path == path) return std::optional<std::string_view>(asset.svg);
  }
  // The characters behind the view are read-only, so the replacement works on a copy, made only
  // once the own icons have missed.
  std::string normalized(path);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  // Finds the first row whose path is not less than the key, in about five comparisons for 27
  // rows. The comparator takes the row first and the key second, as lower_bound calls it. For
  // example, "icons\x.svg" becomes "icons/x.svg" and lands on the last row.
  auto found = std::lower_bound(kBuiltIn.begin(), kBuiltIn.end(), normalized,
                                [](const Asset& asset, const std::string& key) { return asset.path < key; });
  // lower_bound gives a position, not a match, so both tests are needed, in this order.
  // "icons/zoom.svg" sorts after the last row and yields end(), which must not be dereferenced;
  // "icons/edit.svg" yields the "icons/external-link.svg" row, whose path differs.
  if (found != kBuiltIn.end() && found->path == normalized)
    return std::optional<std::string_view>(found->svg);
  // Quotes the path as the caller wrote it, not the normalized copy, so backslashes appear
  // unchanged in the message.
  return std::unexpected("could not find asset at path \"" + std::string(path) + "\"");
}

// The prefix is plain text, not a folder, and is matched as given: an empty one returns all 31
// paths, one with a backslash matches none, and no match gives an empty vector rather than an
// error. As one table is appended after the other, the whole result need not be sorted:
// "icons/file" gives "icons/file-text.svg", "icons/file.svg" and then "icons/file-input.svg".
std::vector<std::string_view> AppAssets::list(std::string_view prefix) {
  std::vector<std::string_view> paths;
  for (const Asset& asset : kBuiltIn) {
    if (asset.path.starts_with(prefix)) paths.push_back(asset.path);
  }
  for (const Asset& asset : kOwn) {
    if (asset.path.starts_with(prefix)) paths.push_back(asset.path);
  }
  return paths;
}

// Copies the paths in row order without sorting them, so the sorted result rests on the table
// itself being in order. The four own icons are left out.
std::vector<std::string_view> AppAssets::built_in_paths() {
  std::vector<std::string_view> paths;
  for (const Asset& asset : kBuiltIn) paths.push_back(asset.path);
  return paths;
}

}  // namespace tolvane::assets
