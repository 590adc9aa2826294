// Relocation arithmetic: how each kind of record turns the target's final value and
// the bytes the assembler left into the completed bytes, with the range checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "linker/link_module.h"

namespace kelvar::link {

// The address of bit `bit` of byte `byte` in the BIT space: 20H-2FH give 00H-7FH,
// the SFR bytes at multiples of 8 from 80H give themselves plus the bit; nothing for
// a byte that is not bit-addressable.
std::optional<uint32_t> bit_address(uint32_t byte, int bit);

// One relocation to complete: the decoded kind, the record's address field (offset
// or absolute address of the first byte), the target T, the final address P of the
// first byte, whether the target is the segment that holds the bytes, the known bytes
// and the low byte of HIGH's operand.
struct RelocationInput {
    DecodedKind kind;
    uint32_t address = 0;
    uint32_t target = 0;
    uint32_t place = 0;
    bool target_is_segment = false;
    uint8_t known[2] = {0, 0};
    uint8_t high_operand_low = 0;
};

// What it gives: the completed bytes, or the message number of a failed check with
// the value that failed (the byte value for L400 and L403, the address reached for
// L401 and L402, the distance for L402).
struct RelocationOutcome {
    int message = 0;
    uint8_t bytes[2] = {0, 0};
    int64_t value = 0;
    int64_t distance = 0;
};

RelocationOutcome compute_relocation(const RelocationInput& input);

}  // namespace kelvar::link

#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_symbols.h"

namespace kelvar::link {

// "SEGMENT+OFFSET (ADDRESS)", with ", FILE line N" when the module has line records.
std::string place_text(const LinkModule& module, const Part& part, uint32_t offset);

// Completes every relocation record of the linked, kept parts in their bytes:
// L107, L108, L113, L400-L403, and L201 for each unresolved external once per
// module with its first use.
void apply_relocations(std::vector<LinkModule>& modules, const PublicTable& table,
                       Diagnostics& diagnostics);

}  // namespace kelvar::link
