// The web console's files, carried gzip-compressed inside the executable under "web/".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "qellib/net/httpd/fileserver.h"

namespace vdr::assets {

// The uncompressed bytes of an embedded file ("web/index.html"; back-slashes allowed).
Result<std::string> Asset(const std::string& name);
// The same bytes, decompressed once and shared by every caller.
Result<std::shared_ptr<const std::string>> SharedAsset(const std::string& name);
// The names of a directory's children; "" is the root (whose one child is "web").
Result<std::vector<std::string>> AssetDir(const std::string& name);
// All embedded names.
std::vector<std::string> AssetNames();

// The read-only view the console server serves: "web" is its root, and a file's
// modification time is that of the same path under the working directory when such a
// file exists, otherwise the time the program was loaded.
std::shared_ptr<const httpd::FileSystem> AssetFS();

}  // namespace vdr::assets
