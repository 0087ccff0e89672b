/*
 * Keeps a whole file system in memory as a tree of nodes and answers calls shaped like the
 * kernel's with a value or an errno code. A path first goes through locate, which yields the
 * holding directory, the name in it and the node found; the caller then checks permissions and
 * changes the entry map or the node. openAt turns a node into a numbered descriptor, and the calls
 * taking an fd reach the node through it, so names and descriptors of one file share its bytes,
 * mode and locks. The clocks, the process identity and the random bytes are fields of the object
 * too, which makes runs repeatable. Set-up calls such as writeFile and setMode skip the permission
 * checks and throw when the path does not fit.
 */
#include "support/memory_file_system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>

#include "support/temp_dir.h"

namespace qv::testing {
namespace {

// Ends the walk when links point at each other in a ring; the 41st link met in one path gives
// ELOOP.
constexpr int kMaxLinks = 40;
constexpr int kFirstDescriptor = 3;  // 0 to 2 are the standard streams
// An exclusive bound: descriptors run from 3 to 1023, so 1021 can be open at once.
constexpr int kMaxDescriptors = 1024;

// Empty parts are dropped, so "a//b/" gives "a" and "b", and "/" gives nothing at all. A leading
// or trailing slash is therefore lost here, and locate has to look at the path itself for both.
std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    // With no slash left, find returns npos, and min turns that into the end of the path.
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

}  // namespace

// Held by shared pointers from directory entries, descriptors and trails, so a node lives until
// the last of them lets go, not until its last name is removed. The type stays apart from the
// mode, which lets the mode be replaced without turning a file into something else.
struct MemoryFileSystem::Node {
  int type = S_IFREG;  // S_IFREG, S_IFDIR or S_IFLNK
  mode_t mode = 0;
  ino_t inode = 0;
  std::string bytes;  // a file's contents, a link's target
  std::map<std::string, NodePtr> entries;
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;         // directory entries that name it
  // Locks are kept by descriptor number, with -1 for none. While this is set, sharedHolders is
  // empty; lockRecord keeps it so.
  int exclusiveHolder = -1;  // the descriptor holding an exclusive lock
  std::vector<int> sharedHolders;
  // An empty string means that the node has no ACL, which accessAcl reports as ENODATA.
  std::string acl;
  // FS_*_FL flags; on a directory, append-only and immutable stop names from being moved or
  // unlinked there.
  unsigned attributes = 0;
  // Zero means that nothing is mounted here, and the search in fileSystemType goes on to the
  // parent.
  long long mountedType = 0;  // a directory's: what is under it is on such a file system
  time_t changed = 0;         // the time of the last change to its bytes

