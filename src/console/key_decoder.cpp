#include "console/key_decoder.h"

#include <array>
#include <cwchar>

#include "console/glyphs.h"

// Characters typed in the locale's set are looked up by their Unicode code point.
#ifndef __STDC_ISO_10646__
#error "wchar_t must hold Unicode code points"
#endif

namespace qv {
namespace {

constexpr unsigned char kDel = 127;
constexpr std::uint8_t kScanBackTab = 15;
constexpr std::size_t kMaxParams = 32;

// Every sequence the pad knows, after ESC. Modifiers are stripped before the
// look-up, so Shift, Ctrl and Alt with a key give that key.
constexpr std::array kSequences = {
    // Cursor keys: normal and application mode, rxvt's Shift and Ctrl forms.
    KeySequence{"[A", scanKey(kScanUp)},
    KeySequence{"[B", scanKey(kScanDown)},
    KeySequence{"[C", scanKey(kScanRight)},
    KeySequence{"[D", scanKey(kScanLeft)},
    KeySequence{"[H", scanKey(kScanHome)},
    KeySequence{"[F", scanKey(kScanEnd)},
    KeySequence{"OA", scanKey(kScanUp)},
    KeySequence{"OB", scanKey(kScanDown)},
    KeySequence{"OC", scanKey(kScanRight)},
    KeySequence{"OD", scanKey(kScanLeft)},
    KeySequence{"OH", scanKey(kScanHome)},
    KeySequence{"OF", scanKey(kScanEnd)},
    KeySequence{"[a", scanKey(kScanUp)},
    KeySequence{"[b", scanKey(kScanDown)},
    KeySequence{"[c", scanKey(kScanRight)},
    KeySequence{"[d", scanKey(kScanLeft)},
    KeySequence{"Oa", scanKey(kScanUp)},
    KeySequence{"Ob", scanKey(kScanDown)},
    KeySequence{"Oc", scanKey(kScanRight)},
    KeySequence{"Od", scanKey(kScanLeft)},
    KeySequence{"[Z", scanKey(kScanBackTab)},
    // The editing block, vt220 style; 7 and 8 are rxvt's Home and End.
    KeySequence{"[1~", scanKey(kScanHome)},
    KeySequence{"[2~", scanKey(kScanInsert)},
    KeySequence{"[3~", scanKey(kScanDelete)},
    KeySequence{"[4~", scanKey(kScanEnd)},
    KeySequence{"[5~", scanKey(kScanPageUp)},
    KeySequence{"[6~", scanKey(kScanPageDown)},
    KeySequence{"[7~", scanKey(kScanHome)},
    KeySequence{"[8~", scanKey(kScanEnd)},
    // Function keys: xterm's SS3 and CSI forms, vt220 numbers, Linux console.
    KeySequence{"OP", scanKey(kScanF1)},
    KeySequence{"OQ", scanKey(kScanF2)},
    KeySequence{"OR", scanKey(kScanF3)},
    KeySequence{"OS", scanKey(kScanF4)},
    KeySequence{"[P", scanKey(kScanF1)},
    KeySequence{"[Q", scanKey(kScanF2)},
    KeySequence{"[R", scanKey(kScanF3)},
    KeySequence{"[S", scanKey(kScanF4)},
    KeySequence{"[11~", scanKey(kScanF1)},
    KeySequence{"[12~", scanKey(kScanF2)},
    KeySequence{"[13~", scanKey(kScanF3)},
    KeySequence{"[14~", scanKey(kScanF4)},
    KeySequence{"[15~", scanKey(kScanF5)},
    KeySequence{"[17~", scanKey(kScanF6)},
    KeySequence{"[18~", scanKey(kScanF7)},
    KeySequence{"[19~", scanKey(kScanF8)},
    KeySequence{"[20~", scanKey(kScanF9)},
    KeySequence{"[21~", scanKey(kScanF10)},
    KeySequence{"[23~", scanKey(kScanF11)},
    KeySequence{"[24~", scanKey(kScanF12)},
    KeySequence{"[[A", scanKey(kScanF1)},
    KeySequence{"[[B", scanKey(kScanF2)},
    KeySequence{"[[C", scanKey(kScanF3)},
    KeySequence{"[[D", scanKey(kScanF4)},
    KeySequence{"[[E", scanKey(kScanF5)},
    // The keypad in application mode types what its keys show.
    KeySequence{"Op", characterKey('0')},
    KeySequence{"Oq", characterKey('1')},
    KeySequence{"Or", characterKey('2')},
    KeySequence{"Os", characterKey('3')},
    KeySequence{"Ot", characterKey('4')},
    KeySequence{"Ou", characterKey('5')},
    KeySequence{"Ov", characterKey('6')},
    KeySequence{"Ow", characterKey('7')},
    KeySequence{"Ox", characterKey('8')},
    KeySequence{"Oy", characterKey('9')},
    KeySequence{"Oj", characterKey('*')},
    KeySequence{"Ok", characterKey('+')},
    KeySequence{"Ol", characterKey(',')},
    KeySequence{"Om", characterKey('-')},
    KeySequence{"On", characterKey('.')},
    KeySequence{"Oo", characterKey('/')},
    KeySequence{"OX", characterKey('=')},
    KeySequence{"OM", characterKey(13)},
    // Alt with a letter or digit: ESC and the key, looked up in lower case.
    KeySequence{"q", scanKey(16)},
    KeySequence{"w", scanKey(17)},
    KeySequence{"e", scanKey(18)},
    KeySequence{"r", scanKey(19)},
    KeySequence{"t", scanKey(20)},
    KeySequence{"y", scanKey(21)},
    KeySequence{"u", scanKey(22)},
    KeySequence{"i", scanKey(23)},
    KeySequence{"o", scanKey(24)},
    KeySequence{"p", scanKey(25)},
    KeySequence{"a", scanKey(30)},
    KeySequence{"s", scanKey(31)},
    KeySequence{"d", scanKey(32)},
    KeySequence{"f", scanKey(33)},
    KeySequence{"g", scanKey(34)},
    KeySequence{"h", scanKey(35)},
    KeySequence{"j", scanKey(36)},
    KeySequence{"k", scanKey(37)},
    KeySequence{"l", scanKey(38)},
    KeySequence{"z", scanKey(44)},
    KeySequence{"x", scanKey(45)},
    KeySequence{"c", scanKey(46)},
    KeySequence{"v", scanKey(47)},
    KeySequence{"b", scanKey(48)},
    KeySequence{"n", scanKey(49)},
    KeySequence{"m", scanKey(50)},
    KeySequence{"1", scanKey(120)},
    KeySequence{"2", scanKey(121)},
    KeySequence{"3", scanKey(122)},
    KeySequence{"4", scanKey(123)},
    KeySequence{"5", scanKey(124)},
    KeySequence{"6", scanKey(125)},
    KeySequence{"7", scanKey(126)},
    KeySequence{"8", scanKey(127)},
    KeySequence{"9", scanKey(128)},
    KeySequence{"0", scanKey(129)},
};

void emit(std::string_view afterEscape, std::deque<Input>& out) {
  for (const KeySequence& sequence : kSequences) {
    if (sequence.afterEscape == afterEscape) {
      out.push_back(keyInput(sequence.key));
      return;
    }
  }
}

bool isParameterByte(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
bool isFinalByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}
bool isPrintable(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x7E;
}

char lower(unsigned char byte) {
  return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
}

}  // namespace

std::span<const KeySequence> keySequences() noexcept {
  return kSequences;
}

void KeyDecoder::feed(std::string_view bytes, std::deque<Input>& out) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!step(byte, out)) {
      state_ = State::kGround;
      // The ground state takes every byte, so this second step never fails.
      step(byte, out);
    }
  }
}

