/*
 * Exercises Channels on real files in a temporary directory and, for the network cases, on a file
 * system in memory. The tests follow a channel through its life: a name is resolved, the file is
 * opened in one of three modes, records are read or written, and the channel is closed or
 * abandoned. Results are judged by the bytes on disk, the directory listing or the number errorOf
 * returns. Where the cost or the failure of a step matters, a FaultyFileSystem in between counts
 * the calls or makes one fail. The later tests add fingerprints and the lock, under which one look
 * at the file serves the reads that follow.
 */
#include "files/channels.h"

#include <gtest/gtest.h>
#include <linux/magic.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "disk/fingerprint.h"
#include "store/data_file.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/temp_dir_fixture.h"
#include "values/failure.h"

namespace qv {
namespace {

// The error number the call raised, or 0 when it returned.
std::uint16_t errorOf(const std::function<void()>& call) {
  // Only a Failure becomes a number. Another exception passes through and fails the test, so it
  // cannot be mistaken for a call that returned.
  try {
    call();
  } catch (const Failure& f) {
    return f.number;
  }
  return 0;
}

// The members depend on each other in the order they are declared: the channels use the faulty
// layer, which wraps the real one. Destruction runs the other way, so channels still open can be
// abandoned while their file system exists.
class FilesWriting : public testing::TempDirTest {
 protected:
  PosixFileSystem posix_;
  FaultyFileSystem fs_{posix_};
  Channels channels_{fs_};
};

TEST_F(FilesWriting, DefaultFileIsExactlyItsBytesAndReadsBack) {
  channels_.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
  channels_.writeNumber(1, 8);
  channels_.endRecord(1);
  for (int i = 0; i < 8; ++i) {
    channels_.writeText(1, Text());
    channels_.endRecord(1);
  }
  channels_.closeAll();
  std::string expected = "8\r\n";
  for (int i = 0; i < 8; ++i) expected += "\"\"\r\n";
  EXPECT_EQ(read("quorvane.ini"), expected);

  channels_.openTextFile(Text("quorvane.ini"), 1, FileMode::kInput, 128);
  EXPECT_EQ(channels_.readNumberRecord(1), 8);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(channels_.readTextRecord(1).empty());
  // An empty text is a valid record, as the eight before it show, so the end of the data has to be
  // an error rather than an empty result.
  EXPECT_EQ(errorOf([&] { channels_.readTextRecord(1); }), kErrPastEnd);
}

TEST_F(FilesWriting, QuoteInsideATextIsWrittenUnchanged) {
  channels_.openTextFile(Text("data"), 1, FileMode::kOutput, 128);
  channels_.writeText(1, Text("a\"b"));
  channels_.endRecord(1);
  channels_.closeAll();
  EXPECT_EQ(read("data"), "\"a\"b\"\r\n");

  channels_.openTextFile(Text("data"), 1, FileMode::kInput, 128);
  // The reader takes the inner quote for the closing one, so the first text is just a. The rest of
  // the line does not start with a quote and is read as a plain text up to the CR, its last quote
  // included.
  EXPECT_EQ(channels_.readTextRecord(1).bytes(), "a");
  EXPECT_EQ(channels_.readTextRecord(1).bytes(), "b\"");
}

// The pieces are held until the held bytes reach the write block, then written in one
// call; the close writes the rest.
TEST_F(FilesWriting, PiecesAreGatheredIntoBlockWrites) {
  struct Case {
    const char* what;
    std::function<void()> call;
    long writesInBlocksOfFour;
    long writes;  // in the blocks a save gets
  };
  const Case cases[] = {
      {"number", [&] { channels_.writeNumber(1, 2.5f); }, 0, 0},      // 3 held
      {"text", [&] { channels_.writeText(1, Text("ab")); }, 1, 0},    // 4 written, 3 held
      {"empty text", [&] { channels_.writeText(1, Text()); }, 1, 0},  // 4 written, 1 held
      {"record end", [&] { channels_.endRecord(1); }, 0, 0},          // 3 held
      {"close", [&] { channels_.closeAll(); }, 1, 1},
  };
  for (const bool small : {true, false}) {
    channels_.setBlocks(small ? Channels::Blocks{.write = 4} : Channels::Blocks{});
    channels_.openTextFile(Text("data"), 1, FileMode::kOutput, 128);
    // The cases share one open channel and each starts with the bytes the one before left held, so
    // their order matters. In blocks of 4 the opening quote of the text fills the block begun by
    // 2.5; the 11 bytes go out as 4, 4 and 3. In the default blocks the close writes all 11 at
    // once.
    for (const Case& c : cases) {
      const long before = fs_.callsOf(FsCall::kWrite);
      c.call();
      EXPECT_EQ(fs_.callsOf(FsCall::kWrite) - before, small ? c.writesInBlocksOfFour : c.writes)
          << c.what << (small ? ", blocks of 4" : "");
    }
    // Nothing separates the pieces of a record: the number and the texts stand side by side, and
    // only endRecord adds CR LF.
    EXPECT_EQ(read("data"), "2.5\"ab\"\"\"\r\n");
  }
}

TEST_F(FilesWriting, ValueThatIsNotFiniteWritesNothing) {
  channels_.openTextFile(Text("data"), 1, FileMode::kOutput, 128);
  for (Number value :
       {std::numeric_limits<Number>::infinity(), std::numeric_limits<Number>::quiet_NaN()}) {
    // The value is refused before any of its bytes are held. The channel stays open after the
    // error, which is why the second value gets the same number and not kErrChannelNotOpen.
    EXPECT_EQ(errorOf([&] { channels_.writeNumber(1, value); }), kErrOverflow);
  }
  channels_.closeAll();
  EXPECT_EQ(read("data"), "");
}

class FilesChannelErrors : public testing::TempDirTest {
 protected:
  PosixFileSystem fs_;
  Channels channels_{fs_};
};

TEST_F(FilesChannelErrors, OperationsNeedAnOpenChannelOfTheRightMode) {
  write("data", "1\r\n");
  struct Operation {
    const char* name;
    bool reads;
    std::function<void()> call;
  };
  const Operation operations[] = {
      {"readNumberRecord", true, [&] { channels_.readNumberRecord(1); }},
      {"readTextRecord", true, [&] { channels_.readTextRecord(1); }},
      {"writeNumber", false, [&] { channels_.writeNumber(1, 1); }},
      {"writeText", false, [&] { channels_.writeText(1, Text("x")); }},
      {"endRecord", false, [&] { channels_.endRecord(1); }},
      {"atRecordStart", false, [&] { channels_.atRecordStart(1, false); }},
  };
  for (const Operation& op : operations) {
    EXPECT_EQ(errorOf(op.call), kErrChannelNotOpen) << op.name << ", never opened";
    for (FileMode mode : {FileMode::kInput, FileMode::kOutput, FileMode::kAppend}) {
      channels_.openTextFile(Text("data"), 1, mode, 128);
      // An operation fits when it reads and the mode is input, or when it does neither: for
      // writeText on an input channel, false == true gives false, so kErrBadFileMode is expected.
      // atRecordStart counts as writing, since it asks about the place of the next byte written.
      const bool fits = op.reads == (mode == FileMode::kInput);
      EXPECT_EQ(errorOf(op.call), fits ? 0 : kErrBadFileMode)
          << op.name << ", mode " << static_cast<int>(mode);
      // Abandoning keeps the file at its one record. Closing the output channel would put an empty
      // file in its place, and the next operation's read would then run past the end instead of
      // succeeding.
      channels_.abandonAll();
    }
    channels_.openTextFile(Text("data"), 1, FileMode::kInput, 128);
    channels_.closeChannel(1);
    EXPECT_EQ(errorOf(op.call), kErrChannelNotOpen) << op.name << ", after closing";
  }
}

TEST_F(FilesChannelErrors, OpenChecksNameLengthAndChannelFirst) {
  write("data", "1\r\n");
  const std::string longName(255, 'n');
  struct Case {
    std::string name;
    FileMode mode;
    int recordLength;
    std::uint16_t error;
  };
  // The record length counts for reading, where 0 and -1 are refused, while output accepts 0. The
  // path errors differ by what is absent: the file itself gives kErrFileNotFound, a directory on
  // the way to it kErrPathNotFound.
  const Case cases[] = {
      {"", FileMode::kOutput, 128, kErrBadFileName},
      {"a*b", FileMode::kOutput, 128, kErrBadFileName},
      {"a?", FileMode::kInput, 128, kErrBadFileName},
      {std::string("a\0b", 3), FileMode::kOutput, 128, kErrBadFileName},
      {longName + "*", FileMode::kOutput, 128, 0},  // the star is cut off with the rest
      {"data", FileMode::kInput, 0, kErrIllegalCall},
      {"data", FileMode::kInput, -1, kErrIllegalCall},
      {"data", FileMode::kOutput, 0, 0},
      {"missing", FileMode::kInput, 128, kErrFileNotFound},
      {"nowhere/data", FileMode::kInput, 128, kErrPathNotFound},
      {"nowhere/data", FileMode::kOutput, 128, kErrPathNotFound},
      {"folder", FileMode::kInput, 128, kErrAccessDenied},
      {"folder", FileMode::kOutput, 128, kErrAccessDenied},
      {"folder", FileMode::kAppend, 128, kErrAccessDenied},
  };
  std::filesystem::create_directory("folder");
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { channels_.openTextFile(Text(c.name), 1, c.mode, c.recordLength); }),
              c.error)
        << c.name;
    // The accepted opens leave channel 1 in use, and without this close the next case would get
    // kErrChannelOpen instead of its own error.
    channels_.closeAll();
  }
  EXPECT_TRUE(exists(longName));
  // The refused names left nothing behind, and the long name was created with exactly 255 bytes,
  // without its star.
  EXPECT_EQ(entries(), (std::vector<std::string>{"data", "folder", longName}));
}

