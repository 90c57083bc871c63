// The table of partition-type names, indexed by the system id byte, and what
// a line of the type-name file gives it.
#pragma once

#include <array>
#include <string>

struct TypeNameEntry {
    std::string name;        // one word; empty when the file gave none
    std::string description; // free text, may hold inner and trailing blanks
};

extern std::array<TypeNameEntry, 256> type_names;

// Stores what one line of the type-name file gives.
void parse_type_name_line(std::string line);
