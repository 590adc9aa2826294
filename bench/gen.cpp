// kelvar-bench-gen: writes a large, realistic 8051 source for timing the assembler.
//
//     kelvar-bench-gen <lines> <seed> relocatable|absolute > prog.src
//
// The program is a sequence of small functions (a loop, conditional branches, calls, every
// instruction class with operands of every kind), data tables with DB and DW, equates and
// comments. The relocatable variant declares its code in CODE segments of at most about 30 KB
// each (every fourth one a small INBLOCK segment), its variables in DATA, BIT, XDATA and IDATA
// segments, and uses externals and publics; the absolute variant places everything with
// CSEG/DSEG/BSEG/XSEG/ISEG AT and has no externals, so its code must fit the 64 KB code space (up
// to about 35 thousand lines). The output has exactly <lines> lines, assembles without a
// diagnostic, and depends only on the three arguments.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "random.h"

namespace kelvar {
namespace {

using bench::Random;

// In the absolute variant these are V_0 to V_63 from 30H on, so they fill 30H to 6FH. direct() and
// immediate() draw their V_ numbers from the same constant, so each name they write has a
// definition in header().
constexpr unsigned DATA_VARIABLES = 64;  // bytes of the DATA segment (limit 128)
// The absolute variant starts the flags at bit 40H, so 64 of them end exactly at 7FH, the last bit
// address in RAM; from 80H on the bit addresses belong to the special function registers.
constexpr unsigned BIT_FLAGS = 64;       // bits of the BIT segment (limit 128)
constexpr unsigned BITADDRESSABLE_BYTES = 4;
constexpr unsigned CONSTANTS = 32;
constexpr unsigned CODE_EXTERNALS = 16;
constexpr unsigned DATA_EXTERNALS = 8;
constexpr unsigned BIT_EXTERNALS = 4;
constexpr unsigned NUMBER_EXTERNALS = 4;
// header() declares FN_0 to FN_31 public before a single function exists; run() adds stubs for
// those that a short program does not reach.
constexpr unsigned PUBLIC_FUNCTIONS = 32;
constexpr unsigned SEGMENT_BYTES = 30000;         // a new code segment after this many bytes
constexpr unsigned INBLOCK_SEGMENT_BYTES = 1500;  // an INBLOCK segment must fit one 2 KB block
// run() stops 0x400 bytes below this, at 0xFB00 (64256) counted bytes.
constexpr unsigned ABSOLUTE_CODE_LIMIT = 0xFF00;
constexpr unsigned FUNCTION_BYTES = 90;  // keeps every branch inside a function in range
// In FN_10 the counter `functions` is already 11, so call_target() picks from FN_0 to FN_13, and
// at most FN_11, FN_12 and FN_13 are still undefined.
constexpr unsigned FORWARD_CALLS = 3;    // calls may reach this many functions ahead

// ACC is left out on purpose: direct() offers it in a branch of its own, which it can skip where
// the accumulator is not allowed.
constexpr std::string_view SFR_BYTES[] = {"B",    "DPL", "DPH", "P1",  "P2",   "SP",   "PSW",
                                          "TL0",  "TH0", "TL1", "TH1", "TCON", "TMOD", "SCON",
                                          "SBUF", "IE",  "IP",  "P0",  "P3"};
constexpr std::string_view SFR_BITS[] = {"CY", "OV", "F0", "AC", "EA", "RS0", "RS1"};
// Registers whose address is a multiple of eight, the ones the 8051 can address bit by bit; SP,
// DPL or TMOD here would make operands that do not assemble.
constexpr std::string_view BIT_BYTES[] = {"P1", "P3", "ACC", "B", "PSW", "TCON", "SCON"};
constexpr std::string_view ACC_OPS[] = {"RR", "RRC", "RL", "RLC", "SWAP", "DA", "CLR", "CPL"};
// These share the four source forms after "A,": register, indirect, direct and immediate. Unlike
// the LOGIC group they have no form with a direct address as destination.
constexpr std::string_view ARITH[] = {"ADD", "ADDC", "SUBB"};
constexpr std::string_view LOGIC[] = {"ORL", "ANL", "XRL"};
constexpr std::string_view CONDITIONS[] = {"JC", "JNC", "JZ", "JNZ"};
constexpr std::string_view BIT_JUMPS[] = {"JB", "JNB", "JBC"};
constexpr std::string_view TRAILING_COMMENTS[] = {
    "; next byte",        "; keep the carry", "; scale the reading", "; count down",
    "; select the bank",  "; clear the flag", "; table lookup",      "; save the result",
    "; step the pointer", "; done?",          "; wait for the port", "; low byte first"};
constexpr std::string_view LINE_COMMENTS[] = {
    "; The reading arrives in A; the scaled value goes back to the buffer.",
    "; Registers R0 and R1 point into the buffer, R7 counts the bytes.",
    "; This part runs with interrupts off.",
    "; A table of constants follows the code.",
    "; ----------------------------------------------------------------",
    ";"};
// The words go between single quotes in a DB string, so none may contain a quote. At most five
// letters each keeps the byte estimate in table() valid.
constexpr std::string_view WORDS[] = {"READY", "VALUE", "ERROR", "TIMER", "PORT",
                                      "COUNT", "START", "STOP",  "RESET", "DATA"};

// The size comes from the array type, so a table can grow without a change here. Growing one does
// alter what a given seed produces.
template <typename T, std::size_t N>
const T& pick(Random& random, const T (&table)[N]) {
    return table[random.below(N)];
}

// A hexadecimal number must start with a digit, or the assembler would read it as a name. From A0H
// on a zero is put in front: 0x9F gives 9FH, 0xA0 gives 0A0H.
std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, value >= 0xA0 ? "0%02XH" : "%02XH", value & 0xFF);
    return text;
}

