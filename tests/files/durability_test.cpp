// Saving replaces the data file only when the new bytes are complete; every failure on
// the way leaves the old bytes, and each errno comes out as its error number.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "files/channels.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir_fixture.h"
#include "values/failure.h"

namespace qv {
namespace {

const char kOld[] = "2\r\n\"old one\"\r\n\"old two\"\r\n";

std::string defaultFile() {
  std::string bytes = "8\r\n";
  for (int i = 0; i < 8; ++i) bytes += "\"\"\r\n";
  return bytes;
}

void saveDefaultFile(Channels& channels, const char* name = "quorvane.ini") {
  channels.openTextFile(Text(name), 1, FileMode::kOutput, 128);
  channels.writeNumber(1, 8);
  channels.endRecord(1);
  for (int i = 0; i < 8; ++i) {
    channels.writeText(1, Text());
    channels.endRecord(1);
  }
  channels.closeAll();
}

class FilesAtomicSave : public testing::TempDirTest {
 protected:
  PosixFileSystem posix_;
  FaultyFileSystem fs_{posix_};
};

TEST_F(FilesAtomicSave, DataFileIsReplacedAtCloseOnly) {
  write("quorvane.ini", kOld);
  Channels channels(fs_);
  channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
  channels.writeText(1, Text("new"));
  channels.endRecord(1);
  EXPECT_EQ(read("quorvane.ini"), kOld);
  EXPECT_EQ(entries().size(), 2u);  // the data file and the private one beside it
  channels.closeChannel(1);
  EXPECT_EQ(read("quorvane.ini"), "\"new\"\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
}

TEST_F(FilesAtomicSave, AbandonedOutputLeavesTheOldFile) {
  write("quorvane.ini", kOld);
  {
    Channels channels(fs_);
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
    channels.writeText(1, Text("new"));
    channels.abandonAll();
    channels.openTextFile(Text("quorvane.ini"), 2, FileMode::kOutput, 128);
    channels.writeText(2, Text("newer"));
  }  // going out of scope abandons channel 2
  EXPECT_EQ(read("quorvane.ini"), kOld);
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
}

// Fails call n for n = 1, 2, ... until the save gets through without reaching it. Before
// the rename the old file must be intact; after it the new one must be complete.
TEST_F(FilesAtomicSave, FaultAtAnyCallKeepsTheOldFileWhole) {
  std::vector<FsCall> failedKinds;
  for (long n = 1;; ++n) {
    write("quorvane.ini", kOld);
    const long descriptors = openDescriptors();
    fs_.reset();
    fs_.failCall(n, EIO);
    Channels channels(fs_);
    std::uint16_t error = 0;
    try {
      saveDefaultFile(channels);
    } catch (const Failure& f) {
      error = f.number;
      channels.closeAll();  // what the repair routine does first
    }
    if (fs_.calls() < n) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(read("quorvane.ini"), defaultFile());
      break;
    }
    const std::vector<FsCall>& calls = fs_.history();
    const bool renamed = std::find(calls.begin(), calls.begin() + (n - 1), FsCall::kRename) !=
                         calls.begin() + (n - 1);
    if (error != 0) {
      failedKinds.push_back(calls[n - 1]);
      EXPECT_EQ(error, kErrMediumFault) << "call " << n;
    }
    EXPECT_EQ(read("quorvane.ini"), renamed || error == 0 ? defaultFile() : kOld) << "call " << n;
    EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"}) << "call " << n;
    channels.abandonAll();  // the lock and the file's directory are held to the end
    EXPECT_EQ(openDescriptors(), descriptors) << "call " << n;
  }
  for (FsCall kind :
       {FsCall::kOpen, FsCall::kWrite, FsCall::kFchmod, FsCall::kFsync, FsCall::kRename}) {
    EXPECT_NE(std::find(failedKinds.begin(), failedKinds.end(), kind), failedKinds.end())
        << "no failure was raised at call kind " << static_cast<int>(kind);
  }
}

TEST_F(FilesAtomicSave, ShortWriteAtAnyPieceKeepsTheOldFile) {
  const struct {
    Channels::Blocks blocks;
    long writes;
  } cases[] = {
      // Each piece its own write: the count and its record end, then two quotes and a
      // record end for each text.
      {{.write = 1}, 2 + 8 * 3},
      {{}, 1},  // all of it at the close
  };
  for (const auto& c : cases) {
    for (long n = 1;; ++n) {
      write("quorvane.ini", kOld);
      fs_.reset();
      fs_.shortenWrite(n);
      Channels channels(fs_);
      channels.setBlocks(c.blocks);
      std::uint16_t error = 0;
      try {
        saveDefaultFile(channels);
      } catch (const Failure& f) {
        error = f.number;
        channels.closeAll();
      }
      if (fs_.callsOf(FsCall::kWrite) < n) {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(n - 1, c.writes);
        EXPECT_EQ(read("quorvane.ini"), defaultFile());
        break;
      }
      EXPECT_EQ(error, kErrDiskFull) << "write " << n;
      EXPECT_EQ(read("quorvane.ini"), kOld) << "write " << n;
      EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"}) << "write " << n;
    }
  }
}

TEST_F(FilesAtomicSave, SymbolicLinkStaysAndItsTargetIsReplaced) {
  std::filesystem::create_directory("real");
  write("real/notes.ini", kOld);
  ASSERT_EQ(::symlink("real/notes.ini", "quorvane.ini"), 0);
  Channels channels(fs_);
  saveDefaultFile(channels);
  EXPECT_TRUE(std::filesystem::is_symlink("quorvane.ini"));
  EXPECT_EQ(std::filesystem::read_symlink("quorvane.ini"), "real/notes.ini");
  EXPECT_EQ(read("real/notes.ini"), defaultFile());
  EXPECT_EQ(entries(), (std::vector<std::string>{"quorvane.ini", "real"}));
  EXPECT_EQ(entries("real"), std::vector<std::string>{"notes.ini"});
}

// A save through a link that leads nowhere would create a file wherever it points.
TEST_F(FilesAtomicSave, DanglingLinkIsRefusedAndNothingIsCreated) {
  std::filesystem::create_directory("real");
  ASSERT_EQ(::symlink("real/notes.ini", "quorvane.ini"), 0);
  Channels channels(fs_);
  try {
    saveDefaultFile(channels);
    ADD_FAILURE() << "the dangling link was followed";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number, kErrPathNotFound);
  }
  EXPECT_EQ(channels.refusal(), "quorvane.ini is a dangling symbolic link");
  EXPECT_TRUE(entries("real").empty());
}

TEST_F(FilesAtomicSave, PermissionBitsAreKeptOrTakenFromTheMask) {
  struct Case {
    std::optional<mode_t> existing;
    mode_t mask;
    mode_t expected;
  };
  const Case cases[] = {
      {0640, 022, 0640},
      {0604, 077, 0604},
      {std::nullopt, 022, 0644},
      {std::nullopt, 077, 0600},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("quorvane.ini");
    if (c.existing) {
      write("quorvane.ini", kOld);
      ASSERT_EQ(::chmod("quorvane.ini", *c.existing), 0);
    }
    const mode_t before = ::umask(c.mask);
    Channels channels(fs_);
    saveDefaultFile(channels);
    ::umask(before);
    EXPECT_EQ(modeOf("quorvane.ini"), c.expected) << std::oct << c.expected;
  }
}

TEST_F(FilesAtomicSave, FileThatMayNotBeWrittenIsRefusedUntouched) {
  write("quorvane.ini", kOld);
  Channels channels(fs_);
  // As the owner of every file here may write anything, the refusal is injected at the
  // probe; what counts is that nothing has been created by then.
  fs_.failCallOf(FsCall::kOpen, 1, EACCES);
  try {
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
    ADD_FAILURE() << "the refusal went unnoticed";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number, kErrAccessDenied);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
  EXPECT_EQ(read("quorvane.ini"), kOld);
  EXPECT_EQ(fs_.callsOf(FsCall::kOpen), 1);
}

class FilesErrno : public testing::TempDirTest {
 protected:
  PosixFileSystem posix_;
  FaultyFileSystem fs_{posix_};
};

TEST_F(FilesErrno, EachErrnoRaisesItsNumberAtOpenWriteAndClose) {
  struct Case {
    int error;
    std::uint16_t number;
  };
  const Case cases[] = {
      {ENOENT, kErrFileNotFound},   {ENOTDIR, kErrPathNotFound}, {ENOSPC, kErrDiskFull},
      {EDQUOT, kErrDiskFull},       {EROFS, kErrWriteProtected}, {ETXTBSY, kErrWriteProtected},
      {EAGAIN, kErrWriteProtected}, {EACCES, kErrAccessDenied},  {EPERM, kErrAccessDenied},
      {EISDIR, kErrAccessDenied},   {EMFILE, kErrTooManyFiles},  {ENFILE, kErrTooManyFiles},
      {ENOMEM, kErrOutOfMemory},    {EBADF, kErrInternal},       {EIO, kErrMediumFault},
      {ENXIO, kErrBadDevice},       {ENODEV, kErrBadDevice},     {EBUSY, kErrNotReady},
      {EINVAL, kErrAccessDenied},
  };
  write("quorvane.ini", kOld);
  const Text name("quorvane.ini");
  for (const Case& c : cases) {
    Channels channels(fs_);
    auto raised = [&](FsCall kind, auto call) -> std::uint16_t {
      fs_.reset();
      fs_.failCallOf(kind, 1, c.error);
      try {
        call();
      } catch (const Failure& f) {
        return f.number;
      }
      return 0;
    };
    EXPECT_EQ(raised(FsCall::kOpen, [&] { channels.openTextFile(name, 1, FileMode::kInput, 128); }),
              c.number)
        << "open, errno " << c.error;

    // The write is made at the close, which raises what it found.
    channels.openTextFile(name, 1, FileMode::kOutput, 128);
    channels.writeNumber(1, 8);
    EXPECT_EQ(raised(FsCall::kWrite, [&] { channels.closeChannel(1); }), c.number)
        << "write, errno " << c.error;
    channels.closeAll();  // spoiled: dropped without another error
    EXPECT_EQ(read("quorvane.ini"), kOld);

    channels.openTextFile(name, 1, FileMode::kInput, 128);
    EXPECT_EQ(raised(FsCall::kClose, [&] { channels.closeChannel(1); }), c.number)
        << "close, errno " << c.error;
    channels.openTextFile(name, 1, FileMode::kInput, 128);  // the failed close removed it
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
}

class FilesBackup : public testing::TempDirTest {
 protected:
  PosixFileSystem posix_;
  FaultyFileSystem fs_{posix_};
  Channels channels_{fs_};
};

TEST_F(FilesBackup, CopiesAFileThatHoldsSomething) {
  struct Case {
    const char* what;
    std::optional<std::string> data;    // the file backed up, if it exists
    std::optional<std::string> backup;  // an older backup, if any
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"fresh backup", kOld, std::nullopt, kOld},
      {"older backup replaced", kOld, "stale", kOld},
      {"missing file", std::nullopt, "stale", "stale"},
      {"empty file", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("QUORVANE.INI");
    std::filesystem::remove("quorvane.bak");
    if (c.data) write("QUORVANE.INI", *c.data);
    if (c.backup) write("quorvane.bak", *c.backup);
    channels_.keepBackup(Text("quorvane.ini"), Text("quorvane.bak"));
    EXPECT_EQ(exists("quorvane.bak"), c.expected.has_value()) << c.what;
    if (c.expected) {
      EXPECT_EQ(read("quorvane.bak"), *c.expected) << c.what;
    }
  }
}

TEST_F(FilesBackup, NewBackupIsAsPrivateAsItsSource) {
  write("quorvane.ini", kOld);
  ASSERT_EQ(::chmod("quorvane.ini", 0600), 0);
  const mode_t before = ::umask(0);
  channels_.keepBackup(Text("quorvane.ini"), Text("quorvane.bak"));
  ::umask(before);
  EXPECT_EQ(modeOf("quorvane.bak"), 0600u);
}

TEST_F(FilesBackup, FailedCopyKeepsTheOlderBackup) {
  write("quorvane.ini", kOld);
  // A second name makes the save rewrite the file in place, so the backup is a copy.
  ASSERT_EQ(::link("quorvane.ini", "other.ini"), 0);
  write("quorvane.bak", "stale");
  // The lock's held file is the first positioned write, the older backup kept as a version
  // the second; the third, the copy's first block.
  fs_.failCallOf(FsCall::kPwrite, 3, ENOSPC);
  EXPECT_THROW(
      {
        try {
          channels_.keepBackup(Text("quorvane.ini"), Text("quorvane.bak"));
        } catch (const Failure& f) {
          EXPECT_EQ(f.number, kErrDiskFull);
          throw;
        }
      },
      Failure);
  EXPECT_EQ(read("quorvane.bak"), "stale");
  const std::vector<std::string> names = entries();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"other.ini", "quorvane.bak", "quorvane.ini"}));
  EXPECT_TRUE(names[3].starts_with("quorvane.ini.") && names[3].ends_with(".backup")) << names[3];
  EXPECT_EQ(read(names[3]), "stale");
}

