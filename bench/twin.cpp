// kelvar-bench-twin: writes one absolute 8051 program in two dialects, kelvar's and as31's,
// that assemble to the same bytes, and compares two Intel HEX files by their bytes.
//
//     kelvar-bench-twin <lines> <seed> <kelvar source> <as31 source>
//     kelvar-bench-twin --same-bytes <hex file> <hex file>
//
// The mix: a label on about a quarter of the lines, DB lists, bit operations, relative
// branches (back to a label in range), calls and jumps (also ahead), immediates with
// expressions of equates, direct and register operands, comments. Both sources have exactly
// <lines> lines and depend only on the two numbers. The comparison exits 0 when both files
// hold the same byte at every address and no other address, 1 otherwise (and says where).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "random.h"

namespace {

using kelvar::bench::Random;

// run() defines the equates with these three counts, and constant(), variable() and flag() draw
// from the same counts, so an operand can't name an equate that has no definition.
constexpr unsigned CONSTANTS = 24;
constexpr unsigned VARIABLES = 48;  // direct bytes 30H..5FH
constexpr unsigned FLAGS = 32;      // bits 00H..1FH
// No statement starts at or past this address. The last one can start at 0FDFFH and takes at most
// 8 bytes (a DB list of six items and the string), so the RETs that close the program still fit
// below 64 KB.
constexpr unsigned CODE_LIMIT = 0xFE00;
constexpr unsigned CALLS_AHEAD = 4;
// The draws from these tables use literal counts (3, 5, 2 and 6), so a table and its draw must
// change together. The mnemonics of one table must also assemble to the same length, because the
// caller passes one size whichever is drawn.
constexpr const char* ARITH[] = {"ADD", "ADDC", "SUBB"};
constexpr const char* LOGIC[] = {"ANL", "ORL", "XRL"};
constexpr const char* CONDITIONS[] = {"JZ", "JNZ", "JC", "JNC", "SJMP"};
constexpr const char* BIT_OPS[] = {"SETB", "CLR", "CPL"};
constexpr const char* BIT_JUMPS[] = {"JB", "JNB"};
constexpr const char* COMMENTS[] = {"; next byte",    "; keep the carry",  "; count down",
                                    "; table lookup", "; save the result", "; done?"};

// 37 and 100 share no factor, so the 24 constants all differ: C3 is (3 * 37 + 11) % 100 = 22. The
// largest is C5 = 96, which keeps the sums built from constants below 256.
unsigned constant_value(unsigned i) {
    return (i * 37 + 11) % 100;
}

// Labels and operands both go through here for as31, so a definition and its uses stay spelled
// alike.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Builds both sources in step: each line goes to the two texts at once, while pc follows the
// address that both assemblers should have reached. Only run() is called from outside; it writes
// the equates, the random statements and the closing lines in that order.
struct Twin {
    Random random;
    size_t target;
    size_t lines = 0;
    unsigned pc = 0;
    unsigned next_label = 0;      // the number of the next label to define
    // Holds one more than the highest number used ahead: a call to L13 sets 14, and labels are
    // owed while next_label is below it.
    unsigned highest_called = 0;  // labels up to here must be defined
    // Indexed by label number, so each label defined among the statements must add its address
    // here in the same step that advances next_label.
    std::vector<unsigned> label_address;
    std::string kelvar, as31;

    // In the initializer `lines` is the parameter, which hides the member: target gets the wanted
    // total and the counter still starts at 0.
    Twin(uint64_t seed, size_t lines) : random{seed}, target(lines) {}

    // One line in each dialect; the operand text is written for kelvar (upper case, H
    // numbers never used, so only the mnemonics and directives differ).
    void line(const std::string& k, const std::string& a) {
        kelvar += k + '\n';
        as31 += a + '\n';
        ++lines;
    }

