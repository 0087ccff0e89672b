// A file system that forwards to another one and can be told to fail a chosen call,
// so every error path of the channels can be reached on purpose.
#pragma once

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "disk/file_system.h"

namespace qv {

// Each call that can fail, by the name it is counted under.
enum class FsCall {
#define QV_FS_CALL(returns, name, parameters, arguments, counted) counted,
#define QV_FS_QUERY(returns, name, parameters, arguments)
#include "disk/file_system_calls.def"
};

// Every value of FsCall, in the order of the list.
inline constexpr FsCall kCountedCalls[] = {
#define QV_FS_CALL(returns, name, parameters, arguments, counted) FsCall::counted,
#define QV_FS_QUERY(returns, name, parameters, arguments)
#include "disk/file_system_calls.def"
};
// clang-format off
static_assert(std::size(kCountedCalls) == 0
#define QV_FS_CALL(returns, name, parameters, arguments, counted) + 1
#define QV_FS_QUERY(returns, name, parameters, arguments)
#include "disk/file_system_calls.def"
              , "every call that can fail has a value of its own");
// clang-format on

// The seam's calls, declared in the class below: every query is passed on as it is.
#define QV_FS_CALL(returns, name, parameters, arguments, counted) returns name parameters override;
#define QV_FS_QUERY(returns, name, parameters, arguments) \
  returns name parameters override {                      \
    return inner_.name arguments;                         \
  }

// Counts are 1-based and run from construction or the last reset. Every call that can
// fail is counted; a query such as the creation mask cannot fail and is not.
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

#include "disk/file_system_calls.def"

 private:
  // Records the call; the error to fail it with, or 0 to let it through.
  int enter(FsCall kind);
  // A counted call: failed when armed, else passed on.
  template <FsCall kind, auto call, typename... Arguments>
  SysResult through(Arguments&&... arguments);
  // A write that stores half its bytes where one was asked for.
  SysResult shortened(int fd, const void* data, std::size_t size);

  FileSystem& inner_;
  std::vector<FsCall> history_;
  // Counted as they come, so a run of many calls does not grow quadratic.
  std::array<long, std::size(kCountedCalls)> counts_{};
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
