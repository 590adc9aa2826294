// Random programs for the linker's property test. A seed gives one program: functions that call
// and jump to each other, local branches, tables of function addresses, and variables in DATA,
// bit-addressable DATA, IDATA, XDATA and BIT. The program renders as relocatable modules split
// along any partition of its symbols, and as one absolute source for any order of those
// modules, in which only the assembler resolves addresses. Every segment is pinned with --at,
// so the two agree whatever the placement policy: a module's part of each segment follows the
// parts of the modules linked before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvar::linktest {

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // A number in [low, high].
    int between(int low, int high);

private:
    uint64_t state_;
};

enum class SymbolKind { Function, Table, Data, BitByte, Idata, Xdata, Bit };

struct ProgramSymbol {
    std::string name;
    SymbolKind kind;
    int size;  // bytes, bits for Bit; 0 for code, whose size the assembler knows
    std::vector<std::string> lines;  // the code or table lines (label included)
    std::vector<int> uses;           // symbols that the lines refer to
};

struct Program {
    std::vector<ProgramSymbol> symbols;
};

Program generate_program(uint64_t seed);

// A partition: the module (0..count-1) that owns each symbol.
struct Split {
    int count = 1;
    std::vector<int> owner;
};

// Splits the symbols into 2..6 modules (at most one per function), every module with a
// function.
Split random_split(const Program& program, Random& random);

// Module `module` of the split as a relocatable source.
std::string render_module(const Program& program, const Split& split, int module);

// The whole program as one absolute source, with the modules' parts in `order`.
std::string render_absolute(const Program& program, const Split& split,
                            const std::vector<int>& order);

// The --at options that pin every segment.
std::vector<std::string> pin_options();

}  // namespace kelvar::linktest
