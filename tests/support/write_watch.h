// A file system that forwards to another one and writes down every call that writes to,
// renames, links, removes or syncs one named file, or opens it for writing: what a test
// of "writes nothing" looks for. The descriptors it opened are followed by number while
// they are open, so a write or sync on one of them counts as well.
#pragma once

#include <fcntl.h>

#include <set>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"

namespace qv::testing {

class WriteWatch : public FaultyFileSystem {
 public:
  WriteWatch(FileSystem& inner, std::string watched)
      : FaultyFileSystem(inner), watched_(std::move(watched)) {}

  // What was seen since construction or the last forget, one line a call.
  const std::vector<std::string>& writes() const { return writes_; }
  // Every name given to another file meanwhile (link, rename) and every name removed,
  // as "link NAME", "rename NAME", "unlink NAME": what else the pad made and removed.
  const std::vector<std::string>& names() const { return names_; }
  void forget() {
    writes_.clear();
    names_.clear();
  }

  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    const SysResult opened = FaultyFileSystem::openAt(dir, name, flags, mode);
    if (name != watched_) return opened;
    const int access = flags & O_ACCMODE;
    if (access != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0) {
      writes_.push_back("open for writing");
    }
    if (!opened.failed()) fds_.insert(static_cast<int>(opened.value));
    return opened;
  }
  SysResult renameAt(int dir, const std::string& from, const std::string& to) override {
    if (from == watched_ || to == watched_) writes_.push_back("rename " + from + " to " + to);
    names_.push_back("rename " + to);
    return FaultyFileSystem::renameAt(dir, from, to);
  }
  SysResult linkAt(int dir, const std::string& from, const std::string& to) override {
    if (from == watched_ || to == watched_) writes_.push_back("link " + from + " to " + to);
    names_.push_back("link " + to);
    return FaultyFileSystem::linkAt(dir, from, to);
  }
  SysResult unlinkAt(int dir, const std::string& name) override {
    if (name == watched_) writes_.push_back("unlink");
    names_.push_back("unlink " + name);
    return FaultyFileSystem::unlinkAt(dir, name);
  }
  SysResult write(int fd, const void* data, std::size_t size) override {
    see(fd, "write");
    return FaultyFileSystem::write(fd, data, size);
  }
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    see(fd, "pwrite");
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  SysResult ftruncate(int fd, off_t length) override {
    see(fd, "ftruncate");
    return FaultyFileSystem::ftruncate(fd, length);
  }
  SysResult fsync(int fd) override {
    see(fd, "fsync");
    return FaultyFileSystem::fsync(fd);
  }
  SysResult fchmod(int fd, mode_t mode) override {
    see(fd, "fchmod");
    return FaultyFileSystem::fchmod(fd, mode);
  }
  SysResult fchown(int fd, uid_t owner, gid_t group) override {
    see(fd, "fchown");
    return FaultyFileSystem::fchown(fd, owner, group);
  }
  SysResult setAccessAcl(int fd, const std::string& value) override {
    see(fd, "set acl");
    return FaultyFileSystem::setAccessAcl(fd, value);
  }
  SysResult close(int fd) override {
    fds_.erase(fd);
    return FaultyFileSystem::close(fd);
  }

 private:
  void see(int fd, const char* call) {
    if (fds_.contains(fd)) writes_.push_back(call);
  }

  std::string watched_;
  std::set<int> fds_;  // open descriptors of the watched file
  std::vector<std::string> writes_;
  std::vector<std::string> names_;
};

}  // namespace qv::testing