  bool isDirectory() const { return type == S_IFDIR; }
  bool isLink() const { return type == S_IFLNK; }
};

// Nodes belong to the real effective user and group unless told otherwise. When that user is root,
// permits grants everything.
MemoryFileSystem::MemoryFileSystem() : user_(::geteuid()), group_(::getegid()) {
  root_ = makeNode(S_IFDIR, 0755);
  // No directory entry names the root, so its one link is set by hand; copyWith does the same.
  root_->links = 1;
}

MemoryFileSystem::NodePtr MemoryFileSystem::makeNode(int type, mode_t mode) {
  auto node = std::make_shared<Node>();
  node->type = type;
  // Keeps the permission, setuid, setgid and sticky bits only. Callers apply mask_ themselves
  // where a mask is due, and set links once an entry names the node.
  node->mode = mode & 07777;
  node->inode = nextInode_++;
  node->owner = user_;
  node->group = group_;
  node->changed = clock_;
  return node;
}

// Walks the path a component at a time from the root (also the working directory),
// splicing in the target of each link met on the way, as the kernel does.
MemoryFileSystem::Place MemoryFileSystem::locate(int dir, const std::string& path,
                                                 bool followLast) const {
  // The outcome has three shapes. With error set, nothing else counts. With no node but a
  // directory, the last name is free and can be made there. With a node but no directory, the path
  // ended at "/", "." or "..", which has no entry to change.
  Place place;
  if (path.empty()) {
    place.error = ENOENT;
    return place;
  }
  std::vector<NodePtr> trail{root_};  // the directories walked through, for ".."
  // A trail is taken over whole rather than just its last directory, so ".." can climb from a
  // relative start. Its first element is the root, and an empty working_ means the root.
  if (dir == kWorkingDirectory && path[0] != '/' && !working_.empty()) trail = working_;
  // An absolute path ignores dir, so even a descriptor that is not open does no harm with one.
  if (dir != kWorkingDirectory && path[0] != '/') {
    const auto found = descriptors_.find(dir);
    if (found == descriptors_.end()) return Place{EBADF, nullptr, {}, nullptr, false, {}};
    if (!found->second.node->isDirectory()) return Place{ENOTDIR, nullptr, {}, nullptr, false, {}};
    trail = found->second.trail;
  }
  place.trailingSlash = path.size() > 1 && path.back() == '/';
  std::deque<std::string> pending = componentsOf(path);
  int hops = 0;
  place.node = trail.back();
  while (!pending.empty()) {
    const NodePtr here = trail.back();  // only directories go on the trail
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (name == "." || name == "..") {
      // At the root ".." stays where it is, so the trail never becomes empty and back() is valid
      // throughout.
      if (name == ".." && trail.size() > 1) trail.pop_back();
      place.directory = nullptr;  // not an entry that can be made, moved or removed
      place.name = name;
      place.node = trail.back();
      place.trail = trail;
      continue;
    }
    const auto found = here->entries.find(name);
    place.directory = here;
    place.name = name;
    place.node = found == here->entries.end() ? nullptr : found->second;
    if (!place.node) {
      // A missing name in the middle is an error, but a missing last name is not: callers that
      // create need the directory and the name.
      if (!last) place = Place{ENOENT, nullptr, {}, nullptr, false, {}};
      place.trail = trail;
      return place;
    }
    // A link is followed in the middle of a path whatever followLast says, and at the end also
    // when a slash follows it, since "link/" asks for the directory behind it.
    if (place.node->isLink() && (!last || followLast || place.trailingSlash)) {
      if (++hops > kMaxLinks) {
        place = Place{ELOOP, nullptr, {}, nullptr, false, {}};
        return place;
      }
      const std::string& target = place.node->bytes;
      std::deque<std::string> spliced = componentsOf(target);
      // An absolute target starts again at the root; a relative one goes on from the directory
      // holding the link. Say "/a/b" links to "../c": the trail is root and a, ".." drops a, and
      // "c" is looked up in the root. If "c" is missing, the result names it in the root, so
      // creating through a dangling link makes the target.
      if (!target.empty() && target[0] == '/') trail.resize(1);
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      if (pending.empty()) {  // a link to "/"
        place.directory = nullptr;
        place.node = root_;
        place.trail = {root_};
      }
      continue;
    }
    if (place.node->isDirectory()) {
      trail.push_back(place.node);
      place.trail = trail;
    } else if (!last) {
      place = Place{ENOTDIR, nullptr, {}, nullptr, false, {}};
      return place;
    } else {
      place.trail = trail;  // the directories that hold it
    }
  }
  if (place.trailingSlash && place.node && !place.node->isDirectory()) {
    place = Place{ENOTDIR, nullptr, {}, nullptr, false, {}};
  }
  // The loop never ran for "/", so the trail that openAt stores for a descriptor is filled in
  // here.
  if (pending.empty() && componentsOf(path).empty()) place.trail = trail;  // "/" or "."
  return place;
}

// Takes one bit in the lowest position, 04 to read or 02 to write, and shifts it to the class that
// applies. With mode 0640 a group member gets 04 << 3 = 040, which is set, but 02 << 3 = 020 is
// not, so reading is granted and writing refused.
bool MemoryFileSystem::permits(const Node& node, mode_t bit) const {
  if (!enforced_ || user_ == 0) return true;
  // Only the first class that fits counts: an owner refused by the owner bits gets nothing from
  // the group's or the others' bits.
  const int shift = node.owner == user_ ? 6 : node.group == group_ ? 3 : 0;
  return (node.mode & (bit << shift)) != 0;
}

MemoryFileSystem::Descriptor* MemoryFileSystem::descriptor(int fd) {
  const auto found = descriptors_.find(fd);
  // The pointer is into descriptors_, so it must not be used after that descriptor is erased.
  return found == descriptors_.end() ? nullptr : &found->second;
}

void MemoryFileSystem::describe(const Node& node, struct stat& info) const {
  // Fields not set below read as zero, whatever the caller's struct held before.
  std::memset(&info, 0, sizeof info);
  info.st_dev = device_;
  info.st_mode = static_cast<mode_t>(node.type) | node.mode;
  info.st_ino = node.inode;
  info.st_nlink = node.isDirectory() ? 2 : std::max<nlink_t>(node.links, 1);
  info.st_uid = node.owner;
  info.st_gid = node.group;
  info.st_size = node.isDirectory() ? 4096 : static_cast<off_t>(node.bytes.size());
  info.st_blksize = 4096;
  // Counted in units of 512 bytes and rounded up: 512 bytes take 1 block, 513 take 2.
  info.st_blocks = (info.st_size + 511) / 512;
  info.st_mtim.tv_sec = node.changed;
  info.st_ctim.tv_sec = node.changed;
}

SysResult MemoryFileSystem::openAt(int dir, const std::string& path, int flags, mode_t mode) {
  const bool create = (flags & O_CREAT) != 0;
  const bool exclusive = create && (flags & O_EXCL) != 0;
  const bool pathOnly = (flags & O_PATH) != 0;
  // An exclusive create never follows a link: the link itself is in the way.
  const Place place = locate(dir, path, !exclusive && (flags & O_NOFOLLOW) == 0);
  if (place.error != 0) return SysResult::fail(place.error);
  // With O_PATH the access bits are ignored, so a directory opened that way is not refused for
  // asking to write.
  const int access = pathOnly ? O_RDONLY : flags & O_ACCMODE;
  NodePtr node = place.node;
  if (!node) {
    if (!create) return SysResult::fail(ENOENT);
    if (place.trailingSlash) return SysResult::fail(EISDIR);
    if ((flags & O_DIRECTORY) != 0) return SysResult::fail(EINVAL);
    // The directory is never null here: locate leaves out the node without an error only when the
    // last name is missing from a directory it did find.
    if (!permits(*place.directory, 02)) return SysResult::fail(EACCES);
    node = makeNode(S_IFREG, mode & ~mask_);
    node->links = 1;
    // A setgid directory gives its new files its own group, not the process's.
    if ((place.directory->mode & S_ISGID) != 0) node->group = place.directory->group;
    place.directory->entries[place.name] = node;
  } else {
    if (exclusive) return SysResult::fail(EEXIST);
    // A link can only arrive here when O_NOFOLLOW kept locate from following it.
    if (node->isLink()) return SysResult::fail(ELOOP);
    if (node->isDirectory()) {
      // A directory can be opened for reading or as a path, never for writing and never with
      // O_CREAT.
      if (access != O_RDONLY || create) return SysResult::fail(EISDIR);
      if (!pathOnly && !permits(*node, 04)) return SysResult::fail(EACCES);
    } else if ((flags & O_DIRECTORY) != 0) {
      return SysResult::fail(ENOTDIR);
    } else if (pathOnly) {
      // Nothing is read or written through it: no permission is needed.
    } else if ((access != O_RDONLY && !permits(*node, 02)) ||
               (access != O_WRONLY && !permits(*node, 04))) {
      return SysResult::fail(EACCES);
    } else if ((flags & O_TRUNC) != 0) {
      node->bytes.clear();
    }
  }
  const int fd = freeDescriptor();
  if (fd >= kMaxDescriptors) return SysResult::fail(EMFILE);
  Descriptor& opened = descriptors_[fd];
  opened.node = node;
  // Only a directory gets a trail, as the start for relative paths. The list in within is kept for
  // files too, so fileSystemType can find the mount they lie on.
  if (node->isDirectory()) opened.trail = place.trail;
  opened.within = place.trail;
  opened.readable = !pathOnly && (access == O_RDONLY || access == O_RDWR);
  opened.writable = !pathOnly && (access == O_WRONLY || access == O_RDWR);
  opened.append = (flags & O_APPEND) != 0;
  return SysResult::ok(fd);
}

// Gives the lowest free number, as POSIX promises: with 3, 4 and 6 open it returns 5. The early
// break relies on descriptors_ being walked in ascending order.
int MemoryFileSystem::freeDescriptor() const {
  int fd = kFirstDescriptor;
  for (const auto& [used, unused] : descriptors_) {
    if (used != fd) break;
    ++fd;
  }
  return fd;
}

// No entry names the node, so it is gone once its descriptor closes. The empty within makes
// fileSystemType report the in-memory type.
SysResult MemoryFileSystem::anonymousFile() {
  const int fd = freeDescriptor();
  if (fd >= kMaxDescriptors) return SysResult::fail(EMFILE);
  Descriptor& opened = descriptors_[fd];
  opened.node = makeNode(S_IFREG, 0600);
  opened.readable = opened.writable = true;
  return SysResult::ok(fd);
}

SysResult MemoryFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  const Descriptor* d = descriptor(fd);
  if (d == nullptr || !d->readable) return SysResult::fail(EBADF);
  if (d->node->isDirectory()) return SysResult::fail(EISDIR);
  if (offset < 0) return SysResult::fail(EINVAL);
  const std::string& bytes = d->node->bytes;
  // An offset past the end is pulled back to it, so the subtraction below cannot wrap and the read
  // gives 0 bytes, the sign of the end. In a file of 10 bytes, 5 asked for at offset 8 gives 2.
  // The descriptor's own offset is neither used nor moved.
  const std::size_t from = std::min(static_cast<std::size_t>(offset), bytes.size());
  const std::size_t count = std::min(size, bytes.size() - from);
  if (count > 0) std::memcpy(buffer, bytes.data() + from, count);
  return SysResult::ok(static_cast<long>(count));
}