// Builds the program as text in memory. One object makes one program through one call of run(),
// since the counters are never reset; they number the labels, measure the code and record which
// names still need a definition.
struct Generator {
    Generator(uint64_t seed, bool relocatable_program, std::size_t lines_wanted)
        : random{seed}, relocatable(relocatable_program), target_lines(lines_wanted) {}

    // All choices draw from this one sequence, so adding or removing a single draw shifts every
    // later choice for the same seed.
    Random random;
    bool relocatable;
    std::size_t target_lines;
    std::string out;
    // Counted only in line(), the one place that appends to `out`, so it equals the number of line
    // ends as long as no text passed there contains one.
    std::size_t lines = 0;
    unsigned functions = 0;          // functions defined so far
    unsigned highest_reference = 0;  // highest function number referenced so far (+1)
    // Also the number of the next table, which MOV DPTR names before that table is written.
    unsigned tables = 0;
    unsigned code_segments = 0;
    // The absolute variant never resets this; function() still works there because it uses only
    // the difference from its own start.
    unsigned segment_bytes = 0;  // bytes (at their longest) in the current code segment
    unsigned total_bytes = 0;

    void line(std::string_view text) {
        out.append(text);
        out += '\n';
        ++lines;
    }

    // One statement with an optional label and comment, in the usual columns.
    void statement(std::string_view label, std::string_view op, std::string_view operands,
                   unsigned bytes) {
        std::string text;
        if (!label.empty()) {
            text.append(label);
            text += ':';
        }
        // Pads to column 8, or adds a single space when the label is already that long: "FN_7:"
        // grows from 5 to 8 characters, "LOOP_1234:" from 10 to 11. The operands and the comment
        // are placed the same way at columns 16 and 32.
        text.resize(text.size() < 8 ? 8 : text.size() + 1, ' ');
        text.append(op);
        if (!operands.empty()) {
            text.resize(text.size() < 16 ? 16 : text.size() + 1, ' ');
            text.append(operands);
        }
        if (random.chance(25)) {
            text.resize(text.size() < 32 ? 32 : text.size() + 1, ' ');
            text.append(pick(random, TRAILING_COMMENTS));
        }
        line(text);
        // Sizes are counted only here. Text sent straight to line(), such as directives and
        // comments, adds nothing, which is why code that must count towards the limits has to go
        // through statement().
        segment_bytes += bytes;
        total_bytes += bytes;
    }

