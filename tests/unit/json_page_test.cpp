// kelmo.json(5) prints the closed lists of ids whole, in their order: a kind
// added to the recogniser, or a warning, without its row in the page fails
// here.
#include "cli/warnings.h"
#include "mbr/boot_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

std::string unescaped(std::string cell)
{
    for (const char *escape : {"\\fI", "\\fB", "\\fP", "\\fR"})
        for (std::size_t at; (at = cell.find(escape)) != std::string::npos;)
            cell.erase(at, 3);
    for (std::size_t at; (at = cell.find("\\-")) != std::string::npos;)
        cell.erase(at, 1);
    return cell;
}

// The first cells of each table of the page, by the heading of its second
// column.
std::map<std::string, std::vector<std::string>> table_ids(const char *path)
{
    std::ifstream page(path);
    std::map<std::string, std::vector<std::string>> tables;
    std::vector<std::string> *rows = nullptr;
    bool format = false;
    bool heading = false;
    for (std::string line; std::getline(page, line);) {
        if (line == ".TS") {
            format = true;
            continue;
        }
        if (line == ".TE") {
            rows = nullptr;
            continue;
        }
        if (format) {
            format = line.empty() || line.back() != '.';
            heading = !format;
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            continue; // a text block's lines, a row's second line, or no table
        if (heading) {
            rows = &tables[unescaped(line.substr(tab + 1))];
            heading = false;
        } else if (rows != nullptr) {
            rows->push_back(unescaped(line.substr(0, tab)));
        }
    }
    return tables;
}

TEST(JsonPage, ListsEveryIdInOrder)
{
    auto tables = table_ids(KELMO_DOCS_DIR "/kelmo.json.5");
    std::vector<std::string> contents;
    for (const Contents c : every_contents())
        contents.emplace_back(contents_id(c));
    std::vector<std::string> boot_codes;
    for (const BootCodeId id : every_boot_code())
        boot_codes.emplace_back(boot_code_id(id));
    EXPECT_EQ(tables["contents"], contents) << "the ids of contents in docs/kelmo.json.5";
    EXPECT_EQ(tables["boot_code"], boot_codes) << "the ids of boot_code in docs/kelmo.json.5";
    std::vector<std::string> warnings;
    for (const WarningId id : every_warning())
        warnings.emplace_back(warning_id(id));
    EXPECT_EQ(tables["warning"], warnings) << "the ids of warnings in docs/kelmo.json.5";
}

} // namespace
