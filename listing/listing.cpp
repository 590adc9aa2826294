#include "listing/listing.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "core/files.h"
#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "core/version.h"
#include "source/controls.h"
#include "source/line_reader.h"

namespace kelvar {
namespace {

// The fields of a listed line, left to right: the object column (the address and
// up to four code bytes; a full column continues on a line of its own) with a
// blank, the relocation mark, the line number with two blanks, the source text.
constexpr int ADDRESS_WIDTH = 6;  // "XXXX: "
constexpr int CODE_BYTES = 4;
constexpr int COLUMN_WIDTH = ADDRESS_WIDTH + 2 * CODE_BYTES;
constexpr int OBJECT_FIELD = COLUMN_WIDTH + 1;
constexpr int MARK_FIELD = 2;  // "R " or two blanks
constexpr int LINE_NUMBER_WIDTH = 5;
constexpr int LINE_NUMBER_FIELD = LINE_NUMBER_WIDTH + 2;
constexpr int SOURCE_COLUMN = OBJECT_FIELD + MARK_FIELD + LINE_NUMBER_FIELD;
static_assert(COLUMN_WIDTH == 14 && SOURCE_COLUMN == 24);

// The column heads of every page stand over their fields (the line number's head
// right-aligned with it).
constexpr std::string_view COLUMN_HEADS = "LOC   OBJ         LINE  SOURCE";
static_assert(COLUMN_HEADS.find("OBJ") == ADDRESS_WIDTH);
static_assert(COLUMN_HEADS.find("LINE") + 4 == OBJECT_FIELD + MARK_FIELD + LINE_NUMBER_WIDTH);
static_assert(COLUMN_HEADS.find("SOURCE") == SOURCE_COLUMN);

constexpr int TAB_WIDTH = 8;
// The page header: the version line, the title line, a blank line, the column heads
// and a blank line.
constexpr int HEADER_LINES = 5;
// The title line: the title fills the page width less this much, then the date and
// the page number.
constexpr int TITLE_MARGIN = 55;
constexpr int TITLE_WIDTH = 60;
constexpr int DATE_WIDTH = 11;

constexpr uint16_t DEFAULT_PAGE_LENGTH = 60;
constexpr uint16_t DEFAULT_PAGE_WIDTH = 104;
constexpr uint16_t MIN_PAGE_WIDTH = 64;

// The two hex digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> HEX_PAIRS = [] {
    constexpr char HEX[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t b = 0; b < pairs.size(); ++b)
        pairs[b] = {HEX[b >> 4], HEX[b & 0xF]};
    return pairs;
}();

struct ListingState {
    uint16_t page_length = DEFAULT_PAGE_LENGTH;
    uint16_t page_width = DEFAULT_PAGE_WIDTH;
    bool paging = true;
    uint16_t list_stack = 1;
    bool listing_on = true;
    int32_t line_count = 0;
    int32_t page_number = 0;
    std::string title = std::string(TITLE_WIDTH, ' ');
    std::string date = std::string(DATE_WIDTH, ' ');
    char column[COLUMN_WIDTH + 1] = {};
    int column_length = 0;
    bool relocated = false;
    FILE* file = nullptr;
    std::string opened_name;
    std::string version_line;
    std::string out;  // the text of the line being printed
};
ListingState listing;

// The stream's buffer: plain static storage, still there when the process end
// flushes the stream.
char listing_file_buffer[1 << 16];

// The listing and an ERRORPRINT file are outputs the user asked for: a failed write
// ends the run as the object file's does. Standard error is not checked.
void put(FILE* stream, const char* data, size_t size) {
    std::fwrite(data, 1, size, stream);
    if (stream != stderr) check_write(stream);
}

bool pass_listed() {
    return settings().ListingFileForPass[assembly_pass()].has_value();
}

std::string fitted(const char* text, size_t length, size_t width) {
    std::string s(text, length < width ? length : width);
    s.resize(width, ' ');
    return s;
}

void form_feed() {
    if (listing.line_count > 0 && listing.paging && listing.file) {
        put(listing.file, "\f", 1);
    }
    listing.line_count = 0;
}

void write_page_header() {
    if (listing.version_line.empty()) listing.version_line = listing_version_line();
    std::string& h = listing.out;
    h.clear();
    h.append(listing.version_line);
    const int title_width =
        listing.page_width > TITLE_MARGIN ? listing.page_width - TITLE_MARGIN : 0;
    h.append(fitted(listing.title.data(), listing.title.size(), static_cast<size_t>(title_width)));
    h.append("  ").append(listing.date).append("  ");
    char page[32];
    std::snprintf(page, sizeof page, "PAGE %3d", static_cast<int>(listing.page_number));
    h.append(page).append("\n\n").append(COLUMN_HEADS).append("\n\n");
    put(listing.file, h.data(), h.size());
}

// The page accounting of one printed line; other streams than the listing file
// are not paged.
void new_line(FILE* stream) {
    if (stream != listing.file) return;
    ++listing.line_count;
    if (listing.line_count > listing.page_length) {
        form_feed();
        listing.line_count = 1;
    }
    if (listing.line_count == 1) {
        ++listing.page_number;
        if (listing.paging) write_page_header();
        listing.line_count = HEADER_LINES;
    }
}

void append_column(std::string& s) {
    s.append(listing.column, static_cast<size_t>(listing.column_length));
    s.append(static_cast<size_t>(OBJECT_FIELD - listing.column_length), ' ');
    s.append(listing.relocated ? "R " : "  ");
}

// The line number right-aligned in its columns, then two blanks.
void format_line_number(char (&number)[LINE_NUMBER_FIELD + 1]) {
    static_assert(sizeof "       " == LINE_NUMBER_FIELD + 1);
    std::memcpy(number, "       ", sizeof number);
    int at = LINE_NUMBER_WIDTH - 1;
    for (unsigned line = current_line(); at >= 0; --at) {
        number[at] = static_cast<char>('0' + line % 10);
        line /= 10;
        if (line == 0) break;
    }
}

// Whether the source text fits the page width, a tab counted to the next tab stop: every
// character must start before the last column.
bool fits_page(const char* text, size_t length) {
    const size_t width = listing.page_width;
    size_t col = SOURCE_COLUMN;
    const char* p = text;
    const char* const end = text + length;
    while (p < end) {
        const void* found = std::memchr(p, '\t', static_cast<size_t>(end - p));
        const char* tab = found ? static_cast<const char*>(found) : end;
        if (tab > p) {
            if (col + static_cast<size_t>(tab - p) - 1 >= width) return false;
            col += static_cast<size_t>(tab - p);
        }
        if (tab == end) break;
        if (col >= width) return false;
        col = (col / TAB_WIDTH + 1) * TAB_WIDTH;
        p = tab + 1;
    }
    return true;
}

// The usual line: it fits the page width, so it goes out in one piece from a buffer on
// the stack. False when the line needs the general way.
bool print_whole_line(FILE* stream, const char* text, size_t length) {
    constexpr size_t LONGEST = 512;
    if (length > LONGEST - SOURCE_COLUMN - 1 || !fits_page(text, length)) return false;
    char line[LONGEST];
    const size_t column = static_cast<size_t>(listing.column_length);
    std::memcpy(line, listing.column, column);
    std::memset(line + column, ' ', OBJECT_FIELD - column);
    std::memcpy(line + OBJECT_FIELD, listing.relocated ? "R " : "  ", MARK_FIELD);
    char number[LINE_NUMBER_FIELD + 1];
    format_line_number(number);
    std::memcpy(line + OBJECT_FIELD + MARK_FIELD, number, LINE_NUMBER_FIELD);
    std::memcpy(line + SOURCE_COLUMN, text, length);
    line[SOURCE_COLUMN + length] = '\n';
    put(stream, line, SOURCE_COLUMN + length + 1);
    return true;
}

void print_line(FILE* stream) {
    const char* text = line_buffer();
    std::string& s = listing.out;
    if (text[0]) {
        new_line(stream);
        const size_t whole = std::strcspn(text, "\n");
        if (print_whole_line(stream, text, whole)) return;
        s.clear();
        append_column(s);
        char number[LINE_NUMBER_FIELD + 1];
        format_line_number(number);
        s.append(number, LINE_NUMBER_FIELD);
        const size_t length = whole;
        const char* p = text;
        int col = SOURCE_COLUMN;
        // Without tabs, a line that fits the page width goes in as a whole.
        if (SOURCE_COLUMN + length <= listing.page_width && !std::memchr(text, '\t', length)) {
            s.append(text, length);
            p += length;
        }
        for (; *p && *p != '\n'; ++p) {
            if (col >= listing.page_width) {
                s.push_back('\n');
                put(stream, s.data(), s.size());
                new_line(stream);
                s.assign(SOURCE_COLUMN, ' ');
                col = SOURCE_COLUMN;
            }
            s.push_back(*p);
            col = *p == '\t' ? (col / TAB_WIDTH + 1) * TAB_WIDTH : col + 1;
        }
        s.push_back('\n');
        put(stream, s.data(), s.size());
    } else if (listing.column_length > 0) {
        new_line(stream);
        s.clear();
        append_column(s);
        s.push_back('\n');
        put(stream, s.data(), s.size());
    }
}

void open_listing_file() {
    const std::string& name = *settings().ListingFileForPass[assembly_pass()];
    listing.file = create_file(name, false);
    // The listing is written a line at a time: larger blocks mean fewer writes.
    std::setvbuf(listing.file, listing_file_buffer, _IOFBF, sizeof listing_file_buffer);
    listing.opened_name = name;
}

// Ends the line being built: it is printed while the listing is on, or `forced`.
void flush_line(bool forced) {
    flush_diagnostic();
    if ((forced || listing.listing_on) && pass_listed()) {
        if (!listing.file) open_listing_file();
        print_line(listing.file);
    }
    listing.column_length = 0;
    clear_line_buffer();
    listing.relocated = false;
}

void set_text(std::string& field, const StringBuffer* text, size_t width) {
    field = text ? fitted(text->text, text->length, width) : std::string(width, ' ');
}

}  // namespace

