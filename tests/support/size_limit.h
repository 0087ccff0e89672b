// A file size limit for the test's process, as `ulimit -f` sets one, with SIGXFSZ
// ignored as the pad has it: a write past the limit then fails with EFBIG.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace qv::testing {

class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    const rlimit limit{bytes, before_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &signalBefore_);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    sigaction(SIGXFSZ, &signalBefore_, nullptr);
  }
  SizeLimit(const SizeLimit&) = delete;
  SizeLimit& operator=(const SizeLimit&) = delete;

 private:
  rlimit before_{};
  struct sigaction signalBefore_ {};
};

}  // namespace qv::testing
