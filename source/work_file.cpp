#include "source/work_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/diagnostics.h"
#include "driver/files.h"
#include "driver/passes.h"
#include "driver/settings.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

constexpr size_t BUFFER_SIZE = 1 << 16;

// One byte a step. A token is its character (below 0x80) or its code minus 0x80, its
// value after it; the parser's other steps take the bytes above the highest token: a
// shift, and a reduction by rule r as SHORT_RULE_BYTE + r for the first rules or as
// LONG_RULE_BYTE and the rule's number. The end of input is a token too, so that the
// steps the parser takes after it are recorded in their place.
constexpr Token highest_token() {
    Token highest = 0;
#define KELVAR_HIGHER_TOKEN(name, code) highest = code > highest ? code : highest;
    KELVAR_NAMED_TOKENS(KELVAR_HIGHER_TOKEN)
#undef KELVAR_HIGHER_TOKEN
    return highest;
}
constexpr Token HIGHEST_TOKEN = highest_token();
constexpr uint8_t END_OF_INPUT_BYTE = 0x00;
constexpr uint8_t SHIFT_BYTE = 0xC6;
constexpr uint8_t SHORT_RULE_BYTE = SHIFT_BYTE;
constexpr uint8_t LONG_RULE_BYTE = 0xFF;
constexpr int SHORT_RULES = LONG_RULE_BYTE - SHORT_RULE_BYTE - 1;
static_assert(HIGHEST_TOKEN - 0x80 < SHIFT_BYTE, "a token's byte is taken by a parser step");

// The longest record: a control with its text and number.
constexpr size_t LONGEST_RECORD = 1 + 4 + 1 + MAX_STRING + 2;

struct WorkFileState {
    uint8_t buffer[BUFFER_SIZE];
    size_t length = 0;      // bytes held (writing) or read in (replay)
    size_t position = 0;    // next byte of the replay
    size_t fill_at = 0;     // the replay fills the buffer again from this position
    bool read_all = false;  // the replay has read the whole file into the buffer once
    uint8_t last_token_byte = END_OF_INPUT_BYTE;
};
WorkFileState work;

void flush_buffer() {
    if (work.length == 0) return;
    std::fwrite(work.buffer, 1, work.length, work_file());
    work.length = 0;
}

void put(uint8_t byte) {
    if (work.length == BUFFER_SIZE) flush_buffer();
    work.buffer[work.length++] = byte;
}

void put_le(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        put(static_cast<uint8_t>(value >> (8 * i)));
}

void put_text(const StringBuffer* text) {
    const uint8_t length = text ? text->length : 0;
    put(length);
    for (int i = 0; i < length; ++i)
        put(static_cast<uint8_t>(text->text[i]));
}

// Keeps a whole record ahead in the buffer, unless the file ends before.
void fill() {
    const size_t rest = work.length - work.position;
    std::memmove(work.buffer, work.buffer + work.position, rest);
    const size_t wanted = BUFFER_SIZE - rest;
    const size_t got = std::fread(work.buffer + rest, 1, wanted, work_file());
    work.length = rest + got;
    work.position = 0;
    work.read_all = got < wanted;
    work.fill_at = work.read_all ? BUFFER_SIZE : work.length - LONGEST_RECORD;
}

[[noreturn]] void corrupt() {
    fatal_io("corrupt work file %s", work_file_name());
}

// A byte inside a record (a whole one is in the buffer unless the file is damaged).
uint8_t get_inside() {
    if (work.position == work.length) corrupt();
    return work.buffer[work.position++];
}

uint32_t get_le(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(get_inside()) << (8 * i);
    return value;
}

