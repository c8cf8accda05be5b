#include "app/files/tab_input.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "app/files/file_view.hpp"
#include "app/files/texts.hpp"
#include "app/view/background.hpp"

namespace tolvane::files::tab_input {

namespace fs = std::filesystem;
using view::TranslatorView;

namespace {

constexpr std::size_t kFolderLimit = 200;

// Digits compare by their value, everything else byte by byte.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

const SavedJob* saved_job(const TranslatorView& view, std::uint64_t id) {
  for (const BatchJob& job : view.batch.jobs)
    if (job.id == id)
      if (const auto* saved = std::get_if<job_state::Saved>(&job.state)) return &saved->job;
  return nullptr;
}

// "open-3" gives 3 for the prefix "open-".
std::optional<std::uint64_t> row_id(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  std::uint64_t n = 0;
  const std::string_view digits = id.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

void clear_loaded_file(TranslatorView& view) {
  reset_file_view(view, notice::None{});
  view.notify();
}

FollowUp click(TranslatorView& view, std::string_view id) {
  FileViewState& fv = view.file_view;
  if (id == "choose-file" || id == "add-files") {
    choose_file(view);
  } else if (id == "translate-file" || id == "start-batch") {
    translate_file(view);
  } else if (id == "cancel-file") {
    stop_file_run(view);
  } else if (id == "remove-file") {
    if (has_unsaved_result(view)) {
      view.pending_file_action = pending_action::Remove{};
      return FollowUp::AskUnsaved;
    }
    clear_loaded_file(view);
  } else if (id == "save-file" || id == "save-file-as") {
    save_result(view, id == "save-file-as");
  } else if (id == "open-saved-file" || id == "reveal-file") {
    if (fv.saved_path && view.ports.file_manager) {
      if (id == "reveal-file") view.ports.file_manager->reveal(*fv.saved_path);
      else view.ports.file_manager->open(*fv.saved_path);
    }
  } else if (id == "file-notice-details") {
    fv.details_shown = !fv.details_shown;
    view.notify();
  } else if (id == "reset-pdf-format") {
    if (fv.result && !fv.io_busy && !view.file_work) {
      fv.result.reset();
      fv.progress.reset();
      fv.saved_path.reset();
      view.notify();
    }
  } else if (id.starts_with("pdf-output-")) {
    const bool layout = id == "pdf-output-1";
    if (view.settings.pdf_layout != layout && !fv.result && !view.file_work && !fv.io_busy) {
      view.settings.pdf_layout = layout;
      view.ports.settings_store.save(view.settings);
      // The PDF is read again for the chosen output.
      if (fv.loaded) open_file(view, fv.loaded->path);
      view.notify();
    }
  } else if (id == "powerpoint-review") {
    return FollowUp::ShowSlideReview;
  } else if (id == "clear-list") {
    if (!view.batch_running && !view.batch.running_job) {
      view.batch = BatchState{};
      view.notify();
    }
  } else if (auto job = row_id(id, "remove-")) {
    std::erase_if(view.batch.jobs,
                  [&](const BatchJob& j) { return j.id == *job && view.batch.running_job != j.id; });
    view.notify();
  } else if (auto open = row_id(id, "open-")) {
    if (const SavedJob* saved = saved_job(view, *open); saved && view.ports.file_manager)
      view.ports.file_manager->open(saved->path);
  } else if (auto reveal = row_id(id, "reveal-")) {
    if (const SavedJob* saved = saved_job(view, *reveal); saved && view.ports.file_manager)
      view.ports.file_manager->reveal(saved->path);
  }
  return FollowUp::None;
}

BatchListing list_paths(const std::vector<fs::path>& paths, const std::vector<fs::path>& already_listed) {
  BatchListing listing;
  std::set<fs::path> seen(already_listed.begin(), already_listed.end());
  auto take = [&](const fs::path& file) {
    const fs::path key = file.lexically_normal();
    if (!seen.insert(key).second) {
      ++listing.skip_summary.duplicates;
      return;
    }
    listing.inputs.push_back({file, std::nullopt});
  };
  listing.keep_as_list = paths.size() > 1;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      take(path);
      continue;
    }
    listing.keep_as_list = true;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name.front() == '.') continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      if (!kind_from_path(it->path())) continue;
      files.push_back(it->path());
    }
    if (ec) {
      listing.inputs.push_back({path, message("files.open_failed", ec.message())});
      continue;
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return natural_less(a.filename().string(), b.filename().string());
    });
    if (files.size() > kFolderLimit) {
      listing.skip_summary.over_limit += files.size() - kFolderLimit;
      files.resize(kFolderLimit);
    }
    for (const fs::path& file : files) take(file);
  }
  return listing;
}

void apply_listing(TranslatorView& view, BatchListing listing) {
  view.batch.listing = false;
  if (!listing.keep_as_list && listing.inputs.size() == 1 && view.batch.jobs.empty() &&
      !listing.inputs[0].problem) {
    open_file(view, listing.inputs[0].path);
    return;
  }
  for (BatchInput& input : listing.inputs) {
    BatchJob job;
    job.id = view.batch.next_job_id++;
    job.path = std::move(input.path);
    if (input.problem) job.state = job_state::Failed{std::move(*input.problem)};
    view.batch.jobs.push_back(std::move(job));
  }
  view.batch.skip_summary = listing.skip_summary;
  view.notify();
}

bool open_paths(TranslatorView& view, std::vector<fs::path> paths) {
  if (paths.empty()) return true;
  if (view.batch_running || view.file_work || view.file_view.io_busy || view.batch.listing ||
      view.file_view.external_run_handle)
    return false;
  view.file_tab = true;
  view.batch.listing = true;
  std::vector<fs::path> listed;
  for (const BatchJob& job : view.batch.jobs) listed.push_back(job.path.lexically_normal());
  view.notify();
  view::in_background(
      view, [paths = std::move(paths), listed = std::move(listed)] { return list_paths(paths, listed); },
      [](TranslatorView& v, BatchListing listing) { apply_listing(v, std::move(listing)); })
      .release();
  return true;
}

}  // namespace tolvane::files::tab_input