    // `size` must be the true encoded length of the instruction. A wrong one shifts pc for the
    // rest of the program, and reachable() would then choose labels that a relative branch can't
    // reach.
    void instruction(const std::string& mnemonic, const std::string& operands, unsigned size) {
        std::string label;
        // While a label is owed to an earlier call, every instruction gets one; otherwise one in
        // four does. The operands are built before this body runs, so a call that has just named a
        // label ahead already counts here.
        if (random.chance(25) || next_label < highest_called) {
            label = "L" + std::to_string(next_label++) + ":";
            label_address.push_back(pc);
        }
        std::string comment;
        if (random.chance(20)) comment = std::string("\t") + COMMENTS[random.below(6)];
        const std::string k = label + "\t" + mnemonic + (operands.empty() ? "" : "\t" + operands);
        const std::string a = lower(label) + "\t" + lower(mnemonic) +
                              (operands.empty() ? "" : "\t" + lower(operands));
        // The remark is added after lowering, so it reads the same in both sources.
        line(k + comment, a + comment);
        pc += size;
    }

    std::string constant() { return "C" + std::to_string(random.below(CONSTANTS)); }
    std::string variable() { return "V" + std::to_string(random.below(VARIABLES)); }
    std::string flag() {
        if (random.chance(30)) return "ACC." + std::to_string(random.below(8));
        return "FG" + std::to_string(random.below(FLAGS));
    }
    std::string reg() { return "R" + std::to_string(random.below(8)); }
    // An expression whose value stays within a byte: every constant is below 100.
    std::string immediate() {
        // With C5 = 96 the cases reach at most 96+49 = 145, 96*2 = 192 and 96+96 = 192.
        switch (random.below(5)) {
            case 0:
                return "#" + constant();
            case 1:
                return "#" + constant() + "+" + std::to_string(random.below(50));
            case 2:
                return "#(" + constant() + "*2)-" + std::to_string(random.below(10));
            case 3:
                return "#" + constant() + "+" + constant();
            default:
                return "#" + std::to_string(random.below(256));
        }
    }

    // A label defined behind that a relative branch of `size` bytes at pc reaches.
    bool reachable(unsigned size, unsigned& label) {
        // A relative offset counts from the end of the branch. With pc 200 and size 2 that is 202,
        // so a label at 74 is exactly 128 back and still fits, while one at 73 does not. Labels
        // behind lie at or before pc, so the unsigned difference can't wrap.
        const unsigned after = pc + size;
        // Only the six newest labels are tried, at most four times. On failure `label` is left
        // unset, and the caller must emit an instruction that doesn't branch.
        for (unsigned tries = 0; tries < 4 && !label_address.empty(); ++tries) {
            const unsigned back = 1 + random.below(6);
            if (back > label_address.size()) continue;
            const unsigned n = static_cast<unsigned>(label_address.size()) - back;
            if (after - label_address[n] <= 128) {
                label = n;
                return true;
            }
        }
        return false;
    }

    std::string call_target() {
        unsigned n;
        // With no label defined yet the target must lie ahead, which also keeps below() from
        // dividing by zero.
        if (next_label == 0 || random.chance(40)) {
            n = next_label + random.below(CALLS_AHEAD);
            // Records the debt: with next_label 10 and an offset of 3 the target is L13 and
            // highest_called becomes 14, so L10 to L13 must all be defined before the end.
            if (n + 1 > highest_called) highest_called = n + 1;
        } else {
            n = random.below(next_label);
        }
        return "L" + std::to_string(n);
    }

    void db_list() {
        std::string k, a;
        unsigned count = 2 + random.below(5);
        for (unsigned i = 0; i < count; ++i) {
            const std::string item = random.chance(30)
                                         ? constant() + "+" + std::to_string(random.below(100))
                                         : std::to_string(random.below(256));
            k += (i ? "," : "") + item;
        }
        bool string = random.chance(20);
        if (string) {
            // The string is in lower case already, so lowering the list for as31 leaves its two
            // bytes unchanged.
            k += ",\"ok\"";
            count += 2;
        }
        std::string label;
        if (random.chance(25)) {
            label = "L" + std::to_string(next_label++) + ":";
            label_address.push_back(pc);
        }
        line(label + "\tDB\t" + k, lower(label) + "\t.db\t" + lower(k));
        pc += count;
    }

