// Who made a file: the machine, its boot, the pid namespace, the pid and the start time
// that tells one process of that pid from a later one. The whole tag goes in journal
// headers and the held file; names carry a short form of it. One comparison, `judge`,
// says what a tag's maker is to this process; what that means for a file depends on
// the file's lifetime (file_kinds.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class FileSystem;

struct ProcessTag {
  std::string machine;              // a stable identity of the machine; empty in the older forms
  std::string hostName;             // for reports only: the identity says nothing to a user
  std::string boot;                 // this boot's id
  long long bootBegan = 0;          // when the boot began, seconds since the epoch by its clock
  unsigned long long pidSpace = 0;  // the pid namespace
  long pid = 0;
  unsigned long long start = 0;  // clock ticks from the boot to the process's start
  // The older forms' one word for boot and pid namespace together, for tags read from
  // them; this process's own is there too, so an older tag of this boot is still known.
  std::uint32_t legacyHost = 0;

  friend bool operator==(const ProcessTag&, const ProcessTag&) = default;
};

// The short form a file name carries: hashes of the machine and of boot and pid
// namespace, the pid and the start time.
struct NameTag {
  std::uint32_t machine = 0;
  std::uint32_t bootSpace = 0;
  long pid = 0;
  unsigned long long start = 0;
  bool legacy = false;  // the older form: `bootSpace` is its host word, no machine
};

NameTag nameTagOf(const ProcessTag& tag);

// What a tag's maker is, seen from this process.
enum class Maker {
  kThisProcess,
  kRuns,          // this machine, boot and pid namespace, and the process is there
  kGone,          // this machine in an earlier boot, or this boot and namespace, process gone
  kOtherSpace,    // this machine and boot, another pid namespace: only a lock can tell
  kOtherMachine,  // or a boot that cannot be placed before this one (a cloned image)
};

Maker judge(FileSystem& fs, const ProcessTag& tag);
// From a name alone the boot cannot be placed in time: a boot or namespace not this
// one's is another machine's as far as the name goes.
Maker judge(FileSystem& fs, const NameTag& tag);

// The text form: one line, no blanks inside a field.
std::string tagText(const ProcessTag& tag);
// Reads the text form, or the older held file's "<host> <pid> <start>"; false for neither.
bool readTagText(std::string_view text, ProcessTag& tag);

// "<machine>-<bootspace>-<pid>-<start>" in hex, and the older "<host>-<pid>-<start>".
std::string nameTagText(const NameTag& tag);
bool readNameTag(std::string_view text, NameTag& tag);

// For a report: which machine made it, as far as the tag says.
std::string machineWords(const ProcessTag& tag);

}  // namespace qv
