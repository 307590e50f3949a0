// Every fixed text of the dialogue, as single ISO 8859-1 bytes (the usage and version
// texts of the command line are in command_line.cpp). None ends in a line break but the
// newcomer's hint, a line of its own on standard error; the chain warnings begin with one.
#pragma once

inline constexpr char MSG_REPLY_PREFIX[] = ">>";
inline constexpr char MSG_PROMPT[] = "\n>";
inline constexpr char MSG_GOODBYE[] = "Hejd\xe5!";
inline constexpr char MSG_CANNOT_READ[] =
    "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!";
inline constexpr char MSG_BAD_VERSION[] = "Felaktig version!";
inline constexpr char MSG_CANNOT_WRITE[] =
    "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!";
// For a person at a terminal in a directory with no knowledge file, after the message
// that it could not be read.
inline constexpr char MSG_NEWCOMER_HINT[] =
    "\nprata: no knowledge yet; it learns each line, #save keeps it, #quit ends it.\n";
inline constexpr char WARN_COPY_ONE[] = "\nWARNING ordstructslista_copy_one failed";
inline constexpr char WARN_ADD_BEFORE[] = "\nWARNING ordstructslista_add_before failed";
inline constexpr char WARN_ADD_AFTER[] = "\nWARNING ordstructslista_add_after failed";