void KeyDecoder::flush(std::deque<Input>& out) {
  switch (state_) {
    case State::kEscape: out.push_back(keyInput(characterKey(kEsc))); break;
    case State::kEscapeEscape:
      out.push_back(keyInput(characterKey(kEsc)));
      out.push_back(keyInput(characterKey(kEsc)));
      break;
    case State::kSs3:
      // ESC O with nothing after it was Alt+O.
      if (params_.empty()) emit("o", out);
      break;
    default: break;
  }
  state_ = State::kGround;
  shift_ = {};
}

bool KeyDecoder::step(unsigned char byte, std::deque<Input>& out) {
  switch (state_) {
    case State::kGround: ground(byte, out); return true;

    case State::kEscape:
      if (byte == '[' || byte == 'O') {
        startSequence(byte);
      } else if (byte == kEsc) {
        state_ = State::kEscapeEscape;
      } else if (isPrintable(byte) || byte == kDel) {
        // Alt with a key; only letters and digits have a PC code.
        emit(std::string(1, lower(byte)), out);
        state_ = State::kGround;
      } else {
        // A control key right after ESC: both were pressed on their own.
        out.push_back(keyInput(characterKey(kEsc)));
        return false;
      }
      return true;

    case State::kEscapeEscape:
      if (byte == '[' || byte == 'O') {
        startSequence(byte);
        return true;
      }
      out.push_back(keyInput(characterKey(kEsc)));
      state_ = State::kEscape;
      return step(byte, out);

    case State::kCsi:
      if (params_.empty() && !overlong_ && byte == '[') {
        state_ = State::kLinuxFunction;
      } else if (params_.empty() && !overlong_ && byte == 'M') {
        // An old-style mouse report: three raw bytes follow.
        state_ = State::kMouse;
        remaining_ = 3;
      } else if (isFinalByte(byte) || byte == '$') {
        // rxvt ends its Shift forms with '$', which is otherwise a parameter byte.
        finishCsi(static_cast<char>(byte), out);
        state_ = State::kGround;
      } else if (isParameterByte(byte)) {
        if (params_.size() < kMaxParams) {
          params_.push_back(static_cast<char>(byte));
        } else {
          overlong_ = true;
        }
      } else {
        return false;
      }
      return true;

    case State::kSs3:
      if (byte >= '0' && byte <= ';') {
        // Old xterms put the modifier here: ESC O 5 C.
        if (params_.size() < kMaxParams) params_.push_back(static_cast<char>(byte));
      } else if (isFinalByte(byte)) {
        emit(std::string{'O', static_cast<char>(byte)}, out);
        state_ = State::kGround;
      } else {
        if (params_.empty()) emit("o", out);
        return false;
      }
      return true;

    case State::kLinuxFunction:
      if (!isFinalByte(byte)) return false;
      emit(std::string{'[', '[', static_cast<char>(byte)}, out);
      state_ = State::kGround;
      return true;

    case State::kMouse:
      if (--remaining_ == 0) state_ = State::kGround;
      return true;

    case State::kUtf8:
      if ((byte & 0xC0) != 0x80) return false;
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--remaining_ == 0) {
        state_ = State::kGround;
        const bool surrogate = codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF;
        if (codePoint_ >= smallest_ && codePoint_ <= 0x10FFFF && !surrogate) {
          typed(codePoint_, out);
        }
      }
      return true;

    case State::kLocale: return localeByte(byte, out);
  }
  return true;
}

