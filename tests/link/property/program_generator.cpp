/*
 * Builds random 8051 assembler programs from a seed and writes each in two forms that should give
 * the same image. The generator lays down all symbols first, functions ahead of tables and
 * variables, then writes the code and table lines and notes the symbols they mention. A split
 * hands each symbol to a module. Both renderers read the same symbols, split and placement table,
 * but one leaves addresses to the linker while the other counts out the variables' addresses
 * itself. Both walk a module's symbols in index order, so a change to that walk in only one of
 * them makes the images differ.
 */
#include "program_generator.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kelvar::linktest {

// The state moves only by a fixed step and the mixing works on the copy z, so the n-th number
// depends on the seed and n alone. The arithmetic relies on unsigned overflow wrapping.
uint64_t Random::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Needs high >= low: an empty range such as (0, -1) would divide by zero. With (3, 20) the
// remainder is taken by 18, which gives 3 to 20. A range of one value still uses up a draw.
int Random::between(int low, int high) {
    return low + static_cast<int>(next() % static_cast<uint64_t>(high - low + 1));
}

namespace {

// Where each kind of symbol lives: the segment's name and declaration, its pinned address, and
// the directive of its equate in the absolute source.
struct Placement {
    SymbolKind kind;
    const char* segment;
    const char* declaration;
    int address;
    const char* equate;
    const char* space;  // DS or DBIT
};

// The gaps between the addresses must hold the most that generate_program can produce. Bits 00H to
// 0FH are the bytes 20H and 21H, so PBA starts at 22H, and its 6 bytes end at 27H, below PDATA.
// PCODE leaves address 0 to the start jump and must stay below 0800H, both to miss PTAB and to
// keep ACALL and AJMP within one 2K block.
constexpr Placement PLACEMENTS[] = {
    {SymbolKind::Function, "PCODE", "CODE INBLOCK", 0x0100, "", ""},
    {SymbolKind::Table, "PTAB", "CODE ROMDATA", 0x0800, "", ""},
    {SymbolKind::Data, "PDATA", "DATA", 0x30, "DATA", "DS"},
    {SymbolKind::BitByte, "PBA", "DATA BITADDRESSABLE", 0x22, "DATA", "DS"},
    {SymbolKind::Idata, "PIDATA", "IDATA", 0x80, "EQU", "DS"},
    {SymbolKind::Xdata, "PXDATA", "XDATA", 0x0200, "EQU", "DS"},
    {SymbolKind::Bit, "PBITS", "BIT", 0x00, "BIT", "DBIT"},
};

// The type names the address space of the symbol, not its kind, so functions and tables share
// CODE.
const char* extern_type(SymbolKind kind) {
    switch (kind) {
        case SymbolKind::Function:
        case SymbolKind::Table:
            return "CODE";
        case SymbolKind::Data:
        // The whole byte is the external symbol; the lines that use it pick the bit with a suffix
        // such as VF0.3.
        case SymbolKind::BitByte:
            return "DATA";
        case SymbolKind::Idata:
            return "IDATA";
        case SymbolKind::Xdata:
            return "XDATA";
        case SymbolKind::Bit:
            return "BIT";
    }
    return "NUMBER";
}

// The leading zero makes the number start with a digit, as the assembler needs to tell it from a
// name: 80H with two digits becomes 080H.
std::string hex(int value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0%0*XH", digits, value);
    return text;
}

// Draws the symbols of one kind; returns their indexes.
std::vector<int> add_variables(Program& program, SymbolKind kind, const char* prefix, int count,
                               int max_size, Random& random, int& budget) {
    std::vector<int> indexes;
    for (int i = 0; i < count; ++i) {
        // A variable is cut to the room left in its segment, and the loop stops once nothing is
        // left, so no variable gets size 0, which the renderers take to mean code.
        const int size = std::min(random.between(1, max_size), budget);
        if (size <= 0) break;
        budget -= size;
        indexes.push_back(static_cast<int>(program.symbols.size()));
        program.symbols.push_back({prefix + std::to_string(i), kind, size, {}, {}});
    }
    return indexes;
}

}  // namespace

