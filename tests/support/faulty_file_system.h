// A file system that forwards to another one and can be told to fail a chosen call,
// so every error path of the channels can be reached on purpose.
#pragma once

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "disk/file_system.h"

namespace qv {

enum class FsCall {
  kOpen,
  kPread,
  kWrite,
  kLseek,
  kFstat,
  kStat,
  kFsync,
  kFchmod,
  kRename,
  kUnlink,
  kClose,
  kReadLink,
  kListDirectory,
  kPwrite,
  kFtruncate,
  kFchown,
  kLink,
  kLock,
  kAcl,
  kSetAcl,
  kMkdir,
  kAttributes,
  kPathOf,
  kChangeDirectory,
  kAnonymousFile,
  kRandomBytes,
  kPause,
};

// Counts are 1-based and run from construction or the last reset. Every call that can
// fail is counted; asking for the creation mask cannot fail and is not.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  void failCall(long n, int error);                 // the n-th call of any kind
  void failCallOf(FsCall kind, long n, int error);  // the n-th call of that kind
  void shortenWrite(long n);                        // the n-th write stores fewer bytes
  void reset();                                     // counts to zero, nothing armed

  long calls() const { return static_cast<long>(history_.size()); }
  long callsOf(FsCall kind) const;
  const std::vector<FsCall>& history() const { return history_; }

  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override;
  SysResult statAt(int dir, const std::string& name, struct stat& info) override;
  SysResult renameAt(int dir, const std::string& from, const std::string& to) override;
  SysResult unlinkAt(int dir, const std::string& name) override;
  SysResult linkAt(int dir, const std::string& from, const std::string& to) override;
  SysResult readLinkAt(int dir, const std::string& name, std::string& target) override;
  SysResult listDirectory(int dir, std::vector<std::string>& names) override;
  SysResult mkdirAt(int dir, const std::string& name, mode_t mode) override;
  SysResult attributesOf(int dir, unsigned& flags) override;
  SysResult pathOf(int dir, std::string& path) override;
  SysResult changeDirectory(int dir) override;
  SysResult anonymousFile() override;
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  SysResult write(int fd, const void* data, std::size_t size) override;
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
  SysResult lseek(int fd, off_t offset, int whence) override;
  SysResult fstat(int fd, struct stat& info) override;
  SysResult fsync(int fd) override;
  SysResult ftruncate(int fd, off_t length) override;
  SysResult fchmod(int fd, mode_t mode) override;
  SysResult fchown(int fd, uid_t owner, gid_t group) override;
  SysResult accessAcl(int fd, std::string& value) override;
  SysResult setAccessAcl(int fd, const std::string& value) override;
  SysResult lockRecord(int fd, short type) override;
  SysResult testLock(int fd, short& type) override;
  SysResult close(int fd) override;
  mode_t creationMask() override { return inner_.creationMask(); }
  SysResult randomBytes(void* buffer, std::size_t size) override;
  uid_t effectiveUser() override { return inner_.effectiveUser(); }
  gid_t effectiveGroup() override { return inner_.effectiveGroup(); }
  time_t now() override { return inner_.now(); }
  long long clockNanos() override { return inner_.clockNanos(); }
  long long monotonicMillis() override { return inner_.monotonicMillis(); }
  SysResult pause(long long millis) override;
  ProcessTag self() override { return inner_.self(); }
  bool runs(long pid, unsigned long long start) override { return inner_.runs(pid, start); }

 private:
  // Records the call; the error to fail it with, or 0 to let it through.
  int enter(FsCall kind);

  FileSystem& inner_;
  std::vector<FsCall> history_;
  // Counted as they come, so a run of many calls does not grow quadratic.
  std::array<long, static_cast<std::size_t>(FsCall::kPause) + 1> counts_{};
  long failAt_ = 0;
  int failError_ = 0;
  FsCall failKind_ = FsCall::kOpen;
  long failKindAt_ = 0;
  int failKindError_ = 0;
  long shortWriteAt_ = 0;
};

// A file system where no lock of any kind can be had: no record locks (NFS without its
// lock daemon), and no held file can be made beside the data file.
class LocklessFileSystem : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult lockRecord(int, short) override { return SysResult::fail(ENOLCK); }
  SysResult testLock(int, short&) override { return SysResult::fail(ENOLCK); }
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && name.ends_with(".held")) return SysResult::fail(EACCES);
    return FaultyFileSystem::openAt(dir, name, flags, mode);
  }
};

}  // namespace qv
