#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "disk/file_system.h"

namespace qv {
namespace {

constexpr const char* kAclName = "system.posix_acl_access";

SysResult fromCall(long value) {
  return value < 0 ? SysResult::fail(errno) : SysResult::ok(value);
}

// The start time of process `pid` in clock ticks since boot, field 22 of its stat line;
// 0 when there is no such process, or only its zombie.
unsigned long long startTimeOf(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  char line[1024];
  const std::size_t got = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[got] = '\0';
  // The command name may hold blanks and parentheses; the fields start after the last.
  const char* at = std::strrchr(line, ')');
  if (at == nullptr) return 0;
  ++at;
  // A zombie (where nothing reaps it, as in some containers) holds no file and no lock:
  // it is gone as far as its files go.
  if (at[0] == ' ' && (at[1] == 'Z' || at[1] == 'X')) return 0;
  for (int field = 3; field < 22 && at != nullptr; ++field) at = std::strchr(at + 1, ' ');
  return at == nullptr ? 0 : std::strtoull(at + 1, nullptr, 10);
}

// The first line of a small file of the system's, without its line end; empty where
// there is none.
std::string firstLine(const char* path) {
  char text[256] = {};
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return std::string();
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::string line(text, got);
  line.erase(std::min(line.find('\n'), line.size()));
  return line;
}

// When this boot began, in seconds since the epoch: the "btime" line of /proc/stat.
long long bootBegan() {
  std::FILE* file = std::fopen("/proc/stat", "re");
  if (file == nullptr) return 0;
  char line[512];
  long long began = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "btime %lld", &began) == 1) break;
  }
  std::fclose(file);
  return began;
}

// The older forms' word for boot and pid namespace: FNV-1a over both, kept so that files
// an earlier version made in this very boot are still known for what they are.
std::uint32_t legacyHostOf(const std::string& boot, const struct stat& ns) {
  std::uint32_t hash = 2166136261u;
  auto add = [&hash](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  };
  // Read then with its line end, as the file gives it.
  const std::string read = boot.empty() ? boot : boot + "\n";
  add(read.data(), read.size());
  add(&ns.st_dev, sizeof ns.st_dev);
  add(&ns.st_ino, sizeof ns.st_ino);
  return hash;
}

// What every process of this machine, boot and namespace shares, read once.
ProcessTag thisMachine() {
  ProcessTag tag;
  tag.machine = firstLine("/etc/machine-id");
  if (tag.machine.empty()) tag.machine = firstLine("/var/lib/dbus/machine-id");
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) tag.hostName = host;
  // Without a machine identity, the host name is the best name the machine has.
  if (tag.machine.empty()) tag.machine = tag.hostName.empty() ? "unknown" : tag.hostName;
  tag.boot = firstLine("/proc/sys/kernel/random/boot_id");
  tag.bootBegan = bootBegan();
  struct stat ns {};
  if (::stat("/proc/self/ns/pid", &ns) == 0)
    tag.pidSpace = static_cast<unsigned long long>(ns.st_ino);
  tag.legacyHost = legacyHostOf(tag.boot, ns);
  return tag;
}

const ProcessTag& machineTag() {
  static const ProcessTag tag = thisMachine();
  return tag;
}

}  // namespace

// Calls that a signal may interrupt before they did anything are repeated, unless the
// signal brought a request the pad must act on.
template <typename Call>
SysResult PosixFileSystem::repeated(Call call) {
  for (;;) {
    const long value = static_cast<long>(call());
    if (value >= 0 || errno != EINTR) return fromCall(value);
    if (requestWaiting_ && requestWaiting_()) return SysResult::fail(EINTR);
  }
}

SysResult PosixFileSystem::openAt(int dir, const std::string& name, int flags, mode_t mode) {
  return repeated([&] { return ::openat(dir, name.c_str(), flags, mode); });
}

SysResult PosixFileSystem::statAt(int dir, const std::string& name, struct stat& info) {
  return fromCall(::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW));
}

SysResult PosixFileSystem::renameAt(int dir, const std::string& from, const std::string& to) {
  return fromCall(::renameat(dir, from.c_str(), dir, to.c_str()));
}

SysResult PosixFileSystem::unlinkAt(int dir, const std::string& name) {
  return fromCall(::unlinkat(dir, name.c_str(), 0));
}

SysResult PosixFileSystem::linkAt(int dir, const std::string& from, const std::string& to) {
  return fromCall(::linkat(dir, from.c_str(), dir, to.c_str(), 0));
}

SysResult PosixFileSystem::readLinkAt(int dir, const std::string& name, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return SysResult::fail(errno);
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      target = buffer;
      return SysResult::ok(0);
    }
    // The link may have been cut to the buffer; try again with more room.
    buffer.resize(buffer.size() * 2);
  }
}

SysResult PosixFileSystem::listDirectory(int dir, std::vector<std::string>& names) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysResult::fail(errno);
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    const int error = errno;
    ::close(fd);
    return SysResult::fail(error);
  }
  names.clear();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(directory);
  return error != 0 ? SysResult::fail(error) : SysResult::ok(0);
}

SysResult PosixFileSystem::mkdirAt(int dir, const std::string& name, mode_t mode) {
  return fromCall(::mkdirat(dir, name.c_str(), mode));
}

SysResult PosixFileSystem::attributesOf(int dir, unsigned& flags) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysResult::fail(errno);
  int value = 0;
  const int asked = ::ioctl(fd, FS_IOC_GETFLAGS, &value);
  const int error = errno;
  ::close(fd);
  if (asked < 0) return SysResult::fail(error);
  flags = static_cast<unsigned>(value);
  return SysResult::ok(0);
}

