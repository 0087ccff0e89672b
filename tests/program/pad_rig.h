// The whole pad on the headless backend, its files in a fresh directory or in
// memory: key scripts in, cells, cursor, notes and the data file out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/headless_backend.h"
#include "disk/file_system.h"
#include "program/session.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace qv::testing {

enum class Storage { kDisk, kMemory };

struct PadRig {
  explicit PadRig(Storage where = Storage::kDisk)
      : faulty(where == Storage::kDisk ? static_cast<FileSystem&>(posix) : memory) {
    if (where == Storage::kDisk) dir.emplace();
  }

  std::optional<TempDir> dir;  // the working directory while the rig lives, on disk only
  MemoryFileSystem memory;     // in memory only
  PosixFileSystem posix;
  FaultyFileSystem faulty;  // over whichever of the two holds the files
  HeadlessBackend backend;
  FileSystem* fileSystem = nullptr;  // in place of `faulty`, when a test brings its own
  long statementLimit = 0;           // 0: none
  Channels::Blocks blocks;           // what the pad's channels read and write in
  std::string stateDirectory;        // where the pad's state goes; unset, nowhere
  std::unique_ptr<Session> session;
  bool ended = false;
  bool looped = false;  // the run went past the statement limit
  int status = -1;

  // Runs until the pad ends or waits for a key the script does not have; a
  // later call goes on with the keys added since.
  void run() {
    if (ended || looped) return;
    try {
      if (!session) {
        session = std::make_unique<Session>(backend, fileSystem ? *fileSystem : faulty);
        session->frame().setStatementLimit(statementLimit);
        session->pad().channels.setBlocks(blocks);
        session->pad().channels.setStateDirectory(stateDirectory);
        status = session->run();
      } else {
        status = session->proceed();
      }
      ended = true;
    } catch (const ScriptExhausted&) {
      ended = false;
    } catch (const StatementLimitReached&) {
      looped = true;
    }
  }
  void keys(const std::string& bytes) { backend.addCharacters(bytes); }
  void key(std::uint8_t scan) { backend.addKey(scanKey(scan)); }

  // What the display shows, as stored codes.
  std::string row(int r, int from = 1, int count = 80) const {
    std::string out;
    for (int c = from; c < from + count && c <= 80; ++c) {
      out.push_back(static_cast<char>(backend.shown().cells[r - 1][c - 1].code));
    }
    return out;
  }
  std::string trimmedRow(int r) const {
    std::string s = row(r);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  int cursorRow() const { return backend.shown().cursorRow; }
  int cursorColumn() const { return backend.shown().cursorColumn; }
  std::string note(float page) { return std::string(session->pad().notes.element(page).bytes()); }
  std::string dataFile() const { return read("quorvane.ini").value_or(""); }

  // The file system that holds the rig's files, without the fault injection.
  FileSystem& files() { return dir ? static_cast<FileSystem&>(posix) : memory; }

  // The rig's files, wherever they are.
  void write(const std::string& name, const std::string& bytes) {
    if (dir) {
      TempDir::write(name, bytes);
    } else {
      memory.writeFile(name, bytes);
    }
  }
  std::optional<std::string> read(const std::string& name) const {
    if (!dir) return memory.readFile(name);
    if (!TempDir::exists(name)) return std::nullopt;
    return TempDir::read(name);
  }
  bool exists(const std::string& name) const {
    return dir ? TempDir::exists(name) : memory.exists(name);
  }
  // The versions of the data file kept in files of their own for `why` ("conflict",
  // "dropped", "backup"): "quorvane.ini.<yyyymmdd-hhmmss>.<why>", maybe ".<n>" after it;
  // sorted.
  std::vector<std::string> kept(const std::string& why) const {
    std::vector<std::string> found;
    for (const std::string& name : names()) {
      if (isKeptName(name, why)) found.push_back(name);
    }
    return found;
  }
  static bool isKeptName(const std::string& name, const std::string& why) {
    const std::string start = "quorvane.ini.";
    if (!name.starts_with(start) || name.size() < start.size() + 16) return false;
    const std::string stamp = name.substr(start.size(), 15);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
      if (i == 8 ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return false;
    }
    const std::string tail = name.substr(start.size() + 15);
    if (tail == "." + why) return true;
    if (!tail.starts_with("." + why + ".")) return false;
    const std::string number = tail.substr(why.size() + 2);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    if (!dir) return memory.names();
    return TempDir::entries();
  }

  // The names in the directory, sorted, one blank between.
  std::string listing() const {
    if (dir) return dir->listing();
    std::string names;
    for (const std::string& name : memory.names()) {
      if (!names.empty()) names.push_back(' ');
      names.append(name);
    }
    return names;
  }
};

}  // namespace qv::testing
