#include "files/pdf/output/checks.hpp"

#include <array>
#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "files/pdf/runner/parser_thread.hpp"
#include "folivar/filters.hpp"
#include "folivar/page_tree.hpp"

namespace files::pdf {

namespace {

constexpr int kAnnotWidget = 20;
constexpr int kAnnotXfaWidget = 27;
constexpr unsigned long kPermissionModify = 8;
constexpr int kFormNone = 0;
constexpr int kFormAcro = 1;

constexpr std::array<std::string_view, 6> kCodeNames = {
    "unknown error",
    "file not found or could not be opened",
    "file not in PDF format or corrupted",
    "password required or incorrect",
    "unsupported security scheme",
    "page not found or content error",
};

// A zeroed form-fill description of version 1: PDFium calls none of its
// callbacks while they are null. Sized well beyond the version-1 layout.
struct FormFillInfo {
  int version = 1;
  alignas(void*) unsigned char callbacks[1024] = {};
};

class Document {
 public:
  Document(const pdfium::Functions& fn, FPDF_DOCUMENT doc) : fn_(fn), doc_(doc) {}
  ~Document() { close(); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  void close() {
    if (form_ != nullptr) fn_.FPDFDOC_ExitFormFillEnvironment(form_);
    form_ = nullptr;
    if (doc_ != nullptr) fn_.FPDF_CloseDocument(doc_);
    doc_ = nullptr;
  }
  FPDF_DOCUMENT get() const { return doc_; }
  FPDF_FORMHANDLE form_ = nullptr;
  FormFillInfo info_;

 private:
  const pdfium::Functions& fn_;
  FPDF_DOCUMENT doc_;
};

std::expected<FPDF_DOCUMENT, PdfError> load(const pdfium::Functions& fn, std::string_view bytes) {
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (doc == nullptr) return std::unexpected(load_failure(fn.FPDF_GetLastError(), bytes));
  return doc;
}

bool is_unsupported_encryption(const folivar::Error& e) {
  using folivar::error::DecryptionError;
  return e.kind == folivar::error::Kind::Decryption &&
         (e.decryption_kind == DecryptionError::UnsupportedEncryption ||
          e.decryption_kind == DecryptionError::UnsupportedVersion ||
          e.decryption_kind == DecryptionError::UnsupportedRevision);
}

// Whether the object library refuses the file's encryption as unsupported.
bool has_unsupported_encryption(std::string_view bytes) {
  using folivar::Error;
  auto refused = parser::run_parser_thread<bool, Error>(bytes, [](const folivar::StreamBudget& budget,
                                                                  std::string_view b) {
    return parser::pass_frame<bool, Error>(
        budget, b, library_error_of,
        [](Error e) { return e; }, [](folivar::Document&) -> std::expected<bool, Error> { return false; });
  });
  return refused ? *refused : is_unsupported_encryption(refused.error());
}

// Each annotation of every page; the first widget refuses.
std::expected<void, PdfError> check_widgets(const pdfium::Functions& fn, FPDF_DOCUMENT doc, int pages) {
  for (int i = 0; i < pages; ++i) {
    FPDF_PAGE page = fn.FPDF_LoadPage(doc, i);
    if (page == nullptr) return std::unexpected(pdfium_failure(fn.FPDF_GetLastError()));
    auto result = check_page_annotations(fn, page);
    fn.FPDF_ClosePage(page);
    if (!result) return result;
  }
  return {};
}

}  // namespace

PdfError pdfium_failure(unsigned long code) {
  if (code < 1 || code > 6) code = pdfium::kErrUnknown;
  if (code == pdfium::kErrPassword) return PdfError::Encrypted;
  return PdfError::pdf(PdfiumError{code, fmt::format("PDFium error {}: {}", code, kCodeNames[code - 1])});
}

PdfError load_failure(unsigned long code, std::string_view bytes) {
  if (code == pdfium::kErrPassword && has_unsupported_encryption(bytes)) return PdfError::Protected;
  return pdfium_failure(code);
}

std::expected<void, PdfError> check_page_annotations(const pdfium::Functions& fn, FPDF_PAGE page) {
  const int count = fn.FPDFPage_GetAnnotCount(page);
  for (int k = 0; k < count; ++k) {
    FPDF_ANNOTATION annot = fn.FPDFPage_GetAnnot(page, k);
    if (annot == nullptr) return std::unexpected(pdfium_failure(pdfium::kErrUnknown));
    const int subtype = fn.FPDFAnnot_GetSubtype(annot);
    fn.FPDFPage_CloseAnnot(annot);
    if (subtype == kAnnotWidget || subtype == kAnnotXfaWidget) return std::unexpected(PdfError::Interactive);
  }
  return {};
}

std::expected<void, PdfError> check_document(const pdfium::PdfiumHandle& pdfium, FPDF_DOCUMENT document,
                                             std::string_view bytes) {
  if (auto ok = check_document_entries(pdfium, document, bytes); !ok) return ok;
  const int pages = pdfium.fn().FPDF_GetPageCount(document);
  return check_widgets(pdfium.fn(), document, pages < 0 ? 0 : pages);
}

std::expected<void, PdfError> check_document_entries(const pdfium::PdfiumHandle& pdfium,
                                                     FPDF_DOCUMENT document, std::string_view bytes) {
  const pdfium::Functions& fn = pdfium.fn();
  if (fn.FPDF_GetSecurityHandlerRevision(document) != -1) {
    FPDF_DOCUMENT second = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    if (second == nullptr) return std::unexpected(PdfError::Protected);
    const unsigned long permissions = fn.FPDF_GetDocPermissions(second);
    fn.FPDF_CloseDocument(second);
    return std::unexpected((permissions & kPermissionModify) == 0 ? PdfError::EditingRestricted
                                                                  : PdfError::Protected);
  }
  if (fn.FPDF_GetSignatureCount(document) != 0) return std::unexpected(PdfError::Interactive);
  const int pages = fn.FPDF_GetPageCount(document);
  if (pages > kMaxPages) return std::unexpected(PdfError::Limit);
  const int form = fn.FPDF_GetFormType(document);
  if (form == kFormAcro) {
    const std::uint64_t count = pages < 0 ? 0 : static_cast<std::uint64_t>(pages);
    auto empty = parser::run_parser_thread<bool, folivar::Error>(
        bytes, [count](const folivar::StreamBudget& budget, std::string_view b) {
          return acroform_is_empty(budget, b, count);
        });
    if (!empty || !*empty) return std::unexpected(PdfError::Interactive);
  } else if (form != kFormNone) {
    return std::unexpected(PdfError::Interactive);
  }
  return {};
}

std::expected<FPDF_DOCUMENT, PdfError> open_document(const pdfium::PdfiumHandle& pdfium,
                                                     std::string_view bytes) {
  const pdfium::Functions& fn = pdfium.fn();
  {
    auto first = load(fn, bytes);
    if (!first) return std::unexpected(first.error());
    Document doc(fn, *first);
    doc.form_ = fn.FPDFDOC_InitFormFillEnvironment(doc.get(), &doc.info_);
    if (doc.form_ != nullptr && fn.FPDF_GetFormType(doc.get()) == kFormNone) {
      fn.FPDFDOC_ExitFormFillEnvironment(doc.form_);
      doc.form_ = nullptr;
    }
    if (auto ok = check_document(pdfium, doc.get(), bytes); !ok) return std::unexpected(ok.error());
  }
  FPDF_DOCUMENT fresh = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (fresh == nullptr) return std::unexpected(pdfium_failure(pdfium::kErrUnknown));
  return fresh;
}

std::expected<void, PdfError> check_saved_output(const pdfium::Functions& fn, std::string_view pdf,
                                                 std::size_t pages) {
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  if (doc == nullptr) return std::unexpected(pdfium_failure(fn.FPDF_GetLastError()));
  const int found = fn.FPDF_GetPageCount(doc);
  fn.FPDF_CloseDocument(doc);
  if (found < 0 || static_cast<std::size_t>(found) != pages)
    return std::unexpected(PdfError::binding(fmt::format("the translated PDF reads back with {} pages of {}", found, pages)));
  return {};
}

std::expected<bool, folivar::Error> acroform_is_empty(const folivar::StreamBudget& budget,
                                                      std::string_view bytes, std::uint64_t page_count) {
  using folivar::Error;
  return parser::pass_frame<bool, Error>(
      budget, bytes, library_error_of,
      [](Error e) { return e; },
      [page_count](folivar::Document& doc) -> std::expected<bool, Error> {
        namespace d = folivar::document;
        auto catalog = d::catalog(doc);
        if (!catalog) return std::unexpected(catalog.error());
        auto form_entry = folivar::dictionary::get_deref(**catalog, "AcroForm", doc);
        if (!form_entry) return std::unexpected(form_entry.error());
        const folivar::Dictionary* form = (*form_entry)->if_dictionary();
        if (form == nullptr)
          return std::unexpected(Error::object_type("Dictionary", folivar::type_name(**form_entry)));
        if ((*catalog)->find("Perms") != nullptr) return false;
        if (form->find("SigFlags") != nullptr || form->find("XFA") != nullptr) return false;
        if (form->find("Fields") != nullptr) {
          auto fields = folivar::dictionary::get_deref(*form, "Fields", doc);
          if (!fields) return std::unexpected(fields.error());
          const folivar::Array* list = (*fields)->if_array();
          if (list == nullptr)
            return std::unexpected(Error::object_type("Array", folivar::type_name(**fields)));
          if (!list->empty()) return false;
        }
        const auto pages = d::get_pages(doc);
        if (pages.size() != page_count) return false;
        for (const auto& [number, id] : pages) {
          auto page = d::get_dictionary(doc, id);
          if (!page) return std::unexpected(page.error());
          if ((*page)->find("Annots") == nullptr) continue;
          auto annots = folivar::dictionary::get_deref(**page, "Annots", doc);
          if (!annots) return std::unexpected(annots.error());
          const folivar::Array* list = (*annots)->if_array();
          if (list == nullptr)
            return std::unexpected(Error::object_type("Array", folivar::type_name(**annots)));
          for (const folivar::Object& element : *list) {
            auto target = d::dereference(doc, element);
            if (!target) return std::unexpected(target.error());
            const folivar::Dictionary* annot = target->second->if_dictionary();
            if (annot == nullptr) {
              return std::unexpected(Error::object_type("Dictionary", folivar::type_name(*target->second)));
            }
            auto subtype = folivar::dictionary::get_deref(*annot, "Subtype", doc);
            if (!subtype) return std::unexpected(subtype.error());
            auto name = folivar::object::as_name(**subtype);
            if (!name) return std::unexpected(name.error());
            if (*name == "Widget") return false;
          }
        }
        return true;
      });
}

namespace {

// The embedded font programs of one document together, and one of them, as
// decoded: room for a few whole CJK fonts (16 MiB and more each).
constexpr std::uint64_t kFontProgramsTotal = 2 * folivar::stream_budget::kDefaultTotal;
constexpr std::uint64_t kFontProgramCap = folivar::stream_budget::kDefaultTotal;

// The streams of one page that PDFium inflates to read its text or draw it,
// decoded by the object library under the thread's budget: its content
// streams, its annotations' appearance streams, the form XObjects of its
// resources at any depth with their own resources, and the ToUnicode maps and
// embedded programs of their fonts. Each stream is decoded once a page; a
// stream that cannot be decoded for any other reason is PDFium's to judge.
class PageStreams {
 public:
  explicit PageStreams(const folivar::Document& doc) : doc_(doc) {}