    std::string function_name(unsigned n) { return "FN_" + std::to_string(n); }

    // Operands ---------------------------------------------------------------------------
    std::string reg() { return "R" + std::to_string(random.below(8)); }
    // The 8051 can use only R0 and R1 as indirect pointers.
    std::string indirect() { return random.chance(50) ? "@R0" : "@R1"; }

    // Every form yields a value that fits one byte, so the result can stand behind "#" in any byte
    // instruction.
    std::string number() {
        const unsigned value = random.below(256);
        switch (random.below(6)) {
            case 0:
                return std::to_string(value);
            case 1:
                return hex_byte(value);
            // Eight binary digits, highest bit first: 5 becomes 00000101B.
            case 2: {
                std::string bits;
                for (int i = 7; i >= 0; --i)
                    bits += (value >> i) & 1 ? '1' : '0';
                return bits + "B";
            }
            // Maps the value to a capital letter, which needs no escaping inside the quotes: 200 %
            // 26 is 18, giving 'S'.
            case 3:
                return "'" + std::string(1, static_cast<char>('A' + value % 26)) + "'";
            case 4:
                return "CONST_" + std::to_string(random.below(CONSTANTS));
            // An expression, so that the assembler has something to evaluate; its largest value is
            // 15 * 4 + 1 = 61.
            default:
                return "(" + std::to_string(value % 16) + " * 4 + 1)";
        }
    }

    std::string immediate() {
        // Takes only functions already started, the current one included, so highest_reference
        // need not change. `functions` must be above zero, which holds because function()
        // increments it before it writes any operand.
        if (random.chance(10))
            return std::string(random.chance(50) ? "#LOW " : "#HIGH ") +
                   function_name(random.below(functions));
        // The variant is tested first, so the absolute program makes no draw here; the same seed
        // therefore gives the two variants different code.
        if (relocatable && random.chance(8))
            return "#V_" + std::to_string(random.below(DATA_VARIABLES));
        if (relocatable && random.chance(4))
            return "#EXTN_" + std::to_string(random.below(NUMBER_EXTERNALS));
        return "#" + number();
    }

    // A direct address other than ACC when `for_a_source` (MOV A,ACC is refused).
    std::string direct(bool for_a_source = false) {
        // The limits act as weights: 45 of 100 draws give a variable, 25 a special function
        // register, and so on. For a source, 70 to 79 skips the ACC branch and falls into the next
        // one, so plain addresses come up twice as often there.
        const unsigned kind = random.below(100);
        if (kind < 45) return "V_" + std::to_string(random.below(DATA_VARIABLES));
        if (kind < 70) return std::string(pick(random, SFR_BYTES));
        if (kind < 80 && !for_a_source) return "ACC";
        // Gives 30H to 7FH, the directly addressable RAM above the register banks and the
        // bit-addressable bytes.
        if (kind < 90) return hex_byte(0x30 + random.below(0x50));
        // Only the relocatable header declares externals; the absolute variant must fall back to a
        // variable of its own.
        if (relocatable) return "EXTV_" + std::to_string(random.below(DATA_EXTERNALS));
        return "V_" + std::to_string(random.below(DATA_VARIABLES));
    }

    std::string bit() {
        const unsigned kind = random.below(100);
        if (kind < 35) return "FLAG_" + std::to_string(random.below(BIT_FLAGS));
        if (kind < 60)
            return std::string(pick(random, BIT_BYTES)) + "." + std::to_string(random.below(8));
        if (kind < 75) return std::string(pick(random, SFR_BITS));
        // Bytes 20H to 2FH are the bit-addressable part of internal RAM, so operands such as 2FH.7
        // are valid.
        if (kind < 85)
            return hex_byte(0x20 + random.below(16)) + "." + std::to_string(random.below(8));
        if (kind < 93)
            return "BB_" + std::to_string(random.below(BITADDRESSABLE_BYTES)) + "." +
                   std::to_string(random.below(8));
        if (relocatable) return "EXTB_" + std::to_string(random.below(BIT_EXTERNALS));
        return "FLAG_" + std::to_string(random.below(BIT_FLAGS));
    }

