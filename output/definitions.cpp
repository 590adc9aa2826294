#include "output/definitions.h"

#include <string>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "core/settings.h"
#include "listing/listing.h"
#include "object/object_format.h"
#include "output/emission.h"
#include "output/expressions.h"
#include "output/fixups.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "source/controls.h"
#include "source/scanner.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// The location flags of a label: those of the current location, which carry no
// relocation bits of their own (only the $ primary carries SF_LOCATION).
constexpr uint16_t LOCATION_FLAGS = 0;

// Bits of a symbol's `unassigned` field: bit 0 until the first parse gives it a
// value; bit 1 once it has been counted out of the undefined symbols, which a
// register alias (given no value by define_value) or a second definition after
// an error must not do again.
constexpr uint8_t NO_VALUE_YET = 0x01;
constexpr uint8_t COUNTED_OUT = 0x02;

// Passes 1 and 2 pass a definition on as a symbol record when the controls ask
// for the symbol's class, or always. A public symbol is of the public class whatever
// its name: other modules resolve it through its record; of the local symbols, those
// whose names begin with $ have a class of their own.
void write_definition_record(const Symbol* symbol, uint16_t value, RecordSelection selection) {
    uint16_t class_bit = CF_PUBLIC_SYMBOLS;
    if (!(symbol->flags & (SF_PUBLIC | SF_EXTERN))) {
        class_bit = symbol->name[0] == '$' ? CF_DOLLAR_SYMBOLS : CF_LOCAL_SYMBOLS;
    }
    if (selection == RecordSelection::BY_CONTROLS && !(settings().ControlFlags & class_bit)) return;
    write_symbol_record(
        symbol->name,
        object::kind_word(object::RT_SYMBOL,
                          static_cast<uint8_t>(symbol->flags & (SF_PUBLIC | SF_EXTERN))),
        symbol->segment, 0, value);
}

}  // namespace

void count_out_undefined(Symbol* symbol) {
    // Only a record that has no value yet was counted in (predefined names have
    // their values from the start).
    if ((symbol->unassigned & (NO_VALUE_YET | COUNTED_OUT)) != NO_VALUE_YET) return;
    symbol->unassigned |= COUNTED_OUT;
    add_undefined_count(-1);
}

void define_symbol(Symbol* symbol, uint16_t flags, int segment, bool is_set, uint16_t record_value,
                   RecordSelection selection) {
    if (is_set) flags |= SF_SET;
    const bool was_set = symbol->flags & SF_SET;
    if (assembly_pass() != 0) {
        write_definition_record(symbol, record_value, selection);
        return;
    }
    if (symbol->flags & SF_EXTERN) {
        if (!was_set) report_error(E_ALREADY_EXTERNAL);
    } else if (symbol->flags & ~SF_PUBLIC) {
        if (!was_set) report_error(E_ALREADY_DEFINED);
    } else {
        count_out_undefined(symbol);
    }
    if (!is_set) symbol->flags &= static_cast<uint16_t>(~SF_SET);
    symbol->flags |= flags;
    symbol->segment = static_cast<int16_t>(segment <= 255 ? segment : 0);
}

bool define_value(Symbol* symbol, uint16_t value, bool redefinable) {
    if (symbol->segment == 0) return false;
    const int pass = assembly_pass();
    if (pass == 2 && symbol->value != value && !(symbol->flags & (SF_SET | SF_DERIVED))) {
        report_error(E_PHASING_ERROR);
    }
    if (pass != 0) {
        symbol->value = value;
    } else if ((symbol->unassigned & NO_VALUE_YET) || redefinable) {
        symbol->value = value;
        symbol->unassigned &= static_cast<uint8_t>(~NO_VALUE_YET);
    } else {
        report_error(E_ALREADY_DEFINED);
    }
    return true;
}

