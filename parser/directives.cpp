/*
 * Carries out the statements that are not instructions by passing their parsed operands on to the
 * segment table, the symbol definitions, the emission of bytes and the object records. One
 * statement is often spread over several actions, which hand values to each other through the
 * shared `directives` state. Their order therefore matters: a DB start comes before its items, an
 * EXTRN type before its names, and a kept string before the action that uses it. The register bank
 * is the value there that outlives its statement.
 */
#include "parser/directives.h"

#include <string>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "listing/listing.h"
#include "object/object_format.h"
#include "output/definitions.h"
#include "output/emission.h"
#include "output/fixups.h"
#include "output/line_info.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

struct DirectiveState {
    bool in_db = false;
    uint8_t string_item = 0;  // 1: a string of at most two characters, 2: a longer one
    // Set by note_operator and cleared after each DB item; it tells a string used in an expression
    // from a string standing alone.
    bool operator_seen = false;
    // Segment for the names that follow in an EXTRN statement; 1 stands for plain numbers.
    int extrn_segment = 0;
    uint32_t saved_fold_case = 0;
    uint32_t symb_extra = 0;
    uint32_t register_bank = 0;
    std::string kept_string;  // the name of ?SYMB, the file of a line marker
};
DirectiveState directives;

// False also when no segment is current.
bool in_code_segment() {
    const Segment* s = current_segment();
    return s && s->type == MT_CODE;
}

bool line_records_wanted() {
    return (settings().ControlFlags & CF_LINE_RECORDS) && assembly_pass() != 0;
}

}  // namespace

uint32_t register_bank() {
    return directives.register_bank;
}

void reset_register_bank() {
    directives.register_bank = 0;
}

// Without this note, DB 'A'+1 would be taken for the bare string 'A' and the sum would be lost.
void note_operator() {
    directives.operator_seen = true;
}

void action_begin_source() {
    begin_module();
    set_debug_line(0);
}

void action_module_name(Symbol* symbol) {
    set_module_name(symbol->name);
}

void action_name_start() {
    set_literal_next_name();
}

void action_label(Symbol* symbol) {
    define_label(symbol);
}

// State 1 means END was met, state 2 that the warning has been given as well, so further text does
// not repeat it.
void action_empty_line() {
    if (end_state() == 1 && text_after_end()) {
        report_warning(W_TEXT_AFTER_END, 2);
        set_end_state(2);
    }
}

// Copied by length, so the text is still there when action_line_marker or action_symb runs after
// more input has been read.
void action_keep_string() {
    const StringBuffer& s = string_buffer();
    directives.kept_string.assign(s.text, s.length);
}

// The pending listing line is flushed before the line number and file name change. The number is
// kept in 16 bits: 65537 becomes 1.
void action_line_marker(uint32_t line) {
    listing_flush_line();
    set_current_line(static_cast<uint16_t>(line));
    set_current_file_name(directives.kept_string);
    if (settings().AsmLineInfo) advance_debug_line();
    reset_column();
    reset_externals();
}

void check_end_statement() {
    if (end_state() == 0) report_warning(W_NO_END_STATEMENT, 2);
}

void action_end_marker() {
    end_line_info();
    listing_put_address(location_counter());
}

void action_end() {
    set_end_state(1);
}

// The symbol stands for a register, so define_equate gets no expression; the register travels
// through set_predef_index, which has to be called first. A low word of 1 in equ_value marks a
// SET, which action_equate likewise passes on as is_set.
void action_register_equate(Symbol* symbol, uint32_t equ_value, int register_token,
                            uint32_t register_value) {
    const int index = find_keyword_record(register_token, static_cast<uint16_t>(register_value));
    set_predef_index(index);
    listing_put_text("REG ");
    if (const Symbol* r = predefined_record(index)) listing_put_text(r->name);
    define_equate(symbol, nullptr, 0, (equ_value & 0xFFFF) == 1, RecordSelection::BY_CONTROLS);
}