    std::string call_target() {
        if (relocatable && random.chance(15))
            return "EXT_" + std::to_string(random.below(CODE_EXTERNALS));
        // Keeps calls near the caller: with 200 functions `low` is 150 and the draw covers FN_150
        // to FN_202. The distance stays bounded however long the program gets.
        const unsigned low = functions > 50 ? functions - 50 : 0;
        const unsigned n = low + random.below(functions - low + FORWARD_CALLS);
        // Kept as a count, one more than the number, so that run() can compare it directly with
        // `functions`. Without this update a call ahead near the end of the program could name a
        // function that is never defined.
        if (n + 1 > highest_reference) highest_reference = n + 1;
        return function_name(n);
    }

    // One instruction of a function body; `back` and `exit` are the labels that a branch may
    // reach (back is empty before the loop label).
    void body_instruction(const std::string& back, const std::string& exit) {
        // While `back` is empty the loop label does not exist yet, so the exit is the only valid
        // target. Both choices are references to the caller's strings, so nothing is copied.
        const std::string& target = !back.empty() && random.chance(40) ? back : exit;
        // One draw selects the instruction group; the width of each range below is its weight, for
        // instance 10 in 100 for loads of A and 7 in 100 for calls. The size given with each
        // statement is an upper bound where the assembler or the operand decides the real length.
        const unsigned kind = random.below(100);
        if (kind < 10) {
            switch (random.below(4)) {
                case 0:
                    statement("", "MOV", "A," + reg(), 1);
                    break;
                case 1:
                    statement("", "MOV", "A," + indirect(), 1);
                    break;
                case 2:
                    // The one call that must exclude ACC, since MOV A,ACC is not a valid
                    // instruction; ACC as a destination or in arithmetic is fine.
                    statement("", "MOV", "A," + direct(true), 2);
                    break;
                default:
                    statement("", "MOV", "A," + immediate(), 2);
                    break;
            }
        } else if (kind < 18) {
            switch (random.below(3)) {
                case 0:
                    statement("", "MOV", reg() + ",A", 1);
                    break;
                case 1:
                    statement("", "MOV", reg() + "," + direct(), 2);
                    break;
                default:
                    statement("", "MOV", reg() + "," + immediate(), 2);
                    break;
            }
        } else if (kind < 28) {
            switch (random.below(5)) {
                case 0:
                    statement("", "MOV", direct() + ",A", 2);
                    break;
                case 1:
                    statement("", "MOV", direct() + "," + reg(), 2);
                    break;
                case 2:
                    statement("", "MOV", direct() + "," + indirect(), 2);
                    break;
                case 3:
                    statement("", "MOV", direct() + "," + direct(), 3);
                    break;
                default:
                    statement("", "MOV", direct() + "," + immediate(), 3);
                    break;
            }
        } else if (kind < 32) {
            switch (random.below(4)) {
                case 0:
                    statement("", "MOV", indirect() + ",A", 1);
                    break;
                case 1:
                    statement("", "MOV", indirect() + "," + direct(), 2);
                    break;
                case 2:
                    statement("", "MOV", indirect() + "," + immediate(), 2);
                    break;
                default:
                    // Names the table that has not been written yet. The next table() call defines
                    // it, or the final one-byte table in run() does.
                    statement("", "MOV", "DPTR,#TAB_" + std::to_string(tables), 3);
                    break;
            }
        } else if (kind < 36) {
            if (random.chance(50)) {
                statement("", "MOV", "C," + bit(), 2);
            } else {
                statement("", "MOV", bit() + ",C", 2);
            }
        } else if (kind < 46) {
            const std::string_view op = pick(random, ARITH);
            switch (random.below(4)) {
                case 0:
                    statement("", op, "A," + reg(), 1);
                    break;
                case 1:
                    statement("", op, "A," + indirect(), 1);
                    break;
                case 2:
                    statement("", op, "A," + direct(), 2);
                    break;
                default:
                    statement("", op, "A," + immediate(), 2);
                    break;
            }
        } else if (kind < 56) {
            const std::string_view op = pick(random, LOGIC);
            switch (random.below(7)) {
                case 0:
                    statement("", op, "A," + reg(), 1);
                    break;
                case 1:
                    statement("", op, "A," + indirect(), 1);
                    break;
                case 2:
                    statement("", op, "A," + direct(), 2);
                    break;
                case 3:
                    statement("", op, "A," + immediate(), 2);
                    break;
                case 4:
                    statement("", op, direct() + ",A", 2);
                    break;
                case 5:
                    statement("", op, direct() + "," + immediate(), 3);
                    break;
                default:
                    // The carry forms exist for ORL and ANL but not for XRL, so the operation
                    // drawn above is replaced here. "C,/" uses the complement of the bit.
                    statement("", random.chance(50) ? "ORL" : "ANL",
                              std::string(random.chance(50) ? "C," : "C,/") + bit(), 2);
                    break;
            }
        } else if (kind < 62) {
            switch (random.below(5)) {
                case 0:
                    statement("", random.chance(50) ? "INC" : "DEC", "A", 1);
                    break;
                case 1:
                    statement("", random.chance(50) ? "INC" : "DEC", reg(), 1);
                    break;
                case 2:
                    statement("", random.chance(50) ? "INC" : "DEC", indirect(), 1);
                    break;
                case 3:
                    statement("", random.chance(50) ? "INC" : "DEC", direct(), 2);
                    break;
                default:
                    // INC only: the 8051 has no DEC DPTR.
                    statement("", "INC", "DPTR", 1);
                    break;
            }
        } else if (kind < 68) {
            switch (random.below(4)) {
                case 0:
                    statement("", pick(random, ACC_OPS), "A", 1);
                    break;
                case 1:
                    statement("", random.chance(50) ? "SETB" : "CLR", "C", 1);
                    break;
                case 2:
                    statement("",
                              random.chance(30)   ? "CPL"
                              : random.chance(50) ? "SETB"
                                                  : "CLR",
                              bit(), 2);
                    break;
                default:
                    // Counted as two bytes for both forms, although the register form takes one;
                    // the count may be too high but not too low.
                    statement("", "XCH", "A," + (random.chance(50) ? reg() : direct()), 2);
                    break;
            }
        } else if (kind < 72) {
            switch (random.below(6)) {
                case 0:
                    statement("", random.chance(50) ? "MUL" : "DIV", "AB", 1);
                    break;
                case 1:
                    statement("", "XCHD", "A," + indirect(), 1);
                    break;
                case 2:
                    statement("", "MOVC", random.chance(70) ? "A,@A+DPTR" : "A,@A+PC", 1);
                    break;
                case 3:
                    statement("", "MOVX",
                              random.chance(50)
                                  ? "A," + std::string(random.chance(50) ? "@DPTR" : indirect())
                                  : std::string(random.chance(50) ? "@DPTR" : indirect()) + ",A",
                              1);
                    break;
                case 4:
                    statement("", "NOP", "", 1);
                    break;
                default:
                    // PUSH and POP accept only a direct address, so a register has to be written
                    // as AR0 to AR7, its address in the bank that USING selects.
                    statement("", random.chance(50) ? "PUSH" : "POP",
                              random.chance(30) ? "AR" + std::to_string(random.below(8)) : direct(),
                              2);
                    break;
            }
        } else if (kind < 78) {
            statement("", pick(random, CONDITIONS), target, 2);
        } else if (kind < 82) {
            statement("", pick(random, BIT_JUMPS), bit() + "," + target, 3);
        } else if (kind < 87) {
            // A can be compared with a direct address or a constant, but a register or an indirect
            // byte only with a constant, hence these four forms.
            switch (random.below(4)) {
                case 0:
                    statement("", "CJNE", "A," + direct() + "," + target, 3);
                    break;
                case 1:
                    statement("", "CJNE", "A," + immediate() + "," + target, 3);
                    break;
                case 2:
                    statement("", "CJNE", reg() + "," + immediate() + "," + target, 3);
                    break;
                default:
                    statement("", "CJNE", indirect() + "," + immediate() + "," + target, 3);
                    break;
            }
        } else if (kind < 89) {
            statement("", "DJNZ", (random.chance(50) ? reg() : direct()) + "," + target, 3);
        } else if (kind < 96) {
            const unsigned form = random.below(10);
            // Generic CALL lets the assembler choose the length, so the longest form, three bytes,
            // is counted.
            statement("", form < 8 ? "CALL" : "LCALL", call_target(), 3);
        } else if (kind < 99) {
            // Unconditional jumps go to the exit and not back to the loop label. SJMP takes two
            // bytes; three covers the longest form of JMP.
            statement("", random.chance(70) ? "JMP" : "SJMP", exit, 3);
        } else {
            if (random.chance(50)) {
                statement("", "JMP", "@A+DPTR", 1);
            } else {
                statement("", "LJMP", exit, 3);
            }
        }
    }