TEST_F(FilesChannelErrors, ChannelAlreadyOpenIsRefusedBeforeTheFileIsTouched) {
  write("data", "7\r\n");
  channels_.openTextFile(Text("data"), 1, FileMode::kInput, 128);
  // Append would create the missing file, so its absence afterwards shows that the channel number
  // is checked first. The channel already open keeps its place too: its first record can still be
  // read.
  EXPECT_EQ(errorOf([&] { channels_.openTextFile(Text("other"), 1, FileMode::kAppend, 128); }),
            kErrChannelOpen);
  EXPECT_FALSE(exists("other"));
  EXPECT_EQ(channels_.readNumberRecord(1), 7);
  channels_.closeChannel(1);
  channels_.closeChannel(1);  // a closed number is ignored
}

TEST_F(FilesChannelErrors, MissingFileIsCreatedEmptyForOutputAndAppend) {
  for (FileMode mode : {FileMode::kOutput, FileMode::kAppend}) {
    channels_.openTextFile(Text("new"), 1, mode, 128);
    channels_.closeAll();
    EXPECT_TRUE(exists("new")) << static_cast<int>(mode);
    EXPECT_EQ(read("new"), "");
    // Both modes have to meet a missing file, so the one just created goes before the next round.
    ASSERT_EQ(::unlink("new"), 0);
  }
}