// Kind 1 is SET, and kinds from 2 up are themselves the memory type of the new symbol. Below 2 the
// symbol gets type 0 and the value keeps its segment.
void action_equate(Symbol* symbol, uint32_t equate_kind, const ExprValue& expression) {
    const uint8_t type = equate_kind >= 2 ? static_cast<uint8_t>(equate_kind) : 0;
    const bool is_set = equate_kind == 1;
    ExprValue e = expression;
    listing_put_hex(4, static_cast<uint32_t>(e.value));
    if ((e.selector & SEL_BIT) == SEL_BIT) {
        // A bit of a relocatable or external byte: the linker completes the symbol
        // record that follows, and references go through that record.
        const int bit_segment = select_absolute_segment(MT_BIT, 0, 0, SELECT_PLAIN, false);
        ensure_segment_extent(0, bit_segment);
        // The fixup needs the flags and segment of the byte, so it is recorded before both are
        // replaced by those of the absolute BIT segment.
        record_symbol_fixup(e.flags, e.segment, static_cast<uint8_t>(e.selector));
        e.flags = 0;
        e.segment = static_cast<int16_t>(bit_segment);
        symbol->value = static_cast<uint16_t>(e.value);
        // That record is written whatever the controls say about the symbol's class
        // (NODEBUG, DEBUGINFO): without it the fixup above and every reference to
        // the symbol would complete some other record.
        define_equate(symbol, &e, type, is_set, RecordSelection::ALWAYS);
        symbol->flags |= SF_EXTALIAS;
        symbol->kind = KIND_ADDRESS;
        // From here on the value is the index of the record just written, no longer an address;
        // SF_EXTALIAS marks this.
        symbol->value = static_cast<uint16_t>(symbol_count() - 1);
        return;
    }
    // A symbol record has no selector: LOW, HIGH or BANK of a relocatable or external
    // value would reach the linker as the whole value.
    if ((e.selector & object::RK_PART_MASK) != 0 && !is_plain_absolute(e) && assembly_pass() == 2) {
        report_error(E_INVALID_RELOCATION);
    }
    // A typed definition from a plain number joins the absolute segment of its type: X DATA 30H
    // moves from segment 1 to the DATA segment.
    if (type != 0 && e.segment == 1) {
        e.segment = static_cast<int16_t>(select_absolute_segment(type, 0, 0, SELECT_PLAIN, false));
        e.flags = 0;
    }
    // A bit of an absolute byte still carries the segment of that byte. With FLAGS at DATA address
    // 20H, FLAGS.3 arrives as bit address 3 in the DATA segment and has to move to BIT.
    if (type == MT_BIT && (e.segment == 1 || segment_is_absolute(e.segment))) {
        e.segment =
            static_cast<int16_t>(select_absolute_segment(MT_BIT, 0, 0, SELECT_PLAIN, false));
    }
    ensure_segment_extent(e.flags, e.segment);
    define_equate(symbol, &e, type, is_set, RecordSelection::BY_CONTROLS);
    // Checked after the definition, on the stored value. An alias is left out because its value is
    // a record index.
    if (segment_is_absolute(symbol->segment) && !(symbol->flags & SF_EXTALIAS)) {
        check_address(symbol->value, symbol->mem_type, false);
    }
}

void action_segment(Symbol* symbol, uint32_t type, uint32_t attributes) {
    uint16_t mask = static_cast<uint16_t>(attributes);
    // Without a relocation type of its own a segment is UNIT.
    if (!(mask & (object::SA_RELOCATION_MASK | SA_SHORT | SA_ROMDATA | SA_COMMON))) mask |= SA_UNIT;
    declare_segment(symbol, static_cast<uint8_t>(type), mask);
}

void action_org(const ExprValue& expression) {
    set_origin(expression);
}

void action_ds(uint32_t count, uint32_t is_bit) {
    reserve_space(count, (is_bit & 0xFFFF) != 0);
}

// While in_db is set, action_string_primary accepts strings of more than two characters.
void action_db_start() {
    directives.in_db = true;
    directives.string_item = 0;
    directives.operator_seen = false;
}

// A string standing alone goes out character by character through emit_string. A number, or a
// string of at most two characters with an operator, gives one byte: DB 'A'+1 gives 42H. A longer
// string with an operator has no value and is an error.
void action_db_item(const ExprValue& item) {
    if (directives.string_item == 0 || directives.operator_seen) {
        // The marks of one item are combined with OR, so 'A' and 'BCD' together give 3, which is
        // refused like a single long string.
        if (directives.string_item < 2) {
            record_fixup(item, FIX_BYTE);
            emit_byte(static_cast<uint8_t>(item.value));
            // Judged as a signed 16-bit number: 0FF80H is -128 and passes, 300 is reported.
            const int16_t v = static_cast<int16_t>(item.value);
            if (assembly_pass() == 2 && (v < -256 || v > 255)) report_error(E_BYTE_RANGE);
        } else {
            report_error(E_LONG_STRING);
        }
    } else {
        emit_string();
    }
    // Cleared for the next item of the same statement, which comes without another
    // action_db_start.
    directives.string_item = 0;
    directives.operator_seen = false;
}

// The segment is checked once per statement, after the items have been emitted.
void action_db_end() {
    if (!in_code_segment()) report_error(E_INVALID_IN_SEGMENT);
    directives.in_db = false;
}

void action_dw_item(const ExprValue& item) {
    // Recorded before the word is emitted, while the location counter still stands at it.
    record_fixup(item, FIX_WORD);
    emit_word(static_cast<uint16_t>(item.value));
}

