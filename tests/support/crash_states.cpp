/*
 * Records what each changing call leaves unsynced on a simulated disk, and builds the trees that a
 * cut could leave behind. A changing call runs on the inner file system first; where it succeeds,
 * its effect is queued as operations whose keys name the pages, sizes, attributes or names
 * touched. A crash point then copies the durable tree and the queue, and a successful fsync moves
 * operations from the queue into the durable tree. Later, states() replays admissible choices from
 * each point's queue on that point's tree, and afterCut() makes a file system of one result.
 * Queues hold indexes into operations_, so it may only be appended to.
 */
#include "support/crash_states.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace qv::testing {
namespace {

// No machine is back from a cut at once, nor is a pad started again within a moment of
// the last one's end: what waits for the file system's clock to move sees it moved.
constexpr time_t kRebootSeconds = 60;
constexpr time_t kRestartSeconds = 5;

using Tree = MemoryFileSystem::Tree;
using TreeNode = MemoryFileSystem::TreeNode;

// Node 7, page 2 gives "page 7:2". The colon keeps node 1, page 12 apart from node 11, page 2.
std::string pageKey(ino_t node, off_t page) {
  return "page " + std::to_string(node) + ":" + std::to_string(page);
}
// Apart from the page keys, so that a write inside the old end does not depend on an earlier
// change of size.
std::string sizeKey(ino_t node) {
  return "size " + std::to_string(node);
}
// One key for mode, owner, group and ACL together, as an attributes operation carries all four.
std::string attributesKey(ino_t node) {
  return "attributes " + std::to_string(node);
}
std::string entryKey(ino_t directory, const std::string& name) {
  return "entry " + std::to_string(directory) + "/" + name;
}
// The prefix of every entryKey() of that directory. The closing slash matters: without it "entry
// 1" would also match the names of directory 12.
std::string entriesOf(ino_t directory) {
  return "entry " + std::to_string(directory) + "/";
}

// The node in `tree`, or as it was born where only now does the state come to hold it.
TreeNode& nodeIn(Tree& tree, const Tree& born, ino_t inode) {
  // The tree comes first: earlier operations may have changed the node there, and a fresh copy
  // from `born` would undo them. Nodes that were there from the start are found here too, since
  // apply() removes names but never nodes.
  const auto found = tree.nodes.find(inode);
  if (found != tree.nodes.end()) return found->second;
  const auto made = born.nodes.find(inode);
  if (made == born.nodes.end()) {
    throw std::logic_error("crash states: node " + std::to_string(inode) + " never seen born");
  }
  // Copied, so that `born` stays as it was for the next state built from it.
  return tree.nodes[inode] = made->second;
}

// Replays one operation on a tree, either the durable one or a state being built. Operations must
// come in the order they were recorded, since a later one overwrites what an earlier one set.
void apply(Tree& tree, const Tree& born, const PendingOperation& operation) {
  switch (operation.kind) {
    case PendingOperation::kData: {
      std::string& bytes = nodeIn(tree, born, operation.node).bytes;
      const auto at = static_cast<std::size_t>(operation.at);
      // Grows only, with zeros in any gap: 5 bytes at 20 in a file of 10 make it 25 long, with
      // bytes 10 to 19 zero.
      if (bytes.size() < at + operation.bytes.size()) bytes.resize(at + operation.bytes.size());
      std::copy(operation.bytes.begin(), operation.bytes.end(), bytes.begin() + operation.at);
      // The time noted when the call was made, not that of the replay, so the same choice of
      // operations gives the same tree each time.
      nodeIn(tree, born, operation.node).changed = operation.time;
      break;
    }
    case PendingOperation::kSize: {
      TreeNode& node = nodeIn(tree, born, operation.node);
      // Cuts or grows, as the recorded length demands; what is grown reads as zeros.
      node.bytes.resize(static_cast<std::size_t>(operation.at), '\0');
      node.changed = operation.time;
      break;
    }
    case PendingOperation::kAttributes: {
      TreeNode& node = nodeIn(tree, born, operation.node);
      node.mode = operation.attributes.mode;
      node.owner = operation.attributes.owner;
      node.group = operation.attributes.group;
      node.acl = operation.attributes.acl;
      break;
    }
    case PendingOperation::kEntries:
      // All name changes of one call go in together, so no state shows a rename with the new name
      // made and the old one still there.
      for (const PendingOperation::EntryChange& change : operation.changes) {
        TreeNode& directory = nodeIn(tree, born, change.directory);
        // Node 0 stands for a name taken away. The node itself stays in the tree, as another name
        // may lead to it.
        if (change.node == 0) {
          directory.entries.erase(change.name);
        } else {
          // Called for its effect: it brings the node into the tree as it was born, even where
          // none of its data got there. Without it the name would lead to a missing node, and
          // fingerprint() would throw.
          nodeIn(tree, born, change.node);
          directory.entries[change.name] = change.node;
        }
      }
      break;
  }
}

// Everything the root leads to, in name order: two states that print alike are one.
std::string fingerprint(const Tree& tree) {
  std::string out;
  std::vector<std::pair<std::string, ino_t>> pending{{"", tree.root}};
  while (!pending.empty()) {
    // A copy, since the next line destroys the element.
    const auto [path, inode] = pending.back();
    pending.pop_back();
    const TreeNode& node = tree.nodes.at(inode);
    // The length stands before the bytes, so that a file's content cannot pass for the start of
    // the next node. Inode and time are printed too: equal bytes in another file, or written at
    // another time, make another state.
    out += path + '\0' + std::to_string(inode) + ' ' + std::to_string(node.type) + ' ' +
           std::to_string(node.mode) + ' ' + std::to_string(node.owner) + ' ' +
           std::to_string(node.group) + ' ' + std::to_string(node.changed) + ' ' + node.acl + '\0' +
           std::to_string(node.bytes.size()) + ':' + node.bytes;
    // Pushed in reverse, because the stack gives back the last one first.
    for (auto entry = node.entries.rbegin(); entry != node.entries.rend(); ++entry) {
      pending.emplace_back(path + "/" + entry->first, entry->second);
    }
  }
  return out;
}

// Admissible where every operation kept has the earlier ones on its pages, size and
// names kept too.
bool inOrder(const std::vector<const PendingOperation*>& pending, const std::vector<bool>& kept) {
  // Holds the keys of the operations dropped so far. With two writes to page 0, keeping the second
  // without the first is refused; were the second on page 1, inside the old end, it could stand
  // alone.
  std::set<std::string> dropped;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const bool keeps = kept[i];
    for (const std::string& key : pending[i]->keys) {
      if (keeps && dropped.contains(key)) return false;
      if (!keeps) dropped.insert(key);
    }
  }
  return true;
}

}  // namespace