class FilesClosing : public testing::TempDirTest {};

TEST_F(FilesClosing, CloseAllStopsAtAFailingCloseMostRecentFirst) {
  write("data", "1\r\n");
  PosixFileSystem posix;
  FaultyFileSystem fs(posix);
  Channels channels(fs);
  for (int channel : {1, 2, 3}) channels.openTextFile(Text("data"), channel, FileMode::kInput, 128);
  // Opening may already have closed descriptors of its own, so the fault is set on the next close
  // counted from here, which is the first one closeAll makes.
  fs.failCallOf(FsCall::kClose, fs.callsOf(FsCall::kClose) + 1, EIO);
  EXPECT_EQ(errorOf([&] { channels.closeAll(); }), kErrMediumFault);
  // Channel 3 went first and is gone despite the failure; 1 and 2 are still open.
  EXPECT_EQ(errorOf([&] { channels.readNumberRecord(3); }), kErrChannelNotOpen);
  EXPECT_EQ(channels.readNumberRecord(2), 1);
  EXPECT_EQ(channels.readNumberRecord(1), 1);
  // The fault was for a single call, so a second closeAll gets through the two channels the first
  // one left open.
  channels.closeAll();
  EXPECT_EQ(errorOf([&] { channels.readNumberRecord(1); }), kErrChannelNotOpen);
}

class FilesAppend : public testing::TempDirTest {
 protected:
  PosixFileSystem fs_;
  Channels channels_{fs_};
};