    // Every fourth code segment is a small INBLOCK one, where generic jumps and calls can take
    // the in-block form.
    static bool inblock_segment(unsigned n) { return n % 4 == 3; }

    // Called between functions, so a segment is never cut inside one, but may pass its limit by a
    // function and a table. For INBLOCK that means at most about 1499 + 78 + 40 = 1617 counted
    // bytes, still below 2048. The first call always opens CODE_0.
    void maybe_new_code_segment() {
        if (code_segments > 0 &&
            segment_bytes <
                (inblock_segment(code_segments - 1) ? INBLOCK_SEGMENT_BYTES : SEGMENT_BYTES))
            return;
        const std::string name = "CODE_" + std::to_string(code_segments);
        line(name + " SEGMENT CODE" + (inblock_segment(code_segments) ? " INBLOCK" : ""));
        line("        RSEG    " + name);
        // Incremented only after the name and the INBLOCK choice have used the old value; from
        // here on the current segment is number code_segments - 1, as the test above expects.
        ++code_segments;
        segment_bytes = 0;
    }

    void function() {
        // Incremented before the body is written, so that immediate() has at least one function to
        // choose from and a function may refer to itself.
        const unsigned n = functions++;
        const std::string name = function_name(n);
        // Numbered at the end, as local labels usually are: the symbol table's chains are chosen
        // by the last four characters of a name.
        const std::string back = "LOOP_" + std::to_string(n);
        const std::string exit = "EXIT_" + std::to_string(n);
        if (random.chance(40)) line(std::string(pick(random, LINE_COMMENTS)));
        if (random.chance(10)) line("");
        // Gives 30 to 79 bytes for the whole function. A relative branch reaches 128 bytes back
        // and 127 ahead, so the loop and exit labels are in range from anywhere in the body.
        const unsigned budget = 30 + random.below(FUNCTION_BYTES - 40);
        unsigned used = 0;
        const unsigned start = segment_bytes;
        statement(name, "PUSH", "ACC", 2);
        if (random.chance(30)) statement("", "USING", std::to_string(random.below(4)), 0);
        statement("", "MOV", "R7," + immediate(), 2);
        bool looped = false;
        // The 8 spare bytes are one last instruction of up to 3 plus the closing DJNZ (2), POP (2)
        // and RET (1). With a budget of 30 the body may continue at 21 bytes, reaches 24 at most
        // and ends at 29.
        while ((used = segment_bytes - start) + 8 < budget) {
            // The loop label is written at most once, since a second one would be a duplicate
            // definition. Some functions never get it, and then neither a backward branch nor the
            // closing DJNZ is written.
            if (!looped && used > 8 && random.chance(20)) {
                statement(back, "MOV", "A," + reg(), 1);
                looped = true;
                continue;
            }
            body_instruction(looped ? back : std::string(), exit);
        }
        if (looped) statement("", "DJNZ", "R7," + back, 2);
        // Written in every function, because branches in the body may already refer to the exit
        // label. It also takes back the byte pushed at the entry.
        statement(exit, "POP", "ACC", 2);
        statement("", random.chance(95) ? "RET" : "RETI", "", 1);
    }

