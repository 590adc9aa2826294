#include "source/work_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/diagnostics.h"
#include "core/files.h"
#include "core/pass.h"
#include "core/settings.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

constexpr size_t BUFFER_SIZE = 1 << 16;

// A token is its character (below 0x80) or its code minus 0x80, its value after it; the
// end of input is a token too (END_OF_INPUT_BYTE), so that the parser's steps after it
// are recorded in their place. A token is shifted right after it is taken unless
// STEP_LOOKAHEAD follows it: then reductions come first and STEP_SHIFT marks the shift.
constexpr Token highest_token() {
    Token highest = 0;
#define KELVAR_HIGHER_TOKEN(name, code) highest = code > highest ? code : highest;
    KELVAR_NAMED_TOKENS(KELVAR_HIGHER_TOKEN)
#undef KELVAR_HIGHER_TOKEN
    return highest;
}
constexpr Token HIGHEST_TOKEN = highest_token();
constexpr uint8_t END_OF_INPUT_BYTE = 0x00;
static_assert(HIGHEST_TOKEN - 0x80 < STEP_SHIFT, "a token's byte is taken by a parser step");
static_assert(STEP_LOOKAHEAD == STEP_SHORT_RULE, "rule 0 is no rule");

// The longest record: a control with its text and number; then a rule's number or the
// byte after a token, which a reader may look at.
constexpr size_t LONGEST_RECORD = 1 + 4 + 1 + MAX_STRING + 2 + 2;

struct WorkFileState {
    // One byte more than a block: a zero after the file's last byte.
    uint8_t buffer[BUFFER_SIZE + 1];
    size_t length = 0;         // bytes held (writing) or read in (replay)
    bool read_all = false;     // the replay has read the rest of the file into the buffer
    bool token_taken = false;  // recording: the last record is a token not yet shifted
    // The replay run by the parser itself.
    ReplayCursor cursor;
    bool shift_implied = false;  // the last token is shifted before any reduction
};
WorkFileState work;

void flush_buffer() {
    if (work.length == 0) return;
    std::fwrite(work.buffer, 1, work.length, work_file());
    work.length = 0;
}

// Room in the buffer for `count` more bytes, and where they go.
uint8_t* room(size_t count) {
    if (BUFFER_SIZE - work.length < count) flush_buffer();
    return work.buffer + work.length;
}

void put(uint8_t byte) {
    *room(1) = byte;
    ++work.length;
}

// The bytes of a record, in the room made for it.
struct RecordWriter {
    uint8_t* at;
    void byte(uint8_t value) { *at++ = value; }
    void le(uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            *at++ = static_cast<uint8_t>(value >> (8 * i));
    }
    void text(const StringBuffer* text) {
        const uint8_t length = text ? text->length : 0;
        *at++ = length;
        if (length) std::memcpy(at, text->text, length);
        at += length;
    }
    void done() { work.length = static_cast<size_t>(at - work.buffer); }
};

[[noreturn]] void corrupt() {
    fatal_io("corrupt work file %s", work_file_name());
}

// The bytes of a record after its first: all in the buffer unless the file is damaged.
const uint8_t* take(ReplayCursor& cursor, size_t count) {
    const uint8_t* at = cursor.next;
    if (static_cast<size_t>(work.buffer + work.length - at) < count) corrupt();
    cursor.next += count;
    return at;
}

uint32_t get_le(ReplayCursor& cursor, int bytes) {
    const uint8_t* at = take(cursor, static_cast<size_t>(bytes));
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

void get_text(ReplayCursor& cursor, StringBuffer& text) {
    const uint8_t length = *take(cursor, 1);
    if (length > MAX_STRING) corrupt();
    std::memcpy(text.text, take(cursor, length), length);
    text.length = length;
    text.text[length] = '\0';
}

bool has_no_value(Token token) {
    switch (token) {
        case tok::SOURCESTART:
        case tok::EQ:
        case tok::NE:
        case tok::LE:
        case tok::GE:
        case tok::SHL:
        case tok::SHR:
        case tok::OR:
        case tok::AND:
        case tok::XOR:
            return true;
        default:
            return false;
    }
}

bool names_register(Token token) {
    switch (token) {
        case tok::A:
        case tok::AB:
        case tok::C:
        case tok::DPTR:
        case tok::PC:
        case tok::REG:
        case tok::AREG:
            return true;
        default:
            return false;
    }
}

}  // namespace