SysResult PosixFileSystem::fileSystemType(int fd, long long& type) {
  struct statfs info {};
  const SysResult asked = repeated([&] { return ::fstatfs(fd, &info); });
  if (asked.failed()) return asked;
  type = static_cast<long long>(info.f_type);
  return SysResult::ok(0);
}

SysResult PosixFileSystem::pathOf(int dir, std::string& path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  return readLinkAt(kWorkingDirectory, link, path);
}

SysResult PosixFileSystem::changeDirectory(int dir) {
  return repeated([&] { return ::fchdir(dir); });
}

SysResult PosixFileSystem::anonymousFile() {
  return repeated([&] { return ::memfd_create("quorvane", MFD_CLOEXEC); });
}

SysResult PosixFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return repeated([&] { return ::pread(fd, buffer, size, offset); });
}

// A write cut short (a file size limit, a full disk) goes on with the rest, so that
// what stopped it comes back as its errno: a size limit is told apart from a full disk.
SysResult PosixFileSystem::write(int fd, const void* data, std::size_t size) {
  const char* const bytes = static_cast<const char*>(data);
  std::size_t stored = 0;
  for (;;) {
    const SysResult wrote = repeated([&] { return ::write(fd, bytes + stored, size - stored); });
    if (wrote.failed()) return wrote;
    stored += static_cast<std::size_t>(wrote.value);
    if (stored == size || wrote.value == 0) return SysResult::ok(static_cast<long>(stored));
  }
}

SysResult PosixFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  const char* const bytes = static_cast<const char*>(data);
  std::size_t stored = 0;
  for (;;) {
    const SysResult wrote = repeated([&] {
      return ::pwrite(fd, bytes + stored, size - stored, offset + static_cast<off_t>(stored));
    });
    if (wrote.failed()) return wrote;
    stored += static_cast<std::size_t>(wrote.value);
    if (stored == size || wrote.value == 0) return SysResult::ok(static_cast<long>(stored));
  }
}

SysResult PosixFileSystem::lseek(int fd, off_t offset, int whence) {
  return fromCall(static_cast<long>(::lseek(fd, offset, whence)));
}

SysResult PosixFileSystem::fstat(int fd, struct stat& info) {
  return fromCall(::fstat(fd, &info));
}

SysResult PosixFileSystem::fsync(int fd) {
  return repeated([&] { return ::fsync(fd); });
}

SysResult PosixFileSystem::ftruncate(int fd, off_t length) {
  return repeated([&] { return ::ftruncate(fd, length); });
}

SysResult PosixFileSystem::fchmod(int fd, mode_t mode) {
  return fromCall(::fchmod(fd, mode));
}

SysResult PosixFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  return fromCall(::fchown(fd, owner, group));
}

SysResult PosixFileSystem::accessAcl(int fd, std::string& value) {
  char buffer[4096];
  const ssize_t size = ::fgetxattr(fd, kAclName, buffer, sizeof buffer);
  if (size < 0) return SysResult::fail(errno);
  value.assign(buffer, static_cast<std::size_t>(size));
  return SysResult::ok(size);
}

SysResult PosixFileSystem::setAccessAcl(int fd, const std::string& value) {
  if (value.empty()) return fromCall(::fremovexattr(fd, kAclName));
  return fromCall(::fsetxattr(fd, kAclName, value.data(), value.size(), 0));
}

SysResult PosixFileSystem::lockRecord(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return repeated([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
}

SysResult PosixFileSystem::testLock(int fd, short& type) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const SysResult asked = repeated([&] { return ::fcntl(fd, F_OFD_GETLK, &lock); });
  if (!asked.failed()) type = lock.l_type;
  return asked;
}

// Not repeated on EINTR: on this system the descriptor is gone either way.
SysResult PosixFileSystem::close(int fd) {
  return fromCall(::close(fd));
}

mode_t PosixFileSystem::creationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

SysResult PosixFileSystem::randomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    const SysResult got = repeated([&] { return ::getrandom(bytes + filled, size - filled, 0); });
    if (got.failed()) return got;
    filled += static_cast<std::size_t>(got.value);
  }
  return SysResult::ok(static_cast<long>(size));
}

uid_t PosixFileSystem::effectiveUser() {
  return ::geteuid();
}

gid_t PosixFileSystem::effectiveGroup() {
  return ::getegid();
}

time_t PosixFileSystem::now() {
  return std::time(nullptr);
}

ProcessTag PosixFileSystem::self() {
  // The pid is asked each time: a child of a fork is another process. Its start time is
  // read once for each pid, not at every look at a lock or a leftover.
  static long knownPid = 0;
  static unsigned long long knownStart = 0;
  const long pid = static_cast<long>(::getpid());
  if (pid != knownPid) {
    knownStart = startTimeOf(pid);
    knownPid = pid;
  }
  ProcessTag tag = machineTag();
  tag.pid = pid;
  tag.start = knownStart;
  return tag;
}

bool PosixFileSystem::runs(long pid, unsigned long long start) {
  const unsigned long long now = startTimeOf(pid);
  return now != 0 && now == start;
}

long long PosixFileSystem::clockNanos() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long long PosixFileSystem::monotonicMillis() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A request that came before the wait ends it as one that comes during it: the
// handler's flag is already set then, and no signal will cut the sleep short.
SysResult PosixFileSystem::pause(long long millis) {
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(millis / 1000);
  left.tv_nsec = static_cast<long>(millis % 1000) * 1000000;
  for (;;) {
    if (requestWaiting_ && requestWaiting_()) return SysResult::fail(EINTR);
    if (::nanosleep(&left, &left) == 0) return SysResult::ok(0);
    if (errno != EINTR) return SysResult::fail(errno);
  }
}

}  // namespace qv
