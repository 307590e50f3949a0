// What a file is beyond its bytes, owner, group and mode: its extended attributes (an
// ACL is one) and its attribute flags, read and given to another file as far as this
// user may. Only what this user can read is seen (a trusted.* attribute is not, for an
// ordinary user).
#pragma once
#include <map>
#include <string>

// The extended attributes of the file open at `fd`, by name; empty where the file
// system has none.
std::map<std::string, std::string> attributes_of(int fd);

// Gives the file open at `to` the extended attributes and attribute flags of the file
// open at `from`, as far as this user may, and removes those it has that `from` lacks.
// True when it then has exactly those of `from`.
bool copy_attributes(int from, int to);
