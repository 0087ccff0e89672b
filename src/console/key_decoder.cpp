#include "console/key_decoder.h"

#include <array>
#include <cwchar>
#include <utility>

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

// Every sequence the pad knows, after ESC. Modifiers are taken off before the
// look-up and looked up beside the plain form: Ctrl and Alt with Left, Right
// and Delete have PC codes of their own, and with any other key give that key.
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
    KeySequence{"Oc", scanKey(kScanCtrlRight)},
    KeySequence{"Od", scanKey(kScanCtrlLeft)},
    KeySequence{"[C", scanKey(kScanCtrlRight), Modifier::kCtrl},
    KeySequence{"[D", scanKey(kScanCtrlLeft), Modifier::kCtrl},
    KeySequence{"[C", scanKey(kScanAltRight), Modifier::kAlt},
    KeySequence{"[D", scanKey(kScanAltLeft), Modifier::kAlt},
    KeySequence{"OC", scanKey(kScanCtrlRight), Modifier::kCtrl},
    KeySequence{"OD", scanKey(kScanCtrlLeft), Modifier::kCtrl},
    KeySequence{"OC", scanKey(kScanAltRight), Modifier::kAlt},
    KeySequence{"OD", scanKey(kScanAltLeft), Modifier::kAlt},
    KeySequence{"[Z", scanKey(kScanBackTab)},
    // The editing block, vt220 style; 7 and 8 are rxvt's Home and End.
    KeySequence{"[1~", scanKey(kScanHome)},
    KeySequence{"[2~", scanKey(kScanInsert)},
    KeySequence{"[3~", scanKey(kScanDelete)},
    KeySequence{"[3~", scanKey(kScanCtrlDelete), Modifier::kCtrl},
    KeySequence{"[3~", scanKey(kScanAltDelete), Modifier::kAlt},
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
    // Alt with Esc, Backspace, Tab and Enter: ESC and the key's byte.
    KeySequence{"\x1b", scanKey(kScanAltEsc)},
    KeySequence{"\x7f", scanKey(kScanAltBackspace)},
    KeySequence{"\x08", scanKey(kScanAltBackspace)},
    KeySequence{"\t", scanKey(kScanAltTab)},
    KeySequence{"\r", scanKey(kScanAltEnter)},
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

// The row for the modifier, else the plain key; nothing for a sequence not in the table.
void emit(std::string_view afterEscape, std::deque<Input>& out,
          Modifier modifier = Modifier::kNone) {
  const KeySequence* plain = nullptr;
  for (const KeySequence& sequence : kSequences) {
    if (sequence.afterEscape != afterEscape) continue;
    if (sequence.modifier == modifier) {
      out.push_back(keyInput(sequence.key));
      return;
    }
    if (sequence.modifier == Modifier::kNone) plain = &sequence;
  }
  if (plain != nullptr) out.push_back(keyInput(plain->key));
}

// xterm's modifier parameter is 1 plus a bit for each key held: 1 Shift, 2 Alt,
// 4 Ctrl, 8 Meta (which is Alt on most keyboards). Anything else says no modifier.
Modifier modifierOf(std::string_view parameter, bool alt) {
  constexpr int kMostHeld = 16;
  int value = 0;
  for (const char c : parameter) {
    if (c < '0' || c > '9' || value > kMostHeld) {
      value = 0;
      break;
    }
    value = value * 10 + (c - '0');
  }
  const int held = value >= 1 && value <= kMostHeld ? value - 1 : 0;
  if ((held & 4) != 0) return Modifier::kCtrl;
  if ((held & (2 | 8)) != 0 || alt) return Modifier::kAlt;
  return Modifier::kNone;
}

// The parameter after the first ';', up to the next: "1;5" gives "5".
std::string_view secondParameter(std::string_view params) {
  const std::size_t semicolon = params.find(';');
  if (semicolon == std::string_view::npos) return {};
  const std::string_view rest = params.substr(semicolon + 1);
  return rest.substr(0, rest.find(';'));
}

