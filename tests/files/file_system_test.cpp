// The file system in memory against the POSIX one: the same calls on the same layout
// must give the same results, the same errnos and the same tree afterwards.
#include "disk/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/memory_file_system.h"
#include "support/path_calls.h"
#include "support/size_limit.h"
#include "support/temp_dir.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::TempDir;

// What the calls of one case gave, a line each. Descriptors are named by the order they
// were opened in, as the two sides need not number them alike.
class Transcript {
 public:
  explicit Transcript(FileSystem& fs) : fs_(fs) {}

  // Gives a case the calls that have no wrapper here, such as fchmod or renamePath; their results
  // go in through note().
  FileSystem& fs() { return fs_; }
  // Opens and keeps the descriptor as `#n`, n counting from 0; a failed open keeps -1.
  void open(const std::string& path, int flags, mode_t mode = 0666) {
    const SysResult r = openPath(fs_, path, flags, mode);
    // A failed open takes a number too, so the numbers in a case count its opens, not its
    // successes.
    fds_.push_back(r.failed() ? -1 : static_cast<int>(r.value));
    // On success the number n is logged in place of the real descriptor, which may differ between
    // the two sides.
    line("open " + path, r.failed() ? r : SysResult::ok(static_cast<long>(fds_.size() - 1)));
  }
  // An entry stays after close(), so a case can use a closed descriptor again and log the error.
  // at() throws for a number that no open has reached.
  int fd(std::size_t n) const { return fds_.at(n); }
  void write(std::size_t n, const std::string& bytes) {
    line("write #" + std::to_string(n), fs_.write(fd(n), bytes.data(), bytes.size()));
  }
  void pread(std::size_t n, std::size_t size, off_t offset) {
    // The filler shows up in the transcript if a call counts bytes it did not store. Reading 10
    // bytes at 3 from "hello" returns 2, and the buffer is cut to "lo".
    std::string buffer(size, '?');
    const SysResult r = fs_.pread(fd(n), buffer.data(), size, offset);
    if (!r.failed()) buffer.resize(static_cast<std::size_t>(r.value));
    line("pread #" + std::to_string(n) + " at " + std::to_string(offset), r,
         r.failed() ? "" : buffer);
  }
  void lseek(std::size_t n, off_t offset, int whence) {
    line("lseek #" + std::to_string(n), fs_.lseek(fd(n), offset, whence));
  }
  void fstat(std::size_t n) {
    struct stat info {};
    const SysResult r = fs_.fstat(fd(n), info);
    line("fstat #" + std::to_string(n), r, r.failed() ? "" : shown(info));
  }
  void lstat(const std::string& path) {
    struct stat info {};
    const SysResult r = lstatPath(fs_, path, info);
    line("lstat " + path, r, r.failed() ? "" : shown(info));
  }
  void close(std::size_t n) { line("close #" + std::to_string(n), fs_.close(fd(n))); }
  void readLink(const std::string& path) {
    std::string target;
    const SysResult r = readLinkPath(fs_, path, target);
    line("readlink " + path, r, r.failed() ? "" : target);
  }
  void list(const std::string& path) {
    std::vector<std::string> names;
    const SysResult r = listPath(fs_, path, names);
    // Directory order is not fixed, so the names are sorted before they are compared. They are
    // logged after a failure as well, so both sides must leave the same list then too.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += name + " ";
    line("list " + path, r, joined);
  }
  void note(const std::string& what, SysResult r) { line(what, r); }

  const std::string& text() const { return text_; }

 private:
  static std::string shown(const struct stat& info) {
    const char* kind = S_ISREG(info.st_mode)   ? "file"
                       : S_ISDIR(info.st_mode) ? "dir"
                       : S_ISLNK(info.st_mode) ? "link"
                                               : "other";
    // The mask keeps the permission, set-id and sticky bits. They are printed in decimal: 0640
    // shows as 416.
    std::string out = std::string(kind) + " " + std::to_string(info.st_mode & 07777);
    // A directory's size is the file system's own business.
    if (!S_ISDIR(info.st_mode)) out += " size " + std::to_string(info.st_size);
    return out;
  }
  void line(const std::string& what, SysResult r, const std::string& detail = "") {
    // The error number is logged, not just the failure, so two sides that fail for different
    // reasons give different texts.
    text_ += what + ": " +
             (r.failed() ? "errno " + std::to_string(r.error) : std::to_string(r.value)) + " " +
             detail + "\n";
  }