void get_text(StringBuffer& text) {
    const uint8_t length = get_inside();
    if (length > MAX_STRING) corrupt();
    for (int i = 0; i < length; ++i)
        text.text[i] = static_cast<char>(get_inside());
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
    if (token == 0) {
        put(END_OF_INPUT_BYTE);
        return;
    }
    if (token > 0 && token < 0x80) {
        put(static_cast<uint8_t>(token));
        return;
    }
    if (token < 0x100 || token > HIGHEST_TOKEN) internal_fault();
    put(static_cast<uint8_t>(token - 0x80));
    const TokenValue& v = token_value();
    if (has_no_value(token)) return;
    switch (token) {
        case tok::STRING:
            put_text(&string_buffer());
            break;
        case tok::IDENTIFIER:
            put_le(v.symbol->id, 4);
            break;
        case tok::CONSTANT:
            for (int i = 3; i >= 0; --i)
                put(static_cast<uint8_t>(v.number >> (8 * i)));
            break;
        case tok::CONTROL: {
            const ControlEntry* entry = v.control;
            put_le(control_id(entry), 4);
            if (entry->code & CC_STRING_ARG) put_text(entry->string_arg);
            if (entry->code & CC_NUMBER_ARG) put_le(entry->number_arg, 2);
            break;
        }
        default:
            put_le(v.number & 0xFFFF, 2);
            break;
    }
}

void finish_recording() {
    flush_buffer();
    std::fflush(work_file());
}

void record_shift() {
    put(SHIFT_BYTE);
}

void record_reduction(int rule) {
    if (rule <= 0 || rule > 0xFF) internal_fault();
    if (rule <= SHORT_RULES) {
        put(static_cast<uint8_t>(SHORT_RULE_BYTE + rule));
    } else {
        put(LONG_RULE_BYTE);
        put(static_cast<uint8_t>(rule));
    }
}

void begin_replay() {
    work.length = work.position = work.fill_at = 0;
    work.read_all = false;
    work.last_token_byte = END_OF_INPUT_BYTE;
}

namespace {

// A token's record, its first byte read: the value is restored as the scanner would
// leave it.
[[gnu::noinline]] int token_record(uint8_t byte) {
    // The listing's source line is read when the token after a line's end is taken.
    if (work.last_token_byte == '\n' && byte != END_OF_INPUT_BYTE &&
        settings().ListingFileForPass[assembly_pass()]) {
        read_source_line();
    }
    work.last_token_byte = byte;
    if (byte == END_OF_INPUT_BYTE) return 0;
    if (byte < 0x80) {
        if (byte == '\n') reset_keyword_count();
        return byte;
    }
    const Token token = byte + 0x80;
    TokenValue& v = token_value();
    if (has_no_value(token)) return token;
    switch (token) {
        case tok::STRING:
            get_text(string_buffer());
            break;
        case tok::IDENTIFIER:
            v.symbol = symbol_from_id(get_le(4));
            if (!v.symbol) corrupt();
            break;
        case tok::CONSTANT: {
            uint32_t value = 0;
            for (int i = 0; i < 4; ++i)
                value = (value << 8) | get_inside();
            v.number = value;
            break;
        }
        case tok::CONTROL: {
            ControlEntry* entry = control_from_id(get_le(4));
            if (!entry) corrupt();
            v.control = entry;
            if (entry->code & CC_STRING_ARG) {
                get_text(string_buffer());
                entry->string_arg = &string_buffer();
            }
            if (entry->code & CC_NUMBER_ARG) entry->number_arg = static_cast<uint16_t>(get_le(2));
            break;
        }
        default:
            v.number = (v.number & 0xFFFF0000u) | get_le(2);
            if (names_register(token)) {
                const int index = find_keyword_record(token, static_cast<uint16_t>(v.number));
                if (index < 0) corrupt();
                set_predef_index(index);
            }
            break;
    }
    return token;
}

}  // namespace

int replay_step(int& rule) {
    if (work.position >= work.fill_at) fill();
    if (work.position == work.length) return REPLAY_END;
    const uint8_t byte = work.buffer[work.position++];
    if (byte < SHIFT_BYTE) return token_record(byte);
    if (byte == SHIFT_BYTE) return REPLAY_SHIFT;
    rule = byte == LONG_RULE_BYTE ? get_inside() : byte - SHORT_RULE_BYTE;
    if (rule == 0) corrupt();
    return REPLAY_REDUCE;
}

Token replay_token() {
    int rule = 0;
    const int step = replay_step(rule);
    if (step == REPLAY_END) return 0;
    if (step < 0) replay_differs();
    return step;
}

void expect_replay_step(int step, int rule) {
    int recorded_rule = 0;
    const int recorded = replay_step(recorded_rule);
    if (recorded != step || (step == REPLAY_REDUCE && recorded_rule != rule)) replay_differs();
}

void replay_differs() {
    fatal_io("the steps recorded in %s differ from the parser's", work_file_name());
}

}  // namespace kelvar