    // Writes one table on one line and passes a fixed size instead of the exact one; each size
    // must stay at or above the largest table its branch can produce.
    void table() {
        const std::string name = "TAB_" + std::to_string(tables++);
        switch (random.below(3)) {
            case 0: {
                std::string text = "'";
                for (unsigned i = 0, words = 2 + random.below(5); i < words; ++i) {
                    if (i) text += ' ';
                    text.append(pick(random, WORDS));
                }
                text += "',0";
                // Six words of five letters, five spaces and the closing zero make 36 bytes,
                // within the 40 counted.
                statement(name, "DB", text, 40);
                break;
            }
            case 1: {
                std::string text;
                for (unsigned i = 0, count = 4 + random.below(12); i < count; ++i) {
                    if (i) text += ',';
                    text += random.chance(60) ? hex_byte(random.below(256))
                                              : std::to_string(random.below(256));
                }
                // At most 15 values of one byte each, within the 16 counted.
                statement(name, "DB", text, 16);
                break;
            }
            default: {
                std::string text;
                for (unsigned i = 0, count = 2 + random.below(6); i < count; ++i) {
                    if (i) text += ',';
                    // Entries may name externals or functions not yet defined; call_target()
                    // records the latter, so run() completes them. Seven words make 14 bytes,
                    // within the 16 counted.
                    text += call_target();
                }
                statement(name, "DW", text, 16);
                break;
            }
        }
    }