    void statement() {
        unsigned label;
        // `label` may be read only where reachable() returned true, and the size given to
        // reachable() must equal the size given to instruction().
        switch (random.below(20)) {
            case 0:
                instruction("MOV", "A," + immediate(), 2);
                break;
            case 1:
                instruction("MOV", reg() + "," + immediate(), 2);
                break;
            case 2:
                instruction("MOV", variable() + ",A", 2);
                break;
            case 3:
                instruction("MOV", "A," + variable(), 2);
                break;
            case 4:
                instruction(ARITH[random.below(3)], "A," + immediate(), 2);
                break;
            case 5:
                instruction(ARITH[random.below(3)], "A," + reg(), 1);
                break;
            case 6:
                instruction(LOGIC[random.below(3)], "A," + immediate(), 2);
                break;
            case 7:
                instruction(BIT_OPS[random.below(3)], flag(), 2);
                break;
            case 8:
                if (reachable(3, label))
                    instruction(BIT_JUMPS[random.below(2)], flag() + ",L" + std::to_string(label),
                                3);
                else
                    instruction("CLR", "C", 1);
                break;
            case 9:
                if (reachable(2, label))
                    instruction(CONDITIONS[random.below(5)], "L" + std::to_string(label), 2);
                else
                    instruction("INC", "A", 1);
                break;
            case 10:
                if (reachable(2, label))
                    instruction("DJNZ", reg() + ",L" + std::to_string(label), 2);
                else
                    instruction("DEC", reg(), 1);
                break;
            case 11:
                if (reachable(3, label))
                    instruction("CJNE", "A," + immediate() + ",L" + std::to_string(label), 3);
                else
                    instruction("SWAP", "A", 1);
                break;
            case 12:
                // These three take a full 16-bit address, so unlike the relative branches they can
                // name any label, near or far, behind or ahead.
                instruction("LCALL", call_target(), 3);
                break;
            case 13:
                instruction("LJMP", call_target(), 3);
                break;
            case 14:
                instruction("MOV", "DPTR,#" + call_target(), 3);
                break;
            case 15:
                db_list();
                break;
            case 16:
                instruction("INC", reg(), 1);
                break;
            case 17:
                instruction("MOV", "C," + flag(), 2);
                break;
            case 18:
                instruction(random.chance(50) ? "RET" : "NOP", "", 1);
                break;
            default:
                if (random.chance(50))
                    line("; " + std::to_string(lines) + ": the next step", "; the next step");
                else
                    instruction("XCH", "A," + variable(), 2);
                break;
        }
    }