void record_token(Token token) {
    work.token_taken = true;
    if (token == 0) {
        put(END_OF_INPUT_BYTE);
        return;
    }
    if (token > 0 && token < 0x80) {
        put(static_cast<uint8_t>(token));
        return;
    }
    if (token < 0x100 || token > HIGHEST_TOKEN) internal_fault();
    RecordWriter out{room(LONGEST_RECORD)};
    out.byte(static_cast<uint8_t>(token - 0x80));
    const TokenValue& v = token_value();
    if (!has_no_value(token)) {
        switch (token) {
            case tok::STRING:
                out.text(&string_buffer());
                break;
            case tok::IDENTIFIER:
                out.le(v.symbol->id, 4);
                break;
            case tok::CONSTANT:
                for (int i = 3; i >= 0; --i)
                    out.byte(static_cast<uint8_t>(v.number >> (8 * i)));
                break;
            case tok::CONTROL: {
                const ControlEntry* entry = v.control;
                out.le(control_id(entry), 4);
                if (entry->code & CC_STRING_ARG) out.text(entry->string_arg);
                if (entry->code & CC_NUMBER_ARG) out.le(entry->number_arg, 2);
                break;
            }
            default:
                out.le(v.number & 0xFFFF, 2);
                break;
        }
    }
    out.done();
}

void finish_recording() {
    flush_buffer();
    std::fflush(work_file());
    // A work file that could not be written whole (a full disk, the file-size limit)
    // would replay a cut token stream.
    check_write(work_file());
}

void record_shift() {
    if (work.token_taken) {
        work.token_taken = false;
        return;
    }
    put(STEP_SHIFT);
}

void record_reduction(int rule) {
    if (rule <= 0 || rule > 0xFF) internal_fault();
    RecordWriter out{room(3)};
    if (work.token_taken) {
        work.token_taken = false;
        out.byte(STEP_LOOKAHEAD);
    }
    if (rule <= STEP_SHORT_RULES) {
        out.byte(static_cast<uint8_t>(STEP_SHORT_RULE + rule));
    } else {
        out.byte(STEP_LONG_RULE);
        out.byte(static_cast<uint8_t>(rule));
    }
    out.done();
}

void begin_replay() {
    work.length = 0;
    work.read_all = false;
    work.cursor = ReplayCursor{work.buffer, work.buffer};
    work.shift_implied = false;
}

ReplayCursor replay_cursor() {
    return work.cursor;
}

bool replay_refill(ReplayCursor& cursor) {
    const uint8_t* const end = work.buffer + work.length;
    if (!work.read_all) {
        const size_t rest = static_cast<size_t>(end - cursor.next);
        std::memmove(work.buffer, cursor.next, rest);
        const size_t wanted = BUFFER_SIZE - rest;
        const size_t got = std::fread(work.buffer + rest, 1, wanted, work_file());
        work.length = rest + got;
        work.read_all = got < wanted;
        work.buffer[work.length] = 0;
        cursor.next = work.buffer;
        cursor.limit = work.buffer + (work.read_all ? work.length : work.length - LONGEST_RECORD);
    } else {
        cursor.limit = end;
    }
    const bool more = cursor.next < cursor.limit;
    if (!more && !cursor.input_ended) corrupt();
    return more;
}