  FileSystem& fs_;
  std::vector<int> fds_;
  std::string text_;
};

// Directories and links cannot be made through the seam; each side makes them its way.
struct Maker {
  // Both take paths relative to the root of the case. A link's target is stored as given and need
  // not exist.
  std::function<void(const std::string&)> directory;
  std::function<void(const std::string& target, const std::string& path)> link;
};

// run is called once for each side and must make the same calls both times. It has to close what
// it opened, since runOnBoth expects no descriptor left open in memory.
struct Case {
  const char* name;
  std::function<void(Transcript&, const Maker&)> run;
};

constexpr int kNew = O_WRONLY | O_CREAT | O_TRUNC;

const Case kCases[] = {
    {"create, write, read back",
     [](Transcript& t, const Maker&) {
       t.open("a", kNew);
       t.write(0, "hello");
       t.fstat(0);
       t.close(0);
       t.open("a", O_RDONLY);
       t.pread(1, 10, 0);
       t.pread(1, 10, 3);
       // Offset 9 is past the 5 bytes of the file: a read of 0 bytes, not an error.
       t.pread(1, 10, 9);
       t.close(1);
       // The second close must fail with EBADF. Nothing is opened in between, so the number cannot
       // have been given out again.
       t.close(1);
     }},
    {"O_TRUNC, O_APPEND and holes",
     [](Transcript& t, const Maker&) {
       t.open("a", kNew);
       t.write(0, "0123456789");
       t.close(0);
       t.open("a", O_WRONLY | O_APPEND);
       // O_APPEND overrides this seek: "ab" lands after the 10 bytes already there, and the
       // position afterwards is 12.
       t.lseek(1, 0, SEEK_SET);
       t.write(1, "ab");
       t.lseek(1, 0, SEEK_CUR);
       t.close(1);
       t.open("a", O_RDWR);
       // Four past the end of 12 bytes is 16, so writing "z" makes the file 17 bytes long with a
       // hole from 12 to 15.
       t.lseek(2, 4, SEEK_END);
       t.write(2, "z");
       t.lseek(2, -3, SEEK_CUR);
       // A seek to before the start fails and leaves the file as it was; the size logged next is
       // still 17.
       t.lseek(2, -100, SEEK_SET);
       t.fstat(2);
       t.close(2);
       t.open("a", O_RDWR | O_TRUNC);
       t.fstat(3);
       t.write(3, "x");
       t.close(3);
     }},
    {"O_CREAT and O_EXCL",
     [](Transcript& t, const Maker& make) {
       t.open("a", O_RDWR | O_CREAT | O_EXCL, 0600);
       t.open("a", O_RDWR | O_CREAT | O_EXCL, 0600);
       t.open("a", O_RDWR | O_CREAT, 0644);  // exists: the mode is not applied
       t.fstat(2);
       make.link("missing", "dangling");
       // With O_EXCL the link itself counts as an existing name, so this fails although its target
       // is missing.
       t.open("dangling", O_RDWR | O_CREAT | O_EXCL, 0600);
       t.open("dangling", O_RDWR | O_CREAT, 0640);  // creates the target
       t.readLink("dangling");
       t.lstat("missing");
       t.open("nowhere/a", O_RDWR | O_CREAT, 0600);
       // Opens 1, 3 and 5 failed, so only these three hold descriptors.
       for (int fd : {0, 2, 4}) t.close(static_cast<std::size_t>(fd));
     }},
    {"errors of descriptors and kinds",
     [](Transcript& t, const Maker& make) {
       make.directory("d");
       t.open("f", kNew);
       t.write(0, "bytes");
       t.close(0);
       // Opens 1 to 6 all fail, each for a reason of its own kind of path or flags; the directory
       // opened after them is therefore #7.
       t.open("missing", O_RDONLY);
       t.open("f/x", O_RDONLY);
       t.open("f/", O_RDONLY);
       t.open("d", O_WRONLY);
       t.open("d", O_RDONLY | O_CREAT);
       t.open("f", O_RDONLY | O_DIRECTORY);
       t.open("d", O_RDONLY | O_DIRECTORY);
       t.pread(7, 4, 0);
       t.note("fsync #7", t.fs().fsync(t.fd(7)));
       t.close(7);
       t.open("f", O_WRONLY);
       // The descriptor is write-only, so the read is refused; #9 below is the reverse, a write to
       // a read-only one.
       t.pread(8, 4, 0);
       t.note("fsync #8", t.fs().fsync(t.fd(8)));
       t.close(8);
       t.open("f", O_RDONLY);
       t.write(9, "no");
       t.pread(9, 4, -1);
       t.close(9);
       t.lstat("f/");
       t.lstat("missing");
       t.readLink("f");
       t.readLink("missing");
       t.list("f");
       t.list("missing");
       t.list("d");
       t.note("unlink d", unlinkPath(t.fs(), "d"));
       t.note("unlink missing", unlinkPath(t.fs(), "missing"));
       t.note("unlink f/", unlinkPath(t.fs(), "f/"));
     }},
    {"rename and unlink",
     [](Transcript& t, const Maker& make) {
       make.directory("d");
       t.open("old", kNew);
       t.write(0, "old");
       t.close(0);
       t.open("new", kNew);
       t.write(1, "new");
       t.close(1);
       // Opened before the rename, #2 stays with the old file, while #3, opened by the same name
       // afterwards, reads "new".
       t.open("old", O_RDONLY);
       t.note("rename new over old", renamePath(t.fs(), "new", "old"));
       t.pread(2, 8, 0);  // the replaced file lives on through its descriptor
       t.open("old", O_RDONLY);
       t.pread(3, 8, 0);
       t.note("unlink old", unlinkPath(t.fs(), "old"));
       t.pread(3, 8, 0);
       t.close(2);
       t.close(3);
       // The name "new" went away with the first rename, so there is nothing left to move.
       t.note("rename missing", renamePath(t.fs(), "new", "other"));
       t.open("f", kNew);
       t.close(4);
       // This rename and the two after it must fail and change nothing, as "rename into d" still
       // needs both f and d.
       t.note("rename f over d", renamePath(t.fs(), "f", "d"));
       t.note("rename d over f", renamePath(t.fs(), "d", "f"));
       t.note("rename into a missing directory", renamePath(t.fs(), "f", "none/f"));
       t.note("rename onto itself", renamePath(t.fs(), "f", "f"));
       t.note("rename into d", renamePath(t.fs(), "f", "d/g"));
       make.link("d/g", "l");
       // The link is moved, not the file it points to: m still reads as "d/g".
       t.note("rename a link", renamePath(t.fs(), "l", "m"));
       t.readLink("m");
       t.lstat("m");
     }},
    {"symbolic links",
     [](Transcript& t, const Maker& make) {
       make.directory("sub");
       t.open("a", kNew);
       t.write(0, "target");
       t.close(0);
       // A relative target counts from the directory the link is in, so sub/up means the top-level
       // a, even when reached through chain.
       make.link("../a", "sub/up");
       make.link("sub/up", "chain");
       make.link("loop2", "loop1");
       make.link("loop1", "loop2");
       make.link("sub", "dirlink");
       t.lstat("chain");
       t.readLink("chain");
       t.open("chain", O_RDONLY);
       t.fstat(1);
       t.pread(1, 16, 0);
       t.close(1);
       t.open("loop1", O_RDONLY);
       t.lstat("loop1/x");
       // O_NOFOLLOW refuses a link as the last part of the path. This is open 3, after the failed
       // loop1, so dirlink/new becomes #4.
       t.open("chain", O_RDONLY | O_NOFOLLOW);
       t.list("dirlink");
       t.lstat("dirlink/up");
       t.open("dirlink/new", kNew, 0600);
       t.close(4);
       // Only the link goes; sub keeps both up and the file made through dirlink.
       t.note("unlink dirlink", unlinkPath(t.fs(), "dirlink"));
       t.list("sub");
     }},
    {"modes",
     [](Transcript& t, const Maker&) {
       t.open("a", kNew, 0666);
       t.fstat(0);
       // The creation mask applies to new files only: a starts as 0644 under mask 022 and 0600
       // under 077, but is 0640 after this call under both.
       t.note("fchmod", t.fs().fchmod(t.fd(0), 0640));
       t.fstat(0);
       t.close(0);
       t.open("b", kNew, 0604);
       t.lstat("b");
       t.close(1);
       t.note("fchmod closed", t.fs().fchmod(t.fd(1), 0600));
     }},
};

