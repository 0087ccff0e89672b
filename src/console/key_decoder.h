// Turns the bytes a terminal sends into the pad's input: keys (character codes,
// or code 0 with a PC scan code for the keys without a character) and breaks.
#pragma once

#include <cstdint>
#include <cwchar>
#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "console/input.h"
#include "console/key.h"

namespace qv {

// The modifier that gives a key a code of its own. Ctrl wins where Alt is held
// too; Shift gives none, so Shift with a key is that key.
enum class Modifier : std::uint8_t { kNone, kCtrl, kAlt };

// A sequence a terminal sends after ESC, in its plain form: modifier
// parameters already removed ("[1;5C" is looked up as "[C" with Ctrl). A key
// without a row for its modifier is the plain key.
struct KeySequence {
  std::string_view afterEscape;
  Key key;
  Modifier modifier = Modifier::kNone;
};

std::span<const KeySequence> keySequences() noexcept;

// What follows ESC for a row of the table as xterm sends it: the plain form, or
// with the modifier as its parameter ("[D" with Ctrl is "[1;5D").
std::string sentForm(const KeySequence& sequence);

// Byte-by-byte, so input split anywhere decodes the same. Byte 28 (Ctrl+\)
// gives a break in place of a key.
class KeyDecoder {
 public:
  // Without UTF-8 the bytes 128 to 255 are read in the character set of the
  // LC_CTYPE locale that is current while they are fed.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

  void feed(std::string_view bytes, std::deque<Input>& out);

  // True while the bytes so far may be the start of a longer sequence, or a paste
  // has not ended.
  bool pending() const noexcept { return state_ != State::kGround || pasting_; }
  // True while they are part of a character, or of a paste, whose rest may come slower
  // than a key's sequence; a byte that cannot start one is never held. A paste whose
  // end does not come in that time ends there, so Enter always ends typing.
  bool holdsPartOfCharacter() const noexcept {
    return state_ == State::kUtf8 || state_ == State::kLocale || pasting_;
  }

  // No more bytes came in time: a lone ESC becomes the Esc key, and an
  // unfinished sequence is dropped.
  void flush(std::deque<Input>& out);

 private:
  enum class State {
    kGround,
    kEscape,         // ESC
    kEscapeEscape,   // ESC ESC: Alt held with a key that sends a sequence
    kCsi,            // ESC [
    kSs3,            // ESC O
    kLinuxFunction,  // ESC [ [
    kMouse,          // ESC [ M and three raw bytes
    kUtf8,
    kLocale,  // part of a character in the locale's set
  };

  // Returns false when the byte ends what was held without belonging to it,
  // so it has to be read again from the ground state.
  bool step(unsigned char byte, std::deque<Input>& out);
  void ground(unsigned char byte, std::deque<Input>& out);
  bool afterEscape(unsigned char byte, std::deque<Input>& out);
  // After ESC: '[' or 'O'; Alt when an ESC went before that one.
  void startSequence(unsigned char introducer, bool alt);
  bool localeByte(unsigned char byte, std::deque<Input>& out);
  void typed(char32_t codePoint, std::deque<Input>& out);
  void finishCsi(char final, std::deque<Input>& out);
  void finishSs3(char final, std::deque<Input>& out);

  // What a paste gives: text only, its line breaks as one blank between its lines.
  void pasted(std::deque<Input>& produced, std::deque<Input>& out);

  bool utf8_;
  State state_ = State::kGround;
  // Inside a bracketed paste (ESC [ 200 ~ to ESC [ 201 ~): every character is text.
  bool pasting_ = false;
  bool pasteBegun_ = false;    // a character of it went out already
  bool pasteBreak_ = false;    // a line break came since the last one
  std::string params_;         // parameter and intermediate bytes of ESC [ or ESC O
  bool overlong_ = false;      // more parameter bytes than any key sends
  bool alt_ = false;           // the sequence came after an ESC of its own: Alt
  bool altCharacter_ = false;  // the character being read came after ESC: Alt with it
  int remaining_ = 0;          // UTF-8 continuation bytes or mouse bytes still due
  char32_t codePoint_ = 0;
  char32_t smallest_ = 0;   // below this the UTF-8 form was overlong
  std::mbstate_t shift_{};  // the locale's conversion state within a character
};

}  // namespace qv