void listing_reset() {
    listing.page_length = DEFAULT_PAGE_LENGTH;
    listing.page_width = DEFAULT_PAGE_WIDTH;
    listing.paging = true;
    listing.list_stack = 1;
    listing.listing_on = true;
    listing.line_count = 0;
    listing.page_number = 0;
    listing.title.assign(TITLE_WIDTH, ' ');
    listing.date.assign(DATE_WIDTH, ' ');
    listing.column_length = 0;
    listing.relocated = false;
    if (listing.file) std::fseek(listing.file, 0, SEEK_SET);
}

void listing_put_char(char c) {
    listing.column[listing.column_length++] = c;
    if (listing.column_length == COLUMN_WIDTH) listing_flush_line();
}

void listing_put_hex(int digits, uint32_t value) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    if (digits == 2 && listing.column_length + 2 < COLUMN_WIDTH) {
        // A code byte, the usual case: its two digits in one copy.
        std::memcpy(listing.column + listing.column_length, HEX_PAIRS[value & 0xFF].data(), 2);
        listing.column_length += 2;
        return;
    }
    if (listing.column_length + digits < COLUMN_WIDTH) {
        // The digits fit without filling the column: no continuation line.
        for (int i = digits - 1; i >= 0; --i) {
            listing.column[listing.column_length++] = HEX[(value >> (4 * i)) & 0xF];
        }
        return;
    }
    for (int i = digits - 1; i >= 0; --i)
        listing_put_char(HEX[(value >> (4 * i)) & 0xF]);
}