// Runs the case on the disk first and takes its transcript and tree as the expected result for the
// same run in memory.
void runOnBoth(const Case& c, mode_t mask) {
  std::string disk, diskTree;
  {
    TempDir dir;
    PosixFileSystem posix;
    // The mask belongs to the whole process, so it is put back after the run. A failed ASSERT in
    // the makers returns from the lambda only and cannot skip that.
    const mode_t before = ::umask(mask);
    Transcript t(posix);
    c.run(t, Maker{[](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; },
                   [](const std::string& target, const std::string& p) {
                     ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0) << p;
                   }});
    ::umask(before);
    disk = t.text();
    // The tree has to be described before the end of this block, where the temporary directory
    // goes out of scope.
    diskTree = testing::describeTree(posix);
  }
  MemoryFileSystem memory;
  memory.setCreationMask(mask);
  Transcript t(memory);
  c.run(t, Maker{[&](const std::string& p) { memory.makeDirectory(p); },
                 [&](const std::string& target, const std::string& p) {
                   memory.makeLink(target, p);
                 }});
  EXPECT_EQ(t.text(), disk) << c.name;
  EXPECT_EQ(testing::describeTree(memory), diskTree) << c.name;
  // Counted on the memory side only; it catches a case that forgot a close as well as a file
  // system that lost count.
  EXPECT_EQ(memory.openDescriptors(), 0) << c.name;
}

