// Access ACLs in the form the system stores them (a version word, then entries of tag,
// permissions and id, sorted by tag and id): what a copy of the data file, or its lock
// file, may get of the data file's own.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv {

// The data file's ACL for a copy of its bytes whose group is `copyGroup`: the same
// entries, where the groups differ the owning group's entry becoming a named entry for
// the data file's group and the copy's own group getting nothing, as the bits already
// do. Empty where the value is not in the system's form and the groups differ: the copy
// then keeps only its owner's bits.
std::string aclForCopy(const std::string& dataAcl, gid_t dataGroup, gid_t copyGroup);

// The data file's ACL with every entry but the owner's cut to its write bit, for the lock
// file: whoever may save may lock, nobody gains read. Empty where not in the system's form.
std::string writeEntriesOf(const std::string& acl);

}  // namespace qv
