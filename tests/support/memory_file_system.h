// A whole file system in memory behind the channels' seam: a tree of files, directories
// and symbolic links under "/", which is also the working directory. The calls give the
// results and errnos the POSIX ones give, so a run over it reads and writes the same
// bytes as a run over the disk, only without the disk.
//
// Permission bits are kept, passed on and reported, but not enforced, as for a
// privileged process, unless a test asks for them to be. Nothing is ever out of space.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/file_system.h"

namespace qv::testing {

// The seam's calls, declared in the class below.
#define QV_FS_CALL(returns, name, parameters, arguments, counted) returns name parameters override;
#define QV_FS_QUERY(returns, name, parameters, arguments) returns name parameters override;

class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();

  // Laying out fixtures and looking at the result. These throw std::runtime_error
  // when the path cannot be used (a missing directory, a name already taken).
  // writeFile replaces the bytes of an existing file and keeps its mode; a new file
  // gets 0666 less the creation mask, as a program that simply creates it would; a
  // directory's mode loses the mask too.
  void writeFile(const std::string& path, std::string_view bytes);
  void makeDirectory(const std::string& path, mode_t mode = 0755);
  void makeLink(const std::string& target, const std::string& path);
  void setCreationMask(mode_t mask) { mask_ = mask & 0777; }
  // Who the process runs as; new entries are theirs.
  void setEffectiveUser(uid_t user, gid_t group) {
    user_ = user;
    group_ = group;
  }
  // From now on a user other than 0 needs a directory's write permission to add or
  // remove an entry, a file's to open it for writing (read, for reading), and must own
  // a file and keep it theirs, in their group, to change its owner.
  void enforcePermissions() { enforced_ = true; }
  // The owner of the entry itself (a link is not followed).
  void setOwner(const std::string& path, uid_t user, gid_t group);
  void setMode(const std::string& path, mode_t mode);
  // The bytes of the file at the end of any links, or none when there is no such file.
  std::optional<std::string> readFile(const std::string& path) const;
  bool exists(const std::string& path) const;  // an entry, even a dangling link
  // Every entry but "." and "..", sorted.
  std::vector<std::string> names(const std::string& directory = ".") const;
  // The same with the pad's own files, its lock, held file and journals.
  std::vector<std::string> allNames(const std::string& directory = ".") const;
  long openDescriptors() const { return static_cast<long>(descriptors_.size()); }
  // How many descriptors are open on the entry at `path` (a link is not followed).
  long openOn(const std::string& path) const;

  // Who runs: the process the pad's own files are tagged with, fixed so runs repeat,
  // and others of its pid namespace a test says are alive.
  void setRunning(long pid, unsigned long long start) { running_.push_back({pid, start}); }
  // This process as another one: of another namespace, machine or boot.
  void setSelf(const ProcessTag& tag) { self_ = tag; }
  // The machine started again: a new boot that began now, no process of the old one
  // running, no lock held.
  void reboot();
  // The file system is mounted under another device number, as a reboot or a new mount
  // may give it; the inodes stay.
  void renumberDevice() { ++device_; }
  // Time passes, in seconds: the file system's clock, which new and written files get as
  // their times, and this process's own clock.
  void advanceClock(time_t seconds) {
    clock_ += seconds;
    monotonic_ += static_cast<long long>(seconds) * 1000;
  }
  // The file system's clock alone moves: a server whose clock is set apart from this
  // machine's.
  void shiftFileClock(time_t seconds) { clock_ += seconds; }
  // A file's access ACL, as the system would store it; empty for none.
  void setAcl(const std::string& path, const std::string& value);
  // A directory's inode flags: with FS_APPEND_FL or FS_IMMUTABLE_FL its entries cannot
  // be renamed or removed (new ones can be made in an append-only one).
  void setAttributes(const std::string& path, unsigned flags);
  std::string aclOf(const std::string& path) const;
  // The directory and all under it are on a file system of that type, as fstatfs names
  // it (NFS_SUPER_MAGIC, ...); the rest is TMPFS_MAGIC.
  void mountAs(const std::string& directory, long long type);

#include "disk/file_system_calls.def"

  // The process every memory file system is at first; its older-form word is 5eed.
  static ProcessTag defaultSelf();

  // The tree node by node, keyed by inode number, for a test that takes it apart and
  // builds another file system from it; descriptors and locks are not part of it.
  struct TreeNode {
    int type = S_IFREG;  // S_IFREG, S_IFDIR or S_IFLNK
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string bytes;                     // a file's contents, a link's target
    std::map<std::string, ino_t> entries;  // a directory's
    std::string acl;
    unsigned attributes = 0;
    time_t changed = 0;
  };
  struct Tree {
    ino_t root = 0;
    std::map<ino_t, TreeNode> nodes;  // every node the root leads to, and maybe others
  };
  Tree tree() const;
  // A file system that holds the nodes of `tree` the root leads to, under the same inode
  // numbers, and is this one in all else: process, boot, users, clocks, mask. No
  // descriptor is open and no lock held in it.
  std::unique_ptr<MemoryFileSystem> copyWith(const Tree& tree) const;

 private:
  struct Node;
  using NodePtr = std::shared_ptr<Node>;

  // Where a path leads: the directory that holds (or would hold) its last entry, the
  // entry's name there, and the entry itself when there is one.
  struct Place {
    int error = 0;
    NodePtr directory;
    std::string name;
    NodePtr node;
    bool trailingSlash = false;
    std::vector<NodePtr> trail;  // the directories walked through, the last one included
  };

  struct Descriptor {
    NodePtr node;
    std::vector<NodePtr> trail;   // a directory's: the directories from the root to it
    std::vector<NodePtr> within;  // the directories walked to it, itself where it is one
    off_t offset = 0;
    bool readable = false;
    bool writable = false;
    bool append = false;
  };

  // From the directory open as `dir` (or the working directory, the root), as *at calls do.
  Place locate(int dir, const std::string& path, bool followLast) const;
  Place locate(const std::string& path, bool followLast) const {
    return locate(kWorkingDirectory, path, followLast);
  }
  NodePtr makeNode(int type, mode_t mode);
  Descriptor* descriptor(int fd);
  int freeDescriptor() const;  // the lowest number not in use
  void describe(const Node& node, struct stat& info) const;
  NodePtr placeForNew(const std::string& path, const char* what);
  bool permits(const Node& node, mode_t bit) const;  // bit: 04 read, 02 write

  NodePtr root_;
  std::vector<NodePtr> working_;  // the working directory's trail; empty: the root
  mode_t mask_ = 022;
  ino_t nextInode_ = 1;
  dev_t device_ = 1;
  std::map<int, Descriptor> descriptors_;
  uid_t user_;
  gid_t group_;
  bool enforced_ = false;
  unsigned long randomState_ = 0x9E3779B97F4A7C15ul;  // fixed, so runs repeat
  ProcessTag self_ = defaultSelf();
  std::vector<std::pair<long, unsigned long long>> running_;
  int boots_ = 1;
  time_t clock_ = 1'000'000;
  long long monotonic_ = 5'000'000;
  long long tick_ = 0;
};

}  // namespace qv::testing
