// The bound of the picture folder (./static/img): at most Rest.PictureFiles pictures and
// Rest.PictureMegabytes of them. Past either, the oldest pictures (by modification time)
// are removed until both hold again; the picture just written is kept. The folder is read
// once, at the first picture; after that each picture written is counted as it comes. The removals are
// logged once per episode: "人脸图片已达上限（%d 张，%d MB），删除最早的图片" when they begin; a
// write that needs none ends the episode.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace vdr::face {

class PictureFolder {
 public:
  PictureFolder(std::string dir, int64_t max_files, int64_t max_bytes);
  // After `kept` was written: removes the oldest other pictures past the bound; gives how
  // many were removed.
  int Trim(const std::string& kept);

 private:
  struct Picture {
    std::string path;
    int64_t bytes = 0;
  };
  // The folder's pictures as first found (oldest first), then `kept` of each later call.
  void Load(const std::string& kept);

  const std::string dir_;
  const int64_t max_files_, max_bytes_;
  bool trimming_ = false;
  bool loaded_ = false;
  std::deque<Picture> pictures_;  // oldest first
  int64_t bytes_ = 0;
};

// The process's folder with its configured bound, trimmed after each picture written
// (safe from several threads).
void TrimPictures(const std::string& kept);

}  // namespace vdr::face