void listing_put_address(uint32_t address) {
    if (listing.column_length != 0) return;
    // The address into an empty column: no continuation line yet.
    static_assert(ADDRESS_WIDTH < COLUMN_WIDTH);
    char* p = listing.column;
    std::memcpy(p, HEX_PAIRS[(address >> 8) & 0xFF].data(), 2);
    std::memcpy(p + 2, HEX_PAIRS[address & 0xFF].data(), 2);
    p[4] = ':';
    p[5] = ' ';
    listing.column_length = ADDRESS_WIDTH;
}

void listing_put_text(std::string_view text) {
    for (char c : text)
        listing_put_char(c);
}

void listing_mark_relocated() {
    listing.relocated = true;
}

void listing_clear_relocated() {
    listing.relocated = false;
}

void listing_flush_line() {
    flush_line(false);
}

void listing_flush_line_forced() {
    flush_line(true);
}

void listing_print_current_line(FILE* stream) {
    print_line(stream);
}

void listing_write_diagnostic(std::string_view line) {
    if (!pass_listed() || !listing.file) return;
    new_line(listing.file);
    put(listing.file, line.data(), line.size());
}

void listing_take_list_state() {
    listing.listing_on = listing.list_stack & 1;
}

void apply_listing_control(const ControlEntry& entry) {
    const bool positive = entry.code & CC_POSITIVE;
    const bool first_parse = assembly_pass() == 0;
    switch (control_number(entry.code)) {
        case CN_EJECT:
            if (listing.listing_on) {
                listing_flush_line();
                form_feed();
            }
            break;
        case CN_ERRORPRINT:
            if (first_parse && positive && entry.string_arg) {
                set_error_print_file(create_file(trimmed_copy(*entry.string_arg), false));
            }
            break;
        case CN_LIST:
            listing.list_stack =
                static_cast<uint16_t>((listing.list_stack & ~1u) | (positive ? 1 : 0));
            break;
        case CN_PAGING:
            listing.paging = positive;
            break;
        case CN_PRINT:
            if (!first_parse) break;
            if (positive && entry.string_arg) {
                set_listing_name(trimmed_copy(*entry.string_arg));
            } else {
                set_listing_name(settings().ListingFileForPass[0]);
            }
            break;
        case CN_SAVE:
            listing.list_stack =
                static_cast<uint16_t>((listing.list_stack << 1) | (listing.list_stack & 1));
            break;
        case CN_RESTORE:
            listing.list_stack = static_cast<uint16_t>(listing.list_stack >> 1);
            break;
        case CN_PAGELENGTH:
            listing.page_length = entry.number_arg;
            break;
        case CN_PAGEWIDTH: {
            uint16_t width = entry.number_arg;
            if (width < MIN_PAGE_WIDTH) {
                report_warning(W_PAGEWIDTH_TOO_SMALL, 0);
                width = MIN_PAGE_WIDTH;
            }
            listing.page_width = width;
            break;
        }
        case CN_TITLE:
            set_text(listing.title, entry.string_arg, TITLE_WIDTH);
            break;
        case CN_DATE:
            set_text(listing.date, entry.string_arg, DATE_WIDTH);
            break;
        case CN_LISTALL:
            if (!first_parse) break;
            set_listing_of_every_pass(positive);
            break;
        default:
            report_warning(W_UNEXPECTED_CONTROL, 0);
            break;
    }
}

void listing_end_pass() {
    flush_diagnostic();
    form_feed();
    if (!listing.file) return;
    const RunSettings& run = settings();
    if (assembly_pass() == 0 && run.ListingFileForPass[2] &&
        listing.opened_name != *run.ListingFileForPass[2]) {
        std::rename(listing.opened_name.c_str(), run.ListingFileForPass[2]->c_str());
        listing.opened_name = *run.ListingFileForPass[2];
    }
    // Every pass rewrites the file from its start: it ends where this pass's listing ends.
    if (pass_listed()) {
        std::fflush(listing.file);
        check_write(listing.file);
        const long end = std::ftell(listing.file);
        if (end >= 0 && ::ftruncate(::fileno(listing.file), end) != 0) {
        }
    }
}

}  // namespace kelvar