bool isParameterByte(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
bool isFinalByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

char lower(unsigned char byte) {
  return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
}

}  // namespace

std::span<const KeySequence> keySequences() noexcept {
  return kSequences;
}

std::string sentForm(const KeySequence& sequence) {
  const std::string_view plain = sequence.afterEscape;
  if (sequence.modifier == Modifier::kNone) return std::string(plain);
  const char parameter = sequence.modifier == Modifier::kCtrl ? '5' : '3';
  const char final = plain.back();
  // An SS3 key takes the modifier alone (old xterms: "O5D"); a key numbered before
  // its '~' keeps its number ("[3;5~"); any other CSI key is numbered 1 ("[1;5D").
  std::string sent(plain.substr(0, plain.size() - 1));
  if (final == '~') {
    sent += ';';
  } else if (!sent.starts_with('O')) {
    sent += "1;";
  }
  sent += parameter;
  sent += final;
  return sent;
}

void KeyDecoder::feed(std::string_view bytes, std::deque<Input>& out) {
  std::deque<Input> produced;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool wasPasting = pasting_;
    std::deque<Input>& to = wasPasting ? produced : out;
    if (!step(byte, to)) {
      state_ = State::kGround;
      // The ground state takes every byte, so this second step never fails.
      step(byte, to);
    }
    if (wasPasting) pasted(produced, out);
  }
}

// A paste is no keys: ESC, Backspace, DEL, Ctrl+\, the keys without a character and the
// other control bytes but Tab go; CR, LF and CR LF are line breaks, dropped at its start
// and end, a run of them inside one blank.
void KeyDecoder::pasted(std::deque<Input>& produced, std::deque<Input>& out) {
  for (const Input& input : produced) {
    if (input.kind == Input::kPasteEnd) {
      out.push_back(input);
      continue;
    }
    if (input.kind != Input::kKey) continue;
    const std::uint8_t code = input.key.code;
    if (code == '\r' || code == '\n') {
      pasteBreak_ = pasteBegun_;
      continue;
    }
    // A character code page 437 lacks goes on, for typing to count as not stored.
    if (input.key != kUncodedKey && code < 0x20 && code != '\t') continue;
    if (code == kBackspace || code == kEsc) continue;
    if (std::exchange(pasteBreak_, false)) out.push_back(keyInput(characterKey(' ')));
    pasteBegun_ = true;
    out.push_back(input);
  }
  produced.clear();
}

void KeyDecoder::flush(std::deque<Input>& out) {
  // A paste whose end never came ends here; whatever it held back is no key.
  if (pasting_) {
    pasting_ = false;
    state_ = State::kGround;
    out.push_back(pasteInput(false));
    return;
  }
  switch (state_) {
    case State::kEscape: out.push_back(keyInput(characterKey(kEsc))); break;
    // Alt with Esc, or the start of Alt with a cursor key whose rest never came: never
    // the Esc key, which would save and leave.
    case State::kEscapeEscape: emit("\x1b", out); break;
    case State::kSs3:
      // ESC O with nothing after it was Alt+O.
      if (params_.empty()) emit("o", out);
      break;
    default: break;
  }
  state_ = State::kGround;
  shift_ = {};
  altCharacter_ = false;
}

// A byte that comes with the ESC before it is a key pressed with Alt: ESC then
// Enter is Alt+Enter, not Esc (which saves and leaves) and Enter.
bool KeyDecoder::afterEscape(unsigned char byte, std::deque<Input>& out) {
  state_ = State::kGround;
  // In a paste only its end is a sequence: the ESC goes, the byte after it is text.
  if (pasting_ && byte != '[') return false;
  if (byte == '[' || byte == 'O') {
    startSequence(byte, false);
  } else if (byte == kEsc) {
    state_ = State::kEscapeEscape;
  } else if (byte == kBreakByte) {
    out.push_back(breakInput());
  } else if (byte >= 0x80) {
    // Alt with a character has no PC code: the character goes with the ESC.
    altCharacter_ = true;
    ground(byte, out);
    if (state_ == State::kGround) altCharacter_ = false;
  } else {
    // Letters and digits, and Esc, Backspace, Tab and Enter, have PC codes; Alt with
    // any other key gives nothing.
    emit(std::string(1, lower(byte)), out);
  }
  return true;
}