    void header() {
        line("; Generated benchmark program: " + std::to_string(target_lines) + " lines, " +
             (relocatable ? "relocatable" : "absolute") + ".");
        line("$TITLE(BENCHMARK PROGRAM)");
        line("        NAME    BENCH");
        // The remainder keeps each constant below 200, so it fits a byte operand: CONST_6 is (6 *
        // 37 + 11) % 200 = 33.
        for (unsigned i = 0; i < CONSTANTS; ++i)
            line("CONST_" + std::to_string(i) + " EQU " + std::to_string((i * 37 + 11) % 200));
        if (relocatable) {
            line("VARS    SEGMENT DATA");
            // BITADDRESSABLE makes the linker place the segment where operands such as BB_2.5 are
            // possible.
            line("BITVARS SEGMENT DATA BITADDRESSABLE");
            line("FLAGS   SEGMENT BIT");
            line("XBUF    SEGMENT XDATA");
            line("STACK   SEGMENT IDATA");
            for (unsigned i = 0; i < CODE_EXTERNALS; ++i)
                line("        EXTRN   CODE (EXT_" + std::to_string(i) + ")");
            for (unsigned i = 0; i < DATA_EXTERNALS; ++i)
                line("        EXTRN   DATA (EXTV_" + std::to_string(i) + ")");
            for (unsigned i = 0; i < BIT_EXTERNALS; ++i)
                line("        EXTRN   BIT (EXTB_" + std::to_string(i) + ")");
            for (unsigned i = 0; i < NUMBER_EXTERNALS; ++i)
                line("        EXTRN   NUMBER (EXTN_" + std::to_string(i) + ")");
            for (unsigned i = 0; i < PUBLIC_FUNCTIONS; ++i)
                line("        PUBLIC  " + function_name(i));
            line("        RSEG    VARS");
            // The PUBLIC lines above already refer to FN_0 to FN_31, so at least 32 functions must
            // be defined by the end.
            highest_reference = PUBLIC_FUNCTIONS;
        } else {
            // Starts above the register banks (00H to 1FH) and the bit-addressable bytes (20H to
            // 2FH).
            line("        DSEG    AT 30H");
        }
        for (unsigned i = 0; i < DATA_VARIABLES; ++i)
            line("V_" + std::to_string(i) + ":    DS      1");
        line(relocatable ? "        RSEG    BITVARS" : "        DSEG    AT 20H");
        for (unsigned i = 0; i < BITADDRESSABLE_BYTES; ++i)
            line("BB_" + std::to_string(i) + ":   DS      1");
        // Bits 40H to 7FH lie in bytes 28H to 2FH, so in the absolute variant the flags do not
        // overlap BB_0 to BB_3 at 20H to 23H.
        line(relocatable ? "        RSEG    FLAGS" : "        BSEG    AT 40H");
        for (unsigned i = 0; i < BIT_FLAGS; ++i)
            line("FLAG_" + std::to_string(i) + ": DBIT    1");
        line(relocatable ? "        RSEG    XBUF" : "        XSEG    AT 0");
        line("XBUFFER: DS     1024");
        // From 80H on, internal RAM can be reached only indirectly, as the stack does; a direct
        // address there means a special function register.
        line(relocatable ? "        RSEG    STACK" : "        ISEG    AT 80H");
        line("STACKTOP: DS    32");
        if (!relocatable) {
            line("        CSEG    AT 0");
            // Execution starts at address 0 after a reset, and 0BH is the timer 0 interrupt entry.
            // The generated code begins at 100H, clear of both.
            line("        LJMP    FN_0");
            line("        CSEG    AT 0BH");
            line("        RETI");
            line("        CSEG    AT 100H");
            code_segments = 1;
            // The jump at address 0 refers to FN_0, so that function has to exist.
            if (highest_reference < 1) highest_reference = 1;
        }
    }

