#include "app/files/context.hpp"

namespace tolvane::files {

FilesContext::FilesContext(std::unique_ptr<FilesHost> host, FilesPorts p, FilesReads reads)
    : host_(std::move(host)),
      ports(p),
      settings(reads.settings),
      languages(reads.languages),
      devices(reads.devices),
      self_(std::make_shared<FilesContext*>(this)) {}

// Work handed back after this point finds the handle empty and does nothing.
FilesContext::~FilesContext() { *self_ = nullptr; }

}  // namespace tolvane::files