  std::expected<void, folivar::Error> page(folivar::ObjectId page) {
    namespace d = folivar::document;
    seen_.clear();
    for (const folivar::ObjectId id : d::get_page_contents(doc_, page))
      if (auto ok = decode(folivar::Object::reference(id)); !ok) return ok;
    if (auto ok = appearances(page); !ok) return ok;
    auto resources = d::get_page_resources(doc_, page);
    if (!resources) return {};
    const std::vector<const folivar::Dictionary*> dictionaries = d::resource_dictionaries(doc_, *resources);
    pending_.insert(pending_.end(), dictionaries.begin(), dictionaries.end());
    while (!pending_.empty()) {
      const folivar::Dictionary* r = pending_.back();
      pending_.pop_back();
      if (auto ok = resources_of(*r); !ok) return ok;
    }
    return {};
  }

 private:
  const folivar::Dictionary* dictionary_at(const folivar::Dictionary& d, std::string_view key) const {
    auto value = folivar::dictionary::get_deref(d, key, doc_);
    return value ? (*value)->if_dictionary() : nullptr;
  }

  // The appearance streams of the page's annotations (normal, rollover and
  // down, each a stream or a dictionary of states), which the page's
  // rendering draws as forms.
  std::expected<void, folivar::Error> appearances(folivar::ObjectId page) {
    auto dict = folivar::document::get_dictionary(doc_, page);
    if (!dict) return {};
    auto annots = folivar::dictionary::get_deref(**dict, "Annots", doc_);
    if (!annots || (*annots)->if_array() == nullptr) return {};
    for (const folivar::Object& element : *(*annots)->if_array()) {
      auto annot = folivar::document::dereference(doc_, element);
      if (!annot || annot->second == nullptr || annot->second->if_dictionary() == nullptr) continue;
      const folivar::Dictionary* ap = dictionary_at(*annot->second->if_dictionary(), "AP");
      if (ap == nullptr) continue;
      for (const folivar::DictEntry& kind : ap->entries()) {
        auto target = folivar::document::dereference(doc_, kind.value);
        if (!target || target->second == nullptr) continue;
        if (target->second->if_stream() != nullptr) {
          if (auto ok = form(kind.value); !ok) return ok;
        } else if (const folivar::Dictionary* states = target->second->if_dictionary()) {
          for (const folivar::DictEntry& state : states->entries())
            if (auto ok = form(state.value); !ok) return ok;
        }
      }
    }
    return {};
  }

