// The tables of partition-type names: one indexed by the MBR system id
// byte, one by the type GUID of a GUID partition table; and what a line of
// the type-name file gives them.
#pragma once

#include "mbr/guid.h"

#include <array>
#include <map>
#include <string>

struct TypeNameEntry {
    std::string name;        // one word; empty when the file gave none
    std::string description; // free text, may hold inner and trailing blanks
};

extern std::array<TypeNameEntry, 256> type_names;

// By type GUID: the records whose id word is a GUID in 8-4-4-4-12 form.
extern std::map<Guid, TypeNameEntry> guid_type_names;

// The name of a GUID type; an empty entry when the file gave none.
const TypeNameEntry &guid_type_name(const Guid &type);

// Stores what one line of the type-name file gives.
void parse_type_name_line(std::string line);
