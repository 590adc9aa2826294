#include "output/emission.h"

#include <array>
#include <bitset>
#include <cstdio>
#include <vector>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "core/source_position.h"
#include "listing/listing.h"
#include "output/expressions.h"
#include "output/line_info.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

constexpr uint32_t ADDRESS_SPACE = 0x10000;
constexpr int DECISIONS_PER_BLOCK = 512;
// For every generic JMP or CALL, whether it takes a short form; for a short jump,
// whether pass 1 made it the relative form.
struct DecisionBlock {
    std::bitset<DECISIONS_PER_BLOCK> short_form;
    std::bitset<DECISIONS_PER_BLOCK> relative;
};

struct EmissionState {
    uint32_t LocationCounter = 0;
    // Absolute addresses that received a byte in pass 2, and the line that placed it.
    std::bitset<ADDRESS_SPACE> occupied;
    std::array<uint16_t, ADDRESS_SPACE> occupied_line{};
    // One decision per generic JMP or CALL, in source order, in chained blocks.
    std::vector<DecisionBlock> jump_blocks = std::vector<DecisionBlock>(1);
    size_t jump_block = 0;
    int jump_counter = 0;
    bool jump_table_full = false;
    bool jump_refused = false;  // the last decision was reported out of range
};
EmissionState emission;

uint8_t location_check_type(const Segment& s) {
    if (s.type == MT_DATA && (s.attributes & SA_BITADDRESSABLE)) return MT_BITADDRESSABLE_DATA;
    return s.type;
}

void check_occupancy() {
    const Segment* s = current_segment();
    const uint32_t address = emission.LocationCounter;
    if (assembly_pass() != 2 || !s || !(s->attributes & SA_ABSOLUTE) || address >= ADDRESS_SPACE)
        return;
    if (emission.occupied[address]) {
        char text[96];
        std::snprintf(text, sizeof text, "0x%lx already occupied (previous definition on line #%d)",
                      static_cast<unsigned long>(address), emission.occupied_line[address]);
        report_warning(W_ADDRESS_OCCUPIED, 2, text);
    }
    emission.occupied[address] = true;
    emission.occupied_line[address] = current_line();
}

}  // namespace

uint32_t location_counter() {
    return emission.LocationCounter;
}

void set_location_counter(uint32_t address) {
    emission.LocationCounter = address;
}

void emit_byte(uint8_t byte) {
    listing_put_address(location_counter());
    const Segment* s = current_segment();
    if (!s || s->type != MT_CODE) report_error(E_INVALID_IN_SEGMENT);
    listing_put_hex(2, byte);
    if (s && s->gap) flush_gap();
    if (assembly_pass() == 2) {
        if (s && object_file_open()) write_data_byte(byte);
        check_occupancy();
    }
    ++emission.LocationCounter;
    check_location_counter();
}

void emit_word(uint16_t word) {
    emit_byte(static_cast<uint8_t>(word >> 8));
    emit_byte(static_cast<uint8_t>(word));
}

void emit_string() {
    const StringBuffer& s = string_buffer();
    for (int i = 0; i < s.length; ++i)
        emit_byte(static_cast<uint8_t>(s.text[i]));
}

void flush_gap() {
    Segment* s = current_segment();
    if (!s) return;
    if (assembly_pass() == 2 && object_file_open()) {
        for (; s->gap > 0; --s->gap)
            write_data_byte(0);
    }
    s->gap = 0;
}

void reserve_space(uint32_t count, bool is_bit) {
    listing_put_address(location_counter());
    // A count that wraps the 32-bit counter (DS -1) overflows it as surely as one
    // that passes the top of the address space; it must never look like a small
    // step back, or the code space it reserves would be written out as zeros.
    const bool wrapped = count > UINT32_MAX - emission.LocationCounter;
    emission.LocationCounter += count;
    if (wrapped) {
        report_error(E_LOCATION_OVERFLOW);
    } else {
        check_location_counter();
    }
    Segment* s = current_segment();
    if (!s) return;
    s->gap += count;
    if (s->type == MT_CODE) flush_gap();
    if (is_bit != (s->type == MT_BIT)) report_error(E_INVALID_IN_SEGMENT);
}

