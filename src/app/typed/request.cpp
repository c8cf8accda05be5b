#include "app/typed/request.hpp"

#include <algorithm>
#include <utility>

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

engine::worker::TranslateText text_job(const TextRequest& request, std::string failure_text, bool from_file) {
  return engine::worker::text_job(request.options(), std::move(failure_text),
                                  std::max(request.chunk_tokens, appdata::kMinChunkTokens),
                                  request.history_tokens, request.text, from_file);
}

}  // namespace tolvane::typed
