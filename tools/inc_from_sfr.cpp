// inc_from_sfr: writes the register include file of kelvar-mp from an SFR definition
// file, so that "$NOMOD51" followed by "$INCLUDE(reg<cpu>.inc)" defines a derivative's
// registers and bits, and without $NOMOD51 the same file adds what the assembler
// does not predefine.
//
//     inc_from_sfr <reg<cpu>.sfr> <reg<cpu>.inc>
//
// Every declaration the assembler's SFR reader takes becomes "name DATA 0xxH" or
// "name BIT 0xxH"; keywords are skipped, as the reader skips them. The names the
// assembler predefines, and the interrupt vectors (with TIMER2 where the file has
// timer 2), stand inside "IFNDEF ACC" ... "ENDIF": they are needed only after $NOMOD51.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/predefined_names.h"
#include "core/sfr_lines.h"
#include "core/text.h"

namespace {

using kelvar::PREDEFINED_COUNT;
using kelvar::PREDEFINED_NAMES;

const kelvar::PredefinedName* predefined(const std::string& name) {
    for (int i = 0; i < PREDEFINED_COUNT; ++i)
        if (kelvar::equal_ignoring_case(name, PREDEFINED_NAMES[i].name))
            return &PREDEFINED_NAMES[i];
    return nullptr;
}

bool keyword(const std::string& name) {
    const kelvar::PredefinedName* row = predefined(name);
    return row != nullptr && row->mem_type == kelvar::PMT_NONE;
}

struct Definition {
    std::string name;
    const char* type;
    unsigned value;
};

std::string line_of(const Definition& definition) {
    char text[160];
    std::snprintf(text, sizeof text, "%-15s %-7s 0%02XH", definition.name.c_str(), definition.type,
                  definition.value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: inc_from_sfr <sfr-file> <inc-file>\n");
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::fprintf(stderr, "inc_from_sfr: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<Definition> definitions;
    std::map<std::string, unsigned> bytes;
    bool timer2 = false;
    for (std::string line; std::getline(input, line);) {
        const auto declaration = kelvar::parse_sfr_line(line);
        if (!declaration || keyword(declaration->name)) continue;
        Definition definition{declaration->name, "DATA", declaration->number};
        if (declaration->form == kelvar::SFR_LINE_BIT) definition.type = "BIT";
        if (declaration->form == kelvar::SFR_LINE_BIT_OF_BYTE) {
            if (keyword(declaration->byte_name)) continue;
            unsigned byte = 0;
            if (const auto found = bytes.find(declaration->byte_name); found != bytes.end()) {
                byte = found->second;
            } else if (const kelvar::PredefinedName* row = predefined(declaration->byte_name)) {
                byte = row->value;
            } else {
                continue;  // a byte the file never declares
            }
            definition = Definition{declaration->name, "BIT", (byte & ~7u) + declaration->number};
        }
        if (definition.type[0] == 'D') bytes[definition.name] = definition.value;
        if (kelvar::equal_ignoring_case(definition.name, "T2CON")) timer2 = true;
        definitions.push_back(definition);
    }
    std::string basic, rest;
    std::map<std::string, bool> declared;
    for (const Definition& definition : definitions) {
        const kelvar::PredefinedName* row = predefined(definition.name);
        (row != nullptr ? basic : rest) += line_of(definition) + "\n";
        if (row != nullptr) declared[row->name] = true;
    }
    // The whole basic set stands in the block, also where the file leaves a name out
    // (a derivative that calls IE IEN0): after $NOMOD51 the program may still use it.
    for (int i = 0; i < PREDEFINED_COUNT; ++i) {
        const kelvar::PredefinedName& row = PREDEFINED_NAMES[i];
        if (row.mem_type != kelvar::PMT_DATA && row.mem_type != kelvar::PMT_BIT) continue;
        if (declared.count(row.name)) continue;
        basic += line_of(Definition{row.name, row.mem_type == kelvar::PMT_DATA ? "DATA" : "BIT",
                                    row.value}) +
                 "\n";
    }
    for (int i = 0; i < PREDEFINED_COUNT; ++i)
        if (PREDEFINED_NAMES[i].mem_type == kelvar::PMT_CODE)
            basic +=
                line_of(Definition{PREDEFINED_NAMES[i].name, "CODE", PREDEFINED_NAMES[i].value}) +
                "\n";
    if (timer2) rest += line_of(Definition{"TIMER2", "CODE", 0x2B}) + "\n";
    std::string name = argv[1];
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    std::ofstream output(argv[2]);
    output << "; Registers, bits and interrupt vectors of " << name
           << ", for kelvar-mp.\n"
              "; The assembler predefines the basic set while MOD51 is in force; after $NOMOD51\n"
              "; this file defines it.\n"
              "IFNDEF ACC\n"
           << basic << "ENDIF\n"
           << rest;
    return output ? 0 : 1;
}
