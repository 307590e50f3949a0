// Writing the knowledge list in the knowledge file's layout: the version number, one
// record per line in list order, the end mark.
#pragma once

// Writes the whole knowledge list to the open descriptor `fd`, a block at a time. False
// at the first write that fails, with its errno in `error` when given; the list is
// unchanged either way.
bool write_knowledge(int fd, int* error = nullptr);