  // A form XObject: its content, then its resources in turn.
  std::expected<void, folivar::Error> form(const folivar::Object& object) {
    auto target = folivar::document::dereference(doc_, object);
    if (!target || target->second == nullptr || target->second->if_stream() == nullptr) return {};
    if (auto ok = decode(object); !ok) return ok;
    if (const folivar::Dictionary* own = dictionary_at(target->second->if_stream()->dict, "Resources"))
      pending_.push_back(own);
    return {};
  }

  std::expected<void, folivar::Error> resources_of(const folivar::Dictionary& resources) {
    if (const folivar::Dictionary* xobjects = dictionary_at(resources, "XObject")) {
      for (const folivar::DictEntry& e : xobjects->entries()) {
        auto target = folivar::document::dereference(doc_, e.value);
        if (!target || target->second == nullptr) continue;
        const folivar::Stream* form = target->second->if_stream();
        if (form == nullptr) continue;
        const folivar::Object* subtype = form->dict.find("Subtype");
        if (subtype == nullptr || !subtype->is_name() || subtype->if_name()->bytes != "Form") continue;
        if (auto ok = this->form(e.value); !ok) return ok;
      }
    }
    if (const folivar::Dictionary* fonts = dictionary_at(resources, "Font")) {
      for (const folivar::DictEntry& e : fonts->entries()) {
        auto font = folivar::document::dereference(doc_, e.value);
        if (!font || font->second == nullptr || font->second->if_dictionary() == nullptr) continue;
        const folivar::Dictionary& dict = *font->second->if_dictionary();
        if (const folivar::Object* map = dict.find("ToUnicode"))
          if (auto ok = decode(*map); !ok) return ok;
        if (auto ok = programs_of(dict); !ok) return ok;
        const auto descendants = folivar::dictionary::get_deref(dict, "DescendantFonts", doc_);
        if (!descendants || (*descendants)->if_array() == nullptr) continue;
        for (const folivar::Object& d : *(*descendants)->if_array()) {
          auto cid_font = folivar::document::dereference(doc_, d);
          if (cid_font && cid_font->second != nullptr && cid_font->second->if_dictionary() != nullptr)
            if (auto ok = programs_of(*cid_font->second->if_dictionary()); !ok) return ok;
        }
      }
    }
    return {};
  }