ReplayedToken replay_token_record(ReplayCursor& cursor, uint8_t byte) {
    // The listing's source line is read when the token after a line's end is taken.
    if (cursor.line_ended && byte != END_OF_INPUT_BYTE &&
        settings().ListingFileForPass[assembly_pass()]) {
        read_source_line();
    }
    cursor.line_ended = byte == '\n';
    ReplayedToken t;
    if (byte == END_OF_INPUT_BYTE) {
        cursor.input_ended = true;
        return t;
    }
    if (byte < 0x80) {
        if (byte == '\n') reset_keyword_count();
        t.token = byte;
        return t;
    }
    t.token = byte + 0x80;
    if (has_no_value(t.token)) return t;
    switch (t.token) {
        case tok::STRING:
            get_text(cursor, string_buffer());
            break;
        case tok::IDENTIFIER:
            t.sets = REPLAYED_SYMBOL;
            t.symbol = symbol_from_id(get_le(cursor, 4));
            if (!t.symbol) corrupt();
            break;
        case tok::CONSTANT: {
            const uint8_t* at = take(cursor, 4);
            t.sets = REPLAYED_NUMBER;
            t.number = static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
                       static_cast<uint32_t>(at[2]) << 8 | at[3];
            break;
        }
        case tok::CONTROL: {
            ControlEntry* entry = control_from_id(get_le(cursor, 4));
            if (!entry) corrupt();
            t.sets = REPLAYED_CONTROL;
            t.control = entry;
            if (entry->code & CC_STRING_ARG) {
                get_text(cursor, string_buffer());
                entry->string_arg = &string_buffer();
            }
            if (entry->code & CC_NUMBER_ARG) {
                entry->number_arg = static_cast<uint16_t>(get_le(cursor, 2));
            }
            break;
        }
        default:
            t.sets = REPLAYED_LOW_NUMBER;
            t.number = get_le(cursor, 2);
            if (names_register(t.token)) {
                const int index = find_keyword_record(t.token, static_cast<uint16_t>(t.number));
                if (index < 0) corrupt();
                set_predef_index(index);
            }
            break;
    }
    return t;
}

namespace {

constexpr int END_OF_STEPS = -1;
constexpr int SHIFT = -2;
constexpr int REDUCTION = -3;

// The next step for the parser run in passes 1 and 2: a token (0 the end of input),
// SHIFT, REDUCTION with `rule` set, or END_OF_STEPS at the end of the file.
int next_step(int& rule) {
    ReplayCursor& c = work.cursor;
    if (c.next >= c.limit && !replay_refill(c)) return END_OF_STEPS;
    const uint8_t byte = *c.next++;
    if (byte < STEP_SHIFT) {
        const ReplayedToken replayed = replay_token_record(c, byte);
        take_replayed_token(replayed);
        const Token token = replayed.token;
        work.shift_implied = *c.next != STEP_LOOKAHEAD;
        if (!work.shift_implied) ++c.next;
        return token;
    }
    if (byte == STEP_SHIFT) return SHIFT;
    rule = byte == STEP_LONG_RULE ? *c.next++ : byte - STEP_SHORT_RULE;
    if (rule == 0) corrupt();
    return REDUCTION;
}

}  // namespace

Token replay_token() {
    // A reader of the tokens alone takes no other step.
    work.shift_implied = false;
    int rule = 0;
    const int step = next_step(rule);
    if (step == END_OF_STEPS) return 0;
    if (step < 0) replay_differs();
    return step;
}

void expect_replay_shift() {
    if (work.shift_implied) {
        work.shift_implied = false;
        return;
    }
    int rule = 0;
    if (next_step(rule) != SHIFT) replay_differs();
}

void expect_replay_reduction(int rule) {
    int recorded = 0;
    if (work.shift_implied || next_step(recorded) != REDUCTION || recorded != rule) {
        replay_differs();
    }
}

void expect_replay_end() {
    int rule = 0;
    if (work.shift_implied || next_step(rule) != END_OF_STEPS) replay_differs();
}

void replay_differs() {
    fatal_io("the steps recorded in %s differ from the parser's", work_file_name());
}

}  // namespace kelvar