// Every choice comes from one sequence of draws, so adding, removing or moving a draw changes the
// programs of existing seeds.
Program generate_program(uint64_t seed) {
    Random random(seed);
    Program program;
    const int functions = random.between(4, 12);
    // Functions must come first: their index is then their number, random_split gives the first
    // ones to separate modules, and both renderers start the program at FN0, symbol 0.
    for (int i = 0; i < functions; ++i)
        program.symbols.push_back({"FN" + std::to_string(i), SymbolKind::Function, 0, {}, {}});
    const int tables = random.between(0, 3);
    std::vector<int> table_ids;
    for (int i = 0; i < tables; ++i) {
        table_ids.push_back(static_cast<int>(program.symbols.size()));
        program.symbols.push_back({"TB" + std::to_string(i), SymbolKind::Table, 0, {}, {}});
    }
    // Room in bytes, or in bits for bit_room. The counts and sizes below stay within it: 8
    // variables of at most 2 bytes just fill the 16 of data_room.
    int data_room = 16, byte_room = 6, idata_room = 32, xdata_room = 64, bit_room = 16;
    // At least one DATA variable always exists, so the instructions below pick from data without a
    // check; the other variable lists and the tables can be empty.
    const auto data =
        add_variables(program, SymbolKind::Data, "VD", random.between(1, 8), 2, random, data_room);
    const auto bytes = add_variables(program, SymbolKind::BitByte, "VF", random.between(0, 3), 2,
                                     random, byte_room);
    const auto idata = add_variables(program, SymbolKind::Idata, "VI", random.between(0, 4), 4,
                                     random, idata_room);
    const auto xdata = add_variables(program, SymbolKind::Xdata, "VX", random.between(0, 4), 8,
                                     random, xdata_room);
    const auto bits =
        add_variables(program, SymbolKind::Bit, "VB", random.between(0, 6), 2, random, bit_room);

    // The list must not be empty, because between(0, -1) has no value to give.
    const auto pick = [&](const std::vector<int>& from) {
        return from[static_cast<std::size_t>(random.between(0, static_cast<int>(from.size()) - 1))];
    };
    std::vector<int> function_ids;
    for (int i = 0; i < functions; ++i)
        function_ids.push_back(i);
    const auto name = [&](int id) { return program.symbols[static_cast<std::size_t>(id)].name; };

    for (int f = 0; f < functions; ++f) {
        // The reference stays valid because no symbol is added after this point.
        ProgramSymbol& function = program.symbols[static_cast<std::size_t>(f)];
        // The largest line takes 4 bytes (MOV DPTR and MOVX), so a function has at most 20 * 4 + 1
        // = 81 bytes and each short branch reaches any label in it. Twelve such functions take 972
        // bytes, which end well below 0800H.
        const int count = random.between(3, 20);
        // Local labels: one at the start, more at random lines; branches go to any of them.
        std::vector<std::string> labels = {function.name + "_L0"};
        // Labels are placed before any instruction is written, so branches can go forward as well
        // as back.
        std::vector<std::string> line_labels(static_cast<std::size_t>(count));
        line_labels[0] = labels[0];
        for (int i = 1; i < count; ++i) {
            if (random.between(0, 4) == 0) {
                // The function's name keeps the label unique in the absolute source, where all
                // functions share one module.
                labels.push_back(function.name + "_L" + std::to_string(labels.size()));
                line_labels[static_cast<std::size_t>(i)] = labels.back();
            }
        }
        std::vector<std::string> body;
        std::vector<int> uses;
        // Writing a name through this helper also records the symbol, and render_module declares
        // its externals from that record. A name written without it would be undefined in a module
        // that does not own it.
        const auto use = [&](int id) {
            uses.push_back(id);
            return name(id);
        };
        for (int i = 0; i < count; ++i) {
            const std::string label = labels[static_cast<std::size_t>(
                random.between(0, static_cast<int>(labels.size()) - 1))];
            std::vector<std::string> lines;
            // Cases 0 to 20 are named, so default stands for 21 alone. A case whose list is empty
            // leaves lines empty and becomes a NOP.
            switch (random.between(0, 21)) {
                case 0:
                    lines = {"LCALL   " + use(pick(function_ids))};
                    break;
                case 1:
                    lines = {"ACALL   " + use(pick(function_ids))};
                    break;
                case 2:
                    lines = {"LJMP    " + use(pick(function_ids))};
                    break;
                case 3:
                    lines = {"AJMP    " + use(pick(function_ids))};
                    break;
                case 4:
                    lines = {"SJMP    " + label};
                    break;
                case 5:
                    lines = {"DJNZ    R7," + label};
                    break;
                case 6:
                    lines = {"CJNE    A,#" + std::to_string(random.between(0, 255)) + "," + label};
                    break;
                case 7:
                    if (!bits.empty()) lines = {"JB      " + use(pick(bits)) + "," + label};
                    break;
                case 8:
                    if (!bytes.empty())
                        lines = {"JNB     " + use(pick(bytes)) + "." +
                                 std::to_string(random.between(0, 7)) + "," + label};
                    break;
                case 9:
                    // The offset can carry into the high byte, which LOW and HIGH must take from
                    // the full sum: 01F0H + 20H is 0210H, so LOW gives 10H and HIGH gives 02H.
                    lines = {"MOV     A,#LOW(" + use(pick(function_ids)) + "+" +
                             std::to_string(random.between(0, 255)) + ")"};
                    break;
                case 10:
                    lines = {"MOV     A,#HIGH(" + use(pick(function_ids)) + "+" +
                             std::to_string(random.between(0, 255)) + ")"};
                    break;
                case 11:
                    if (!table_ids.empty()) lines = {"MOV     DPTR,#" + use(pick(table_ids))};
                    break;
                case 12:
                    lines = {"MOV     DPTR,#" + use(pick(function_ids)) + "+" +
                             std::to_string(random.between(0, 300))};
                    break;
                case 13:
                    lines = {"MOV     " + use(pick(data)) + "," + use(pick(data))};
                    break;
                case 14:
                    lines = {"MOV     A," + use(pick(data))};
                    break;
                case 15:
                    lines = {"MOV     " + use(pick(data)) + ",#" +
                             std::to_string(random.between(0, 255))};
                    break;
                case 16:
                    lines = {"INC     " + use(pick(data))};
                    break;
                case 17:
                    if (!idata.empty())
                        lines = {"MOV     R0,#" + use(pick(idata)), "MOV     A,@R0"};
                    break;
                case 18:
                    if (!bits.empty()) lines = {"SETB    " + use(pick(bits))};
                    break;
                case 19:
                    if (!bytes.empty())
                        lines = {"CLR     " + use(pick(bytes)) + "." +
                                 std::to_string(random.between(0, 7))};
                    break;
                case 20:
                    if (!xdata.empty())
                        lines = {"MOV     DPTR,#" + use(pick(xdata)), "MOVX    A,@DPTR"};
                    break;
                default:
                    // The address of the variable as a constant, where case 14 reads its contents.
                    lines = {"MOV     A,#" + use(pick(data))};
                    break;
            }
            if (lines.empty()) lines = {"NOP"};
            const std::string& here = line_labels[static_cast<std::size_t>(i)];
            for (std::size_t l = 0; l < lines.size(); ++l) {
                // Only the first instruction of a pair carries the label, so a branch there also
                // loads R0 or DPTR before the access.
                const std::string prefix = l == 0 && !here.empty() ? here + ":" : "";
                body.push_back(prefix +
                               std::string(std::max<std::size_t>(1, 8 - prefix.size()), ' ') +
                               lines[l]);
            }
        }
        body.push_back("        RET");
        // The function's name gets a line of its own, at the same address as its _L0 label.
        body.insert(body.begin(), function.name + ":");
        function.lines = body;
        function.uses = uses;
    }
    // Tables come after the functions' lines, and their entries record uses directly, since the
    // helper above exists only inside the function loop.
    for (const int t : table_ids) {
        ProgramSymbol& table = program.symbols[static_cast<std::size_t>(t)];
        std::vector<std::string> body = {table.name + ":"};
        const int entries = random.between(1, 4);
        for (int e = 0; e < entries; ++e) {
            switch (random.between(0, 3)) {
                case 0:
                    table.uses.push_back(pick(function_ids));
                    body.push_back("        DW      " + name(table.uses.back()));
                    break;
                case 1: {
                    // Drawn once, so that both bytes belong to the same function.
                    const int f = pick(function_ids);
                    table.uses.push_back(f);
                    body.push_back("        DB      LOW(" + name(f) + "), HIGH(" + name(f) + ")");
                    break;
                }
                case 2:
                    // The table may pick itself as well as another table.
                    table.uses.push_back(pick(table_ids));
                    body.push_back("        DW      " + name(table.uses.back()) + "+" +
                                   std::to_string(random.between(0, 9)));
                    break;
                default:
                    body.push_back("        DB      " + std::to_string(random.between(0, 255)));
                    break;
            }
        }
        table.lines = body;
    }
    return program;
}