// What the inner file system holds now counts as on the disk already; only calls recorded from
// here on can be lost. The first point has nothing pending, so states() yields this tree
// unchanged.
CrashRecorder::CrashRecorder(MemoryFileSystem& inner) : inner_(inner), durable_(inner.tree()) {
  born_.root = durable_.root;
  points_.push_back(CrashPoint{0, "before the first call", durable_, {}});
}

// Asks the inner file system directly, so the recorder's own look is not counted as a call of the
// program's. A failure gives 0, which stands for no node.
ino_t CrashRecorder::nodeOf(int fd) {
  struct stat info {};
  return inner_.fstat(fd, info).failed() ? 0 : info.st_ino;
}

// Must be asked before a write or a truncation, as afterwards the old end is gone.
off_t CrashRecorder::sizeOf(int fd) {
  struct stat info {};
  return inner_.fstat(fd, info).failed() ? 0 : info.st_size;
}

// For the descriptions only. It searches the tree as it is now, so a file renamed since goes by
// its new name, and one with several names gets whichever the search meets first.
std::string CrashRecorder::pathOfNode(ino_t node) const {
  const Tree now = inner_.tree();
  std::vector<std::pair<std::string, ino_t>> pending{{"", now.root}};
  while (!pending.empty()) {
    const auto [path, inode] = pending.back();
    pending.pop_back();
    if (inode == node) return path.empty() ? "/" : path;
    for (const auto& [name, entry] : now.nodes.at(inode).entries) {
      pending.emplace_back(path + "/" + name, entry);
    }
  }
  return "an unnamed file";
}

