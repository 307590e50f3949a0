// The dialogue's own texts, as single ISO 8859-1 bytes: the reply prefix, the prompt,
// the goodbye and the newcomer's hint. The knowledge file's messages stand with the file
// (src/persistence/knowledge_file.cpp), the chain warnings with the chains, the usage
// and version texts with the command line. None ends in a line break but the hint, a
// line of its own on standard error.
#pragma once

inline constexpr char MSG_REPLY_PREFIX[] = ">>";
inline constexpr char MSG_PROMPT[] = "\n>";
inline constexpr char MSG_GOODBYE[] = "Hejd\xe5!";
// For a person at a terminal in a directory with no knowledge file, after the message
// that it could not be read.
inline constexpr char MSG_NEWCOMER_HINT[] =
    "\nprata: no knowledge yet; it learns each line, #save keeps it, #quit ends it.\n";