void KeyDecoder::startSequence(unsigned char introducer) {
  state_ = introducer == '[' ? State::kCsi : State::kSs3;
  params_.clear();
  overlong_ = false;
}

void KeyDecoder::ground(unsigned char byte, std::deque<Input>& out) {
  if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == kBreakByte) {
    out.push_back(breakInput());
  } else if (byte == kDel) {
    // Terminals send DEL for the Backspace key; the pad knows Backspace as 8.
    out.push_back(keyInput(characterKey(kBackspace)));
  } else if (byte == 0) {
    out.push_back(keyInput(scanKey(kScanCtrlSpace)));
  } else if (byte < 0x80) {
    out.push_back(keyInput(characterKey(byte)));
  } else if (!utf8_) {
    // A byte that starts no character is dropped.
    localeByte(byte, out);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    state_ = State::kUtf8;
    remaining_ = 1;
    codePoint_ = byte & 0x1F;
    smallest_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    state_ = State::kUtf8;
    remaining_ = 2;
    codePoint_ = byte & 0x0F;
    smallest_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    state_ = State::kUtf8;
    remaining_ = 3;
    codePoint_ = byte & 0x07;
    smallest_ = 0x10000;
  }
  // Any other byte cannot start a UTF-8 character and is dropped.
}

// Returns false when the byte cannot go on the character held so far.
bool KeyDecoder::localeByte(unsigned char byte, std::deque<Input>& out) {
  const char c = static_cast<char>(byte);
  wchar_t wide = 0;
  const std::size_t used = std::mbrtowc(&wide, &c, 1, &shift_);
  if (used == static_cast<std::size_t>(-2)) {
    state_ = State::kLocale;
    return true;
  }
  state_ = State::kGround;
  if (used == 0 || used == static_cast<std::size_t>(-1)) {
    shift_ = {};
    return false;
  }
  // The C library's wide characters are Unicode code points.
  typed(static_cast<char32_t>(wide), out);
  return true;
}

void KeyDecoder::typed(char32_t codePoint, std::deque<Input>& out) {
  // The glyphs of the control codes (a left arrow is Esc's) stay text: typing
  // one must not act as the control key.
  const auto code = codeOfCodePoint(codePoint);
  if (code && *code >= 0x20) out.push_back(keyInput(characterKey(*code)));
}

void KeyDecoder::finishCsi(char final, std::deque<Input>& out) {
  if (overlong_) return;
  // rxvt marks Shift, Ctrl and both with these in place of '~'.
  if (final == '^' || final == '$' || final == '@') final = '~';
  const std::string_view params(params_);
  for (const char c : params) {
    if (c < '0' || c > ';') return;  // intermediate or private bytes: not a key
  }
  std::string_view first = params.substr(0, params.find(';'));
  // A first parameter of 1 only carries the modifier that follows: ESC [1;5C.
  if (final != '~' && first == "1") first = {};
  std::string plain = "[";
  plain += first;
  plain += final;
  emit(plain, out);
}

}  // namespace qv
