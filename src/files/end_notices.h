// What standard error is told once the terminal is handed back, gathered from every room
// as the run goes. Each line goes to its part, and the parts are printed in this order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class EndNotices {
 public:
  enum Part : std::uint8_t {
    kFileSystem,  // what the file system lacks, ahead of all it explains
    kPad,         // what the pad's own steps found: merges, journals, repairs
    kFiles,       // what the channels found of the files
    kVersions,    // where the versions a save kept are, said unless that save went through
    kUnsaved,     // where the notes are, when the run ends unsaved
    kParts,
  };

  void add(Part part, std::string line) { parts_[part].push_back(std::move(line)); }
  // Said once however many calls find the same.
  void addOnce(Part part, std::string line);
  const std::vector<std::string>& of(Part part) const { return parts_[part]; }
  void clear(Part part) { parts_[part].clear(); }

  // Every line, part after part.
  std::vector<std::string> lines() const;

  // One part, for a room that adds to it alone.
  class Into {
   public:
    Into(EndNotices& all, Part part) : all_(all), part_(part) {}
    void push_back(std::string line) { all_.add(part_, std::move(line)); }
    void addOnce(std::string line) { all_.addOnce(part_, std::move(line)); }
    void clear() { all_.clear(part_); }
    const std::vector<std::string>& lines() const { return all_.of(part_); }

   private:
    EndNotices& all_;
    Part part_;
  };

 private:
  std::array<std::vector<std::string>, kParts> parts_;
};

}  // namespace qv