void define_equate(Symbol* symbol, const ExprValue* expression, uint8_t mem_type, bool is_set,
                   RecordSelection selection) {
    const int pass = assembly_pass();
    uint16_t flags = expression ? expression->flags : 0;
    int segment = expression ? expression->segment : 1;
    if (flags & SF_EXTERN) report_error(E_EXTERNAL_NOT_ALLOWED);
    if (flags & SF_SEGNAME) report_error(E_SEGMENT_NOT_ALLOWED);
    if ((flags & SF_DERIVED) && segment == 0) {
        flags = 0;
        segment = 0;
    } else if (pass == 0 && segment == 0 && flags == 0) {
        report_error(E_FORWARD_REFERENCE);
        flags = SF_DERIVED;
        segment = 0;
    } else if (pass == 1 && symbol->segment == 0) {
        symbol->flags |= flags;
    }
    if (segment == 0 && flags == 0) report_error(E_ILLEGAL_EQUATE);
    if (pass == 2 && !is_set && !(flags & SF_SET) && symbol->segment != segment) {
        report_error(E_REDEFINITION_USE_SET);
    }
    const bool was_set = symbol->flags & SF_SET;
    if (is_set) flags |= SF_SET;
    const uint16_t value = expression ? static_cast<uint16_t>(expression->value)
                                      : static_cast<uint16_t>(predef_index());
    define_symbol(symbol, flags, segment, is_set, value, selection);
    if (!expression) {
        symbol->value = value;
        symbol->kind = KIND_REGISTER_ALIAS;
        symbol->mem_type = 0;
        return;
    }
    define_value(symbol, value, was_set || is_set);
    if (mem_type) {
        if (!(expression->kind == KIND_NUMBER || expression->mem_type == mem_type))
            report_error(E_WRONG_TYPE);
        symbol->mem_type = mem_type;
        symbol->kind = KIND_ADDRESS;
    } else {
        symbol->kind = static_cast<uint8_t>(expression->kind);
        symbol->mem_type = expression->mem_type;
    }
}

void define_label(Symbol* symbol) {
    listing_put_address(location_counter());
    const int segment = current_segment_index();
    ensure_segment_extent(LOCATION_FLAGS, segment);
    const uint16_t value = static_cast<uint16_t>(location_counter());
    define_symbol(symbol, LOCATION_FLAGS, segment, false, value, RecordSelection::BY_CONTROLS);
    const uint16_t old_value = symbol->value;
    const Segment* s = current_segment();
    symbol->kind = KIND_ADDRESS;
    symbol->mem_type = s ? s->type : 0;
    if (define_value(symbol, value, false) && assembly_pass() != 0) {
        const uint32_t moved = static_cast<uint32_t>(old_value) - static_cast<uint32_t>(value);
        if (moved != (s ? s->shrink : 0)) report_error(E_PHASING_ERROR);
    }
    set_primary_controls_allowed(false);
}

void define_generated_label(Symbol* symbol, uint16_t flags, int segment) {
    if (assembly_pass() != 0) return;
    symbol->flags |= flags;
    symbol->segment = static_cast<int16_t>(segment <= 255 ? segment : 0);
    const Segment* s = current_segment();
    symbol->kind = KIND_ADDRESS;
    symbol->mem_type = s ? s->type : 0;
    symbol->value = static_cast<uint16_t>(location_counter());
    symbol->unassigned &= static_cast<uint8_t>(~NO_VALUE_YET);
}

void declare_external(Symbol* symbol, int external_segment) {
    const int pass = assembly_pass();
    if (pass == 0 && (symbol->segment != 0 || symbol->flags != 0)) {
        report_error(E_ALREADY_LOCAL, symbol->name, GnuView{0, written_name(symbol)});
    }
    if (pass != 0) {
        write_symbol_record(symbol->name, object::kind_word(object::RT_SYMBOL, SF_EXTERN),
                            external_segment, (symbol->flags & SF_CALLED) ? 1 : 0, 0);
        symbol->value = static_cast<uint16_t>(symbol_count() - 1);
    }
    symbol->flags = SF_EXTERN;
    symbol->segment = static_cast<int16_t>(external_segment <= 255 ? external_segment : 0);
    symbol->kind = external_segment == 1 ? KIND_NUMBER : KIND_ADDRESS;
    symbol->mem_type = segment_at(external_segment).type;
}

void declare_public(Symbol* symbol) {
    symbol->flags |= SF_PUBLIC;
}

void report_undefined_symbols() {
    for (int chain = 0; chain < 256; ++chain) {
        for (const Symbol* s = user_chain(chain); s; s = s->next) {
            if ((s->flags & SF_EXTERN) || s->segment != 0) continue;
            const std::string text = std::string("\"") + s->name + "\", FIRST REFERENCED AT LINE " +
                                     std::to_string(static_cast<uint16_t>(s->first_line));
            // The GNU form puts the report on the line of the first reference, with
            // the name as it was written there.
            const std::string written = std::string("\"") + written_name(s) + "\"";
            report_error(E_UNDEFINED_SYMBOL, text,
                         GnuView{static_cast<uint16_t>(s->first_line), written});
        }
    }
}

}  // namespace kelvar