TEST_F(FilesAppend, WritesOverTheMarkInTheLastStretchOnly) {
  struct Case {
    const char* what;
    std::string old;
    std::size_t at;  // where the new record goes
  };
  // The search covers the last 256 bytes. With 255 bytes behind it the mark is the 256th from the
  // end and is found; one byte more hides it, and the record goes to the end of the file, at
  // offset 258.
  const std::string b255(255, 'b');
  const Case cases[] = {
      {"no mark", "1\r\n", 3},
      {"mark at the end", "1\r\n\x1A", 3},
      {"mark with bytes after it",
       "ab\x1A"
       "cdefghij",
       2},
      {"first of two marks",
       "a\x1A"
       "b\x1A",
       1},
      {"mark 256 bytes before the end", "a\x1A" + b255, 1},
      {"mark 257 bytes before the end", "a\x1A" + b255 + "b", 258},
  };
  const std::string record = "\"x\"\r\n";
  for (const Case& c : cases) {
    write("data", c.old);
    channels_.openTextFile(Text("data"), 1, FileMode::kAppend, 128);
    channels_.writeText(1, Text("x"));
    channels_.endRecord(1);
    channels_.closeAll();
    std::string expected = c.old;
    // The record covers as many old bytes as it is long, and those beyond it stay: the 11 bytes
    // with a mark at 2 become ab, the 5 bytes of the record, then ghij. With no mark there is
    // nothing to cover and the record is simply added.
    expected.replace(c.at, std::min(record.size(), c.old.size() - c.at), record);
    EXPECT_EQ(read("data"), expected) << c.what;
  }
}

TEST_F(FilesAppend, TellsWhetherTheNextByteStartsALine) {
  struct Case {
    std::string old;
    bool lineFeedEnds;  // the file's own rule, as its reading found it
    bool atStart;
  };
  // The byte before the place of writing decides, and where there is a mark that place is the
  // mark, so the junk behind it does not count. A CR alone ends a record; an LF without a CR
  // before it does so only under the file's own rule.
  const Case cases[] = {
      {"", false, true},
      {"8\r\n", false, true},
      {"8\r", false, true},
      {"8", false, false},
      {"8\n", true, true},         // a file of LF lines: a lone LF ends a record
      {"8\r\nM\n", false, false},  // a stray LF in CR LF records ends none
      {"8\r\nM\r\n", false, true},
      {"\"a\"\r\n\x1A"
       "junk",
       false, true},
      {"a\x1A", false, false},
  };
  for (const Case& c : cases) {
    write("data", c.old);
    channels_.openTextFile(Text("data"), 1, FileMode::kAppend, 128);
    EXPECT_EQ(channels_.atRecordStart(1, c.lineFeedEnds), c.atStart) << c.old;
    channels_.writeText(1, Text("x"));
    // These bytes are still held and not yet on disk, so the answer has to follow what was written
    // through the channel, not what the file contains.
    EXPECT_FALSE(channels_.atRecordStart(1, c.lineFeedEnds)) << c.old;
    channels_.endRecord(1);
    EXPECT_TRUE(channels_.atRecordStart(1, c.lineFeedEnds)) << c.old;
    channels_.closeAll();
  }
  // Output starts from nothing, so the bytes the last case left in the file have no say in the
  // answer.
  channels_.openTextFile(Text("data"), 1, FileMode::kOutput, 128);
  EXPECT_TRUE(channels_.atRecordStart(1, false));
  channels_.writeNumber(1, 1);
  EXPECT_FALSE(channels_.atRecordStart(1, false));
  channels_.endRecord(1);
  EXPECT_TRUE(channels_.atRecordStart(1, false));
}

class FilesNames : public testing::TempDirTest {
 protected:
  PosixFileSystem fs_;
  Channels channels_{fs_};
};

TEST_F(FilesNames, MatchesExistingFilesWithoutRegardToCase) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // name to the one item it holds
    const char* name;
    const char* found;
  };
  // Each file holds a different word, so the word read tells which file was opened. In byte order
  // QUORVANE.INI comes before Quorvane.ini, because a capital U sorts before a small u.
  const Case cases[] = {
      {"other case only", {{"QUORVANE.INI", "upper"}}, "quorvane.ini", "upper"},
      {"exact spelling wins",
       {{"QUORVANE.INI", "upper"}, {"quorvane.ini", "lower"}},
       "quorvane.ini",
       "lower"},
      {"first in byte order",
       {{"Quorvane.ini", "mixed"}, {"QUORVANE.INI", "upper"}},
       "quorvane.ini",
       "upper"},
      {"directory part kept", {{"sub/QUORVANE.INI", "sub"}}, "sub/quorvane.ini", "sub"},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directory("sub");
    for (const auto& [name, item] : c.files) write(name, item);
    // A name is resolved once per run of channels: each case is a run of its own.
    Channels channels(fs_);
    channels.openTextFile(Text(c.name), 1, FileMode::kInput, 128);
    EXPECT_EQ(channels.readTextRecord(1).bytes(), c.found) << c.what;
    channels.closeAll();
    std::filesystem::remove_all("sub");
    // A name under sub is already gone by now; remove returns false for a missing path and does
    // not throw.
    for (const auto& [name, item] : c.files) std::filesystem::remove(name);
  }
}

