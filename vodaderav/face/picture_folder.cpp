/*
 * Keeps a folder of .jpg pictures within a count and a byte limit by deleting from the front of an
 * in-memory queue. TrimPictures locks and calls Trim on one shared object; its first call scans
 * the disk through Load, later ones only append the picture just written. The limits are tested
 * against the queue and its byte total, so those two must change together.
 */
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

void PictureFolder::Load(const std::string& kept) {
  struct Found {
    fs::file_time_type time;
    Picture picture;
  };
  std::vector<Found> found;
  std::error_code ec;
  const fs::path keep = fs::path(kept).lexically_normal();
  for (auto it = fs::directory_iterator(dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".jpg") continue;
    const uintmax_t size = it->file_size(ec);
    if (ec || it->path().lexically_normal() == keep) continue;  // the new one goes last
    found.push_back({it->last_write_time(ec), {it->path().string(), static_cast<int64_t>(size)}});
  }
  // Trim deletes from the front, so the oldest must come first.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.time < b.time; });
  for (auto& f : found) {
    bytes_ += f.picture.bytes;
    pictures_.push_back(std::move(f.picture));
  }
  loaded_ = true;
}

int PictureFolder::Trim(const std::string& kept) {
  // The folder is read once; later pictures are counted as they are written, oldest first.
  if (!loaded_) Load(kept);
  std::error_code ec;
  const auto size = fs::file_size(kept, ec);
  // A picture whose size cannot be read is not counted, nor is one that is already last in the
  // queue.
  if (!ec && (pictures_.empty() || pictures_.back().path != kept)) {
    pictures_.push_back({kept, static_cast<int64_t>(size)});
    bytes_ += static_cast<int64_t>(size);
  }
  auto over = [&] { return static_cast<int64_t>(pictures_.size()) > max_files_ || bytes_ > max_bytes_; };
  if (!over()) {
    trimming_ = false;
    return 0;
  }
  // The flag stays set while every write goes over again, so a folder sitting at its limit logs
  // once.
  if (!trimming_)
    qellog::Infof("人脸图片已达上限（%d 张，%d MB），删除最早的图片", max_files_, max_bytes_ / (1024 * 1024));
  trimming_ = true;
  int removed = 0;
  // With a limit of 2 files and a, b, c queued, a goes and 1 is returned.
  while (over() && pictures_.size() > 1) {  // the newest, the one just written, stays
    if (fs::remove(pictures_.front().path, ec)) ++removed;  // one already gone is forgotten too
    bytes_ -= pictures_.front().bytes;
    pictures_.pop_front();
  }
  return removed;
}

void TrimPictures(const std::string& kept) {
  using R = setup::RestSection;
  static std::mutex mu;
  // Built on the first call, so the limits are read from the configuration only then.
  static PictureFolder* folder =
      new PictureFolder(kImageDir, R::Or(setup::Config.Rest.PictureFiles, R::kPictureFiles),
                        R::Or(setup::Config.Rest.PictureMegabytes, R::kPictureMegabytes) * 1024 * 1024);
  std::lock_guard lock(mu);
  folder->Trim(kept);
}

}  // namespace vdr::face
