/*
 * Counted calls share one path: each is logged, then either answered with an armed error or handed
 * to the wrapped file system. Arming only stores a number, matched by equality when that call
 * arrives, so later calls pass again. A write may also be cut short on its way.
 */
#include "support/faulty_file_system.h"

#include <utility>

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

// Zero disarms a fault because calls are counted before they are compared, so numbers start at 1.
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

// A failed call uses up its number too. When both faults match, the one on the total wins.
int FaultyFileSystem::enter(FsCall kind) {
  history_.push_back(kind);
  ++counts_[static_cast<std::size_t>(kind)];
  if (calls() == failAt_) return failError_;
  if (kind == failKind_ && callsOf(kind) == failKindAt_) return failKindError_;
  return 0;
}

template <FsCall kind, auto call, typename... Arguments>
SysResult FaultyFileSystem::through(Arguments&&... arguments) {
  if (int e = enter(kind)) {
    // A failed close still releases the descriptor, as the real call does, so a fault
    // injected here cannot leak it.
    if constexpr (kind == FsCall::kClose) (inner_.*call)(arguments...);
    return SysResult::fail(e);
  }
  if constexpr (kind == FsCall::kWrite) {
    return shortened(arguments...);
  } else {
    return (inner_.*call)(std::forward<Arguments>(arguments)...);
  }
}

SysResult FaultyFileSystem::shortened(int fd, const void* data, std::size_t size) {
  if (callsOf(FsCall::kWrite) == shortWriteAt_ && size > 0) {
    // Rounds down: 5 bytes store 2, while 1 byte stores none and succeeds with 0, without reaching
    // `inner_`.
    const std::size_t stored = size / 2;
    if (stored == 0) return SysResult::ok(0);
    return inner_.write(fd, data, stored);
  }
  return inner_.write(fd, data, size);
}

#define QV_FS_CALL(returns, name, parameters, arguments, counted) \
  returns FaultyFileSystem::name parameters {                     \
    return through<FsCall::counted, &FileSystem::name> arguments; \
  }
// Empty because the class body already defines the queries.
#define QV_FS_QUERY(returns, name, parameters, arguments)
#include "disk/file_system_calls.def"

}  // namespace qv