TEST_F(FilesNames, WritesTheMatchOrTheCallersSpelling) {
  write("QUORVANE.INI", "old");
  channels_.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
  channels_.writeText(1, Text("new"));
  channels_.closeAll();
  channels_.openTextFile(Text("Notes.Txt"), 1, FileMode::kOutput, 128);
  channels_.closeAll();
  channels_.openTextFile(Text("Other.Txt"), 1, FileMode::kAppend, 128);
  channels_.closeAll();
  EXPECT_EQ(entries(), (std::vector<std::string>{"Notes.Txt", "Other.Txt", "QUORVANE.INI"}));
  // The old file's spelling is kept while its bytes are replaced. No endRecord was called, so the
  // text has no CR LF after it.
  EXPECT_EQ(read("QUORVANE.INI"), "\"new\"");
}

class FilesVersions : public testing::TempDirTest {
 protected:
  PosixFileSystem posix_;
  FaultyFileSystem fs_{posix_};
  Channels channels_{fs_};
};

// A version keeps the bytes the merge read: a file that changed since, with the lock
// held, stops the save rather than keep bytes nobody merged.
TEST_F(FilesVersions, AFilesBytesAreThoseItsFingerprintDescribes) {
  const std::string bytes = "2\r\n\"one\"\r\n\"two\"\r\n";
  write("quorvane.ini", bytes);
  channels_.openTextFile(Text("quorvane.ini"), 1, FileMode::kInput, 128);
  const Fingerprint print = channels_.fingerprint(1);
  channels_.closeAll();
  EXPECT_EQ(channels_.fileBytes("quorvane.ini", &print), bytes);
  EXPECT_EQ(channels_.fileBytes("quorvane.ini"), bytes);
  // The first change keeps the size, so only a comparison of the contents can notice it; the other
  // two change the length as well.
  const struct {
    const char* what;
    std::string now;
  } changed[] = {
      {"a byte changed", "2\r\n\"One\"\r\n\"two\"\r\n"},
      {"grown", bytes + "\"three\"\r\n"},
      {"cut short", bytes.substr(0, 10)},
  };
  for (const auto& c : changed) {
    write("quorvane.ini", c.now);
    EXPECT_EQ(errorOf([&] { channels_.fileBytes("quorvane.ini", &print); }), kErrWriteProtected)
        << c.what;
    EXPECT_EQ(channels_.refusal(), "changed meanwhile") << c.what;
    // Without a fingerprint there is nothing to compare with, and the same changed file is
    // returned as it stands.
    EXPECT_EQ(channels_.fileBytes("quorvane.ini"), c.now) << c.what;
  }
  std::filesystem::remove("quorvane.ini");
  EXPECT_EQ(errorOf([&] { channels_.fileBytes("quorvane.ini"); }), kErrFileNotFound);
}

// A look under the lock reads the file once: every read of it later in that hold gets
// those bytes, even after a writer that takes no lock changed it; once the lock is let
// go, a read takes the file as it is.
TEST_F(FilesVersions, ALookServesTheReadsOfItsHoldOfTheLockOnly) {
  const std::string found = "2\r\n\"one\"\r\n\"two\"\r\n";
  const std::string byHand = "1\r\n\"by hand\"\r\n";
  write("quorvane.ini", found);
  channels_.lockFile("quorvane.ini");
  // The empty fingerprint describes no reading of this file, so the look reports a change and
  // takes in the bytes that the calls below are served from.
  EXPECT_EQ(channels_.lookAgain("quorvane.ini", Fingerprint()), DiskState::kChanged);
  write("quorvane.ini", byHand);
  // The count starts after the look, whose own reading is allowed. No pread by the end shows that
  // the open, both reads, the fingerprint and fileBytes did not go back to the file, which by now
  // has a count of 1 instead of 2.
  fs_.reset();
  channels_.openTextFile(Text("quorvane.ini"), 1, FileMode::kInput, 128);
  EXPECT_EQ(channels_.readNumberRecord(1), 2);
  EXPECT_EQ(channels_.readTextBytes(1), "one");
  const Fingerprint print = channels_.fingerprint(1);
  channels_.closeAll();
  EXPECT_EQ(print.size, static_cast<off_t>(found.size()));
  EXPECT_EQ(channels_.fileBytes("quorvane.ini", &print), found);
  EXPECT_EQ(fs_.callsOf(FsCall::kPread), 0);
  channels_.unlock();
  EXPECT_EQ(channels_.fileBytes("quorvane.ini"), byHand);
}

