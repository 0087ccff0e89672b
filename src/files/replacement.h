// A file rewritten whole: the new bytes go to a private file beside it, which takes the
// old file's place only once it is complete and on disk. Until then the old bytes stay.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv {

class FileSystem;

class Replacement {
 public:
  // Follows symbolic links to the file really replaced, refuses (75) one that exists but
  // may not be written, and creates the private file. `modeIfNew` is what a file that
  // does not exist yet will get. Raises the mapped errno.
  Replacement(FileSystem& fs, const std::string& path, mode_t modeIfNew);
  ~Replacement();  // discards, unless committed
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  int fd() const { return fd_; }
  const std::string& privatePath() const { return privatePath_; }
  const std::string& targetPath() const { return targetPath_; }
  // Whether a file was there to be replaced when this began.
  bool replacesExisting() const { return replacesExisting_; }

  // Makes the new bytes durable and moves them into place. On failure the old file is
  // left as it was, the private file is gone, and the mapped errno is raised.
  void commit();

  // Drops the new bytes; the old file is left as it was. Never raises.
  void discard() noexcept;

 private:
  void syncDirectory();

  FileSystem& fs_;
  std::string targetPath_;
  std::string privatePath_;
  mode_t mode_ = 0;
  bool replacesExisting_ = false;
  int fd_ = -1;
  bool pending_ = false;
};

}  // namespace qv
