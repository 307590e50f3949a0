// One key from a terminal, without Enter: the terminal is set to give each byte as it
// is typed, without echo and without turning Ctrl-C into a signal, and is put back as
// it was found afterwards, also when a signal ends the program during the wait.
#pragma once

// The first byte of the next key typed on the terminal `fd`, or -1 at the end of input.
// When `fd` is no terminal, the next byte read from it.
int terminal_read_key(int fd);