SysResult MemoryFileSystem::write(int fd, const void* data, std::size_t size) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr || !d->writable) return SysResult::fail(EBADF);
  std::string& bytes = d->node->bytes;
  // Moved to the end at each write, not just on opening, so writes through other descriptors in
  // between are not overwritten.
  if (d->append) d->offset = static_cast<off_t>(bytes.size());
  const auto at = static_cast<std::size_t>(d->offset);
  // Writing past the end leaves a hole that reads as zero bytes.
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  // The check keeps memcpy away from the data pointer when there is nothing to copy, as that
  // pointer may then be null.
  if (size > 0) std::memcpy(bytes.data() + at, data, size);
  d->offset += static_cast<off_t>(size);
  d->node->changed = clock_;
  return SysResult::ok(static_cast<long>(size));
}

SysResult MemoryFileSystem::lseek(int fd, off_t offset, int whence) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  off_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = d->offset; break;
    case SEEK_END: base = static_cast<off_t>(d->node->bytes.size()); break;
    default: return SysResult::fail(EINVAL);
  }
  // Refused before the offset is touched, so a failed seek leaves the position as it was. A
  // position past the end is allowed, and the file grows only when something is written there.
  if (base + offset < 0) return SysResult::fail(EINVAL);
  d->offset = base + offset;
  return SysResult::ok(static_cast<long>(d->offset));
}

