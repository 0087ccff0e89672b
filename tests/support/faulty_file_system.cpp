#include "support/faulty_file_system.h"

namespace qv {

void FaultyFileSystem::failCall(long n, int error) {
  failAt_ = n;
  failError_ = error;
}

void FaultyFileSystem::failCallOf(FsCall kind, long n, int error) {
  failKind_ = kind;
  failKindAt_ = n;
  failKindError_ = error;
}

void FaultyFileSystem::shortenWrite(long n) {
  shortWriteAt_ = n;
}

void FaultyFileSystem::reset() {
  history_.clear();
  counts_.fill(0);
  failAt_ = 0;
  failKindAt_ = 0;
  shortWriteAt_ = 0;
}

long FaultyFileSystem::callsOf(FsCall kind) const {
  return counts_[static_cast<std::size_t>(kind)];
}

int FaultyFileSystem::enter(FsCall kind) {
  history_.push_back(kind);
  ++counts_[static_cast<std::size_t>(kind)];
  if (calls() == failAt_) return failError_;
  if (kind == failKind_ && callsOf(kind) == failKindAt_) return failKindError_;
  return 0;
}

SysResult FaultyFileSystem::openAt(int dir, const std::string& name, int flags, mode_t mode) {
  if (int e = enter(FsCall::kOpen)) return SysResult::fail(e);
  return inner_.openAt(dir, name, flags, mode);
}

SysResult FaultyFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (int e = enter(FsCall::kPread)) return SysResult::fail(e);
  return inner_.pread(fd, buffer, size, offset);
}

SysResult FaultyFileSystem::write(int fd, const void* data, std::size_t size) {
  if (int e = enter(FsCall::kWrite)) return SysResult::fail(e);
  if (callsOf(FsCall::kWrite) == shortWriteAt_ && size > 0) {
    const std::size_t stored = size / 2;
    if (stored == 0) return SysResult::ok(0);
    return inner_.write(fd, data, stored);
  }
  return inner_.write(fd, data, size);
}

SysResult FaultyFileSystem::lseek(int fd, off_t offset, int whence) {
  if (int e = enter(FsCall::kLseek)) return SysResult::fail(e);
  return inner_.lseek(fd, offset, whence);
}

SysResult FaultyFileSystem::fstat(int fd, struct stat& info) {
  if (int e = enter(FsCall::kFstat)) return SysResult::fail(e);
  return inner_.fstat(fd, info);
}

SysResult FaultyFileSystem::statAt(int dir, const std::string& name, struct stat& info) {
  if (int e = enter(FsCall::kStat)) return SysResult::fail(e);
  return inner_.statAt(dir, name, info);
}

SysResult FaultyFileSystem::fsync(int fd) {
  if (int e = enter(FsCall::kFsync)) return SysResult::fail(e);
  return inner_.fsync(fd);
}

SysResult FaultyFileSystem::fchmod(int fd, mode_t mode) {
  if (int e = enter(FsCall::kFchmod)) return SysResult::fail(e);
  return inner_.fchmod(fd, mode);
}

SysResult FaultyFileSystem::renameAt(int dir, const std::string& from, const std::string& to) {
  if (int e = enter(FsCall::kRename)) return SysResult::fail(e);
  return inner_.renameAt(dir, from, to);
}

SysResult FaultyFileSystem::unlinkAt(int dir, const std::string& name) {
  if (int e = enter(FsCall::kUnlink)) return SysResult::fail(e);
  return inner_.unlinkAt(dir, name);
}

// A failed close still releases the descriptor, as the real call does, so a fault
// injected here cannot leak it.
SysResult FaultyFileSystem::close(int fd) {
  if (int e = enter(FsCall::kClose)) {
    inner_.close(fd);
    return SysResult::fail(e);
  }
  return inner_.close(fd);
}

SysResult FaultyFileSystem::readLinkAt(int dir, const std::string& name, std::string& target) {
  if (int e = enter(FsCall::kReadLink)) return SysResult::fail(e);
  return inner_.readLinkAt(dir, name, target);
}

SysResult FaultyFileSystem::listDirectory(int dir, std::vector<std::string>& names) {
  if (int e = enter(FsCall::kListDirectory)) return SysResult::fail(e);
  return inner_.listDirectory(dir, names);
}

SysResult FaultyFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  if (int e = enter(FsCall::kPwrite)) return SysResult::fail(e);
  return inner_.pwrite(fd, data, size, offset);
}

SysResult FaultyFileSystem::ftruncate(int fd, off_t length) {
  if (int e = enter(FsCall::kFtruncate)) return SysResult::fail(e);
  return inner_.ftruncate(fd, length);
}

SysResult FaultyFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  if (int e = enter(FsCall::kFchown)) return SysResult::fail(e);
  return inner_.fchown(fd, owner, group);
}

SysResult FaultyFileSystem::linkAt(int dir, const std::string& from, const std::string& to) {
  if (int e = enter(FsCall::kLink)) return SysResult::fail(e);
  return inner_.linkAt(dir, from, to);
}

SysResult FaultyFileSystem::lockRecord(int fd, short type) {
  if (int e = enter(FsCall::kLock)) return SysResult::fail(e);
  return inner_.lockRecord(fd, type);
}

SysResult FaultyFileSystem::testLock(int fd, short& type) {
  if (int e = enter(FsCall::kLock)) return SysResult::fail(e);
  return inner_.testLock(fd, type);
}

SysResult FaultyFileSystem::randomBytes(void* buffer, std::size_t size) {
  if (int e = enter(FsCall::kRandomBytes)) return SysResult::fail(e);
  return inner_.randomBytes(buffer, size);
}

SysResult FaultyFileSystem::pause(long long millis) {
  if (int e = enter(FsCall::kPause)) return SysResult::fail(e);
  return inner_.pause(millis);
}

SysResult FaultyFileSystem::accessAcl(int fd, std::string& value) {
  if (int e = enter(FsCall::kAcl)) return SysResult::fail(e);
  return inner_.accessAcl(fd, value);
}

SysResult FaultyFileSystem::setAccessAcl(int fd, const std::string& value) {
  if (int e = enter(FsCall::kSetAcl)) return SysResult::fail(e);
  return inner_.setAccessAcl(fd, value);
}

SysResult FaultyFileSystem::mkdirAt(int dir, const std::string& name, mode_t mode) {
  if (int e = enter(FsCall::kMkdir)) return SysResult::fail(e);
  return inner_.mkdirAt(dir, name, mode);
}

SysResult FaultyFileSystem::pathOf(int dir, std::string& path) {
  if (int e = enter(FsCall::kPathOf)) return SysResult::fail(e);
  return inner_.pathOf(dir, path);
}

SysResult FaultyFileSystem::changeDirectory(int dir) {
  if (int e = enter(FsCall::kChangeDirectory)) return SysResult::fail(e);
  return inner_.changeDirectory(dir);
}

SysResult FaultyFileSystem::anonymousFile() {
  if (int e = enter(FsCall::kAnonymousFile)) return SysResult::fail(e);
  return inner_.anonymousFile();
}

SysResult FaultyFileSystem::attributesOf(int dir, unsigned& flags) {
  if (int e = enter(FsCall::kAttributes)) return SysResult::fail(e);
  return inner_.attributesOf(dir, flags);
}

}  // namespace qv