    // Returns false when the code is too large or the line count is not met; the caller then
    // writes no program at all.
    bool run() {
        header();
        // Room for the functions that calls made ahead still need, and for END.
        const std::size_t reserve = FORWARD_CALLS + 8;
        while (lines + 40 + reserve < target_lines) {
            if (relocatable) maybe_new_code_segment();
            function();
            if (random.chance(15)) table();
            // total_bytes does not include the 100H bytes below the first function, so the highest
            // accepted address is near 0xFC00. The rest is room for the stubs and the last table.
            if (!relocatable && total_bytes > ABSOLUTE_CODE_LIMIT - 0x400) {
                std::fprintf(stderr,
                             "kelvar-bench-gen: %zu lines do not fit the 64 KB code space of an "
                             "absolute program\n",
                             target_lines);
                return false;
            }
        }
        // A lone RET is enough to define a name. With 20 functions written and 32 referenced, this
        // adds FN_20 to FN_31.
        while (functions < highest_reference)
            statement(function_name(functions++), "RET", "", 1);
        // Every table a MOV DPTR may name exists: the next number is referenced, too.
        statement("TAB_" + std::to_string(tables++), "DB", "0", 1);
        // Stops one short of the target, because the END line takes the last place.
        while (lines + 1 < target_lines)
            line("; end of the generated code");
        line("        END");
        return lines == target_lines;
    }
};

// Exit codes: 2 for wrong arguments, 1 when generation or output fails, 0 on success.
int generator_main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelvar-bench-gen <lines> <seed> relocatable|absolute\n");
        return 2;
    }
    // Text that is not a number gives 0 and is refused by the check below, as are negative values,
    // which must not reach the conversion to an unsigned count.
    const long lines = std::atol(argv[1]);
    const std::string_view variant = argv[3];
    if (lines < 200 || (variant != "relocatable" && variant != "absolute")) {
        std::fprintf(stderr, "kelvar-bench-gen: at least 200 lines, relocatable or absolute\n");
        return 2;
    }
    Generator generator(std::strtoull(argv[2], nullptr, 10), variant == "relocatable",
                        static_cast<std::size_t>(lines));
    if (!generator.run()) return 1;
    // Written in one go after run() has succeeded, so a failed run leaves no partial program on
    // standard output.
    std::fwrite(generator.out.data(), 1, generator.out.size(), stdout);
    // Output may still sit in the buffer; the flush brings a late write error, such as a full
    // disk, into the exit code.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kelvar

int main(int argc, char** argv) {
    return kelvar::generator_main(argc, argv);
}
