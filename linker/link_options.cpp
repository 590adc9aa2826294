/*
 * Turns the argument list into a LinkOptions value, driven by a table that says how an option
 * takes its value. Parser::parse walks the arguments, sorts input files from options, finds the
 * table row and settles the value. It then hands row and value to Parser::apply, which checks the
 * text and stores it. The text helpers parse_number, parse_ranges and parse_space_name report
 * nothing; they return an empty optional, and the Parser turns that into a message. The first
 * usage error sets a flag that ends the walk, and the partly filled options are then dropped.
 */
#include "linker/link_options.h"

#include <array>
#include <cctype>
#include <string_view>

namespace kelvar::link {

// A const pointer at namespace scope would be local to this source file; the extern declaration in
// link_options.h, included above, is what gives it external linkage.
const char* const LINK_USAGE = "usage: kelvar-link [option]... file...";

namespace {

constexpr const char* PROGRAM = "kelvar-link";

// How an option takes its value.
enum class Takes {
    NOTHING,   // --gc-segments
    OPTIONAL,  // --hex or --hex=FILE (and -mFILE)
    REQUIRED,  // --stack=SEG or --stack SEG (and -oFILE or -o FILE)
};

// Columns: long name (or the short one for the one-letter options), the short
// letter, how the value is taken.
struct OptionRow {
    const char* name;
    // 0 where the option has no one-letter form.
    char letter;
    Takes takes;
};

// A new option needs a row here and a branch of the same name in Parser::apply, as well as its
// line in link_help_text. Keep the array size equal to the number of rows: a spare element would
// have a null name, which find_long must not compare. The -f option has no row because command
// files are expanded before the arguments get here.
constexpr std::array<OptionRow, 32> OPTIONS{{
    {"output", 'o', Takes::REQUIRED},    {"no-abs", 0, Takes::NOTHING},
    {"hex", 0, Takes::OPTIONAL},         {"bin", 0, Takes::OPTIONAL},
    {"bin-start", 0, Takes::REQUIRED},   {"fill", 0, Takes::REQUIRED},
    {"map", 'm', Takes::OPTIONAL},       {"code-size", 0, Takes::REQUIRED},
    {"xdata-size", 0, Takes::REQUIRED},  {"iram-size", 0, Takes::REQUIRED},
    {"area", 0, Takes::REQUIRED},        {"reserve", 0, Takes::REQUIRED},
    {"at", 0, Takes::REQUIRED},          {"order", 0, Takes::REQUIRED},
    {"banks", 0, Takes::REQUIRED},       {"stack", 0, Takes::REQUIRED},
    {"pdata-page", 0, Takes::REQUIRED},  {"define", 0, Takes::REQUIRED},
    {"undefined", 'u', Takes::REQUIRED}, {"entry", 0, Takes::REQUIRED},
    {"gc-segments", 0, Takes::NOTHING},  {"keep", 0, Takes::REQUIRED},
    {"print-gc", 0, Takes::NOTHING},     {"why", 0, Takes::REQUIRED},
    {"overlay", 0, Takes::REQUIRED},     {"strip-debug", 0, Takes::NOTHING},
    {"no-locals", 0, Takes::NOTHING},    {"warn-error", 0, Takes::NOTHING},
    {"no-warn", 0, Takes::REQUIRED},     {"verbose", 'v', Takes::NOTHING},
    {"version", 'V', Takes::NOTHING},    {"help", 'h', Takes::NOTHING},
}};

// The match is exact and case-sensitive, so abbreviated long names are not found. The name comes
// without its two dashes and without "=VALUE".
const OptionRow* find_long(std::string_view name) {
    for (const OptionRow& row : OPTIONS) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

const OptionRow* find_short(char letter) {
    for (const OptionRow& row : OPTIONS) {
        if (row.letter == letter) return &row;
    }
    return nullptr;
}

// Works on its own copy, so callers keep the user's spelling for messages. The cast to unsigned
// char is needed because toupper is undefined for negative char values.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An aggregate that parse_link_options fills by position, so the order of the three members
// matters there.
struct Parser {
    Diagnostics& diagnostics;
    LinkOptions options;
    // Set by the first usage error and not cleared again; it stops the loop in parse and makes
    // parse_link_options return nothing.
    bool failed = false;

    // Reports the first error alone, followed by the usage line; a later call changes nothing. It
    // does not leave the caller, so a branch in apply must itself avoid storing a bad value or
    // return.
    void usage(int number, const std::vector<std::string>& arguments) {
        if (!failed) {
            diagnostics.report(number, PROGRAM, arguments);
            diagnostics.note(LINK_USAGE);
        }
        failed = true;
    }

    // Reads a number no larger than maximum, which is itself allowed. With `sizes` set a K suffix
    // is accepted, so 64K gives 65536. The error is already reported when this returns nothing, so
    // callers just skip the store.
    std::optional<uint32_t> number(const std::string& option, const std::string& text, bool sizes,
                                   uint32_t maximum) {
        const auto value = parse_number(text, sizes);
        if (!value || *value > maximum) {
            usage(L902, {option, text});
            return std::nullopt;
        }
        return value;
    }

    // Splits SPACE=RANGES at the first equals sign, so "XDATA=0-7FFH" gives XDATA with the range 0
    // to 2047. Reports its own errors, as number() does.
    std::optional<SpaceRanges> space_ranges(const std::string& option, const std::string& text) {
        const auto equals = text.find('=');
        // Without an equals sign substr takes the whole text, so a bare "CODE" would pass as a
        // space name; the test below therefore checks for the sign as well.
        const auto space = parse_space_name(text.substr(0, equals));
        if (equals == std::string::npos || !space) {
            usage(L903, {option + " " + text,
                         "expected SPACE=RANGES with SPACE one of CODE, "
                         "XDATA, DATA, IDATA, BIT"});
            return std::nullopt;
        }
        auto ranges = parse_ranges(text.substr(equals + 1));
        if (!ranges) {
            usage(L903,
                  {option + " " + text, "bad range (LO-HI, LO- or ADDR, separated by commas)"});
            return std::nullopt;
        }
        return SpaceRanges{*space, std::move(*ranges)};
    }

    // Stores one option. The caller has made sure that a REQUIRED option has a non-empty value;
    // `value` may be missing for the other two kinds. `spelled` is the option as the user typed it
    // and serves the messages. When an option is repeated, single settings take the last value,
    // while the lists, such as areas, pinned, defines or keep, grow by one entry or more.
    void apply(const OptionRow& row, const std::string& spelled,
               const std::optional<std::string>& value) {
        const std::string name = row.name;
        // A missing value becomes an empty string. For hex, bin and map that still fills the
        // optional, which sets "--hex" without a file name apart from no --hex at all.
        const std::string v = value.value_or("");
        if (name == "output") {
            options.output = v;
        } else if (name == "no-abs") {
            options.no_abs = true;
        } else if (name == "hex") {
            options.hex = v;
        } else if (name == "bin") {
            options.bin = v;
        } else if (name == "map") {
            options.map = v;
        } else if (name == "bin-start") {
            if (auto n = number(spelled, v, false, 0xFFFF)) options.bin_start = *n;
        } else if (name == "fill") {
            // Decimal is tried first, and text that fails is tried again as hexadecimal. FF is no
            // decimal number, so it becomes FFH, 255, while 10 already parses and stays ten.
            auto n = parse_number(v);
            if (!n) n = parse_number(v + "H");
            if (!n || *n > 0xFF) {
                usage(L902, {spelled, v});
            } else {
                options.fill = static_cast<uint8_t>(*n);
            }
        } else if (name == "code-size" || name == "xdata-size") {
            // A memory of no bytes has no addresses to place anything at.
            auto n = number(spelled, v, true, 0x10000);
            if (n && *n == 0) {
                usage(L902, {spelled, v});
                n.reset();
            }
            // The conditional yields a reference to one of the two members, so the assignment
            // writes straight into the chosen setting.
            if (n) (name == "code-size" ? options.code_size : options.xdata_size) = *n;
        } else if (name == "iram-size") {
            // No K suffix here: the value must be exactly 128 or 256, in any notation that
            // parse_number reads.
            const auto n = parse_number(v);
            if (!n || (*n != 128 && *n != 256)) {
                usage(L903, {spelled + "=" + v, "internal RAM is 128 or 256 bytes"});
            } else {
                options.iram_size = *n;
            }
        } else if (name == "area" || name == "reserve") {
            if (auto ranges = space_ranges(spelled, v)) {
                (name == "area" ? options.areas : options.reserves).push_back(std::move(*ranges));
            }
        } else if (name == "at") {
            // The name must not be empty and ends at the first equals sign. "TABLE=1000H" pins
            // TABLE at 4096.
            const auto equals = v.find('=');
            const auto address = equals == std::string::npos || equals == 0
                                     ? std::nullopt
                                     : parse_number(v.substr(equals + 1));
            if (!address || *address > 0xFFFF) {
                usage(L903, {spelled + " " + v, "expected SEGMENT=ADDRESS"});
            } else {
                options.pinned.push_back({v.substr(0, equals), *address});
            }
        } else if (name == "order") {
            const auto equals = v.find('=');
            const auto space =
                equals == std::string::npos ? std::nullopt : parse_space_name(v.substr(0, equals));
            if (!space) {
                usage(L903, {spelled + " " + v, "expected SPACE=SEGMENT,SEGMENT,..."});
                return;
            }
            SegmentOrder order{*space, {}};
            std::string rest = v.substr(equals + 1);
            std::size_t start = 0;
            // A comma at the end leaves start equal to the size, where substr still gives an empty
            // string. Empty items are skipped, so "CODE=A,,B" lists A and B, and "CODE=" gives an
            // empty list without an error.
            while (start <= rest.size()) {
                const auto comma = rest.find(',', start);
                const std::string item = rest.substr(start, comma - start);
                if (!item.empty()) order.segments.push_back(item);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            options.orders.push_back(std::move(order));
        } else if (name == "banks") {
            if (v == "none") {
                // A mask of 0 in a filled optional means that no bank is reserved; leaving the
                // optional empty would select the default instead.
                options.banks = 0;
                return;
            }
            uint32_t mask = 0;
            std::size_t start = 0;
            // Builds one mask bit per bank: "0,2" gives 1 | 4 = 5. Naming a bank twice does no
            // harm. An empty item fails in parse_number, so a stray comma is an error here, unlike
            // in --order.
            for (;;) {
                const auto comma = v.find(',', start);
                const auto n = parse_number(v.substr(start, comma - start));
                if (!n || *n > 3) {
                    usage(L903, {spelled + "=" + v, "register banks are 0 to 3, or none"});
                    return;
                }
                // The check above keeps the shift at 3 or less, so the mask stays within four
                // bits.
                mask |= 1u << *n;
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            options.banks = mask;
        } else if (name == "stack") {
            options.stack = v;
        } else if (name == "pdata-page") {
            if (auto n = number(spelled, v, false, 0xFF)) options.pdata_page = *n;
        } else if (name == "define") {
            const auto equals = v.find('=');
            if (equals == std::string::npos || equals == 0) {
                usage(L903, {spelled + " " + v, "expected NAME=VALUE[:TYPE]"});
                return;
            }
            // The value ends at the first colon after the equals sign and the type follows it.
            // "START=100H:code" gives the value 256 and the type "CODE"; without a colon the type
            // stays NUMBER.
            std::string number_text = v.substr(equals + 1);
            std::string type = "NUMBER";
            if (const auto colon = number_text.find(':'); colon != std::string::npos) {
                type = upper(number_text.substr(colon + 1));
                number_text = number_text.substr(0, colon);
            }
            const auto n = parse_number(number_text);
            // NUMBER is tested by itself because parse_space_name knows just the five address
            // spaces. An empty type, as in "A=1:", matches neither and is refused.
            const bool known_type = type == "NUMBER" || parse_space_name(type).has_value();
            if (!n || *n > 0xFFFF || !known_type) {
                usage(L903, {spelled + " " + v,
                             "expected NAME=VALUE[:TYPE], VALUE up to 0FFFFH, TYPE one of CODE, "
                             "XDATA, DATA, IDATA, BIT, NUMBER"});
                return;
            }
            options.defines.push_back({v.substr(0, equals), *n, type});
        } else if (name == "undefined") {
            options.undefined.push_back(v);
        } else if (name == "entry") {
            options.entry = v;
        } else if (name == "gc-segments") {
            options.gc_segments = true;
        } else if (name == "keep") {
            options.keep.push_back(v);
        } else if (name == "print-gc") {
            options.print_gc = true;
        } else if (name == "why") {
            options.why.push_back(v);
        } else if (name == "overlay") {
            // The three words are matched in lower case as written, unlike space names, which go
            // through upper().
            if (v == "declared") {
                options.overlay = OverlayMode::DECLARED;
            } else if (v == "none") {
                options.overlay = OverlayMode::NONE;
            } else if (v == "callgraph") {
                options.overlay = OverlayMode::CALLGRAPH;
            } else {
                usage(L903, {spelled + "=" + v, "expected declared, callgraph or none"});
            }
        } else if (name == "strip-debug") {
            options.strip_debug = true;
        } else if (name == "no-locals") {
            options.no_locals = true;
        } else if (name == "warn-error") {
            options.warn_error = true;
        } else if (name == "no-warn") {
            std::size_t start = 0;
            for (;;) {
                const auto comma = v.find(',', start);
                std::string item = upper(v.substr(start, comma - start));
                // Drops one leading L or W, in either case, so "L205", "w205" and "205" all give
                // 205. What remains must be a number up to 999; an empty item is an error.
                if (!item.empty() && (item[0] == 'L' || item[0] == 'W')) item.erase(0, 1);
                const auto n = parse_number(item);
                if (!n || *n > 999) {
                    usage(L903, {spelled + "=" + v, "expected message numbers such as L205"});
                    return;
                }
                options.no_warn.push_back(static_cast<int>(*n));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (name == "verbose") {
            options.verbose = true;
        } else if (name == "version") {
            options.version = true;
        } else if (name == "help") {
            options.help = true;
        }
    }

    // Goes through the arguments once, from left to right. Input files keep their order and may
    // stand between options. The loop condition also looks at `failed`, since apply reports errors
    // without a return value.
    void parse(const std::vector<std::string>& arguments) {
        options.command_line = arguments;
        bool only_files = false;
        for (std::size_t i = 0; i < arguments.size() && !failed; ++i) {
            const std::string& argument = arguments[i];
            // A lone "-" and an empty argument are too short to be options and count as input
            // files, as does everything after "--".
            if (only_files || argument.size() < 2 || argument[0] != '-') {
                options.inputs.push_back(argument);
                continue;
            }
            if (argument == "--") {
                only_files = true;
                continue;
            }
            const OptionRow* row = nullptr;
            std::string spelled;
            std::optional<std::string> value;
            if (argument[1] == '-') {
                // Only the first equals sign separates name and value, so "--at=TABLE=1000H"
                // passes "TABLE=1000H" on to apply.
                const auto equals = argument.find('=');
                spelled = argument.substr(0, equals);
                row = find_long(std::string_view(spelled).substr(2));
                if (equals != std::string::npos) value = argument.substr(equals + 1);
            } else {
                spelled = argument.substr(0, 2);
                row = find_short(argument[1]);
                // The rest of the argument is the value, so one-letter options cannot be bundled:
                // "-vh" is -v with the value "h" and is refused below.
                if (argument.size() > 2) value = argument.substr(2);
            }
            // Tests whether a value is present, not whether it has text, so "--gc-segments=" is
            // refused too.
            if (row == nullptr || (row->takes == Takes::NOTHING && value)) {
                usage(L900, {argument});
                return;
            }
            // Only REQUIRED options reach for the next argument. In "--hex out.hex" the file name
            // is therefore an input file, and the HEX name has to be joined with an equals sign.
            if (row->takes == Takes::REQUIRED && !value) {
                if (i + 1 >= arguments.size()) {
                    usage(L901, {spelled});
                    return;
                }
                // Advancing i consumes the argument, so the loop does not see it again. It is
                // taken even when it starts with a dash: "-o --hex" names the output "--hex".
                value = arguments[++i];
            }
            // Catches "--stack=" as well as an empty following argument, so apply can rely on some
            // text.
            if (row->takes == Takes::REQUIRED && value->empty()) {
                usage(L901, {spelled});
                return;
            }
            apply(*row, spelled, value);
        }
        // Asking for the help text or the version needs no input file. The check waits until the
        // end because those options may come last.
        if (!failed && options.inputs.empty() && !options.help && !options.version) {
            usage(L904, {});
        }
    }
};

}  // namespace

// Strips the K first, then recognises the 0x prefix or the H suffix, so 0x10K gives 16 * 1024 =
// 16384 where sizes are allowed. Signs, blanks and empty text give nothing, as does a result above
// 32 bits. Having no sign is what lets parse_ranges split at a dash.
std::optional<uint32_t> parse_number(const std::string& text, bool sizes) {
    std::string digits = upper(text);
    uint32_t factor = 1;
    if (sizes && !digits.empty() && digits.back() == 'K') {
        factor = 1024;
        digits.pop_back();
    }
    int base = 10;
    // The length tests leave at least one character after the prefix or suffix is removed, so a
    // bare "0x" or "H" stays decimal and fails on its letter.
    if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'X') {
        base = 16;
        digits.erase(0, 2);
    } else if (digits.size() > 1 && digits.back() == 'H') {
        base = 16;
        digits.pop_back();
    }
    // The limit counts leading zeros, but not the prefix or suffix already removed.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Checking after each digit keeps value within 32 bits before the next step, so the 64-bit
        // product cannot overflow.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    value *= factor;
    // The factor can push a value that fitted past the limit: 4194304K is exactly 2^32 and is
    // refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// "100H-1FFH,8000H-,40H" gives 256 to 511, 32768 to OPEN_END, and 64 to 64. One bad item spoils
// the whole list, and so does an empty one, so neither empty text nor a comma at the end is
// accepted. Ranges stay in the order written and are neither sorted nor merged.
std::optional<std::vector<AddressRange>> parse_ranges(const std::string& text) {
    std::vector<AddressRange> ranges;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        const auto dash = item.find('-');
        // Without a dash substr takes the whole item, and the range starts out as that single
        // address.
        const auto low = parse_number(item.substr(0, dash));
        if (!low) return std::nullopt;
        AddressRange range{*low, *low};
        if (dash != std::string::npos) {
            const std::string high_text = item.substr(dash + 1);
            if (high_text.empty()) {
                range.high = OPEN_END;
            } else {
                const auto high = parse_number(high_text);
                // Equal ends are allowed and mean one address; a reversed range such as 5-3 is
                // refused.
                if (!high || *high < *low) return std::nullopt;
                range.high = *high;
            }
        }
        ranges.push_back(range);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ranges;
}

// Ignores case. The names must match those of space_name_text, so that text printed by one can be
// read by the other.
std::optional<SpaceName> parse_space_name(const std::string& text) {
    const std::string name = upper(text);
    if (name == "CODE") return SpaceName::CODE;
    if (name == "XDATA") return SpaceName::XDATA;
    if (name == "DATA") return SpaceName::DATA;
    if (name == "IDATA") return SpaceName::IDATA;
    if (name == "BIT") return SpaceName::BIT;
    return std::nullopt;
}

const char* space_name_text(SpaceName space) {
    switch (space) {
        case SpaceName::CODE:
            return "CODE";
        case SpaceName::XDATA:
            return "XDATA";
        case SpaceName::DATA:
            return "DATA";
        case SpaceName::IDATA:
            return "IDATA";
        case SpaceName::BIT:
            return "BIT";
    }
    // Reached for a value outside the enumerators; the switch has no default, which lets compilers
    // warn when a new space lacks its case.
    return "?";
}

std::string link_help_text() {
    // The std::string is needed because two plain character pointers cannot be added. The defaults
    // quoted in the text repeat the initial values in LinkOptions, such as 64K for 0x10000, and
    // must be changed together with them.
    return std::string(LINK_USAGE) +
           "\n"
           "Links kelvar object modules and libraries of them into one program.\n"
           "\n"
           "Outputs:\n"
           "  -o FILE               the absolute module (default: first input's name + .abs)\n"
           "  --no-abs              do not write the absolute module\n"
           "  --hex[=FILE]          Intel HEX of CODE (default: output name + .hex)\n"
           "  --bin[=FILE]          binary image of CODE (default: output name + .bin)\n"
           "  --bin-start=N         first address of the binary image (default 0)\n"
           "  --fill=XX             byte for the gaps of the binary image (default FF)\n"
           "  -m, --map[=FILE]      the map file (default: output name + .map)\n"
           "Memory:\n"
           "  --code-size=N         CODE memory (default 64K)\n"
           "  --xdata-size=N        XDATA memory (default 64K)\n"
           "  --iram-size=128|256   internal RAM (default 256)\n"
           "  --area SPACE=RANGES   where relocatable segments of SPACE may go\n"
           "  --reserve SPACE=RANGES  addresses to keep free\n"
           "  --at SEGMENT=ADDR     place a segment at ADDR\n"
           "  --order SPACE=SEG,... place these segments first, in this order\n"
           "  --banks=LIST|none     register banks to reserve (default: those the modules use)\n"
           "  --stack=SEGMENT       place this IDATA segment above all other internal RAM\n"
           "  --pdata-page=N        the XDATA page of SHORT segments (default 0)\n"
           "  --overlay=declared|callgraph|none  sharing of OVERLAY segments (default declared)\n"
           "Symbols:\n"
           "  --define NAME=VALUE[:TYPE]  an absolute public symbol\n"
           "  -u NAME, --undefined=NAME   treat NAME as referenced\n"
           "  --entry=NAME          the program's start symbol\n"
           "  --gc-segments         drop segments that nothing references\n"
           "  --keep=NAME           keep this segment or symbol with --gc-segments\n"
           "  --print-gc            list the removed segments on standard error\n"
           "  --why=NAME            show why a segment or symbol is linked\n"
           "  --strip-debug         no line, file or debug records in the absolute module\n"
           "  --no-locals           no local symbols in the absolute module\n"
           "Messages:\n"
           "  --warn-error          warnings count as errors\n"
           "  --no-warn=Lnnn,...    silence these warnings\n"
           "  -v, --verbose         phases and sizes on standard error\n"
           "  -f FILE               read further arguments from FILE\n"
           "  -V, --version         the version line\n"
           "  -h, --help            this text\n";
}

std::optional<LinkOptions> parse_link_options(const std::vector<std::string>& arguments,
                                              Diagnostics& diagnostics) {
    Parser parser{diagnostics, {}, false};
    parser.parse(arguments);
    if (parser.failed) return std::nullopt;
    // The options are a member of a local object, which a return does not move by itself; without
    // std::move the lists and strings would be copied.
    return std::move(parser.options);
}

}  // namespace kelvar::link
