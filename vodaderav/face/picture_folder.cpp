#include "vodaderav/face/picture_folder.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "pkg/setup/setup.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/face/face.h"

namespace vdr::face {

namespace fs = std::filesystem;

PictureFolder::PictureFolder(std::string dir, int64_t max_files, int64_t max_bytes)
    : dir_(std::move(dir)), max_files_(max_files), max_bytes_(max_bytes) {}

int PictureFolder::Trim(const std::string& kept) {
  struct Entry {
    fs::file_time_type time;
    std::string path;
    uintmax_t size;
  };
  std::vector<Entry> pictures;
  int64_t bytes = 0;
  std::error_code ec;
  const fs::path keep = fs::path(kept).lexically_normal();
  for (auto it = fs::directory_iterator(dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".jpg") continue;
    const uintmax_t size = it->file_size(ec);
    if (ec) continue;
    bytes += static_cast<int64_t>(size);
    if (it->path().lexically_normal() == keep) continue;  // counted, never removed
    pictures.push_back({it->last_write_time(ec), it->path().string(), size});
  }
  int64_t files = static_cast<int64_t>(pictures.size()) + 1;
  if (files <= max_files_ && bytes <= max_bytes_) {
    trimming_ = false;
    return 0;
  }
  if (!trimming_)
    qellog::Infof("人脸图片已达上限（%d 张，%d MB），删除最早的图片", max_files_, max_bytes_ / (1024 * 1024));
  trimming_ = true;
  std::sort(pictures.begin(), pictures.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
  int removed = 0;
  for (const auto& p : pictures) {
    if (files <= max_files_ && bytes <= max_bytes_) break;
    if (!fs::remove(p.path, ec)) continue;
    --files;
    bytes -= static_cast<int64_t>(p.size);
    ++removed;
  }
  return removed;
}

void TrimPictures(const std::string& kept) {
  using R = setup::RestSection;
  static std::mutex mu;
  static PictureFolder* folder =
      new PictureFolder(kImageDir, R::Or(setup::Config.Rest.PictureFiles, R::kPictureFiles),
                        R::Or(setup::Config.Rest.PictureMegabytes, R::kPictureMegabytes) * 1024 * 1024);
  std::lock_guard lock(mu);
  folder->Trim(kept);
}

}  // namespace vdr::face