  // The embedded font programs of a font, each decoded once for the whole
  // document (PDFium keeps a document's fonts loaded) under the budget of
  // font programs, whose per-stream cap admits a whole CJK font.
  std::expected<void, folivar::Error> programs_of(const folivar::Dictionary& font) {
    const folivar::Dictionary* descriptor = dictionary_at(font, "FontDescriptor");
    if (descriptor == nullptr) return {};
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
      const folivar::Object* program = descriptor->find(key);
      if (program == nullptr) continue;
      const folivar::ObjectId* id = program->if_reference();
      if (id != nullptr && !programs_seen_.insert(*id).second) continue;
      folivar::stream_budget::ScopedThreadBudget slot(programs_budget_);
      if (auto ok = decode(*program); !ok) return ok;
    }
    return {};
  }

  // Decodes the stream the object is or refers to, once.
  std::expected<void, folivar::Error> decode(const folivar::Object& object) {
    auto target = folivar::document::dereference(doc_, object);
    if (!target || target->second == nullptr) return {};
    const folivar::Stream* stream = target->second->if_stream();
    // A stream without filters is no bigger than the file: it cannot blow up.
    if (stream == nullptr || stream->dict.find("Filter") == nullptr) return {};
    if (target->first && !seen_.insert(*target->first).second) return {};
    auto decoded = folivar::object::decompressed_content(*stream, std::nullopt);
    if (!decoded && decoded.error().is_memory_limit()) return std::unexpected(decoded.error());
    return {};
  }