    bool run() {
        line("; Generated benchmark program, written for kelvar",
             "; Generated benchmark program, written for as31");
        for (unsigned i = 0; i < CONSTANTS; ++i)
            line("C" + std::to_string(i) + "\tEQU\t" + std::to_string(constant_value(i)),
                 "\t.equ\tc" + std::to_string(i) + ", " + std::to_string(constant_value(i)));
        for (unsigned i = 0; i < VARIABLES; ++i)
            line("V" + std::to_string(i) + "\tEQU\t" + std::to_string(0x30 + i),
                 "\t.equ\tv" + std::to_string(i) + ", " + std::to_string(0x30 + i));
        for (unsigned i = 0; i < FLAGS; ++i)
            line("FG" + std::to_string(i) + "\tEQU\t" + std::to_string(i),
                 "\t.equ\tfg" + std::to_string(i) + ", " + std::to_string(i));
        // Both origins match the initial pc of 0.
        line("\tCSEG\tAT 0", "\t.org\t0");
        // Each statement adds one line, so this stops with 12 lines left: enough for the owed
        // labels, at most CALLS_AHEAD of them, and for END. If the code limit ends the loop first,
        // comments fill the rest.
        while (lines + 8 + CALLS_AHEAD < target && pc < CODE_LIMIT)
            statement();
        // Defines the labels that calls named but no statement reached; without them neither
        // source would assemble.
        while (next_label < highest_called) {
            const std::string n = std::to_string(next_label++);
            line("L" + n + ":\tRET", "l" + n + ":\tret");
            pc += 1;
        }
        while (lines + 1 < target)
            line("; end of the generated code", "; end of the generated code");
        line("\tEND", "\t.end");
        return lines == target && pc <= 0x10000;
    }
};

// Reads the data records of an Intel HEX file into a map of address to byte.
bool read_hex(const char* path, std::map<unsigned, unsigned>& bytes) {
    FILE* file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "kelvar-bench-twin: cannot open %s\n", path);
        return false;
    }
    // The longest record, with 255 data bytes, has 521 characters before its line end, so a record
    // fits in one read.
    char text[600];
    unsigned base = 0;
    while (std::fgets(text, sizeof text, file)) {
        if (text[0] != ':') continue;
        unsigned count, address, type;
        // The fields have fixed widths and no separators, and the data starts at character 9. In
        // :02001000A5B099 the count is 2, the address 10H and the type 0, so A5 goes to 10H and B0
        // to 11H.
        if (std::sscanf(text + 1, "%2x%4x%2x", &count, &address, &type) != 3) break;
        if (type == 1) break;
        // Sets the upper 16 bits for the data records that follow: 0001 makes the base 10000H.
        if (type == 4) {
            unsigned high;
            std::sscanf(text + 9, "%4x", &high);
            base = high << 16;
            continue;
        }
        if (type != 0) continue;
        for (unsigned i = 0; i < count; ++i) {
            unsigned byte;
            if (std::sscanf(text + 9 + 2 * i, "%2x", &byte) != 1) break;
            bytes[base + address + i] = byte;
        }
    }
    std::fclose(file);
    return true;
}

// Returns 2 when a file can't be opened, which keeps that apart from a difference, 1.
int same_bytes(const char* a, const char* b) {
    std::map<unsigned, unsigned> x, y;
    if (!read_hex(a, x) || !read_hex(b, y)) return 2;
    if (x == y) {
        std::printf("same bytes: %zu\n", x.size());
        return 0;
    }
    // The map is ordered, so this reports the lowest address of the first file whose byte is
    // absent or different in the second.
    for (const auto& [address, byte] : x) {
        auto other = y.find(address);
        if (other == y.end() || other->second != byte) {
            std::printf("first difference at %04X\n", address);
            return 1;
        }
    }
    // Every byte of the first file was matched, yet the maps differ, so the extra addresses are in
    // the second.
    std::printf("%s holds bytes that %s does not\n", b, a);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--same-bytes") == 0) return same_bytes(argv[2], argv[3]);
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: kelvar-bench-twin <lines> <seed> <kelvar source> <as31 source>\n"
                     "       kelvar-bench-twin --same-bytes <hex file> <hex file>\n");
        return 2;
    }
    const long lines = std::atol(argv[1]);
    // The title, the equates and the origin already take 106 lines. Text that isn't a number reads
    // as 0 and is refused here too, as is a negative count before its conversion to size_t.
    if (lines < 200) {
        std::fprintf(stderr, "kelvar-bench-twin: at least 200 lines\n");
        return 2;
    }
    Twin twin(std::strtoull(argv[2], nullptr, 10), static_cast<size_t>(lines));
    if (!twin.run()) {
        std::fprintf(stderr, "kelvar-bench-twin: %ld lines do not fit 64 KB of code\n", lines);
        return 1;
    }
    for (int i = 0; i < 2; ++i) {
        FILE* file = std::fopen(argv[3 + i], "w");
        const std::string& text = i == 0 ? twin.kelvar : twin.as31;
        // The result of fclose counts as well, since buffered text may reach the disk only then.
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "kelvar-bench-twin: cannot write %s\n", argv[3 + i]);
            return 1;
        }
    }
    return 0;
}
