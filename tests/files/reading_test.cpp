// Byte fixtures read back item by item, at several block sizes so that every rule is
// also crossed by a block boundary, and in the blocks a real file gets.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "disk/fingerprint.h"
#include "files/channels.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir_fixture.h"
#include "values/failure.h"
#include "values/text_storage.h"

namespace qv {
namespace {

// Checks how Channels turns the bytes of a text file into numbers and texts, and how it fetches
// those bytes. Tables pair file contents with expected outcomes, and runSteps plays a fixture's
// Steps against one open channel, where a read starts at the place the one before it left. The
// tests call setBlocks before openTextFile, because opening already loads the first block. Where
// the count or the failure of reads matters, a FaultyFileSystem stands between Channels and the
// real files. ContentHash is also tested alone, then through the fingerprint of an open file.
struct Step {
  char kind;  // 'N' number, 'T' text
  std::string text;
  double number;
  std::uint16_t error;  // 0: the read succeeds
};

// The empty text is never compared: runSteps looks only at the member that matches the kind.
Step num(double value) {
  return {'N', "", value, 0};
}
Step text(std::string bytes) {
  return {'T', std::move(bytes), 0, 0};
}
// The kind still matters for a failing step, since it picks which read is made.
Step fails(char kind, std::uint16_t error) {
  return {kind, "", 0, error};
}

// The steps run past the last item to a read that must fail, so a surplus item would be noticed.
struct Fixture {
  const char* name;
  std::string bytes;
  std::vector<Step> steps;
};

// 3 bytes for the count line and 8 times 4 for the empty quoted notes make 35, the size that
// ReadsOneBlockPerRequest counts its blocks by.
std::string defaultFile() {
  std::string bytes = "8\r\n";
  for (int i = 0; i < 8; ++i) bytes += "\"\"\r\n";
  return bytes;
}

// Gives zeros + 1 bytes: digits('1', 254) is 255 bytes long and reads as 1e254.
std::string digits(char first, std::size_t zeros) {
  return first + std::string(zeros, '0');
}

std::vector<Fixture> fixtures() {
  std::vector<Step> defaultSteps = {num(8)};
  for (int i = 0; i < 8; ++i) defaultSteps.push_back(text(""));
  defaultSteps.push_back(fails('T', kErrPastEnd));
  defaultSteps.push_back(fails('N', kErrPastEnd));

  return {
      {"default file", defaultFile(), defaultSteps},
      {"quoted text spans lines", "\"a,b\r\nc\"\r\n", {text("a,b\r\nc"), fails('T', kErrPastEnd)}},
      {"a quote splits the note",
       "\"a\"b\"\r\n",
       {text("a"), text("b\""), fails('T', kErrPastEnd)}},
      {"empty lines", "\r\n\r\n", {num(0), text(""), fails('T', kErrPastEnd)}},
      {"unquoted texts",
       "  hello, world\r\nabc  \r\n",
       {text("hello"), text("world"), text("abc  "), fails('T', kErrPastEnd)}},
      {"lone commas", ",\r\n", {text(""), text(""), fails('T', kErrPastEnd)}},
      {"numbers on one line",
       " 3 ,4\r\n5,,6",
       {num(3), num(4), num(5), num(0), num(6), fails('N', kErrPastEnd)}},
      {"LF-only lines",
       "3\n\"a\"\n\"b\"\n",
       {num(3), text("a"), text("b"), fails('T', kErrPastEnd)}},
      {"LF ends an unquoted note",
       "2\nBuy milk\nCall at 5\n",
       {num(2), text("Buy milk"), text("Call at 5"), fails('T', kErrPastEnd)}},
      {"an empty LF line is an empty note",
       "\"a\"\n\n\"b\"\n",
       {text("a"), text(""), text("b"), fails('T', kErrPastEnd)}},
      // The first record end decides what a lone LF is: side by side, a stray LF in CR LF
      // records and the same bytes in LF records.
      {"a stray LF inside CR LF records is dropped",
       "2\r\nab\ncd\r\n\"x\"\r\n",
       {num(2), text("abcd"), text("x"), fails('T', kErrPastEnd)}},
      {"in LF records every LF ends one",
       "2\nab\ncd\n\"x\"\n",
       {num(2), text("ab"), text("cd"), text("x"), fails('T', kErrPastEnd)}},
      {"a stray LF in a number after CR LF",
       "1\r\n2\n3\r\n",
       {num(1), num(23), fails('N', kErrPastEnd)}},
      {"a stray LF after a closing quote after CR LF",
       "1\r\n\"a\" \n,\"b\"\r\n",
       {num(1), text("a"), text("b"), fails('T', kErrPastEnd)}},
      {"a stray LF before a note after CR LF",
       "1\r\n\nab\r\n",
       {num(1), text("ab"), fails('T', kErrPastEnd)}},
      {"after a lone CR a lone LF is dropped too",
       "1\ra\nb\r",
       {num(1), text("ab"), fails('T', kErrPastEnd)}},
      {"a quoted note runs over LF to its quote",
       "\"two\nlines\"\n\"c\"",
       {text("two\nlines"), text("c"), fails('T', kErrPastEnd)}},
      {"byte-order mark passed over",
       "\xEF\xBB\xBF"
       "2\r\n\"a\"\r\n",
       {num(2), text("a"), fails('T', kErrPastEnd)}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {fails('N', kErrPastEnd)}},
      {"part of a byte-order mark is data",
       "\xEF\xBB"
       "x\r\n",
       {text("\xEF\xBBx"), fails('T', kErrPastEnd)}},
      {"byte-order mark only at the start",
       "a\r\n\xEF\xBB\xBF"
       "b\r\n",
       {text("a"),
        text("\xEF\xBB\xBF"
             "b"),
        fails('T', kErrPastEnd)}},
      {"LF-only lines of quoted texts",
       "\"a\"\n\"b\"\n",
       {text("a"), text("b"), fails('T', kErrPastEnd)}},
      {"CR-only lines",
       "2\r\"a\"\r\"b\"\r",
       {num(2), text("a"), text("b"), fails('T', kErrPastEnd)}},
      {"TAB dropped from a number, LF ends it",
       "1\t2\n3\r\n",
       {num(12), num(3), fails('N', kErrPastEnd)}},
      {"separators after a closing quote",
       "\"a\" \t,\"b\"",
       {text("a"), text("b"), fails('T', kErrPastEnd)}},
      {"LF after a closing quote ends the record",
       "\"a\" \n,\"b\"",
       {text("a"), text(""), text("b"), fails('T', kErrPastEnd)}},
      {"TAB before a quote", "\t\"a\"\r\n", {text("\"a\""), fails('T', kErrPastEnd)}},
      {"quoted text ended by the end of the file", "\"abc", {text("abc"), fails('T', kErrPastEnd)}},
      {"mark in unquoted data",
       "abc\x1A"
       "def\r\n",
       {text("abc"), fails('T', kErrPastEnd), fails('N', kErrPastEnd)}},
      {"mark inside a quoted text",
       "\"a\x1A"
       "b\"\r\n",
       {text("a\x1A"
             "b"),
        fails('T', kErrPastEnd)}},
      {"mark after a number", "12\x1A\r\n", {num(12), fails('N', kErrPastEnd)}},
      {"mark first", "  \x1A", {fails('N', kErrPastEnd), fails('T', kErrPastEnd)}},
      {"only spaces", "   ", {fails('N', kErrPastEnd)}},
      {"empty file", "", {fails('T', kErrPastEnd)}},
      {"300-digit token",
       digits('1', 254) + digits('1', 44) + "\r\n",
       {num(1e254), num(1e44), fails('N', kErrPastEnd)}},
      {"quote after 255 bytes",
       digits('1', 254) + "\"7\r\n",
       {num(1e254), num(7), fails('N', kErrPastEnd)}},
  };
}

// Goes on after a failure, expected or not, because the later steps show where the channel was
// left. A step that goes wrong can therefore make the ones after it fail too; the first message is
// the one to look at.
void runSteps(Channels& channels, const std::vector<Step>& steps, const std::string& where) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const std::string at = where + ", read " + std::to_string(i + 1);
    try {
      if (step.kind == 'N') {
        const double value = channels.readNumberRecord(1);
        // Reached only when the read returned, so this reports an expected error that did not
        // come.
        EXPECT_EQ(step.error, 0) << at << " gave " << value;
        // Allows a difference of a few units in the last place, which matters for values such as
        // 1e254 that are built from many digits.
        EXPECT_DOUBLE_EQ(value, step.number) << at;
      } else {
        const Text value = channels.readTextRecord(1);
        EXPECT_EQ(step.error, 0) << at << " gave " << value.bytes();
        EXPECT_EQ(value.bytes(), step.text) << at;
      }
    } catch (const Failure& f) {
      // For a step that should succeed, step.error is 0, so an unexpected Failure is reported here
      // with its number.
      EXPECT_EQ(f.number, step.error) << at;
    }
  }
}