// Stamps the operation with the current call and clock, then queues its index. An index stays good
// when operations_ grows and moves its elements; a pointer would not.
void CrashRecorder::add(PendingOperation operation) {
  operation.call = calls_;
  operation.time = inner_.now();
  operations_.push_back(std::move(operation));
  pending_.push_back(operations_.size() - 1);
}

void CrashRecorder::crashPoint(const std::string& call) {
  // Both the tree and the queue are copied, as a later fsync changes the two of them. A call must
  // therefore queue all its operations before it sets its point.
  points_.push_back(CrashPoint{calls_, call, durable_, pending_});
}

// Finds the changed names by comparing whole trees, so `before` must be taken ahead of the call. A
// rename of a to b in one directory comes out as "rename a b +b -a", whether or not b was there
// before.
void CrashRecorder::recordEntries(const Tree& before, const std::string& what) {
  const Tree after = inner_.tree();
  PendingOperation operation;
  operation.kind = PendingOperation::kEntries;
  operation.what = what;
  for (const auto& [inode, node] : after.nodes) {
    // A node seen for the first time is kept as a state would show it with its name on the disk
    // but not its data: a regular file is empty, a directory has no names. It is taken once only;
    // later data and attributes are operations of their own.
    if (!durable_.nodes.contains(inode) && !born_.nodes.contains(inode)) {
      TreeNode empty = node;
      if (empty.type == S_IFREG) empty.bytes.clear();
      empty.entries.clear();
      born_.nodes[inode] = std::move(empty);
    }
    if (node.type != S_IFDIR) continue;
    const auto was = before.nodes.find(inode);
    // A directory that this call made had no names before, so whatever it holds counts as added.
    // `none` is a named object because `old` refers to it.
    const std::map<std::string, ino_t> none;
    const std::map<std::string, ino_t>& old =
        was == before.nodes.end() ? none : was->second.entries;
    for (const auto& [name, entry] : node.entries) {
      const auto found = old.find(name);
      // A name that now leads to another node is a change too, as when a rename replaces a file.
      if (found == old.end() || found->second != entry) {
        operation.changes.push_back({inode, name, entry});
      }
    }
    for (const auto& [name, entry] : old) {
      if (!node.entries.contains(name)) operation.changes.push_back({inode, name, 0});
    }
  }
  // Opening an existing file with O_CREAT ends here: no name changed, so there is nothing to lose
  // and no new point to cut at.
  if (operation.changes.empty()) return;
  for (const PendingOperation::EntryChange& change : operation.changes) {
    // One key for each name, so a later change of either name of a rename cannot reach the disk
    // without this one.
    operation.keys.push_back(entryKey(change.directory, change.name));
    operation.what += (change.node == 0 ? " -" : " +") + change.name;
  }
  add(std::move(operation));
  crashPoint(what);
}

// Cut into pages, each of which may reach the disk or not; one that takes the file past
// its old end moves its size too.
void CrashRecorder::recordData(int fd, off_t at, const char* bytes, std::size_t size,
                               off_t sizeBefore, const std::string& call) {
  const ino_t node = nodeOf(fd);
  const std::string path = pathOfNode(node);
  const off_t end = at + static_cast<off_t>(size);
  // With pages of P bytes, 100 bytes written at P - 40 become two operations: 40 bytes at the end
  // of page 0 and 60 at the start of page 1.
  for (off_t from = at; from < end;) {
    const off_t page = from / static_cast<off_t>(kPageSize);
    const off_t to = std::min(end, (page + 1) * static_cast<off_t>(kPageSize));
    PendingOperation operation;
    operation.kind = PendingOperation::kData;
    operation.node = node;
    operation.at = from;
    // Copied, as the caller may reuse its buffer before the states are built.
    operation.bytes.assign(bytes + (from - at), static_cast<std::size_t>(to - from));
    operation.keys.push_back(pageKey(node, page));
    // Pieces that move the end share the size key, so they reach the disk in order; pieces inside
    // the old end may arrive in any order.
    if (to > sizeBefore) operation.keys.push_back(sizeKey(node));
    operation.what = call + " " + path + " page " + std::to_string(page);
    add(std::move(operation));
    from = to;
  }
  // One point for the whole write: states() covers a write that got there in part by choosing
  // among its pages.
  crashPoint(call + " " + path);
}

