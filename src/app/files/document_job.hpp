#pragma once

// The one job builder of a file's run: the job the inference worker gets for the loaded
// document, picked by the document's type. A plain text goes as a text job, whose streamed
// text is the translation; Markdown, PDF and Office documents go as document jobs of their
// units, with their format's hooks that check, salvage and restore each translation.

#include <optional>
#include <string>
#include <vector>

#include "app/typed/request.hpp"
#include "engine/worker.hpp"
#include "files/source/document.hpp"

namespace tolvane::files {

struct FileJob {
  engine::worker::WorkerJob job;
  // The unit texts as sent, which weigh the progress; none for a plain text.
  std::optional<std::vector<std::string>> unit_texts;
};

// The job of the document for the request; `repetition_notice` marks a passage cut for
// repeating itself.
FileJob file_job(const ::files::SourceDocument& document, const typed::TextRequest& request,
                 const std::string& repetition_notice);

}  // namespace tolvane::files
