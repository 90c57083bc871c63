// The table of partition-type names, indexed by the system id byte, and the
// reader of the type-name file that fills it.
#pragma once

#include <array>
#include <string>

struct TypeNameEntry {
    std::string name;        // one word; empty when the file gave none
    std::string description; // free text, may hold inner and trailing blanks
};

extern std::array<TypeNameEntry, 256> type_names;

// Empties every entry.
void init_type_names();

// Reads the type-name file at path into type_names. A missing or unreadable
// file, or one that is no regular file, leaves the table as it is; nothing is
// ever printed. False when the file could not be opened.
bool load_type_names(const char *path);

// Stores what one line of the file gives. Exposed for the tests.
void parse_type_name_line(std::string line);
