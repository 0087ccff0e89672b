// What a failing channel call was doing, to which file, and the errno behind
// it: the words a report needs that an error number alone does not give.
#pragma once

#include <string>

namespace qv {

struct FileFailure {
  std::string action;  // "create", "read", "write", "save", ...; empty: no file call failed
  std::string name;    // the file name as the program gave it; may be empty
  int error = 0;       // the errno behind the failure; 0 when none was
};

}  // namespace qv