// A backup about to be replaced by other bytes may hold notes found nowhere else: it is
// kept under a version name first. The same bytes, a second name of the file, a link,
// or nothing at all there need none.
TEST_F(FilesBackup, AnOlderBackupOfOtherBytesIsKeptUnderANameOfItsOwn) {
  const struct {
    const char* what;
    std::string older;  // "<link>": a symbolic link to a file of its own
    bool kept;
  } cases[] = {
      {"other bytes", "stale", true},
      {"other bytes of the same size", std::string(std::strlen(kOld), 'x'), true},
      {"the same bytes", kOld, false},
      {"a second name of the file", "<second name>", false},
      {"a link", "<link>", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    for (const std::string& name : entries()) std::filesystem::remove(name);
    write("quorvane.ini", kOld);
    if (c.older == "<link>") {
      write("elsewhere", "kept where it is");
      ASSERT_EQ(::symlink("elsewhere", "quorvane.bak"), 0);
    } else if (c.older == "<second name>") {
      ASSERT_EQ(::link("quorvane.ini", "quorvane.bak"), 0);
    } else {
      write("quorvane.bak", c.older);
    }
    ASSERT_EQ(::chmod("quorvane.ini", 0640), 0);
    channels_.keepBackup(Text("quorvane.ini"), Text("quorvane.bak"));
    EXPECT_EQ(read("quorvane.bak"), kOld) << c.what;
    std::vector<std::string> versions;
    for (const std::string& name : entries()) {
      if (name.starts_with("quorvane.ini.") && name.ends_with(".backup")) versions.push_back(name);
    }
    ASSERT_EQ(versions.size(), c.kept ? 1u : 0u) << c.what;
    if (c.kept) {
      EXPECT_EQ(read(versions[0]), c.older) << c.what;
      // Never readable by more users than the data file.
      EXPECT_EQ(modeOf(versions[0]) & ~modeOf("quorvane.ini"), 0u) << c.what;
    }
    if (c.older == "<link>") {
      EXPECT_EQ(read("elsewhere"), "kept where it is");
    }
  }
}

}  // namespace
}  // namespace qv
