#include "source/work_file.h"

#include <cstdint>
#include <cstdio>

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
constexpr int END_OF_FILE = -1;

struct WorkFileState {
    uint8_t buffer[BUFFER_SIZE];
    size_t length = 0;    // bytes held (writing) or read in (replay)
    size_t position = 0;  // next byte of the replay
    uint8_t last_token_byte = 0xFF;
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

int get() {
    if (work.position == work.length) {
        work.length = std::fread(work.buffer, 1, BUFFER_SIZE, work_file());
        work.position = 0;
        if (work.length == 0) return END_OF_FILE;
    }
    return work.buffer[work.position++];
}

[[noreturn]] void corrupt() {
    fatal_io("corrupt work file %s", work_file_name());
}

// A byte inside a record: the end of the file there means the file is damaged.
uint8_t get_inside() {
    const int byte = get();
    if (byte == END_OF_FILE) corrupt();
    return static_cast<uint8_t>(byte);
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
    if (token > 0 && token < 0x80) {
        put(static_cast<uint8_t>(token));
        return;
    }
    if (token < 0x100 || token >= 0x180) internal_fault();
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
    // A work file that could not be written whole (a full disk, the file-size limit)
    // would replay a cut token stream.
    check_write(work_file());
}

void begin_replay() {
    work.length = work.position = 0;
}

Token replay_token() {
    const int byte = get();
    if (work.last_token_byte == '\n' && byte != END_OF_FILE &&
        settings().ListingFileForPass[assembly_pass()]) {
        read_source_line();
    }
    work.last_token_byte = static_cast<uint8_t>(byte);
    if (byte == END_OF_FILE) return 0;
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

}  // namespace kelvar
