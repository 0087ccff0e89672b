/*
 * Feeds byte strings as terminals send them to a KeyDecoder and compares the keys, breaks and
 * paste marks that come out with what is expected. Both sides go through describe(), which turns
 * them into strings of pairs, "(97,0)" for the letter a and "(0,77)" for Right, so a failed
 * comparison is readable. Many tables run twice, once as a single feed and once a byte at a time,
 * because a read may end in the middle of a sequence and the decoder has to carry its state across
 * calls. Bytes that could still grow into something longer stay held until more bytes or a flush()
 * settle them, and separate tests cover that. The last tests cover pastes, where the same bytes
 * count as text and not as keys.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/input_text.h"
#include "support/latin1_locale.h"

namespace qv {
namespace {

using Keys = std::vector<Key>;
using Inputs = std::deque<Input>;

// Feeds everything in one call and never flushes, so a row whose last bytes are still undecided
// fails here, even if its keys are right. Input that only a flush settles, such as a lone ESC,
// therefore needs a test that drives the decoder itself. With utf8 false the bytes are read in the
// locale's character set.
Inputs decode(std::string_view bytes, bool utf8 = true) {
  KeyDecoder decoder(utf8);
  Inputs out;
  decoder.feed(bytes, out);
  EXPECT_FALSE(decoder.pending()) << "still held after " << ::testing::PrintToString(bytes);
  return out;
}

// One decoder sees the whole input, so whatever it holds must survive from one feed to the next,
// and the keys gather in the same queue. Each view points at the loop's own copy of the byte,
// which is gone after that round, so the decoder must keep bytes by value and not keep the view.
Inputs decodeByteByByte(std::string_view bytes) {
  KeyDecoder decoder(true);
  Inputs out;
  for (const char byte : bytes) decoder.feed(std::string_view(&byte, 1), out);
  return out;
}

using testing::describe;

// Wraps plain keys as inputs and hands them to the describe() for queues, so both kinds of
// expectation are written the same way. The using line above is needed: without it this overload
// would hide the other one, and the call below would not find it. Inside qv, plain testing means
// qv::testing, which is why googletest's own helpers are written with a leading ::.
std::string describe(const Keys& keys) {
  Inputs inputs;
  for (const Key& key : keys) inputs.push_back(keyInput(key));
  return describe(inputs);
}

// A row of a table. The bytes are only a view: they must come from a literal or from a string that
// outlives the table, and input with a NUL in it needs its length given, since a view made from a
// bare literal ends at the first NUL.
struct Case {
  const char* what;
  std::string_view bytes;
  Keys keys;
};

TEST(KeyDecoderTable, SequencesOfSeveralTerminals) {
  // Several encodings lead to one key, so a change made for one terminal can break another's row.
  // In xterm's forms the number after the semicolon is 1 plus Shift 1, Alt 2 and Ctrl 4.
  // "\x1b[1;5C" has 5 - 1 = 4, which is Ctrl+Right, and "\x1b[1;4D" has 4 - 1 = 3, Shift and Alt,
  // which comes out as Alt+Left because Shift is ignored.
  const Case cases[] = {
      {"xterm Left", "\x1b[D", {scanKey(kScanLeft)}},
      {"xterm Right", "\x1b[C", {scanKey(kScanRight)}},
      {"xterm Up", "\x1b[A", {scanKey(kScanUp)}},
      {"xterm Down", "\x1b[B", {scanKey(kScanDown)}},
      {"application Left", "\x1bOD", {scanKey(kScanLeft)}},
      {"application Right", "\x1bOC", {scanKey(kScanRight)}},
      {"xterm Ctrl+Right", "\x1b[1;5C", {scanKey(kScanCtrlRight)}},
      {"xterm Shift+Alt+Left", "\x1b[1;4D", {scanKey(kScanAltLeft)}},
      {"old xterm Ctrl+Left", "\x1bO5D", {scanKey(kScanCtrlLeft)}},
      {"rxvt Shift+Left", "\x1b[d", {scanKey(kScanLeft)}},
      {"rxvt Ctrl+Right", "\x1bOc", {scanKey(kScanCtrlRight)}},
      {"rxvt Alt+Right", "\x1b\x1b[C", {scanKey(kScanAltRight)}},
      {"vt220 Delete", "\x1b[3~", {scanKey(kScanDelete)}},
      {"xterm Shift+Delete", "\x1b[3;2~", {scanKey(kScanDelete)}},
      {"rxvt Shift+Delete", "\x1b[3$", {scanKey(kScanDelete)}},
      {"rxvt Ctrl+Delete", "\x1b[3^", {scanKey(kScanCtrlDelete)}},
      {"Insert", "\x1b[2~", {scanKey(kScanInsert)}},
      {"xterm Home", "\x1b[H", {scanKey(kScanHome)}},
      {"application Home", "\x1bOH", {scanKey(kScanHome)}},
      {"tmux and Linux Home", "\x1b[1~", {scanKey(kScanHome)}},
      {"rxvt Home", "\x1b[7~", {scanKey(kScanHome)}},
      {"xterm End", "\x1b[F", {scanKey(kScanEnd)}},
      {"application End", "\x1bOF", {scanKey(kScanEnd)}},
      {"tmux and Linux End", "\x1b[4~", {scanKey(kScanEnd)}},
      {"rxvt End", "\x1b[8~", {scanKey(kScanEnd)}},
      {"Page Up", "\x1b[5~", {scanKey(kScanPageUp)}},
      {"Ctrl+Page Down", "\x1b[6;5~", {scanKey(kScanPageDown)}},
      {"xterm F1", "\x1bOP", {scanKey(kScanF1)}},
      {"xterm Shift+F1", "\x1b[1;2P", {scanKey(kScanF1)}},
      {"old xterm Shift+F1", "\x1bO2P", {scanKey(kScanF1)}},
      {"vt220 F1", "\x1b[11~", {scanKey(kScanF1)}},
      {"Linux F1", "\x1b[[A", {scanKey(kScanF1)}},
      {"xterm F4", "\x1bOS", {scanKey(kScanF4)}},
      {"Linux F5", "\x1b[[E", {scanKey(kScanF5)}},
      {"F5", "\x1b[15~", {scanKey(kScanF5)}},
      {"F6", "\x1b[17~", {scanKey(kScanF6)}},
      {"F10", "\x1b[21~", {scanKey(kScanF10)}},
      {"F11", "\x1b[23~", {scanKey(kScanF11)}},
      {"Ctrl+F12", "\x1b[24;5~", {scanKey(kScanF12)}},
      {"Shift+Tab", "\x1b[Z", {scanKey(15)}},
      {"keypad 0", "\x1bOp", {characterKey('0')}},
      {"keypad Enter", "\x1bOM", {characterKey(13)}},
      {"several at once",
       "\x1b[D\x1b[C\x1b[3~",
       {scanKey(kScanLeft), scanKey(kScanRight), scanKey(kScanDelete)}},
  };
  for (const Case& c : cases) {
    // The first pass shows that a sequence ends exactly where it should, since the row with
    // several keys has the next one following directly. The second shows that a feed ending after
    // ESC or "\x1b[" does not settle the key too early.
    EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.what;
    EXPECT_EQ(describe(decodeByteByByte(c.bytes)), describe(c.keys)) << c.what << ", split";
  }
}

// Ctrl and Alt with Left, Right and Delete are keys of their own, with their PC codes,
// in every form terminals send them; Ctrl wins where Alt is held too, Shift changes
// nothing, and with other keys either modifier gives the plain key.
TEST(KeyDecoderTable, CtrlAndAltWithLeftRightAndDelete) {
  // The codes are written as numbers here, so a wrong constant shows up as well. With xterm's
  // modifier number, 7 - 1 = 6 is Ctrl and Alt together and gives 115, the Ctrl code, while 9 - 1
  // = 8 is Meta and counts as Alt, 155. The last row guards the range: 999 - 1 = 998 has the bits
  // for Alt and Ctrl set, yet the result must be plain Left, so masking out the low bits would not
  // do.
  const Case cases[] = {
      {"xterm Ctrl+Left", "\x1b[1;5D", {scanKey(115)}},
      {"old xterm Ctrl+Left", "\x1bO5D", {scanKey(115)}},
      {"SS3 Ctrl+Left numbered", "\x1bO1;5D", {scanKey(115)}},
      {"rxvt Ctrl+Left", "\x1bOd", {scanKey(115)}},
      {"xterm Ctrl+Shift+Left", "\x1b[1;6D", {scanKey(115)}},
      {"xterm Ctrl+Alt+Left", "\x1b[1;7D", {scanKey(115)}},
      {"rxvt Ctrl+Alt+Left", "\x1b\x1bOd", {scanKey(115)}},
      {"xterm Ctrl+Right", "\x1b[1;5C", {scanKey(116)}},
      {"old xterm Ctrl+Right", "\x1bO5C", {scanKey(116)}},
      {"rxvt Ctrl+Right", "\x1bOc", {scanKey(116)}},
      {"xterm Ctrl+Delete", "\x1b[3;5~", {scanKey(147)}},
      {"xterm Ctrl+Shift+Delete", "\x1b[3;6~", {scanKey(147)}},
      {"rxvt Ctrl+Delete", "\x1b[3^", {scanKey(147)}},
      {"rxvt Ctrl+Shift+Delete", "\x1b[3@", {scanKey(147)}},
      {"rxvt Ctrl+Alt+Delete", "\x1b\x1b[3^", {scanKey(147)}},
      {"xterm Alt+Left", "\x1b[1;3D", {scanKey(155)}},
      {"xterm Alt+Shift+Left", "\x1b[1;4D", {scanKey(155)}},
      {"xterm Meta+Left", "\x1b[1;9D", {scanKey(155)}},
      {"old xterm Alt+Left", "\x1bO3D", {scanKey(155)}},
      {"rxvt Alt+Left", "\x1b\x1b[D", {scanKey(155)}},
      {"Alt as ESC, application mode", "\x1b\x1bOD", {scanKey(155)}},
      {"xterm Alt+Right", "\x1b[1;3C", {scanKey(157)}},
      {"rxvt Alt+Right", "\x1b\x1b[C", {scanKey(157)}},
      {"Alt as ESC, Right in application mode", "\x1b\x1bOC", {scanKey(157)}},
      {"xterm Alt+Delete", "\x1b[3;3~", {scanKey(163)}},
      {"rxvt Alt+Delete", "\x1b\x1b[3~", {scanKey(163)}},
      {"rxvt Alt+Shift+Delete", "\x1b\x1b[3$", {scanKey(163)}},
      // Shift alone, as before.
      {"xterm Shift+Left", "\x1b[1;2D", {scanKey(kScanLeft)}},
      {"old xterm Shift+Left", "\x1bO2D", {scanKey(kScanLeft)}},
      {"rxvt Shift+Right", "\x1b[c", {scanKey(kScanRight)}},
      {"xterm Shift+Delete", "\x1b[3;2~", {scanKey(kScanDelete)}},
      {"rxvt Shift+Delete", "\x1b[3$", {scanKey(kScanDelete)}},
      // Keys without a code of their own for the modifier.
      {"xterm Ctrl+Up", "\x1b[1;5A", {scanKey(kScanUp)}},
      {"rxvt Alt+Up", "\x1b\x1b[A", {scanKey(kScanUp)}},
      {"xterm Alt+Page Down", "\x1b[6;3~", {scanKey(kScanPageDown)}},
      {"a modifier past any key's", "\x1b[1;999D", {scanKey(kScanLeft)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.what;
    EXPECT_EQ(describe(decodeByteByByte(c.bytes)), describe(c.keys)) << c.what << ", split";
  }
  // Every row of the table, in the form xterm sends it, is its key.
  for (const KeySequence& sequence : keySequences()) {
    // The form in the table comes without its ESC, which is put in front here. The decoder is
    // driven directly and flushed because a form may also be the start of a longer sequence, as
    // ESC O is; decode() would report such a row as still held.
    const std::string bytes = "\x1b" + sentForm(sequence);
    KeyDecoder decoder(true);
    Inputs out;
    decoder.feed(bytes, out);
    decoder.flush(out);
    EXPECT_EQ(describe(out), describe(Keys{sequence.key})) << ::testing::PrintToString(bytes);
  }
}

TEST(KeyDecoderTable, SingleBytes) {
  // Carriage return and line feed stay apart as 13 and 10, while DEL and Ctrl+H both become 8. The
  // NUL has its length written out, as otherwise the row would test empty input.
  const Case cases[] = {
      {"letter", "a", {characterKey('a')}},
      {"Ctrl+C is a key", "\x03", {characterKey(3)}},
      {"Ctrl+S and Ctrl+Q are keys", "\x13\x11", {characterKey(19), characterKey(17)}},
      {"Enter", "\r", {characterKey(13)}},
      {"Ctrl+J", "\n", {characterKey(10)}},
      {"Tab", "\t", {characterKey(9)}},
      {"Backspace as DEL", "\x7f", {characterKey(8)}},
      {"Backspace as Ctrl+H", "\x08", {characterKey(8)}},
      {"Ctrl+Space: no character, scan 3", std::string_view("\0", 1), {scanKey(kScanCtrlSpace)}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.what;
}

TEST(KeyDecoderTable, CtrlBackslashIsABreakInItsPlace) {
  const Inputs typed = {keyInput(characterKey('a')), breakInput(), keyInput(characterKey('b'))};
  // The literal is split because a hex escape takes in every hex digit that follows: "\x1cb" would
  // be read as one oversized escape and not as byte 28 and the letter b. The break has to sit in
  // the queue between the two letters, so keys typed before it are still seen first.
  EXPECT_EQ(describe(decode("a\x1c"
                            "b")),
            describe(typed));
  EXPECT_EQ(describe(decodeByteByByte("a\x1c"
                                      "b")),
            describe(typed));
  // Also in the middle of a sequence, which it cuts short.
  EXPECT_EQ(describe(decode("\x1b[1\x1c"
                            "x")),
            describe(Inputs{breakInput(), keyInput(characterKey('x'))}));
}

TEST(KeyDecoderTable, AltWithLettersAndDigits) {
  const std::string_view letters = "qwertyuiopasdfghjklzxcvbnm";
  // Runs parallel to the letters above, so the two must change together. The codes follow the
  // keyboard's rows, with a gap after each: 16 to 25 for q to p, 30 to 38 for a to l, 44 to 50 for
  // z to m. The letter x is at index 20 and so has 45.
  const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                       33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const Keys expected = {scanKey(static_cast<std::uint8_t>(scans[i]))};
    const std::string lower = {'\x1b', letters[i]};
    const std::string upper = {'\x1b', static_cast<char>(letters[i] - 'a' + 'A')};
    EXPECT_EQ(describe(decode(lower)), describe(expected)) << "Alt+" << letters[i];
    // Alt+Shift+O would fail inside decode(), which accepts nothing held; the test with the flush
    // has it as "\x1bO", giving 24.
    if (letters[i] != 'o') {  // ESC O starts a sequence and is decided by the timeout
      EXPECT_EQ(describe(decode(upper)), describe(expected)) << "Alt+Shift+" << letters[i];
    }
  }
  const std::string_view digits = "1234567890";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The digits stand in keyboard order, with 0 last: 1 is at index 0 and gives 120, 0 is at
    // index 9 and gives 129.
    const Keys expected = {scanKey(static_cast<std::uint8_t>(120 + i))};
    EXPECT_EQ(describe(decode(std::string{'\x1b', digits[i]})), describe(expected))
        << "Alt+" << digits[i];
  }
  EXPECT_EQ(describe(decode("\x1b,")), "") << "Alt with punctuation has no PC code";
}

TEST(KeyDecoderTable, Utf8Characters) {
  // Two kinds of failure are kept apart. A valid character without a usable code leaves
  // kUncodedKey in its place, while malformed bytes leave nothing, and the good byte after them is
  // still typed: "\xc3" followed by a gives just a. The left arrow is U+2190, whose glyph has code
  // 27 in code page 437; passing that code on would look like the Esc key, so it counts as
  // uncoded.
  const Case cases[] = {
      {"e acute", "\xc3\xa9", {characterKey(130)}},
      {"box line", "\xe2\x94\x80", {characterKey(0xC4)}},
      {"house glyph", "\xe2\x8c\x82", {characterKey(127)}},
      {"text around",
       "a\xc3\xbc"
       "b",
       {characterKey('a'), characterKey(0x81), characterKey('b')}},
      // Characters without a code the pad can take stand in the input as such.
      {"glyph of a control code", "\xe2\x86\x90", {kUncodedKey}},
      {"no such glyph", "\xe2\x82\xac", {kUncodedKey}},
      {"four bytes", "\xf0\x9f\x98\x80", {kUncodedKey}},
      {"cut short",
       "\xc3"
       "a",
       {characterKey('a')}},
      {"lone continuation",
       "\xa9"
       "a",
       {characterKey('a')}},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", {}},
      {"surrogate", "\xed\xa0\x80", {}},
      {"beyond Unicode", "\xf4\x90\x80\x80", {}},
      {"never valid", "\xff\xfe", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.what;
    EXPECT_EQ(describe(decodeByteByByte(c.bytes)), describe(c.keys)) << c.what << ", split";
  }
}

TEST(KeyDecoderTable, EightBitBytesInTheLocalesCharacterSet) {
  const testing::Latin1CharacterType latin1;
  // The locale may not be installed on the machine, so the test is skipped with the reason and
  // does not fail.
  if (!latin1.active()) GTEST_SKIP() << latin1.why();
  // Byte 0xE9 is é in Latin-1 and must come out as 0x82, or 130, the same code that the two UTF-8
  // bytes of é give.
  EXPECT_EQ(describe(decode("caf\xe9", false)), describe({characterKey('c'), characterKey('a'),
                                                          characterKey('f'), characterKey(0x82)}));
  EXPECT_EQ(describe(decode("\xb0", false)), describe({characterKey(0xF8)}));  // degree sign
  // A control code of the set, and a sign code page 437 lacks.
  EXPECT_EQ(describe(decode("\x80\xa4", false)), describe({kUncodedKey, kUncodedKey}));
}

TEST(KeyDecoderTable, LoneEscapeWaitsForFlush) {
  struct FlushCase {
    const char* what;
    std::string_view bytes;
    Keys keys;
  };
  // Each row is the start of something longer. At the flush the first three turn into the key they
  // can stand for on their own, and the unfinished sequences and the half character are dropped
  // without leaving their bytes behind as typed text.
  const FlushCase cases[] = {
      {"lone Esc", "\x1b", {characterKey(27)}},
      {"Alt+Esc, or Alt with a cursor key cut short", "\x1b\x1b", {scanKey(kScanAltEsc)}},
      {"Alt+O", "\x1bO", {scanKey(24)}},
      {"unfinished CSI", "\x1b[1;5", {}},
      {"unfinished Linux key", "\x1b[[", {}},
      {"unfinished character", "\xe2\x94", {}},
  };
  for (const FlushCase& c : cases) {
    KeyDecoder decoder(true);
    Inputs out;
    decoder.feed(c.bytes, out);
    // Nothing may come out before the flush: an Esc handed out at once could not be taken back
    // when the rest of a cursor key arrives.
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_TRUE(decoder.pending()) << c.what;
    decoder.flush(out);
    EXPECT_FALSE(decoder.pending()) << c.what;
    EXPECT_EQ(describe(out), describe(c.keys)) << c.what;
    // What follows the flush starts afresh.
    out.clear();
    // Shows that the flush forgets the ESC too. If it were still held, this x would come out as
    // Alt+x, scan 45, and not as the letter.
    decoder.feed("x", out);
    EXPECT_EQ(describe(out), describe(Keys{characterKey('x')})) << c.what;
  }
}

// A key that comes with an ESC before it was pressed with Alt, and is never the Esc
// key, which would save and leave.
TEST(KeyDecoderTable, AltSentAsAnEscapeIsNeverALoneEsc) {
  const Inputs enter = {keyInput(scanKey(kScanAltEnter))};
  // Where the combination has no code, the ESC goes together with the byte, so no key 27 is left
  // over. Two ESCs may still be the start of Alt with a cursor key, so they become Alt+Esc only
  // when the next byte rules that out. In "\x1b\x1b\x1bx" the first two make Alt+Esc and the third
  // starts afresh, making Alt+x, scan 45. Half a character after ESC is dropped, and the x behind
  // it is typed plainly, without Alt.
  const struct {
    const char* what;
    std::string_view bytes;
    Inputs inputs;
  } cases[] = {
      {"Alt+Enter", "\x1b\r", enter},
      {"Alt+Tab", "\x1b\t", {keyInput(scanKey(kScanAltTab))}},
      {"Alt+Backspace as DEL", "\x1b\x7f", {keyInput(scanKey(kScanAltBackspace))}},
      {"Alt+Backspace as Ctrl+H", "\x1b\x08", {keyInput(scanKey(kScanAltBackspace))}},
      {"Alt+Ctrl+C has no code", "\x1b\x03", {}},
      {"Alt+Ctrl+Space has no code", std::string_view("\x1b\0", 2), {}},
      {"Alt+Ctrl+\\ is a break", "\x1b\x1c", {breakInput()}},
      {"Alt+é has no code", "\x1b\xc3\xa9", {}},
      {"nor does Alt+é, and what follows is typed", "\x1b\xc3\xa9x", {keyInput(characterKey('x'))}},
      {"Alt with half a character", "\x1b\xc3x", {keyInput(characterKey('x'))}},
      {"Alt with a byte that starts none", "\x1b\xffx", {keyInput(characterKey('x'))}},
      {"Alt+Esc, then a key",
       "\x1b\x1b\x03",
       {keyInput(scanKey(kScanAltEsc)), keyInput(characterKey(3))}},
      {"Alt+Esc, then Alt+x",
       "\x1b\x1b\x1bx",
       {keyInput(scanKey(kScanAltEsc)), keyInput(scanKey(45))}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(decode(c.bytes)), describe(c.inputs)) << c.what;
    EXPECT_EQ(describe(decodeByteByByte(c.bytes)), describe(c.inputs)) << c.what << ", split";
  }
}

// Part of a character is held for its rest; a byte that cannot start one is not.
TEST(KeyDecoderTable, OnlyAByteThatStartsACharacterIsHeld) {
  // Bytes 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong forms,
  // and those from 0xF5 up lie beyond Unicode, so waiting after them would be pointless. A
  // complete character is not held either. An unfinished escape sequence is held by the decoder
  // but answers false here, because it is not part of a character.
  const struct {
    std::string_view bytes;
    bool held;
  } cases[] = {
      {"\xc3", true},      {"\xe2\x94", true}, {"\xf0\x9f\x98", true}, {"\xc2", true},
      {"\x80", false},     {"\xbf", false},    {"\xc0", false},        {"\xc1", false},
      {"\xf5", false},     {"\xff", false},    {"\xc3\xa9", false},    {"\x1b", false},
      {"\x1b[1;5", false},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder(true);
    Inputs out;
    decoder.feed(c.bytes, out);
    EXPECT_EQ(decoder.holdsPartOfCharacter(), c.held) << ::testing::PrintToString(c.bytes);
    // The check goes one way only: part of a character implies pending(), but a lone ESC is
    // pending with no character begun.
    if (c.held) {
      EXPECT_TRUE(decoder.pending());
    }
  }
}

TEST(KeyDecoderTable, UnknownSequencesAreDroppedWhole) {
  // The digits must not spill out as typed keys, however long the sequence gets, and the a after
  // its end must still arrive. The string is a local declared before the table because the row
  // only views it.
  const std::string veryLong = "\x1b[" + std::string(100, '1') + "~a";
  // An X10 mouse report is "\x1b[M" and three raw bytes, which are counted and not interpreted: in
  // the row with high bytes, 0xC3 0xA9 would otherwise be typed as é. Where a control key or an
  // ESC cuts a sequence short, only the sequence is lost; the byte that cut it keeps its own
  // meaning.
  const Case cases[] = {
      {"focus in and out", "\x1b[I\x1b[O", {}},
      {"SGR mouse", "\x1b[<0;12;7M\x1b[<0;12;7m", {}},
      {"X10 mouse", "\x1b[M !!z", {characterKey('z')}},
      {"X10 mouse, high bytes", "\x1b[M\xe0\xc3\xa9z", {characterKey('z')}},
      {"unknown tilde key", "\x1b[99~", {}},
      {"modified other key", "\x1b[27;5;13~", {}},
      {"private parameters", "\x1b[?1;2c", {}},
      {"intermediate byte", "\x1b[1 q", {}},
      {"unknown SS3", "\x1bOz", {}},
      {"unknown Linux key", "\x1b[[Z", {}},
      {"very long", veryLong, {characterKey('a')}},
      {"cut by a control key", "\x1b[12\x03", {characterKey(3)}},
      {"cut by ESC", "\x1b[12\x1b[D", {scanKey(kScanLeft)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.what;
    EXPECT_EQ(describe(decodeByteByByte(c.bytes)), describe(c.keys)) << c.what << ", split";
  }
}

// Random bytes, rich in the ones sequences are made of, fed in random pieces.
TEST(KeyDecoderTable, EveryKeyIsACharacterOrAKnownScan) {
  std::set<int> scans;
  // The allowed scans are taken from keySequences(), so a new row there is accepted here without
  // an edit. Ctrl+Space is added by hand because it comes from a single byte and not from a
  // sequence.
  for (const KeySequence& sequence : keySequences()) {
    if (sequence.key.code == 0) scans.insert(sequence.key.scan);
  }
  scans.insert(kScanCtrlSpace);  // the NUL byte alone
  // The pick is uniform over positions, so repeating ESC, [ and O makes them more frequent and
  // sequences more likely. One byte in ten is drawn from all 256 values instead, which brings in
  // bytes the string does not list.
  const std::string alphabet =
      "\x1b\x1b\x1b[[[OOO;;12345~^$@ABCDHFPQRSMabcdpqz\r\x7f\x03\xc3\xa9\xe2\x94\x80\xff";
  // The fixed seed gives the same rounds on each run with the same standard library. The
  // distributions may differ between libraries, so a failure prints its input, which can then be
  // copied into a table above.
  std::mt19937 random(1234);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  std::bernoulli_distribution anyByte(0.1);
  std::uniform_int_distribution<int> byteValue(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    for (int i = 0; i < 64; ++i) {
      input.push_back(anyByte(random) ? static_cast<char>(byteValue(random))
                                      : alphabet[pick(random)]);
    }
    KeyDecoder whole(true);
    KeyDecoder pieces(true);
    Inputs wholeKeys;
    Inputs pieceKeys;
    whole.feed(input, wholeKeys);
    for (std::size_t at = 0; at < input.size();) {
      // A piece may be empty, which must change nothing in the decoder, and the last one is cut to
      // what is left. The loop still ends, as later draws move it on.
      const std::size_t take =
          std::min<std::size_t>(static_cast<std::size_t>(length(random)), input.size() - at);
      pieces.feed(std::string_view(input).substr(at, take), pieceKeys);
      at += take;
    }
    // Both are flushed before the comparison, so that what the final bytes left undecided is
    // compared too.
    whole.flush(wholeKeys);
    pieces.flush(pieceKeys);
    ASSERT_EQ(describe(wholeKeys), describe(pieceKeys)) << ::testing::PrintToString(input);
    for (const Input& decoded : wholeKeys) {
      if (decoded.kind == Input::kBreak) continue;  // a random byte 28
      if (decoded.kind == Input::kPasteStart || decoded.kind == Input::kPasteEnd) continue;
      // Breaks and paste marks were passed over above, so only keys may remain; bytes alone can
      // never produce a terminate input.
      ASSERT_EQ(decoded.kind, Input::kKey);
      const Key& key = decoded.key;
      // Has to come before the test of the code: this key stands for a character without a code
      // and has no scan from the table either.
      if (key == kUncodedKey) continue;
      if (key.code != 0) {
        EXPECT_EQ(key.scan, 0);
        EXPECT_NE(key.code, 28) << "Ctrl+\\ is never a key";
      } else {
        EXPECT_EQ(scans.count(key.scan), 1u) << "scan " << int{key.scan};
      }
    }
  }
}

// A bracketed paste is text, never keys: its line breaks become one blank between its
// lines (none at its start or end), and its control bytes but Tab go.
TEST(KeyDecoderPaste, APasteIsTextWithItsLinesJoined) {
  // Its keys between its start and its end, then `after` typed.
  auto typedAs = [](std::string_view text, std::string_view after = {}) {
    // Each byte of the text becomes one key, so expected text is written in the pad's codes and
    // not in UTF-8. The start and end are inputs of their own, which keeps a pasted character
    // distinct from the same one typed afterwards.
    Inputs inputs{pasteInput(true)};
    for (const char c : text)
      inputs.push_back(keyInput(characterKey(static_cast<std::uint8_t>(c))));
    inputs.push_back(pasteInput(false));
    for (const char c : after)
      inputs.push_back(keyInput(characterKey(static_cast<std::uint8_t>(c))));
    return inputs;
  };
  struct PasteCase {
    const char* what;
    std::string_view bytes;
    std::string_view typed;
    std::string_view after = {};
  };
  // In "\r\na\r\n\r\nb\n" the first break has no text before it and the last none after it, so
  // both vanish, and the four bytes in the middle make one blank: "a b". Whether a break counts is
  // known only when more text or the end comes, also when fed a byte at a time. An ESC before b is
  // dropped and the b stays, where outside a paste the two would be Alt+b. The euro sign is
  // expected as code 0 in its place, hence the explicit length of 3.
  const PasteCase cases[] = {
      {"three lines", "\x1b[200~shopping list\rmilk\nbread\r\n\x1b[201~",
       "shopping list milk bread"},
      {"breaks at its ends, a run of them inside", "\x1b[200~\r\na\r\n\r\nb\n\x1b[201~", "a b"},
      {"ESC, Ctrl+\\, DEL and Backspace go; Tab stays",
       "\x1b[200~a\x1b"
       "b\x1c"
       "c\x7f"
       "d\x08"
       "e\tf\x1b[201~",
       "abcde\tf"},
      {"a key's sequence inside goes", "\x1b[200~a\x1b[Ab\x1b[201~", "ab"},
      {"keys as usual after it", "\x1b[200~a\x1b[201~\r", "a", "\r"},
      {"a second start inside, and its one end", "\x1b[200~a\x1b[200~b\x1b[201~", "ab"},
      {"a character code page 437 lacks stays, for typing to tell",
       "\x1b[200~a\xe2\x82\xac"
       "b\x1b[201~",
       std::string_view("a\0b", 3)},
  };
  for (const PasteCase& c : cases) {
    const std::string expected = describe(typedAs(c.typed, c.after));
    EXPECT_EQ(describe(decode(c.bytes)), expected) << c.what;
    EXPECT_EQ(describe(decodeByteByByte(c.bytes)), expected) << c.what << ", a byte at a time";
  }
  EXPECT_EQ(describe(decode("a\x1b[201~b")), describe(Keys{characterKey('a'), characterKey('b')}))
      << "an end without a start is no paste";
}

// A paste whose end never comes ends when no byte came in time, so Enter ends typing.
TEST(KeyDecoderPaste, APasteWithoutItsEndEndsAtTheFlush) {
  KeyDecoder decoder(true);
  Inputs out;
  // The start, a and b come out, but the carriage return gives no blank, since no text follows it.
  // The flush adds the end of the paste, and the next carriage return is then Enter, key 13; with
  // the paste still open it would be one more line break and be lost.
  decoder.feed("\x1b[200~ab\r", out);
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(decoder.holdsPartOfCharacter()) << "it waits as long as a character's rest";
  decoder.flush(out);
  EXPECT_FALSE(decoder.pending());
  decoder.feed("\r", out);
  EXPECT_EQ(describe(out), describe(Inputs{pasteInput(true), keyInput(characterKey('a')),
                                           keyInput(characterKey('b')), pasteInput(false),
                                           keyInput(characterKey('\r'))}));
}

}  // namespace
}  // namespace qv