// Nothing may be written over a version that could not be kept: the call says so.
TEST_F(FilesVersions, AVersionThatCannotBeKeptRaises) {
  write("quorvane.ini", "1\r\n\"x\"\r\n");
  // Keeping a version needs a link call to succeed. When it fails, no half-made file may stay in
  // the directory, as the listing below checks.
  fs_.failCallOf(FsCall::kLink, 1, ENOSPC);
  EXPECT_EQ(errorOf([&] { keepVersion(channels_, FileKind::kConflict, "theirs"); }), kErrDiskFull);
  // What the report says failed, on which file and why.
  channels_.failureRaised();
  EXPECT_EQ(channels_.failureBehind().action, "keep a version of");
  EXPECT_EQ(channels_.failureBehind().name, "quorvane.ini");
  EXPECT_EQ(channels_.failureBehind().error, ENOSPC);
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
  // Only the first link was set to fail, so the same call now succeeds. The name it returns is the
  // file's own with a middle part and the kind added, and it can be opened from the file's
  // directory as it is.
  const KeptFile kept = keepVersion(channels_, FileKind::kConflict, "theirs");
  EXPECT_EQ(kept.where, kept.name);
  EXPECT_TRUE(kept.name.starts_with("quorvane.ini.") && kept.name.ends_with(".conflict"))
      << kept.name;
  EXPECT_EQ(read(kept.name), "theirs");
}

// Where the home of the file's own files cannot be had (its directory will not open
// again), nothing is kept, and the version's keep fails as a failing disk would.
TEST_F(FilesVersions, NoHomeKeepsNothing) {
  write("quorvane.ini", "1\r\n\"x\"\r\n");
  channels_.lookAgain("quorvane.ini", Fingerprint{});  // the place resolved, and no home
  fs_.reset();
  fs_.failCallOf(FsCall::kOpen, 1, EMFILE);
  EXPECT_EQ(channels_.filesOf("quorvane.ini"), nullptr);
  // The armed fault was used up by filesOf, so it is set again for keepVersion, which has to try
  // the directory anew.
  fs_.reset();
  fs_.failCallOf(FsCall::kOpen, 1, EMFILE);
  EXPECT_EQ(errorOf([&] { keepVersion(channels_, FileKind::kConflict, "theirs"); }),
            kErrMediumFault);
  channels_.failureRaised();
  EXPECT_EQ(channels_.failureBehind().action, "keep a version of");
  // The EMFILE set above is not passed on: having no home is reported as EIO, in line with the
  // kErrMediumFault raised.
  EXPECT_EQ(channels_.failureBehind().error, EIO);
  KeptFile named;
  named.name = "quorvane.ini.20270102-031000.rescue";
  // Without a home a named version cannot be removed, which is an error, while an empty KeptFile
  // leaves nothing to do and gives 0. Looking for versions finds none instead of failing.
  EXPECT_EQ(removeKept(nullptr, named), EIO);
  EXPECT_EQ(removeKept(nullptr, KeptFile{}), 0);
  EXPECT_TRUE(findKept(nullptr, FileKind::kRescue).empty());
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
}

