/*
 * Turns the window's translation options and a text into a self-contained request, and that
 * request into the worker's job. The model stays behind in the request, where it only counts for
 * equality; the rest travels to the worker through `options` and `text_job`.
 */
#include "app/typed/request.hpp"

#include <algorithm>
#include <utility>

#include "app/lang/target_language.hpp"

namespace tolvane::typed {

engine::RequestOptions TextRequest::options() const {
  engine::RequestOptions o;
  o.target = target;
  o.source = source;
  o.context = context;
  o.glossary = glossary;
  if (politeness) o.style = *politeness ? engine::Style::Polite : engine::Style::Plain;
  return o;
}

TextRequest build_text_request(const TranslationOptions& options, std::string text,
                               std::optional<std::string_view> code) {
  TextRequest r;
  r.target = lang::target_of(options.pair, options.automatic_pairs, code);
  // Copies the viewed characters, so the request can outlive the options it was built from.
  if (options.source) r.source = std::string(*options.source);
  r.context = options.context;
  r.glossary = options.glossary;
  // Only PLaMo prompts carry the Japanese style.
  if (options.prompt_format == engine::Family::Plamo && r.target == "ja") {
    // The Default choice matches neither branch: politeness stays empty, and `options` then leaves
    // the engine's own style untouched.
    if (options.style == appdata::settings::StyleChoice::Polite) r.politeness = true;
    else if (options.style == appdata::settings::StyleChoice::Plain) r.politeness = false;
  }
  r.chunk_tokens = options.chunk_tokens;
  r.history_tokens = options.history_tokens;
  r.text = std::move(text);
  r.model = options.model;
  return r;
}

engine::worker::TranslateText text_job(const TextRequest& request, std::string failure_text, bool from_file) {
  return engine::worker::text_job(request.options(), std::move(failure_text),
                                  std::max(request.chunk_tokens, appdata::kMinChunkTokens),
                                  request.history_tokens, request.text, from_file);
}

}  // namespace tolvane::typed