void CrashRecorder::recordAttributes(int fd, const std::string& call) {
  const ino_t node = nodeOf(fd);
  const Tree now = inner_.tree();
  const auto found = now.nodes.find(node);
  if (found == now.nodes.end()) return;  // a file no name leads to any more
  PendingOperation operation;
  operation.kind = PendingOperation::kAttributes;
  operation.node = node;
  // The node as it stands after the call, so all four attributes are set even where the call
  // changed one.
  operation.attributes = found->second;
  operation.attributes.bytes.clear();
  operation.attributes.entries.clear();
  operation.keys.push_back(attributesKey(node));
  operation.what = call + " " + pathOfNode(node);
  // Copied out first, because add() takes the operation away.
  const std::string what = operation.what;
  add(std::move(operation));
  crashPoint(what);
}

// The file's operations, or the directory's entries, and every earlier one that shares a
// page, a size or a name with one of them, reach the disk now, in the order made.
void CrashRecorder::makeDurable(int fd) {
  struct stat info {};
  if (inner_.fstat(fd, info).failed()) return;
  const bool directory = S_ISDIR(info.st_mode);
  const std::string entries = entriesOf(info.st_ino);
  std::set<std::string> needed;
  std::vector<bool> durable(pending_.size(), false);
  // From the last to the first, so that what a later operation needs is known when an earlier one
  // is met. Say a file is created in directory 2 and then renamed into directory 1: a sync of
  // directory 1 takes the rename, whose key for the old name then brings the creation along.
  for (std::size_t i = pending_.size(); i-- > 0;) {
    const PendingOperation& operation = operations_[pending_[i]];
    bool mine = false;
    if (directory) {
      mine = std::any_of(operation.keys.begin(), operation.keys.end(),
                         [&](const std::string& key) { return key.starts_with(entries); });
    } else {
      // A file's sync does not cover its name: until the directory is synced too, a state may lack
      // the file altogether.
      mine = operation.kind != PendingOperation::kEntries && operation.node == info.st_ino;
    }
    const bool shared = std::any_of(operation.keys.begin(), operation.keys.end(),
                                    [&](const std::string& key) { return needed.contains(key); });
    if (!mine && !shared) continue;
    durable[i] = true;
    needed.insert(operation.keys.begin(), operation.keys.end());
  }
  std::vector<std::size_t> still;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (durable[i]) {
      apply(durable_, born_, operations_[pending_[i]]);
    } else {
      still.push_back(pending_[i]);
    }
  }
  pending_ = std::move(still);
  // Before the point is set, so that the point's copy of the queue is already the shorter one.
  forgetUnnamed();
  crashPoint("fsync " + pathOfNode(info.st_ino));
}

// A file that no name leads to on the disk, and none can come to lead to, is gone
// whatever of it reached the disk: what is pending on it changes no state.
void CrashRecorder::forgetUnnamed() {
  std::set<ino_t> named;
  for (const auto& [inode, node] : durable_.nodes) {
    for (const auto& [name, entry] : node.entries) named.insert(entry);
  }
  // A pending change may still give a file its name, so what is queued for that file has to stay.
  for (const std::size_t i : pending_) {
    for (const PendingOperation::EntryChange& change : operations_[i].changes) {
      named.insert(change.node);
    }
  }
  // Operations left in for nothing would take up places within kSubsetLimit and crowd out choices
  // that do make a difference.
  std::erase_if(pending_, [&](std::size_t i) {
    const PendingOperation& operation = operations_[i];
    return operation.kind != PendingOperation::kEntries && !named.contains(operation.node);
  });
}