// A network client that cached the file's size at the pad's first read, before another
// client made it longer: it reports the old size, and no read goes past it, until a
// call that sets the file's attributes asks the server again.
class StaleAttributes : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  // While this is -1 nothing is cached and the calls pass through unchanged. A test sets it to the
  // old size after the file has grown underneath.
  off_t cachedSize = -1;
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    const SysResult opened = FaultyFileSystem::openAt(dir, name, flags, mode);
    // Only the descriptor last opened under this very name is treated as stale, so the directory
    // and files with other names keep their true sizes.
    if (!opened.failed() && name == "quorvane.ini") data_ = static_cast<int>(opened.value);
    return opened;
  }
  SysResult fstat(int fd, struct stat& info) override {
    const SysResult got = FaultyFileSystem::fstat(fd, info);
    if (!got.failed() && fd == data_ && cachedSize >= 0) info.st_size = cachedSize;
    return got;
  }
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    if (fd == data_ && cachedSize >= 0) {
      // From the cached end on, a read gets 0 bytes, as at the end of a file. An earlier one is
      // cut to fit: with 12 bytes cached, 128 asked for at offset 0 become 12. The check also
      // keeps the subtraction below above zero.
      if (offset >= cachedSize) return SysResult::ok(0);
      size = std::min(size, static_cast<std::size_t>(cachedSize - offset));
    }
    return FaultyFileSystem::pread(fd, buffer, size, offset);
  }
  SysResult fchmod(int fd, mode_t mode) override {
    // The cached size goes before the call is passed on, so it is dropped even when the call
    // itself fails.
    if (fd == data_) cachedSize = -1;
    return FaultyFileSystem::fchmod(fd, mode);
  }

 private:
  int data_ = -1;
};

TEST(FilesReadingOnANetworkClient, AFileMadeLongerElsewhereIsReadWhole) {
  const std::string before = "1\r\n\"short\"\r\n";
  const std::string after = "2\r\n\"short\"\r\n\"a note another client added\"\r\n";
  testing::MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", before);
  StaleAttributes fs(memory);
  Channels channels(fs);
  channels.openTextFile(Text("/quorvane.ini"), 1, FileMode::kInput, 128);
  EXPECT_EQ(channels.readNumberRecord(1), 1);
  channels.closeAll();
  memory.writeFile("/quorvane.ini", after);
  // The cached 12 bytes would cover the new count and the first text exactly. A reader that
  // trusted them would see a count of 2, then run past the end at the second text.
  fs.cachedSize = static_cast<off_t>(before.size());
  channels.openTextFile(Text("/quorvane.ini"), 1, FileMode::kInput, 128);
  EXPECT_EQ(channels.readNumberRecord(1), 2);
  EXPECT_EQ(channels.readTextRecord(1).bytes(), "short");
  EXPECT_EQ(channels.readTextRecord(1).bytes(), "a note another client added");
  channels.closeAll();
  EXPECT_EQ(memory.readFile("/quorvane.ini"), after) << "the refresh changed nothing";
}

// On a FUSE mount the look asks for the file's size again before it hashes: a file
// rewritten elsewhere in place, longer but the same up to the size cached, is not taken
// for the one read, and the bytes the merge gets are all of it.
TEST(FilesReadingOnANetworkClient, TheLookSeesAFileMadeLongerElsewhere) {
  const std::string before = "1\r\n\"short\"\r\n";
  // The count stays 1 so that the first 12 bytes equal the old file. Hashing only up to the cached
  // size would give the old fingerprint and hide the change.
  const std::string after = before + "\"text another client added past the count\"\r\n";
  testing::MemoryFileSystem memory;
  memory.makeDirectory("/mnt");
  memory.mountAs("/mnt", FUSE_SUPER_MAGIC);
  memory.writeFile("/mnt/quorvane.ini", before);
  StaleAttributes fs(memory);
  Channels channels(fs);
  channels.openTextFile(Text("/mnt/quorvane.ini"), 1, FileMode::kInput, 128);
  EXPECT_EQ(channels.readNumberRecord(1), 1);
  EXPECT_EQ(channels.readTextRecord(1).bytes(), "short");
  const Fingerprint read = channels.fingerprint(1);
  channels.closeAll();
  memory.writeFile("/mnt/quorvane.ini", after);
  fs.cachedSize = static_cast<off_t>(before.size());
  // The lock comes before the look because the bytes looked at serve later reads only while it is
  // held; fileBytes below relies on that hold.
  channels.lockFile("/mnt/quorvane.ini");
  EXPECT_EQ(channels.lookAgain("/mnt/quorvane.ini", read), DiskState::kChanged);
  EXPECT_EQ(channels.fileBytes("/mnt/quorvane.ini", nullptr), after);
  channels.unlock();
}

}  // namespace
}  // namespace qv
