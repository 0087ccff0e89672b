/*
 * Turns the identity of a process into text and back, and judges whether the process behind such a
 * tag still runs. A ProcessTag has a long text of nine fields; nameTagOf hashes it down to a
 * NameTag short enough for a file name. Both judge() functions compare a tag with fs.self() from
 * the widest scope to the narrowest, and ask about the pid only when machine, boot and namespace
 * agree, since a pid means nothing elsewhere. Older forms of both texts are still read, and are
 * compared by their single host word.
 */
#include "disk/process_tag.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "disk/file_system.h"

namespace qv {
namespace {

// 32-bit FNV-1a, wrapping on overflow. The cast keeps bytes from 0x80 up from being sign-extended.
// The results stand in file names, so a change here would make existing names look like another
// machine's.
std::uint32_t fnv(std::string_view bytes, std::uint32_t hash = 2166136261u) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// Keeps empty parts, so "a--b" gives three and an empty text gives one. The readers tell the forms
// apart by this count. The parts point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(by, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// The whole text has to be the number: "12x", an empty field and a value too large for the type
// all fail.
template <typename Value>
bool number(std::string_view text, Value& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// What passes can stand between blanks as one field. Bytes from 0x80 up are allowed, again because
// of the cast.
bool plainField(std::string_view field) {
  if (field.empty() || field.size() > 128) return false;
  for (const char c : field) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// The process's own verdict once machine, boot and namespace are known to be this one's.
Maker processVerdict(FileSystem& fs, const ProcessTag& self, long pid, unsigned long long start) {
  // The start time tells a process from a later one that was given the same pid; with a different
  // start the pid alone proves nothing.
  if (pid == self.pid && start == self.start) return Maker::kThisProcess;
  return fs.runs(pid, start) ? Maker::kRuns : Maker::kGone;
}

constexpr std::string_view kTextMark = "tag2";

}  // namespace

NameTag nameTagOf(const ProcessTag& tag) {
  NameTag name;
  name.machine = fnv(tag.machine);
  // Boot and namespace go into one hash, so a NameTag can show that the pair differs but not which
  // of the two.
  std::string space = tag.boot;
  space += ':';
  space += std::to_string(tag.pidSpace);
  name.bootSpace = fnv(space);
  name.pid = tag.pid;
  name.start = tag.start;
  return name;
}

Maker judge(FileSystem& fs, const ProcessTag& tag) {
  const ProcessTag self = fs.self();
  if (tag.machine.empty()) {
    // The older form knows boot and namespace only as one word.
    if (tag.legacyHost != self.legacyHost) return Maker::kOtherSpace;
    return processVerdict(fs, self, tag.pid, tag.start);
  }
  if (tag.machine != self.machine) return Maker::kOtherMachine;
  // With this boot begun at 5000, a tag from 1000 is an earlier boot, whose processes are gone,
  // while one from 6000 belongs to another machine. Equal times with different boots also count as
  // another machine.
  if (tag.boot != self.boot) {
    // A boot that began later than this one is no earlier boot of this machine: an image
    // cloned with its identity runs elsewhere.
    return tag.bootBegan < self.bootBegan ? Maker::kGone : Maker::kOtherMachine;
  }
  if (tag.pidSpace != self.pidSpace) return Maker::kOtherSpace;
  return processVerdict(fs, self, tag.pid, tag.start);
}

Maker judge(FileSystem& fs, const NameTag& tag) {
  const ProcessTag self = fs.self();
  if (tag.legacy) {
    if (tag.bootSpace != self.legacyHost) return Maker::kOtherSpace;
    return processVerdict(fs, self, tag.pid, tag.start);
  }
  const NameTag mine = nameTagOf(self);
  // A short tag has no boot time to compare, so one from an earlier boot of this machine is also
  // judged as another machine's, where the full tag could say gone.
  if (tag.machine != mine.machine || tag.bootSpace != mine.bootSpace) return Maker::kOtherMachine;
  return processVerdict(fs, self, tag.pid, tag.start);
}

// An example is "tag2 m1 pad b7 1000 f 42 900 1a": namespace 15 and host word 26 are in hex, the
// other numbers decimal. A name that is empty or holds blanks becomes "-", which keeps the count
// at nine.
std::string tagText(const ProcessTag& tag) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, " %lld %llx %ld %llu %x", tag.bootBegan, tag.pidSpace,
                tag.pid, tag.start, tag.legacyHost);
  std::string text(kTextMark);
  text += ' ';
  text += plainField(tag.machine) ? tag.machine : std::string("-");
  text += ' ';
  text += plainField(tag.hostName) ? tag.hostName : std::string("-");
  text += ' ';
  text += plainField(tag.boot) ? tag.boot : std::string("-");
  return text + numbers;
}

// Writes to `tag` only when every field was read; on false it is as the caller left it.
bool readTagText(std::string_view text, ProcessTag& tag) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.remove_suffix(1);
  const std::vector<std::string_view> fields = split(text, ' ');
  ProcessTag read;
  if (fields.size() == 9 && fields[0] == kTextMark) {
    if (!plainField(fields[1]) || !plainField(fields[2]) || !plainField(fields[3]) ||
        !number(fields[4], read.bootBegan) || !number(fields[5], read.pidSpace, 16) ||
        !number(fields[6], read.pid) || !number(fields[7], read.start) ||
        !number(fields[8], read.legacyHost, 16)) {
      return false;
    }
    read.machine = fields[1];
    // Only the host name turns "-" back into empty. The machine must not, since judge() takes an
    // empty machine for the older form.
    read.hostName = fields[2] == "-" ? std::string() : std::string(fields[2]);
    read.boot = fields[3];
    tag = std::move(read);
    return true;
  }
  // The older held file: "<host in hex> <pid> <start>".
  if (fields.size() == 3 && number(fields[0], read.legacyHost, 16) && number(fields[1], read.pid) &&
      number(fields[2], read.start)) {
    tag = std::move(read);
    return true;
  }
  return false;
}