std::vector<CrashState> CrashRecorder::states(long* crashPoints) const {
  std::vector<CrashState> out;
  std::map<std::string, std::size_t> seen;
  for (std::size_t p = 0; p < points_.size(); ++p) {
    const CrashPoint& point = points_[p];
    // Calls up to the next point changed nothing here, so a cut after any of them leaves the same
    // disk. With points after calls 3 and 7, the states of the first hold through call 6.
    const long lastCall = p + 1 < points_.size() ? points_[p + 1].afterCall - 1 : calls_;
    std::vector<const PendingOperation*> pending;
    for (const std::size_t i : point.pending) pending.push_back(&operations_[i]);
    // Each choice says which pending operations reached the disk: every subset of the
    // last few (all where there are no more), each with all before them; and past the
    // limit also the first so many, in order.
    const std::size_t tail = std::min(pending.size(), kSubsetLimit);
    // With a limit of 3 and 5 pending, the first 2 are the head and the last 3 the tail.
    const std::size_t head = pending.size() - tail;
    std::vector<std::vector<bool>> choices;
    // Doubles with each operation in the tail, and the shift needs kSubsetLimit to stay below the
    // bit width of unsigned.
    for (unsigned kept = 0; kept < 1u << tail; ++kept) {
      std::vector<bool> choice(pending.size(), true);
      // Bit i speaks for the tail's operation i: 5, binary 101, keeps the first and third and
      // drops the second.
      for (std::size_t i = 0; i < tail; ++i) choice[head + i] = (kept >> i & 1u) != 0;
      if (inOrder(pending, choice)) choices.push_back(std::move(choice));
    }
    // Prefixes shorter than the head; the whole head alone is the subset 0 above. No check of
    // order is needed, as nothing kept follows anything dropped.
    for (std::size_t first = 0; first < head; ++first) {
      std::vector<bool> choice(pending.size(), false);
      std::fill(choice.begin(), choice.begin() + static_cast<std::ptrdiff_t>(first), true);
      choices.push_back(std::move(choice));
    }
    for (const std::vector<bool>& choice : choices) {
      const auto reached = [&](std::size_t i) { return choice[i]; };
      CrashState state;
      state.lastCall = lastCall;
      // The point's own tree, not durable_, which already holds what later syncs brought in.
      state.tree = point.durable;
      std::string kept;
      std::size_t keptCount = 0;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!reached(i)) continue;
        apply(state.tree, born_, *pending[i]);
        kept += (keptCount++ == 0 ? ": " : "; ") + pending[i]->what;
      }
      state.what = "cut after call " + std::to_string(point.afterCall) + " (" + point.call + "), " +
                   std::to_string(keptCount) + " of " + std::to_string(pending.size()) +
                   " pending reached the disk" + kept;
      const std::string print = fingerprint(state.tree);
      const auto found = seen.find(print);
      if (found == seen.end()) {
        // The index that the state gets from the push_back that follows.
        seen.emplace(print, out.size());
        out.push_back(std::move(state));
      } else {
        // The same disk after a later cut: what must have survived is the later cut's.
        out[found->second].lastCall = state.lastCall;
        // The text moves along with lastCall, so that a failed check names the cut it is about.
        out[found->second].what = std::move(state.what);
      }
    }
  }
  if (crashPoints != nullptr) *crashPoints = static_cast<long>(points_.size());
  return out;
}

std::unique_ptr<MemoryFileSystem> CrashRecorder::afterCut(const CrashState& state,
                                                          Restart restart) const {
  std::unique_ptr<MemoryFileSystem> fs = inner_.copyWith(state.tree);
  if (restart == Restart::kReboot) {
    fs->advanceClock(kRebootSeconds);
    fs->reboot();
  } else {
    fs->advanceClock(kRestartSeconds);
    // The process that starts after the cut gets a pid and a start of its own, so it does not
    // carry the tag of the one that ended.
    ProcessTag later = fs->self();
    ++later.pid;
    ++later.start;
    fs->setSelf(later);
  }
  return fs;
}

SysResult CrashRecorder::openAt(int dir, const std::string& name, int flags, mode_t mode) {
  counted();
  if (!recording() || (flags & (O_CREAT | O_TRUNC)) == 0) {
    return inner_.openAt(dir, name, flags, mode);
  }
  // Taken before the call, which may change names and, with O_TRUNC, throw away the bytes looked
  // at below.
  const Tree before = inner_.tree();
  const SysResult opened = inner_.openAt(dir, name, flags, mode);
  if (opened.failed()) return opened;
  const int fd = static_cast<int>(opened.value);
  recordEntries(before, "create " + name);
  const ino_t node = nodeOf(fd);
  const auto was = before.nodes.find(node);
  // Only a file that was there before and held bytes loses any; a new or empty one gives no
  // truncation to record.
  if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY && was != before.nodes.end() &&
      was->second.type == S_IFREG && !was->second.bytes.empty()) {
    PendingOperation operation;
    operation.kind = PendingOperation::kSize;
    operation.node = node;
    operation.at = 0;
    operation.keys.push_back(sizeKey(node));
    const auto length = static_cast<off_t>(was->second.bytes.size());
    // Every page that held bytes is named, so a later write to one of them cannot be kept with the
    // truncation dropped, which would leave old bytes around the new.
    for (off_t page = 0; page * static_cast<off_t>(kPageSize) < length; ++page) {
      operation.keys.push_back(pageKey(node, page));
    }
    operation.what = "truncate " + pathOfNode(node);
    add(std::move(operation));
    crashPoint("truncate " + name);
  }
  return opened;
}