Split random_split(const Program& program, Random& random) {
    int functions = 0;
    for (const ProgramSymbol& symbol : program.symbols)
        functions += symbol.kind == SymbolKind::Function;
    Split split;
    // Needs at least two functions; generate_program makes four or more. With 4 functions the
    // split has 2 to 4 modules.
    split.count = random.between(2, std::min(6, functions));
    // The first functions give every module one; everything else goes anywhere.
    std::vector<int> first(static_cast<std::size_t>(split.count));
    for (int m = 0; m < split.count; ++m)
        first[static_cast<std::size_t>(m)] = m;
    // Shuffles the module numbers. With 3 modules and first = {2, 0, 1}, FN0 goes to module 2, FN1
    // to module 0 and FN2 to module 1.
    for (int i = split.count - 1; i > 0; --i)
        std::swap(first[static_cast<std::size_t>(i)],
                  first[static_cast<std::size_t>(random.between(0, i))]);
    for (std::size_t s = 0; s < program.symbols.size(); ++s) {
        split.owner.push_back(
            static_cast<int>(s) < split.count ? first[s] : random.between(0, split.count - 1));
    }
    return split;
}

// Names every segment of the table, even one the program does not have, as two arguments each:
// --at and PCODE=0x0100. The addresses are those that render_absolute starts from.
std::vector<std::string> pin_options() {
    std::vector<std::string> options;
    for (const Placement& p : PLACEMENTS) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%04X", p.address);
        options.push_back("--at");
        options.push_back(std::string(p.segment) + "=" + address);
    }
    return options;
}