// Pid 4242 started at tick 90000 ends in "-1092-15f90". The two hashes are padded to eight digits,
// the pid and the start are not.
std::string nameTagText(const NameTag& tag) {
  char text[96];
  if (tag.legacy) {
    std::snprintf(text, sizeof text, "%x-%lx-%llx", tag.bootSpace, tag.pid, tag.start);
  } else {
    std::snprintf(text, sizeof text, "%08x-%08x-%lx-%llx", tag.machine, tag.bootSpace, tag.pid,
                  tag.start);
  }
  return text;
}

bool readNameTag(std::string_view text, NameTag& tag) {
  const std::vector<std::string_view> fields = split(text, '-');
  // Checks the digits itself because from_chars would also take upper case, which nameTagText
  // never writes. An empty field passes the loop and is refused by number().
  auto hex = [](std::string_view field, auto& value, std::size_t longest) {
    if (field.size() > longest) return false;
    for (const char c : field) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return number(field, value, 16);
  };
  NameTag read;
  if (fields.size() == 4) {
    if (!hex(fields[0], read.machine, 8) || !hex(fields[1], read.bootSpace, 8) ||
        !hex(fields[2], read.pid, 16) || !hex(fields[3], read.start, 16)) {
      return false;
    }
  } else if (fields.size() == 3) {
    // Three fields mean the older form, whose first one is the host word; it goes into bootSpace,
    // where judge() compares it with legacyHost.
    read.legacy = true;
    if (!hex(fields[0], read.bootSpace, 8) || !hex(fields[1], read.pid, 16) ||
        !hex(fields[2], read.start, 16)) {
      return false;
    }
  } else {
    return false;
  }
  tag = read;
  return true;
}

std::string machineWords(const ProcessTag& tag) {
  if (!tag.hostName.empty()) return tag.hostName;
  if (!tag.machine.empty()) return "machine " + tag.machine.substr(0, 12);
  return "another machine";
}

}  // namespace qv