// Adds nothing to its base; it gives these tests their suite name.
class FilesReading : public testing::TempDirTest {};

TEST_F(FilesReading, ReadsEachFixtureAtEveryBlockSize) {
  PosixFileSystem fs;
  for (const Fixture& fixture : fixtures()) {
    write("data", fixture.bytes);
    // Size 1 puts a boundary between any two neighbouring bytes, 2 cuts the three-byte order mark
    // inside, and 3 ends a block right after it.
    for (std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{128},
                                  Channels::Blocks{}.read}) {
      Channels channels(fs);
      channels.setBlocks({.read = blockSize});
      channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
      runSteps(channels, fixture.steps,
               std::string(fixture.name) + ", block " + std::to_string(blockSize));
      channels.closeAll();
    }
  }
}

TEST_F(FilesReading, ReadsOneBlockPerRequest) {
  const struct {
    std::size_t largest;
    std::size_t bytes;  // the file's size
    long reads;         // to the end, the one read that finds it included
  } cases[] = {
      {8, 35, 6},                        // in blocks of 8
      {Channels::Blocks{}.read, 35, 2},  // the whole file at once
      {64, 64, 2},                       // a file of exactly one block
      {Channels::Blocks{}.read, 0, 1},   // an empty file
      {1000, 2500, 4},                   // larger than the largest block
  };
  for (const auto& c : cases) {
    std::string bytes = defaultFile();
    // Leaves the 35-byte file as it is, cuts it to nothing for 0, and pads it with spaces for 64
    // and 2500. The spaces add no item, so the loop below still has to read through them to find
    // the end.
    bytes.resize(c.bytes, ' ');
    write("data", bytes);
    PosixFileSystem posix;
    FaultyFileSystem fs(posix);
    Channels channels(fs);
    channels.setBlocks({.read = c.largest});
    // The lock is taken first: its own look at who holds it is no read of the data.
    channels.lockFile("data");
    // Clears the calls counted while locking, so the counts below start with the open.
    fs.reset();
    channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
    // The open itself reads one block, even of an empty file, where that read already finds the
    // end.
    EXPECT_EQ(fs.callsOf(FsCall::kPread), 1) << c.bytes;
    // Reads until a text fails at the end of the file. With 35 bytes in blocks of 8 that takes
    // four full blocks, one of 3 bytes and one empty read, 6 in all.
    while (true) {
      try {
        channels.readTextRecord(1);
      } catch (const Failure&) {
        break;
      }
    }
    EXPECT_EQ(fs.callsOf(FsCall::kPread), c.reads) << c.bytes << " bytes, blocks of " << c.largest;
  }
}