bool KeyDecoder::step(unsigned char byte, std::deque<Input>& out) {
  switch (state_) {
    case State::kGround: ground(byte, out); return true;

    case State::kEscape: return afterEscape(byte, out);

    case State::kEscapeEscape:
      if (byte == '[' || byte == 'O') {
        startSequence(byte, true);
        return true;
      }
      // Alt with Esc, then a key of its own.
      emit("\x1b", out);
      return false;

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
        finishSs3(static_cast<char>(byte), out);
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
      if ((byte & 0xC0) != 0x80) {
        altCharacter_ = false;
        return false;
      }
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--remaining_ == 0) {
        state_ = State::kGround;
        const bool surrogate = codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF;
        if (codePoint_ >= smallest_ && codePoint_ <= 0x10FFFF && !surrogate) {
          typed(codePoint_, out);
        }
        altCharacter_ = false;
      }
      return true;

    case State::kLocale: return localeByte(byte, out);
  }
  return true;
}

void KeyDecoder::startSequence(unsigned char introducer, bool alt) {
  state_ = introducer == '[' ? State::kCsi : State::kSs3;
  params_.clear();
  overlong_ = false;
  alt_ = alt;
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
    altCharacter_ = false;
    return false;
  }
  // The C library's wide characters are Unicode code points.
  typed(static_cast<char32_t>(wide), out);
  return true;
}

void KeyDecoder::typed(char32_t codePoint, std::deque<Input>& out) {
  if (std::exchange(altCharacter_, false)) return;
  // The glyphs of the control codes (a left arrow is Esc's) stay text: typing
  // one must not act as the control key.
  const auto code = codeOfCodePoint(codePoint);
  out.push_back(keyInput(code && *code >= 0x20 ? characterKey(*code) : kUncodedKey));
}

void KeyDecoder::finishCsi(char final, std::deque<Input>& out) {
  if (overlong_) return;
  const std::string_view params(params_);
  if (final == '~' && (params == "200" || params == "201")) {
    // Marked, so the pad knows which keys were one paste; a second start or a stray end
    // changes nothing.
    const bool starts = params == "200";
    if (starts != pasting_) out.push_back(pasteInput(starts));
    pasting_ = starts;
    pasteBegun_ = false;
    pasteBreak_ = false;
    return;
  }
  for (const char c : params) {
    if (c < '0' || c > ';') return;  // intermediate or private bytes: not a key
  }
  Modifier modifier = modifierOf(secondParameter(params), alt_);
  // rxvt marks Shift, Ctrl and both with these in place of '~'.
  if (final == '^' || final == '@') modifier = Modifier::kCtrl;
  if (final == '^' || final == '$' || final == '@') final = '~';
  std::string_view first = params.substr(0, params.find(';'));
  // A first parameter of 1 only carries the modifier that follows: ESC [1;5C.
  if (final != '~' && first == "1") first = {};
  std::string plain = "[";
  plain += first;
  plain += final;
  emit(plain, out, modifier);
}

// Old xterms put the modifier straight after the O (ESC O 5 D); newer ones, where
// they use this form, after "1;".
void KeyDecoder::finishSs3(char final, std::deque<Input>& out) {
  const std::string_view params(params_);
  const std::string_view parameter =
      params.find(';') == std::string_view::npos ? params : secondParameter(params);
  emit(std::string{'O', final}, out, modifierOf(parameter, alt_));
}

}  // namespace qv