SysResult CrashRecorder::renameAt(int dir, const std::string& from, const std::string& to) {
  counted();
  if (!recording()) return inner_.renameAt(dir, from, to);
  const Tree before = inner_.tree();
  const SysResult moved = inner_.renameAt(dir, from, to);
  if (!moved.failed()) recordEntries(before, "rename " + from + " " + to);
  return moved;
}

SysResult CrashRecorder::unlinkAt(int dir, const std::string& name) {
  counted();
  if (!recording()) return inner_.unlinkAt(dir, name);
  const Tree before = inner_.tree();
  const SysResult removed = inner_.unlinkAt(dir, name);
  // What is pending on the file stays queued: until the removal is on the disk, a cut may still
  // show the file.
  if (!removed.failed()) recordEntries(before, "unlink " + name);
  return removed;
}

SysResult CrashRecorder::linkAt(int dir, const std::string& from, const std::string& to) {
  counted();
  if (!recording()) return inner_.linkAt(dir, from, to);
  const Tree before = inner_.tree();
  const SysResult linked = inner_.linkAt(dir, from, to);
  if (!linked.failed()) recordEntries(before, "link " + from + " " + to);
  return linked;
}

SysResult CrashRecorder::mkdirAt(int dir, const std::string& name, mode_t mode) {
  counted();
  if (!recording()) return inner_.mkdirAt(dir, name, mode);
  const Tree before = inner_.tree();
  const SysResult made = inner_.mkdirAt(dir, name, mode);
  // A name made inside the new directory shares no key with the directory's own name. A state may
  // thus hold the inner name alone; the root does not lead to it, and fingerprint() leaves it out.
  if (!made.failed()) recordEntries(before, "mkdir " + name);
  return made;
}

SysResult CrashRecorder::write(int fd, const void* data, std::size_t size) {
  counted();
  if (!recording()) return inner_.write(fd, data, size);
  const off_t sizeBefore = sizeOf(fd);
  const SysResult stored = inner_.write(fd, data, size);
  if (stored.failed() || stored.value == 0) return stored;
  // The place is worked out from where the write ended, which holds for appending too: an end of
  // 150 after 50 bytes stored means it began at 100. The count stored is used, as a write may fall
  // short of what was asked.
  const SysResult end = inner_.lseek(fd, 0, SEEK_CUR);
  if (!end.failed()) {
    recordData(fd, static_cast<off_t>(end.value - stored.value), static_cast<const char*>(data),
               static_cast<std::size_t>(stored.value), sizeBefore, "write");
  }
  return stored;
}

SysResult CrashRecorder::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  counted();
  if (!recording()) return inner_.pwrite(fd, data, size, offset);
  const off_t sizeBefore = sizeOf(fd);
  const SysResult stored = inner_.pwrite(fd, data, size, offset);
  if (stored.failed() || stored.value == 0) return stored;
  recordData(fd, offset, static_cast<const char*>(data), static_cast<std::size_t>(stored.value),
             sizeBefore, "pwrite");
  return stored;
}