void action_dw_end() {
    if (!in_code_segment()) report_error(E_INVALID_IN_SEGMENT);
}

void action_using(uint32_t bank) {
    // Any bit above the lowest two is out of range: 3 passes, 4 is reported.
    if (bank & ~3u) report_error(E_BAD_REGISTER_BANK);
    directives.register_bank = bank;
    note_bank_used(bank);
}

// Segment names are kept in upper case (see canonical_segment_name), so case folding is switched
// fully on for the name that follows. action_rseg must run next to restore the setting.
void action_rseg_start() {
    directives.saved_fold_case = fold_case();
    set_fold_case(0xFFFFFFFFu);
}

void action_rseg(Symbol* symbol) {
    set_fold_case(directives.saved_fold_case);
    select_relocatable_segment(symbol);
    listing_put_text("----");
}

// Without AT the segment goes on where it was last left, as select_segment then ignores the
// address.
void action_absseg(uint32_t type, uint32_t attributes, bool at, uint32_t address) {
    select_absolute_segment(static_cast<uint8_t>(type), static_cast<uint16_t>(attributes), address,
                            at ? SELECT_AT : SELECT_PLAIN, true);
    listing_put_text("----");
}

// Turns an overlay number into its attribute bit: 0 gives the first overlay bit, 2 the bit two
// places higher. A refused number gives 0, which adds no attribute, and is reported in pass 0 only
// so that later passes do not repeat it.
uint32_t overlay_bit(uint32_t number) {
    // A larger number would shift into the bits of other attributes.
    if (number > object::MAX_OVERLAY_NUMBER) {
        if (assembly_pass() == 0) report_error(E_VALUE_DOES_NOT_FIT);
        return 0;
    }
    return uint32_t{object::SA_OVERLAY_FIRST} << number;
}

// The segment is looked up without being selected, so EXTRN does not disturb the location counter.
void action_extrn_type(uint32_t type) {
    directives.extrn_segment =
        select_absolute_segment(static_cast<uint8_t>(type), 0, 0, SELECT_PLAIN, false);
    ensure_segment_extent(0, directives.extrn_segment);
}

void action_extrn_number() {
    directives.extrn_segment = 1;
}

void action_extrn_name(Symbol* symbol) {
    declare_external(symbol, directives.extrn_segment);
}

void action_public(Symbol* symbol) {
    declare_public(symbol);
}

void action_symb(const ExprValue& expression, uint32_t type) {
    write_debug_record(directives.kept_string, expression.value, expression.flags,
                       expression.segment, static_cast<uint8_t>(type),
                       static_cast<uint16_t>(directives.symb_extra));
    // Cleared after use, so a statement without the extra value does not inherit the one before.
    directives.symb_extra = 0;
}

void action_symb_extra(uint32_t extra) {
    directives.symb_extra = extra;
}

void action_qline(uint32_t line) {
    if (!line_records_wanted()) return;
    if (line != 0) {
        set_debug_line(line);
    } else {
        advance_debug_line();
    }
    const int segment = current_segment_index();
    ensure_segment_extent(0, segment);
    write_symbol_record("", object::kind_word(object::RT_LINE, 0), segment,
                        static_cast<uint16_t>(debug_line()), location_counter());
}

void action_qfile() {
    if (!line_records_wanted()) return;
    // A new source file starts its line count afresh; the next action_qline with 0 counts on from
    // here.
    set_debug_line(0);
    const int segment = current_segment_index();
    ensure_segment_extent(0, segment);
    const StringBuffer& s = string_buffer();
    write_symbol_record(std::string(s.text, s.length), object::kind_word(object::RT_FILE, 0),
                        segment, 0, location_counter());
}

// Gives a string of up to two characters its value and marks the DB item as a string. An empty
// string gives 0.
ExprValue action_string_primary() {
    const StringBuffer& s = string_buffer();
    int32_t value = 0;
    if (s.length <= 2) {
        directives.string_item |= 1;
        if (s.length == 1) {
            value = static_cast<uint8_t>(s.text[0]);
        } else if (s.length == 2) {
            // 'AB' gives 41H * 256 + 42H = 4142H. The first character is signed, so the bytes 80H
            // and 01H give -32767, whose low 16 bits are still 8001H.
            value = static_cast<signed char>(s.text[0]) * 256 + static_cast<uint8_t>(s.text[1]);
        }
    } else {
        // The value stays 0; inside DB the characters themselves are emitted by action_db_item.
        directives.string_item |= 2;
        if (!directives.in_db) report_error(E_LONG_STRING);
    }
    return number_value(value);
}

}  // namespace kelvar