// The notes of a file stay in the memory the file was read into, however the blocks
// fell: in the blocks a real file gets, no note is copied and one area holds them all;
// in small ones, the notes whose closing quote was not read yet are copied. The memory
// goes with the last note, not with the channel.
TEST_F(FilesReading, NotesStayInTheMemoryTheyWereReadInto) {
  std::string bytes = "40\r\n";
  for (int i = 0; i < 40; ++i) bytes += "\"note " + std::to_string(i) + "\"\r\n";
  write("data", bytes);
  PosixFileSystem fs;
  for (const std::size_t blockSize : {std::size_t{16}, Channels::Blocks{}.read}) {
    const long areas = text_storage::readAreas();
    const long blocks = text_storage::packedBlocks();
    std::vector<Text> notes;
    {
      Channels channels(fs);
      channels.setBlocks({.read = blockSize});
      channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
      EXPECT_EQ(channels.readNumberRecord(1), 40);
      for (int i = 0; i < 40; ++i) notes.push_back(channels.readTextRecord(1));
      if (blockSize == Channels::Blocks{}.read) {
        EXPECT_EQ(text_storage::packedBlocks(), blocks) << "a note was copied";
      }
      channels.closeAll();
    }
    // One area for the whole file; in small blocks, one for each run of blocks that
    // kept a note.
    if (blockSize == Channels::Blocks{}.read) {
      EXPECT_EQ(text_storage::readAreas() - areas, 1);
    }
    EXPECT_GE(text_storage::readAreas() - areas, 1) << blockSize;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(notes[i].bytes(), "note " + std::to_string(i)) << i;
    notes.clear();
    EXPECT_EQ(text_storage::readAreas(), areas) << blockSize;
    EXPECT_EQ(text_storage::packedBlocks(), blocks) << blockSize;
  }
}