// A write that crosses a file size limit stores what fits and says why it stopped,
// where the system alone would give back a count and leave the caller to guess.
TEST(FileSystemOnDisk, AWriteCutShortByASizeLimitSaysWhy) {
  TempDir dir;
  PosixFileSystem posix;
  const SysResult opened = openPath(posix, "big", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(opened.failed());
  const int fd = static_cast<int>(opened.value);
  const std::string bytes(3000, 'x');
  {
    // The limit holds for this block only, so the close and the read below run without it.
    const testing::SizeLimit limit(1000);
    const SysResult within = posix.write(fd, bytes.data(), 600);
    EXPECT_EQ(within.value, 600);
    // After the first 600 bytes only 400 of these 3000 fit. They are stored, yet the call reports
    // EFBIG rather than a count of 400.
    const SysResult past = posix.write(fd, bytes.data(), bytes.size());
    EXPECT_TRUE(past.failed());
    EXPECT_EQ(past.error, EFBIG);
  }
  posix.close(fd);
  EXPECT_EQ(TempDir::read("big"), std::string(1000, 'x'));
}

// The type of file system a descriptor's file is on: the mount's, on the disk as in
// memory, where a mount covers the directories under it and nothing beside it.
TEST(FileSystemType, IsThatOfTheMountTheFileIsOn) {
  PosixFileSystem posix;
  MemoryFileSystem memory;
  memory.makeDirectory("/net");
  memory.makeDirectory("/net/sub");
  memory.writeFile("/net/sub/a", "");
  memory.writeFile("/b", "");
  // The mount comes after the files were made, so it has to cover what is already under /net.
  memory.mountAs("/net", NFS_SUPER_MAGIC);
  struct Mounted {
    FileSystem& fs;
    const char* path;
    long long type;
  };
  const Mounted cases[] = {
      {posix, "/proc", PROC_SUPER_MAGIC}, {posix, "/proc/self/status", PROC_SUPER_MAGIC},
      {memory, "/net", NFS_SUPER_MAGIC},  {memory, "/net/sub/a", NFS_SUPER_MAGIC},
      {memory, "/b", TMPFS_MAGIC},        {memory, "/", TMPFS_MAGIC},
  };
  for (const Mounted& c : cases) {
    // The paths are absolute, so the working directory plays no part in finding them.
    const SysResult opened = c.fs.openAt(kWorkingDirectory, c.path, O_RDONLY | O_CLOEXEC, 0);
    ASSERT_FALSE(opened.failed()) << c.path;
    const int fd = static_cast<int>(opened.value);
    // None of the expected types is 0, so a call that succeeds without setting the type fails the
    // comparison.
    long long type = 0;
    EXPECT_FALSE(c.fs.fileSystemType(fd, type).failed()) << c.path;
    EXPECT_EQ(type, c.type) << c.path;
    c.fs.close(fd);
    EXPECT_EQ(c.fs.fileSystemType(fd, type).error, EBADF) << c.path << ": closed";
  }
}

// Mask 022 takes write permission from group and others: a file asked for with 0666 becomes 0644.
TEST(FileSystemInMemory, GivesWhatThePosixCallsGive) {
  for (const Case& c : kCases) runOnBoth(c, 022);
}

// Mask 077 leaves group and others nothing, so modes that 022 lets through unchanged, such as 0604
// and 0640, become 0600 here.
TEST(FileSystemInMemory, TakesTheCreationMaskAsThePosixCallsDo) {
  for (const Case& c : kCases) runOnBoth(c, 077);
}

}  // namespace
}  // namespace qv
