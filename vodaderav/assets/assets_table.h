// The table of embedded console files that the build generates.
#pragma once

#include <cstddef>

namespace vdr::assets {

struct EmbeddedFile {
  const char* name;            // "web/index.html"
  const unsigned char* gzip;   // the file's bytes, gzip-compressed
  std::size_t gzip_size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace vdr::assets