// The byte past the limit is taken with the failing text, so the next read starts
// right after it, wherever the blocks end.
TEST_F(FilesReading, TextsAreLimitedInLength) {
  struct Case {
    std::string bytes;
    std::uint16_t error;
    std::string next;  // what the read after it gives
  };
  const std::string longest(kMaxTextLength, 'a');
  // In the second case the text is full after kMaxTextLength bytes, the next 'a' is taken and
  // fails, and "b" is left. In the fourth, two TABs surround kMaxTextLength - 2 letters and a
  // third stands between the last two, so the text is exactly full without them.
  const Case cases[] = {
      {longest + "\r\nb", 0, "b"},
      {longest + "ab\r\n", kErrTextTooLong, "b"},
      {"\"" + longest + "ab\"\r\n", kErrTextTooLong, "b\""},
      {"\t" + longest.substr(2) + "\ta\ta,b", 0, "b"},  // TABs are not counted
      {"\t" + longest + "\tbc", kErrTextTooLong, "c"},
  };
  PosixFileSystem fs;
  for (std::size_t blockSize : {std::size_t{7}, std::size_t{4096}, Channels::Blocks{}.read}) {
    for (const Case& c : cases) {
      write("data", c.bytes);
      Channels channels(fs);
      channels.setBlocks({.read = blockSize});
      channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
      try {
        EXPECT_EQ(channels.readTextRecord(1).size(), kMaxTextLength) << blockSize;
        // Catches a text that should have been too long but was returned.
        EXPECT_EQ(c.error, 0) << blockSize;
      } catch (const Failure& f) {
        EXPECT_EQ(f.number, c.error) << blockSize;
      }
      // Outside the try, so a Failure here fails the test: one overlong text must not spoil the
      // read after it.
      EXPECT_EQ(channels.readTextRecord(1).bytes(), c.next) << blockSize;
    }
  }
}

TEST_F(FilesReading, FailedBlockReadIsRetriedWhereItStopped) {
  write("data", "\"abc\",\"def\"\r\n");
  PosixFileSystem posix;
  FaultyFileSystem fs(posix);
  Channels channels(fs);
  // Cuts the file into "abc then ","d then ef" with the CR, and last the LF, so the second text
  // crosses from block 2 into block 3.
  channels.setBlocks({.read = 4});
  channels.lockFile("data");  // its look at who holds it is no read of the data
  fs.reset();
  channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
  // Read 1 was made by the open and read 2 completes "abc", so the third is the one the second
  // text needs after its d.
  fs.failCallOf(FsCall::kPread, 3, EIO);
  EXPECT_EQ(channels.readTextRecord(1).bytes(), "abc");
  try {
    channels.readTextRecord(1);
    ADD_FAILURE() << "the failing read went unnoticed";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number, kErrMediumFault);
  }
  // The text being read is lost, but no byte after it is skipped.
  EXPECT_EQ(channels.readTextRecord(1).bytes(), "ef\"");
}