SysResult MemoryFileSystem::fstat(int fd, struct stat& info) {
  const Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  describe(*d->node, info);
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::statAt(int dir, const std::string& path, struct stat& info) {
  // The last link is not followed, so this describes the link itself, as lstat does.
  const Place place = locate(dir, path, false);
  if (place.error != 0) return SysResult::fail(place.error);
  if (!place.node) return SysResult::fail(ENOENT);
  describe(*place.node, info);
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::fsync(int fd) {
  // There is no slower storage behind the nodes, so only the descriptor is checked.
  return descriptor(fd) == nullptr ? SysResult::fail(EBADF) : SysResult::ok(0);
}

SysResult MemoryFileSystem::fchmod(int fd, mode_t mode) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  d->node->mode = mode & 07777;
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::renameAt(int dir, const std::string& from, const std::string& to) {
  // Neither last name is followed: a link is moved as a link, and a link in the target's place is
  // replaced rather than what it points to. Nothing is changed until the checks have passed, so a
  // refused rename leaves the tree as it was.
  const Place source = locate(dir, from, false);
  if (source.error != 0) return SysResult::fail(source.error);
  if (!source.node) return SysResult::fail(ENOENT);
  const Place target = locate(dir, to, false);
  if (target.error != 0) return SysResult::fail(target.error);
  // "/", "." and ".." have no entry that could be moved or replaced.
  if (!source.directory || !target.directory) return SysResult::fail(EBUSY);
  if (((source.directory->attributes | target.directory->attributes) &
       (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
    return SysResult::fail(EPERM);
  }
  if (!permits(*source.directory, 02) || !permits(*target.directory, 02)) {
    return SysResult::fail(EACCES);
  }
  // Two names of one file: POSIX asks for success with both names left in place, so this must come
  // before the erase.
  if (target.node == source.node) return SysResult::ok(0);
  if (target.node) {
    if (source.node->isDirectory() && !target.node->isDirectory()) {
      return SysResult::fail(ENOTDIR);
    }
    if (!source.node->isDirectory() && target.node->isDirectory()) {
      return SysResult::fail(EISDIR);
    }
    if (target.node->isDirectory() && !target.node->entries.empty()) {
      return SysResult::fail(ENOTEMPTY);
    }
  }
  const NodePtr moved = source.node;
  // Only the replaced node loses a name. The moved one gives up a name and gains one, so its count
  // stays.
  if (target.node) --target.node->links;
  source.directory->entries.erase(source.name);
  target.directory->entries[target.name] = moved;
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::unlinkAt(int dir, const std::string& path) {
  const Place place = locate(dir, path, false);
  if (place.error != 0) return SysResult::fail(place.error);
  if (!place.node) return SysResult::fail(ENOENT);
  // Must come before the use of place.directory, which is null for "/", "." and ".."; those are
  // directories and leave here.
  if (place.node->isDirectory()) return SysResult::fail(EISDIR);
  if (!permits(*place.directory, 02)) return SysResult::fail(EACCES);
  if ((place.directory->attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
    return SysResult::fail(EPERM);
  }
  // An open descriptor keeps the node alive, as it keeps an unlinked file's bytes.
  --place.node->links;
  place.directory->entries.erase(place.name);
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::close(int fd) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  // Has to run while the descriptor still exists, as lockRecord looks it up. Locks go by number
  // and freeDescriptor hands numbers out again, so one left behind would pass to the next file
  // opened under this number.
  lockRecord(fd, F_UNLCK);  // closing lets go of the lock its description holds
  descriptors_.erase(fd);
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::readLinkAt(int dir, const std::string& path, std::string& target) {
  const Place place = locate(dir, path, false);
  if (place.error != 0) return SysResult::fail(place.error);
  if (!place.node) return SysResult::fail(ENOENT);
  if (!place.node->isLink()) return SysResult::fail(EINVAL);
  target = place.node->bytes;
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::listDirectory(int dir, std::vector<std::string>& names) {
  // Looking up "." from dir lets one call serve a descriptor and kWorkingDirectory, and brings
  // EBADF and ENOTDIR with it.
  const Place place = locate(dir, ".", true);
  if (place.error != 0) return SysResult::fail(place.error);
  if (!place.node) return SysResult::fail(ENOENT);
  if (!place.node->isDirectory()) return SysResult::fail(ENOTDIR);
  if (!permits(*place.node, 04)) return SysResult::fail(EACCES);
  names.clear();
  // The names come sorted, as the map keeps them, and without "." and "..", which are not entries.
  for (const auto& [name, node] : place.node->entries) names.push_back(name);
  return SysResult::ok(0);
}

// Shared by makeDirectory and makeLink. A link counts as existing even when its target does not.
// "/", "." and ".." yield no directory and throw, so the callers can count on componentsOf(path)
// having a last element.
MemoryFileSystem::NodePtr MemoryFileSystem::placeForNew(const std::string& path, const char* what) {
  const Place place = locate(path, false);
  if (place.error != 0 || !place.directory) {
    throw std::runtime_error(std::string(what) + ": no directory for " + path);
  }
  if (place.node) throw std::runtime_error(std::string(what) + ": " + path + " exists");
  return place.directory;
}

void MemoryFileSystem::writeFile(const std::string& path, std::string_view bytes) {
  // Links are followed, so writing to a link changes its target, or makes the target when it is
  // missing.
  const Place place = locate(path, true);
  if (place.error != 0 || (!place.node && !place.directory) ||
      (place.node && place.node->isDirectory())) {
    throw std::runtime_error("writeFile: cannot write " + path);
  }
  if (place.node) {
    // The node is kept, so its mode, owner, inode and other names stay, and descriptors already
    // open on it see the new bytes.
    place.node->bytes.assign(bytes);
    place.node->changed = clock_;
    return;
  }
  const NodePtr file = makeNode(S_IFREG, 0666 & ~mask_);
  file->links = 1;
  file->bytes.assign(bytes);
  place.directory->entries[place.name] = file;
}

// Makes one level only: the parent has to exist, or placeForNew throws.
void MemoryFileSystem::makeDirectory(const std::string& path, mode_t mode) {
  const NodePtr parent = placeForNew(path, "makeDirectory");
  const NodePtr directory = makeNode(S_IFDIR, mode & ~mask_);
  directory->links = 1;
  parent->entries[componentsOf(path).back()] = directory;
}

void MemoryFileSystem::makeLink(const std::string& target, const std::string& path) {
  const NodePtr parent = placeForNew(path, "makeLink");
  const NodePtr link = makeNode(S_IFLNK, 0777);
  // Stored as given and not looked up, so a test can make a link that dangles or loops.
  link->bytes = target;
  link->links = 1;
  parent->entries[componentsOf(path).back()] = link;
}

void MemoryFileSystem::setOwner(const std::string& path, uid_t user, gid_t group) {
  // A link is not followed here, so its own owner changes; setMode works the same way.
  const Place place = locate(path, false);
  if (place.error != 0 || !place.node) throw std::runtime_error("setOwner: no " + path);
  place.node->owner = user;
  place.node->group = group;
}

void MemoryFileSystem::setMode(const std::string& path, mode_t mode) {
  const Place place = locate(path, false);
  if (place.error != 0 || !place.node) throw std::runtime_error("setMode: no " + path);
  place.node->mode = mode & 07777;
}

std::optional<std::string> MemoryFileSystem::readFile(const std::string& path) const {
  const Place place = locate(path, true);
  // Nullopt tells a missing file, or something that is not a plain file, from an empty one, which
  // gives an empty string.
  if (place.error != 0 || !place.node || place.node->type != S_IFREG) return std::nullopt;
  return place.node->bytes;
}

bool MemoryFileSystem::exists(const std::string& path) const {
  // True for a dangling link, as its own entry is there, while readFile on the same path gives
  // nullopt.
  const Place place = locate(path, false);
  return place.error == 0 && place.node != nullptr;
}

std::vector<std::string> MemoryFileSystem::names(const std::string& directory) const {
  const Place place = locate(directory, true);
  std::vector<std::string> out;
  // A missing directory and an empty one both give an empty list; exists tells them apart.
  if (place.error != 0 || !place.node || !place.node->isDirectory()) return out;
  // The lock file and the journal kept beside a data file are there by design, and left out.
  for (const auto& [name, node] : place.node->entries) {
    if (!isPadsOwnFile(name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> MemoryFileSystem::allNames(const std::string& directory) const {
  const Place place = locate(directory, true);
  std::vector<std::string> out;
  if (place.error != 0 || !place.node || !place.node->isDirectory()) return out;
  for (const auto& [name, node] : place.node->entries) out.push_back(name);
  return out;
}

// Works at the given offset and leaves the descriptor's own where it was, so it can be mixed with
// write and lseek.
SysResult MemoryFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr || !d->writable) return SysResult::fail(EBADF);
  if (offset < 0) return SysResult::fail(EINVAL);
  std::string& bytes = d->node->bytes;
  const auto at = static_cast<std::size_t>(offset);
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  if (size > 0) std::memcpy(bytes.data() + at, data, size);
  d->node->changed = clock_;
  return SysResult::ok(static_cast<long>(size));
}

SysResult MemoryFileSystem::ftruncate(int fd, off_t length) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr || !d->writable) return SysResult::fail(d == nullptr ? EBADF : EINVAL);
  if (length < 0 || d->node->isDirectory()) return SysResult::fail(EINVAL);
  // Growing fills with zero bytes. Descriptor offsets are not moved, so a write by a descriptor
  // now past the end leaves a hole.
  d->node->bytes.resize(static_cast<std::size_t>(length), '\0');
  return SysResult::ok(0);
}

// -1 keeps that id.
SysResult MemoryFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  // The ids are unsigned, so -1 becomes the largest value and has to be compared after the cast.
  const uid_t keep = static_cast<uid_t>(-1);
  // Without root, only the owner may call this, and only to name the ids already in force. User
  // 1000 in group 100 can give its own file to group 100, but asking for owner 0 gives EPERM.
  if (enforced_ && user_ != 0 &&
      (d->node->owner != user_ || (owner != keep && owner != user_) ||
       (group != static_cast<gid_t>(-1) && group != group_))) {
    return SysResult::fail(EPERM);
  }
  if (owner != static_cast<uid_t>(-1)) d->node->owner = owner;
  if (group != static_cast<gid_t>(-1)) d->node->group = group;
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::linkAt(int dir, const std::string& from, const std::string& to) {
  // A link is not followed, so the new name is a second name for the link itself.
  const Place source = locate(dir, from, false);
  if (source.error != 0) return SysResult::fail(source.error);
  if (!source.node) return SysResult::fail(ENOENT);
  if (source.node->isDirectory()) return SysResult::fail(EPERM);
  const Place target = locate(dir, to, false);
  if (target.error != 0) return SysResult::fail(target.error);
  if (target.node) return SysResult::fail(EEXIST);
  if (!target.directory) return SysResult::fail(ENOENT);
  if (!permits(*target.directory, 02)) return SysResult::fail(EACCES);
  ++source.node->links;
  // Both names now hold the same node, so a change through one shows through the other. tree and
  // copyWith keep this by going by inode.
  target.directory->entries[target.name] = source.node;
  return SysResult::ok(0);
}

// Tells which lock of another descriptor is in the way, and takes none itself. The caller's own
// lock is not reported, since it never conflicts with its own request.
SysResult MemoryFileSystem::testLock(int fd, short& type) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  const Node& node = *d->node;
  type = F_UNLCK;
  if (node.exclusiveHolder != -1 && node.exclusiveHolder != fd) {
    type = F_WRLCK;
  } else if (std::any_of(node.sharedHolders.begin(), node.sharedHolders.end(),
                         [fd](int holder) { return holder != fd; })) {
    type = F_RDLCK;
  }
  return SysResult::ok(0);
}

// Held by the open file description, as the system's record locks on it are: another
// descriptor's conflicting lock makes the call fail at once.
SysResult MemoryFileSystem::lockRecord(int fd, short type) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  Node& node = *d->node;
  auto& shared = node.sharedHolders;
  // Used by the cases below and valid until sharedHolders changes, so each case touches that list
  // once at most.
  const auto holds = std::find(shared.begin(), shared.end(), fd);
  switch (type) {
    case F_UNLCK:
      if (node.exclusiveHolder == fd) node.exclusiveHolder = -1;
      if (holds != shared.end()) shared.erase(holds);
      return SysResult::ok(0);
    case F_RDLCK:
      if (!d->readable) return SysResult::fail(EBADF);
      if (node.exclusiveHolder != -1 && node.exclusiveHolder != fd) return SysResult::fail(EAGAIN);
      // Turns the caller's exclusive lock into a shared one in a single step, with no moment
      // without a lock.
      if (node.exclusiveHolder == fd) node.exclusiveHolder = -1;
      // Asking again adds no second entry, so one F_UNLCK is enough to let go.
      if (holds == shared.end()) shared.push_back(fd);
      return SysResult::ok(0);
    case F_WRLCK: {
      if (!d->writable) return SysResult::fail(EBADF);
      const bool othersShare =
          std::any_of(shared.begin(), shared.end(), [fd](int holder) { return holder != fd; });
      // Checked before the caller's share is given up, so a refused upgrade still leaves it
      // holding the shared lock. Two sharers that both ask to upgrade are both refused until one
      // lets go.
      if ((node.exclusiveHolder != -1 && node.exclusiveHolder != fd) || othersShare) {
        return SysResult::fail(EAGAIN);
      }
      if (holds != shared.end()) shared.erase(holds);
      node.exclusiveHolder = fd;
      return SysResult::ok(0);
    }
    default: return SysResult::fail(EINVAL);
  }
}

SysResult MemoryFileSystem::accessAcl(int fd, std::string& value) {
  const Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  if (d->node->acl.empty()) return SysResult::fail(ENODATA);
  value = d->node->acl;
  return SysResult::ok(static_cast<long>(value.size()));
}

SysResult MemoryFileSystem::setAccessAcl(int fd, const std::string& value) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  // An empty value removes the ACL, and removing one that is not there is an error, as it is for
  // an extended attribute.
  if (value.empty() && d->node->acl.empty()) return SysResult::fail(ENODATA);
  d->node->acl = value;
  return SysResult::ok(0);
}

void MemoryFileSystem::setAcl(const std::string& path, const std::string& value) {
  const Place place = locate(path, true);
  if (place.error != 0 || !place.node) throw std::runtime_error("setAcl: no " + path);
  place.node->acl = value;
}

std::string MemoryFileSystem::aclOf(const std::string& path) const {
  const Place place = locate(path, true);
  return place.error != 0 || !place.node ? std::string() : place.node->acl;
}

void MemoryFileSystem::setAttributes(const std::string& path, unsigned flags) {
  const Place place = locate(path, true);
  if (place.error != 0 || !place.node) throw std::runtime_error("setAttributes: no " + path);
  // Replaces the whole set of flags, so 0 clears them. renameAt and unlinkAt look at the flags of
  // the directory holding the name, not at those of the file.
  place.node->attributes = flags;
}

SysResult MemoryFileSystem::attributesOf(int dir, unsigned& flags) {
  const Place place = locate(dir, ".", true);
  if (place.error != 0 || !place.node)
    return SysResult::fail(place.error != 0 ? place.error : ENOENT);
  if (!permits(*place.node, 04)) return SysResult::fail(EACCES);
  flags = place.node->attributes;
  return SysResult::ok(0);
}

void MemoryFileSystem::mountAs(const std::string& path, long long type) {
  const Place place = locate(path, true);
  if (place.error != 0 || !place.node || !place.node->isDirectory()) {
    throw std::runtime_error("mountAs: no directory " + path);
  }
  // Only marks the directory, whose entries stay as they are. A type of 0 takes the mark away.
  place.node->mountedType = type;
}

// The nearest mount on the way to the file; the root's file system is in memory.
SysResult MemoryFileSystem::fileSystemType(int fd, long long& type) {
  const Descriptor* d = descriptor(fd);
  if (d == nullptr) return SysResult::fail(EBADF);
  type = TMPFS_MAGIC;
  // Goes from the innermost directory outwards. With marks on /a and /a/b, a file in /a/b gets the
  // type of /a/b, and one directly in /a gets that of /a. Marks are read when asked, so mountAs
  // also affects files already open.
  for (auto at = d->within.rbegin(); at != d->within.rend(); ++at) {
    if ((*at)->mountedType != 0) {
      type = (*at)->mountedType;
      break;
    }
  }
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::mkdirAt(int dir, const std::string& name, mode_t mode) {
  const Place place = locate(dir, name, false);
  if (place.error != 0) return SysResult::fail(place.error);
  if (place.node) return SysResult::fail(EEXIST);
  if (!place.directory) return SysResult::fail(ENOENT);
  if (!permits(*place.directory, 02)) return SysResult::fail(EACCES);
  const NodePtr made = makeNode(S_IFDIR, mode & ~mask_);
  made->links = 1;
  place.directory->entries[place.name] = made;
  return SysResult::ok(0);
}

// The names on the way to the directory, found from the root: nodes do not know them.
SysResult MemoryFileSystem::pathOf(int dir, std::string& path) {
  const Descriptor* d = descriptor(dir);
  if (d == nullptr || !d->node->isDirectory()) return SysResult::fail(EBADF);
  path.clear();
  // Starts at 1 because the root has no name. The trail dates from the opening, so a directory
  // moved elsewhere since is no longer found under its old parent and gives ENOENT.
  for (std::size_t i = 1; i < d->trail.size(); ++i) {
    const Node& parent = *d->trail[i - 1];
    const auto found = std::find_if(parent.entries.begin(), parent.entries.end(),
                                    [&](const auto& entry) { return entry.second == d->trail[i]; });
    if (found == parent.entries.end()) return SysResult::fail(ENOENT);
    path += "/" + found->first;
  }
  if (path.empty()) path = "/";
  return SysResult::ok(0);
}

SysResult MemoryFileSystem::changeDirectory(int dir) {
  const Descriptor* d = descriptor(dir);
  if (d == nullptr) return SysResult::fail(EBADF);
  if (!d->node->isDirectory()) return SysResult::fail(ENOTDIR);
  // A copy, so the working directory stays valid after dir is closed.
  working_ = d->trail;
  return SysResult::ok(0);
}

long MemoryFileSystem::openOn(const std::string& path) const {
  const Place place = locate(path, false);
  if (place.error != 0 || !place.node) return 0;
  return static_cast<long>(
      std::count_if(descriptors_.begin(), descriptors_.end(),
                    [&](const auto& d) { return d.second.node == place.node; }));
}

// Fixed values instead of the real machine's, so a test sees the same identity wherever it runs.
ProcessTag MemoryFileSystem::defaultSelf() {
  ProcessTag tag;
  tag.machine = "0f0e0d0c0b0a09080706050403020100";
  tag.hostName = "memory";
  tag.boot = "boot-1";
  tag.bootBegan = 900'000;
  tag.pidSpace = 4026531836ull;
  tag.pid = 4242;
  tag.start = 77;
  tag.legacyHost = 0x5eed;
  return tag;
}

void MemoryFileSystem::reboot() {
  ++boots_;
  self_.boot = "boot-" + std::to_string(boots_);
  self_.bootBegan = clock_;
  // Changes bits from 20 upwards and leaves the lower ones: with boots_ at 2, 0x5eed becomes
  // 0x205eed.
  self_.legacyHost ^= static_cast<std::uint32_t>(boots_) << 20;
  running_.clear();
  // Dropped without close, so their locks stay on the nodes until the walk below clears them.
  // Otherwise a new descriptor with an old number would seem to hold them.
  descriptors_.clear();
  std::vector<NodePtr> pending{root_};
  while (!pending.empty()) {
    const NodePtr node = pending.back();
    pending.pop_back();
    node->exclusiveHolder = -1;
    node->sharedHolders.clear();
    for (const auto& entry : node->entries) pending.push_back(entry.second);
  }
}

// Copies the bytes and refers to entries by inode instead of pointer, so later changes here do not
// show in the result. A file that is open but has no name left is not reached.
MemoryFileSystem::Tree MemoryFileSystem::tree() const {
  Tree out;
  out.root = root_->inode;
  std::vector<NodePtr> pending{root_};
  while (!pending.empty()) {
    const NodePtr node = pending.back();
    pending.pop_back();
    if (out.nodes.contains(node->inode)) continue;  // a second name of a file
    TreeNode& copy = out.nodes[node->inode];
    copy.type = node->type;
    copy.mode = node->mode;
    copy.owner = node->owner;
    copy.group = node->group;
    copy.bytes = node->bytes;
    copy.acl = node->acl;
    copy.attributes = node->attributes;
    copy.changed = node->changed;
    for (const auto& [name, entry] : node->entries) {
      copy.entries[name] = entry->inode;
      pending.push_back(entry);
    }
  }
  return out;
}

// Builds a separate file system from the given tree, with this one's identity, clocks and random
// state, so the copy goes on to draw the same random bytes. Open descriptors, locks and the
// working directory are not carried over.
std::unique_ptr<MemoryFileSystem> MemoryFileSystem::copyWith(const Tree& tree) const {
  auto copy = std::make_unique<MemoryFileSystem>();
  copy->mask_ = mask_;
  copy->user_ = user_;
  copy->group_ = group_;
  copy->enforced_ = enforced_;
  copy->randomState_ = randomState_;
  copy->self_ = self_;
  copy->running_ = running_;
  copy->boots_ = boots_;
  copy->clock_ = clock_;
  copy->monotonic_ = monotonic_;
  std::map<ino_t, NodePtr> made;
  // Makes a node at the first request and gives the same one afterwards, so two names with one
  // inode end up on one node. An inode that the tree does not hold makes at() throw.
  const auto nodeOf = [&](ino_t inode) {
    NodePtr& node = made[inode];
    if (node) return node;
    const TreeNode& from = tree.nodes.at(inode);
    node = std::make_shared<Node>();
    node->type = from.type;
    node->mode = from.mode;
    node->inode = inode;
    node->bytes = from.bytes;
    node->owner = from.owner;
    node->group = from.group;
    node->acl = from.acl;
    node->attributes = from.attributes;
    node->changed = from.changed;
    return node;
  };
  copy->root_ = nodeOf(tree.root);
  copy->root_->links = 1;
  std::vector<ino_t> pending{tree.root};
  std::set<ino_t> walked;
  while (!pending.empty()) {
    const ino_t inode = pending.back();
    pending.pop_back();
    // Reads a directory's entries once only; a second pass would count its links twice.
    if (!walked.insert(inode).second) continue;
    const NodePtr directory = nodeOf(inode);
    for (const auto& [name, entry] : tree.nodes.at(inode).entries) {
      const NodePtr node = nodeOf(entry);
      // The tree holds no link counts, so they are found by counting entries: a file named twice
      // ends with 2.
      ++node->links;
      directory->entries[name] = node;
      if (node->isDirectory()) pending.push_back(entry);
    }
  }
  copy->nextInode_ = made.empty() ? 1 : made.rbegin()->first + 1;
  // New inodes start above both the tree's and this system's. With 7 the highest in the tree and
  // nextInode_ at 12, the copy goes on at 12, so the number of a file removed since is not given
  // to another.
  copy->nextInode_ = std::max(copy->nextInode_, nextInode_);
  return copy;
}

// Both values must match, as a process id is used again over time: the same pid with another start
// is a different process.
bool MemoryFileSystem::runs(long pid, unsigned long long start) {
  if (pid == self_.pid && start == self_.start) return true;
  return std::any_of(running_.begin(), running_.end(), [&](const auto& other) {
    return other.first == pid && other.second == start;
  });
}

SysResult MemoryFileSystem::randomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < size; ++i) {
    // xorshift: any bytes will do, and the same ones every run.
    randomState_ ^= randomState_ << 13;
    // Only shifts and exclusive ors are used, so a state of zero would stay zero for good; the
    // starting value must not be zero.
    randomState_ ^= randomState_ >> 7;
    randomState_ ^= randomState_ << 17;
    bytes[i] = static_cast<unsigned char>(randomState_ >> 24);
  }
  return SysResult::ok(static_cast<long>(size));
}

mode_t MemoryFileSystem::creationMask() {
  return mask_;
}

uid_t MemoryFileSystem::effectiveUser() {
  return user_;
}

gid_t MemoryFileSystem::effectiveGroup() {
  return group_;
}

time_t MemoryFileSystem::now() {
  return clock_;
}

// Within a second of the file system's clock, each asking is a moment later.
long long MemoryFileSystem::clockNanos() {
  // The tick keeps two calls in the same second apart: with clock_ at 5 and tick_ going from 2 to
  // 3, the result is 5'000'000'003.
  return static_cast<long long>(clock_) * 1'000'000'000 + ++tick_;
}

long long MemoryFileSystem::monotonicMillis() {
  return monotonic_;
}

// No time is spent: both clocks move on by the wait, as they would while it lasted.
SysResult MemoryFileSystem::pause(long long millis) {
  monotonic_ += millis;
  // This clock counts whole seconds: pause(2500) adds 2500 to monotonic_ and 2 here.
  clock_ += static_cast<time_t>(millis / 1000);
  return SysResult::ok(0);
}

ProcessTag MemoryFileSystem::self() {
  return self_;
}

}  // namespace qv::testing