  const folivar::Document& doc_;
  std::set<folivar::ObjectId> seen_;
  std::vector<const folivar::Dictionary*> pending_;
  std::set<folivar::ObjectId> programs_seen_;
  const folivar::StreamBudget programs_budget_ =
      folivar::StreamBudget::create(kFontProgramsTotal, kFontProgramCap);
};

}  // namespace

std::expected<void, folivar::Error> page_streams_fit(std::string_view bytes) {
  using folivar::Error;
  auto fit = parser::run_parser_thread<bool, Error>(bytes, [](const folivar::StreamBudget& budget,
                                                               std::string_view b) {
    return parser::pass_frame<bool, Error>(
        budget, b,
        // A file the object library cannot load is PDFium's to open or refuse.
        [](const folivar::reader::PdfLoadError&) { return Error::syntax("unreadable"); },
        [](Error e) { return e; },
        [](folivar::Document& doc) -> std::expected<bool, Error> {
          PageStreams streams(doc);
          for (const auto& [number, id] : folivar::document::get_pages(doc)) {
            // PDFium reads one page at a time: each page's streams get a budget of their own.
            const folivar::StreamBudget page_budget = folivar::StreamBudget::create(
                folivar::stream_budget::kDefaultTotal, folivar::stream_budget::kDefaultPerStream);
            {
              folivar::stream_budget::ScopedThreadBudget slot(page_budget);
              if (auto ok = streams.page(id); !ok) return std::unexpected(ok.error());
            }
            if (auto ok = folivar::stream_budget::check(page_budget); !ok) return std::unexpected(ok.error());
          }
          return true;
        });
  });
  if (!fit && fit.error().is_memory_limit()) return std::unexpected(fit.error());
  return {};
}

}  // namespace files::pdf