// What follows the items a reader took: text a file holding only them would lack. Blanks,
// line ends and empty items are form; so are more marks and blanks after a mark.
TEST_F(FilesReading, TellsWhetherTextFollowsTheItemsRead) {
  const struct {
    const char* name;
    std::string bytes;
    int items;  // read first: the count and that many notes
    bool follows;
  } cases[] = {
      {"nothing after the notes", "2\r\n\"a\"\r\n\"b\"\r\n", 2, false},
      {"a note past the count", "1\r\n\"a\"\r\n\"b\"\r\n", 1, true},
      {"an empty note past the count", "1\r\n\"a\"\r\n\"\"\r\n", 1, false},
      {"blank lines past the count", "1\r\na\r\n  \r\n\n\r\n", 1, false},
      {"the rest of an unquoted note", "1\r\na, b\r\n", 1, true},
      {"a lone comma after it", "1\r\na,\r\n", 1, false},
      {"a quote ending a note early", "1\r\n\"a\"b\"\r\n", 1, true},
      {"a mark, nothing after it", "1\r\n\"a\"\r\n\x1a", 1, false},
      {"a mark, blanks and marks after it", "1\r\n\"a\"\r\n\x1a \t\r\n\x1a\n", 1, false},
      {"a mark, then a note", "1\r\n\"a\"\r\n\x1a\"b\"\r\n", 1, true},
      {"a mark inside a quoted note is text", "1\r\n\"a\x1a\"\r\n", 1, false},
      {"a mark right after an unquoted note",
       "1\r\na\x1a"
       "b",
       1, true},
      {"a note too long for a text", "1\r\na\r\n" + std::string(kMaxTextLength + 1, 'x'), 1, true},
      {"no line end after the last note", "1\r\na", 1, false},
  };
  PosixFileSystem fs;
  for (const auto& c : cases) {
    write("data", c.bytes);
    for (std::size_t blockSize : {std::size_t{1}, std::size_t{3}, Channels::Blocks{}.read}) {
      Channels channels(fs);
      channels.setBlocks({.read = blockSize});
      channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
      channels.readNumberRecord(1);
      // Takes the notes only, as the count was read just above. Fewer or more reads would shift
      // what textPastData is asked about.
      for (int i = 0; i < c.items; ++i) channels.readTextRecord(1);
      // Must look beyond what is loaded and beyond an end mark, where ordinary reads stop. An
      // overlong note gives true here, not the error that reading it would.
      EXPECT_EQ(channels.textPastData(1), c.follows) << c.name << ", block " << blockSize;
      channels.closeAll();
    }
  }
}

// The same bytes give the same hash however they are cut; another byte, one more zero
// byte or two bytes swapped give another.
TEST(FilesContentHash, SameBytesSameValueHoweverCut) {
  std::string bytes;
  // 37 is odd, so the first 256 bytes are all different. Bytes 0 and 8, swapped below, are 0 and
  // 40 (296 - 256).
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37));
  ContentHash whole;
  whole.add(bytes);
  for (std::size_t piece : {1, 3, 8, 31, 32, 33, 64, 299}) {
    ContentHash cut;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      cut.add(std::string_view(bytes).substr(at, piece));
      // An empty piece must leave the hash as it was.
      cut.add({});
    }
    EXPECT_EQ(cut.value(), whole.value()) << piece;
  }
  std::string changed = bytes;
  changed[200] ^= 1;
  std::string swapped = bytes;
  std::swap(swapped[0], swapped[8]);
  for (const std::string& other : {changed, swapped, bytes + '\0', bytes.substr(0, 299)}) {
    ContentHash hash;
    hash.add(other);
    EXPECT_NE(hash.value(), whole.value());
  }
  EXPECT_NE(ContentHash().value(), whole.value());
}

// The blocks read are hashed as they come, so the fingerprint reads only the rest.
TEST_F(FilesReading, FingerprintIsOfEveryByteWhereverTheReadingStands) {
  std::string bytes = defaultFile();
  bytes += std::string(3000, 'x');
  write("data", bytes);
  PosixFileSystem posix;
  Fingerprint whole;
  {
    // The reference is taken with nothing read and the smallest block, so the other sizes and
    // positions are compared with one fixed value.
    Channels channels(posix);
    channels.setBlocks({.read = 1});
    channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
    whole = channels.fingerprint(1);
  }
  EXPECT_EQ(whole.size, static_cast<off_t>(bytes.size()));
  for (std::size_t blockSize :
       {std::size_t{1}, std::size_t{5}, std::size_t{1000}, Channels::Blocks{}.read}) {
    // 0 stops right after the open, 1 after the count, 9 after the last empty note, and 10 after
    // the x's, at the end of the file.
    for (int items : {0, 1, 9, 10}) {
      FaultyFileSystem fs(posix);
      Channels channels(fs);
      channels.setBlocks({.read = blockSize});
      channels.openTextFile(Text("data"), 1, FileMode::kInput, 128);
      for (int i = 0; i < items; ++i) channels.readTextRecord(1);
      // Taken after the items, so only the reads made by fingerprint are counted. Even with blocks
      // of 1 byte, it must fetch the remaining 3000 or so in one request.
      const long before = fs.callsOf(FsCall::kPread);
      EXPECT_EQ(channels.fingerprint(1), whole) << blockSize << ", " << items;
      // What is left, and the one read that finds the end.
      EXPECT_LE(fs.callsOf(FsCall::kPread) - before, 2) << blockSize << ", " << items;
    }
  }
}

}  // namespace
}  // namespace qv