// Writes externals, publics and segment declarations before the segments' contents. The module
// number must own at least one symbol to give more than a frame.
std::string render_module(const Program& program, const Split& split, int module) {
    std::string text = "        NAME    M" + std::to_string(module) + "\n";
    // A set, because uses repeats a symbol for each mention and one EXTRN is enough.
    std::set<int> used;
    std::set<SymbolKind> kinds;
    for (std::size_t s = 0; s < program.symbols.size(); ++s) {
        if (split.owner[s] != module) continue;
        kinds.insert(program.symbols[s].kind);
        for (const int u : program.symbols[s].uses)
            used.insert(u);
    }
    for (const int u : used) {
        if (split.owner[static_cast<std::size_t>(u)] == module) continue;
        const ProgramSymbol& symbol = program.symbols[static_cast<std::size_t>(u)];
        text +=
            "        EXTRN   " + std::string(extern_type(symbol.kind)) + " (" + symbol.name + ")\n";
    }
    for (std::size_t s = 0; s < program.symbols.size(); ++s) {
        // All owned symbols are public, used elsewhere or not, since the module does not look at
        // the uses of others.
        if (split.owner[s] == module) text += "        PUBLIC  " + program.symbols[s].name + "\n";
    }
    for (const Placement& p : PLACEMENTS) {
        // Only segments that the module fills are declared and selected.
        if (!kinds.count(p.kind)) continue;
        text += std::string(p.segment) + std::string(8 - std::string(p.segment).size(), ' ') +
                "SEGMENT " + p.declaration + "\n";
    }
    for (const Placement& p : PLACEMENTS) {
        if (!kinds.count(p.kind)) continue;
        text += "        RSEG    " + std::string(p.segment) + "\n";
        for (std::size_t s = 0; s < program.symbols.size(); ++s) {
            const ProgramSymbol& symbol = program.symbols[s];
            if (split.owner[s] != module || symbol.kind != p.kind) continue;
            // A size above 0 marks a variable, which reserves space; functions and tables have
            // size 0 and bring their own lines.
            if (symbol.size > 0) {
                text += symbol.name + ": " + p.space + " " + std::to_string(symbol.size) + "\n";
            } else {
                for (const std::string& line : symbol.lines)
                    text += line + "\n";
            }
        }
    }
    // Only the owner of FN0 writes the start jump, so it appears once in the link and needs no
    // EXTRN here.
    if (split.owner[0] == module) text += "        CSEG    AT 0\n        LJMP    FN0\n";
    return text + "        END\n";
}

// The order must name every module that owns a symbol, or that module's symbols go missing. It
// must also match the order in which the linker takes the modules.
std::string render_absolute(const Program& program, const Split& split,
                            const std::vector<int>& order) {
    std::string text = "; the program as one absolute source, modules in the order";
    for (const int m : order)
        text += " M" + std::to_string(m);
    text += "\n";
    for (const Placement& p : PLACEMENTS) {
        // An empty space marks code, which the second loop below writes.
        if (p.space[0] == '\0') continue;
        // The address runs on across modules, as the linker's parts do. With order M1, M0 and a
        // 2-byte variable in M1, that one gets 30H and the first of M0 gets 32H. For bits it
        // counts bits.
        int address = p.address;
        for (const int m : order) {
            for (std::size_t s = 0; s < program.symbols.size(); ++s) {
                const ProgramSymbol& symbol = program.symbols[s];
                if (split.owner[s] != m || symbol.kind != p.kind) continue;
                text += symbol.name + " " + p.equate + " " +
                        hex(address, p.kind == SymbolKind::Xdata ? 4 : 2) + "\n";
                address += symbol.size;
            }
        }
    }
    text += "        CSEG    AT 0\n        LJMP    FN0\n";
    for (const Placement& p : PLACEMENTS) {
        // Code gets only a start address; the assembler works out where each function and table
        // falls from the lines before it.
        if (p.space[0] != '\0') continue;
        text += "        CSEG    AT " + hex(p.address, 4) + "\n";
        for (const int m : order) {
            for (std::size_t s = 0; s < program.symbols.size(); ++s) {
                const ProgramSymbol& symbol = program.symbols[s];
                if (split.owner[s] != m || symbol.kind != p.kind) continue;
                for (const std::string& line : symbol.lines)
                    text += line + "\n";
            }
        }
    }
    return text + "        END\n";
}

}  // namespace kelvar::linktest