void check_location_counter() {
    if (emission.LocationCounter > ADDRESS_SPACE) {
        report_error(E_LOCATION_OVERFLOW);
        return;
    }
    // The memory-type limits are checked in pass 2 only.
    if (assembly_pass() != 2) return;
    if (const Segment* s = current_segment()) {
        check_address(static_cast<int32_t>(emission.LocationCounter), location_check_type(*s),
                      true);
    }
}

void set_origin(const ExprValue& value) {
    Segment* s = current_segment();
    if (!s) internal_fault();
    const int index = current_segment_index();
    if (value.flags & SF_EXTERN) report_error(E_EXTERNAL_NOT_ALLOWED);
    if (value.segment == 0) {
        report_error(E_FORWARD_REFERENCE);
    } else if (value.segment == 1) {
        if (!(value.kind == KIND_NUMBER ||
              (value.kind == KIND_ADDRESS && value.mem_type == s->type)))
            report_error(E_WRONG_TYPE);
    } else if (value.segment != index) {
        report_error(E_INVALID_SIMPLE_RELOCATION);
    }
    const uint32_t address = static_cast<uint32_t>(value.value);
    if (s->attributes & SA_ABSOLUTE) {
        if ((address & 0xFFFF) < s->org_floor) report_error(E_BELOW_SEGMENT_BASE);
        if (s->type == MT_CODE) start_line_section(s->symbol, true, address);
    }
    select_segment(index, address, SELECT_ORG);
}

bool jump_size(bool short_possible, uint32_t saving) {
    const int pass = assembly_pass();
    emission.jump_refused = false;
    if (emission.jump_table_full) return false;
    if (emission.jump_counter == DECISIONS_PER_BLOCK) {
        if (emission.jump_block + 1 == emission.jump_blocks.size()) {
            bool allocated = false;
            if (pass == 0) {
                try {
                    emission.jump_blocks.emplace_back();
                    allocated = true;
                } catch (const std::bad_alloc&) {
                }
            }
            if (!allocated) {
                emission.jump_table_full = true;
                if (pass == 0) report_warning(W_BIT_TABLE_OVERFLOW, 2);
                return false;
            }
        }
        ++emission.jump_block;
        emission.jump_counter = 0;
    }
    std::bitset<DECISIONS_PER_BLOCK>& block = emission.jump_blocks[emission.jump_block].short_form;
    const int slot = emission.jump_counter++;
    if (control_settings().no_optimize) {
        if (pass == 0) {
            block[static_cast<size_t>(slot)] = short_possible;
            return short_possible;
        }
        return block[static_cast<size_t>(slot)];
    }
    if (pass == 0) return false;
    if (pass == 1) {
        block[static_cast<size_t>(slot)] = short_possible;
        if (short_possible) {
            if (Segment* s = current_segment()) s->shrink += saving;
        }
        return short_possible;
    }
    const bool recorded = block[static_cast<size_t>(slot)];
    // Pass 1 judged a forward target by an estimate (its first-parse value less the
    // bytes saved so far) that the final values need not bear out: a label behind an
    // ORG does not move with the saving. The form cannot grow again without moving
    // every label behind it, so the jump keeps its two bytes and is out of range.
    emission.jump_refused = recorded && !short_possible;
    if (emission.jump_refused) report_error(E_BAD_BRANCH_OFFSET);
    return recorded;
}

bool jump_form_relative(bool relative) {
    const int pass = assembly_pass();
    if (pass == 0 || emission.jump_counter == 0) return relative;
    auto& recorded = emission.jump_blocks[emission.jump_block].relative;
    const size_t slot = static_cast<size_t>(emission.jump_counter - 1);
    if (pass == 1) {
        recorded[slot] = relative;
        return relative;
    }
    // The in-block form of a relocatable segment needs a relocation record that pass 1,
    // which took the relative form, did not count: the jump keeps the relative form,
    // out of range. In an absolute segment neither form has a record.
    const Segment* s = current_segment();
    if (recorded[slot] && !relative && s && !(s->attributes & SA_ABSOLUTE)) {
        if (!emission.jump_refused) report_error(E_BAD_BRANCH_OFFSET);
        return true;
    }
    return relative;
}

void rewind_jump_table() {
    emission.jump_block = 0;
    emission.jump_counter = 0;
    emission.jump_table_full = false;
}

}  // namespace kelvar
