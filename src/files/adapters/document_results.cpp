/*
 * Routes a finished run's outputs to the adapter of the source's format and passes on its answer,
 * either an outcome or work still to be run. The outputs are moved into the one adapter that is
 * chosen.
 */
#include "files/adapters/document_results.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "files/adapters/markdown.hpp"
#include "files/adapters/office.hpp"
#include "files/adapters/pdf.hpp"
#include "files/adapters/text.hpp"

namespace files::adapters {

Application document_results(const SourceDocument& document, RunOutputs outputs) {
  return std::visit(
      [&](const auto& held) -> Application {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, SourceDocument::Office>) {
          return office_result(held, std::move(outputs));
        } else {
          // A document without its data has nothing to match the outputs against, so it ends
          // without a reason of its own.
          if (!held) return Applied(std::unexpected(unapplied::Unexplained{}));
          // Text is lent by reference, while Markdown and PDF hand over the pointer itself:
          // Markdown's deferred work keeps it, so the source outlives this call.
          if constexpr (std::is_same_v<Held, SourceDocument::Text>)
            return text_result(*held, std::move(outputs));
          else if constexpr (std::is_same_v<Held, SourceDocument::Markdown>)
            return markdown_result(held, std::move(outputs));
          else return pdf_result(held, std::move(outputs));
        }
      },
      document.value);
}

std::optional<std::uint64_t> timed_units(const SourceDocument& document) {
  const auto* office = std::get_if<SourceDocument::Office>(&document.value);
  if (!office || office->unit_count == 0) return std::nullopt;
  return office->unit_count;
}

}  // namespace files::adapters