SysResult CrashRecorder::ftruncate(int fd, off_t length) {
  counted();
  if (!recording()) return inner_.ftruncate(fd, length);
  const off_t sizeBefore = sizeOf(fd);
  const SysResult cut = inner_.ftruncate(fd, length);
  // The same length again changes no byte, so nothing is queued.
  if (cut.failed() || length == sizeBefore) return cut;
  PendingOperation operation;
  operation.kind = PendingOperation::kSize;
  operation.node = nodeOf(fd);
  operation.at = length;
  operation.keys.push_back(sizeKey(operation.node));
  // The pages between the two ends change too: cut away, or grown as zeros.
  const off_t low = std::min(length, sizeBefore);
  const off_t high = std::max(length, sizeBefore);
  // Cutting from 2P + 10 to P + 5, with pages of P bytes, names pages 1 and 2: the one cut in the
  // middle and the one that goes.
  for (off_t page = low / static_cast<off_t>(kPageSize);
       page * static_cast<off_t>(kPageSize) < high; ++page) {
    operation.keys.push_back(pageKey(operation.node, page));
  }
  operation.what = "ftruncate " + pathOfNode(operation.node) + " to " + std::to_string(length);
  const std::string what = operation.what;
  add(std::move(operation));
  crashPoint(what);
  return cut;
}

SysResult CrashRecorder::fsync(int fd) {
  counted();
  const SysResult synced = inner_.fsync(fd);
  // A failed sync promises nothing, so everything stays pending.
  if (recording() && !synced.failed()) makeDurable(fd);
  return synced;
}

SysResult CrashRecorder::fchmod(int fd, mode_t mode) {
  counted();
  // The inner call goes first, because recordAttributes() reads the result from the inner tree.
  const SysResult changed = inner_.fchmod(fd, mode);
  if (recording() && !changed.failed()) recordAttributes(fd, "fchmod");
  return changed;
}

SysResult CrashRecorder::fchown(int fd, uid_t owner, gid_t group) {
  counted();
  const SysResult changed = inner_.fchown(fd, owner, group);
  if (recording() && !changed.failed()) recordAttributes(fd, "fchown");
  return changed;
}

SysResult CrashRecorder::setAccessAcl(int fd, const std::string& value) {
  counted();
  const SysResult changed = inner_.setAccessAcl(fd, value);
  if (recording() && !changed.failed()) recordAttributes(fd, "set acl");
  return changed;
}

// The calls that change nothing on the disk.

SysResult CrashRecorder::statAt(int dir, const std::string& name, struct stat& info) {
  counted();
  return inner_.statAt(dir, name, info);
}

SysResult CrashRecorder::readLinkAt(int dir, const std::string& name, std::string& target) {
  counted();
  return inner_.readLinkAt(dir, name, target);
}

SysResult CrashRecorder::listDirectory(int dir, std::vector<std::string>& names) {
  counted();
  return inner_.listDirectory(dir, names);
}

SysResult CrashRecorder::attributesOf(int dir, unsigned& flags) {
  counted();
  return inner_.attributesOf(dir, flags);
}

SysResult CrashRecorder::fileSystemType(int fd, long long& type) {
  counted();
  return inner_.fileSystemType(fd, type);
}

SysResult CrashRecorder::pathOf(int dir, std::string& path) {
  counted();
  return inner_.pathOf(dir, path);
}

SysResult CrashRecorder::changeDirectory(int dir) {
  counted();
  return inner_.changeDirectory(dir);
}

SysResult CrashRecorder::anonymousFile() {
  counted();
  return inner_.anonymousFile();
}

SysResult CrashRecorder::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  counted();
  return inner_.pread(fd, buffer, size, offset);
}

SysResult CrashRecorder::lseek(int fd, off_t offset, int whence) {
  counted();
  return inner_.lseek(fd, offset, whence);
}

SysResult CrashRecorder::fstat(int fd, struct stat& info) {
  counted();
  return inner_.fstat(fd, info);
}

SysResult CrashRecorder::accessAcl(int fd, std::string& value) {
  counted();
  return inner_.accessAcl(fd, value);
}

SysResult CrashRecorder::lockRecord(int fd, short type) {
  counted();
  return inner_.lockRecord(fd, type);
}

SysResult CrashRecorder::testLock(int fd, short& type) {
  counted();
  return inner_.testLock(fd, type);
}

SysResult CrashRecorder::close(int fd) {
  // Closing makes nothing durable; what was written stays pending until an fsync.
  counted();
  return inner_.close(fd);
}

SysResult CrashRecorder::randomBytes(void* buffer, std::size_t size) {
  counted();
  return inner_.randomBytes(buffer, size);
}

// The one call passed on without being counted, so waiting does not shift the numbers of the calls
// after it.
SysResult CrashRecorder::pause(long long millis) {
  return inner_.pause(millis);
}

}  // namespace qv::testing
