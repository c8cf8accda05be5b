#include "app/files/context.hpp"

namespace tolvane::files {

FilesContext::FilesContext(std::unique_ptr<FilesHost> host, FilesPorts p, FilesReads reads, FilesShared shared)
    : ports(p),
      settings(reads.settings),
      languages(reads.languages),
      devices(reads.devices),
      host_(std::move(host)),
      shared_(shared),
      self_(std::make_shared<FilesContext*>(this)) {}

// Work handed back after this point finds the handle empty and does nothing.
FilesContext::~FilesContext() { *self_ = nullptr; }

}  // namespace tolvane::files
