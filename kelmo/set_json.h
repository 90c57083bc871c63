// The JSON documents of --backup-all, --compare and --restore-all, and the
// parts they share; kelmo.json(5) lists their keys.
#pragma once

#include "actions.h"
#include "set_compare.h"
#include "set_file.h"

#include <nlohmann/json.hpp>

#include <vector>

using SetJson = nlohmann::ordered_json;

// The drive's identity as the manifest keeps it.
SetJson identity_json(const SetIdentity &identity);

// A record's place and what it holds: name, kind, first, sectors, partition.
SetJson place_json(const SetRecord &record);

// A record of --compare and --restore-all: its place, status and differences.
SetJson comparison_json(const RecordComparison &record,
                        const std::vector<RecordDifference> &differences);

// The document on standard output: "version", "action", "file", the
// members given, and the warnings said so far.
void print_set_document(const Request &request, const char *action, SetJson members);
