// The relocation arithmetic of every kind, with the worked rows of the linker's
// design, and the decoding of the kind byte.
#include <gtest/gtest.h>

#include <optional>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/relocation.h"

namespace kelvar::link {
namespace {

// Runs relocation cases from tables: a raw kind byte goes through decode_kind, and the decoded
// kind, with the known bytes and addresses, goes into compute_relocation, whose message or bytes
// are compared. Separate tests cover which kind bytes decode at all, the mapping from byte and bit
// to bit address, and the lookup of the piece that holds an offset. The tests share no state.
struct Row {
    const char* what;
    // In the plain byte rows the 0x80 bit makes known0 negative: for "MOV SP,#STACK-1" 0xFF counts
    // as -1, so 0x09 gives 0x08.
    uint8_t kind;
    uint8_t known0, known1;
    uint32_t address;
    uint8_t high_low;  // the low byte of HIGH's operand
    // Relative distances count from the byte after place: "SJMP external" gives 0x0150 - (0x0133 +
    // 1) = 0x1C. Its known byte 0xCC is -0x34, which already subtracts address + 1 within the
    // segment.
    uint32_t target, place;
    bool target_is_segment;
    int message;  // 0: the bytes below
    uint8_t out0, out1;
    int64_t distance;  // L402
};

// In-block rows carry an 11-bit target whose top three bits sit in bits 5 to 7 of the first byte:
// 0x0456 turns 0x11 0x00 into 0x91 0x56. The 2 KB block is that of the following instruction, so
// an ACALL at 0x07FE reaches 0x0800 but one at 0x0404 cannot reach 0x0856.
constexpr Row ROWS[] = {
    {"direct address", 0x00, 0x05, 0, 0, 0, 0x30, 0, false, 0, 0x35, 0, 0},
    {"byte overflow", 0x00, 0x05, 0, 0, 0, 0xFC, 0, false, L400, 0, 0, 0},
    {"MOV SP,#STACK-1", 0xC0, 0xFF, 0, 0, 0, 0x09, 0, true, 0, 0x08, 0, 0},
    {"negative result stays a byte", 0x80, 0xFE, 0, 0, 0, 0x01, 0, false, 0, 0xFF, 0, 0},
    {"negative beyond -256", 0x80, 0x00, 0, 0, 0, 0x00, 0, false, 0, 0x00, 0, 0},
    {"word", 0x01, 0x00, 0x0A, 0, 0, 0x1000, 0, false, 0, 0x10, 0x0A, 0},
    {"word, negative addend wraps", 0x01, 0xFF, 0xFF, 0, 0, 0x1000, 0, false, 0, 0x0F, 0xFF, 0},
    {"LCALL EXTFN+3", 0x81, 0x00, 0x03, 0, 0, 0x0456, 0, false, 0, 0x04, 0x59, 0},
    {"word wraps at 64 KB", 0x01, 0x00, 0x20, 0, 0, 0xFFF0, 0, false, 0, 0x00, 0x10, 0},
    {"LOW", 0x04, 0x02, 0, 0, 0, 0x12FF, 0, false, 0, 0x01, 0, 0},
    {"LOW word keeps its high byte", 0x05, 0x00, 0x02, 0, 0, 0x12FF, 0, false, 0, 0x00, 0x01, 0},
    {"HIGH with carry", 0x08, 0x12, 0, 0, 0x34, 0x04D0, 0, false, 0, 0x17, 0, 0},
    {"HIGH of X+5 minus 1", 0x88, 0xFF, 0, 0, 0x05, 0x0456, 0, false, 0, 0x03, 0, 0},
    {"HIGH word with carry", 0x09, 0x00, 0x12, 0, 0x34, 0x04D0, 0, false, 0, 0x00, 0x17, 0},
    {"BANK is bank 0", 0x0C, 0x00, 0, 0, 0, 0x1234, 0, false, 0, 0x00, 0, 0},
    {"SJMP external", 0x10, 0xCC, 0, 0x33, 0, 0x0150, 0x0133, false, 0, 0x1C, 0, 0},
    {"SJMP too far", 0x10, 0xCC, 0, 0x33, 0, 0x0200, 0x0133, false, L402, 0, 0, 204},
    {"SJMP backwards", 0x90, 0xEF, 0, 0x10, 0, 0x0105, 0x0110, false, 0, 0xF4, 0, 0},
    {"AJMP in its own segment", 0x20, 0x01, 0x40, 0x02, 0, 0x0900, 0x0902, true, 0, 0x21, 0x40, 0},
    {"in-block segment target above 2 KB of offsets", 0x20, 0x01, 0x40, 0x0802, 0, 0x0000, 0x0802,
     true, 0, 0x01, 0x40, 0},
    {"ACALL to a label of another segment of the module, whose offset is below 2 KB", 0xA0, 0x31,
     0x00, 0x0902, 0, 0x1000, 0x1102, false, 0, 0x31, 0x00, 0},
    {"ACALL external", 0xA0, 0x11, 0x00, 0x04, 0, 0x0456, 0x0404, false, 0, 0x91, 0x56, 0},
    {"ACALL into another block", 0xA0, 0x11, 0x00, 0x04, 0, 0x0856, 0x0404, false, L401, 0, 0, 0},
    {"ACALL at a block's last bytes", 0xA0, 0x11, 0x00, 0x07FE, 0, 0x0800, 0x07FE, false, 0, 0x11,
     0x00, 0},
    {"bit on a bit-addressable byte", 0x61, 0x00, 0, 0, 0, 0x23, 0, true, 0, 0x19, 0, 0},
    {"bit on an SFR", 0x62, 0x00, 0, 0, 0, 0xE0, 0, false, 0, 0xE2, 0, 0},
    {"bit 7 of the last bit byte", 0x73, 0x00, 0, 0, 0, 0x2F, 0, false, 0, 0x7F, 0, 0},
    {"bit on a byte that has no bits", 0x62, 0x00, 0, 0, 0, 0x31, 0, false, L403, 0, 0, 0},
    {"bit on an SFR off a multiple of 8", 0x60, 0x00, 0, 0, 0, 0x81, 0, false, L403, 0, 0, 0},
};

TEST(LinkRelocation, WorkedRows) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.what);
        // Segment 2 stands for code here; the same byte may be refused for another segment, as the
        // KindBytes rows show.
        const auto kind = decode_kind(row.kind, 2);
        // Must be an ASSERT, because the optional is dereferenced just below.
        ASSERT_TRUE(kind.has_value());
        RelocationInput input;
        input.kind = *kind;
        input.address = row.address;
        input.target = row.target;
        input.place = row.place;
        // Decides how an in-block offset is completed. With a segment target at address 0x0802,
        // the field 0x040 means 0x0840; with false, 0x100 is added to the target as it stands,
        // giving 0x1100 for 0x1000.
        input.target_is_segment = row.target_is_segment;
        input.known[0] = row.known0;
        input.known[1] = row.known1;
        // HIGH needs the low byte for its carry: 0x1234 + 0x04D0 = 0x1704 gives 0x17, while the
        // high bytes alone would give 0x16.
        input.high_operand_low = row.high_low;
        const RelocationOutcome outcome = compute_relocation(input);
        EXPECT_EQ(outcome.message, row.message);
        // Output bytes are compared only when no message is expected, and the second one only for
        // two-byte kinds.
        if (row.message == 0) {
            EXPECT_EQ(outcome.bytes[0], row.out0);
            if (kind->width == 2) {
                EXPECT_EQ(outcome.bytes[1], row.out1);
            }
        }
        // The literal is the sum of the one L400 row, 0x05 + 0xFC, so another overflow row needs
        // the same sum or a column of its own.
        if (row.message == L400) {
            EXPECT_EQ(outcome.value, 0x101);
        }
        // 0x0200 - 0x0134 is 204, beyond the 127 that a signed byte can hold.
        if (row.message == L402) {
            EXPECT_EQ(outcome.distance, row.distance);
        }
    }
}

TEST(LinkRelocation, KindBytes) {
    struct KindRow {
        uint8_t kind, segment;
        bool accepted;
        RelocationClass cls;
        int width, bit;
    };
    // For bit kinds the number is the low two bits plus 4 when 0x10 is set, so 0x71 gives 5. In
    // refused rows the last three columns are fillers that are never compared.
    constexpr KindRow KINDS[] = {
        {0x00, 2, true, RelocationClass::BYTE, 1, 0},
        {0xC1, 2, true, RelocationClass::WORD, 2, 0},
        {0x0D, 2, true, RelocationClass::WORD, 2, 0},
        {0x90, 2, true, RelocationClass::RELATIVE, 1, 0},
        {0x24, 2, true, RelocationClass::INBLOCK, 2, 0},
        {0x71, 2, true, RelocationClass::BIT, 1, 5},
        {0x77, 2, true, RelocationClass::BIT, 1, 7},
        {0x02, 0, true, RelocationClass::SYMBOL, 0, 0},
        {0x63, 0, true, RelocationClass::SYMBOL_BIT, 0, 3},
        {0x03, 2, false, RelocationClass::BYTE, 0, 0},  // width 3
        {0x02, 2, false, RelocationClass::BYTE, 0, 0},  // a symbol value in code
        {0x00, 0, false, RelocationClass::BYTE, 0, 0},  // a byte completing a record
        {0x18, 2, false, RelocationClass::BYTE, 0, 0},  // relative HIGH
        {0x68, 2, false, RelocationClass::BYTE, 0, 0},  // bit of a HIGH part
        {0xE1, 2, false, RelocationClass::BYTE, 0, 0},  // bit with the mark
        {0x21, 2, false, RelocationClass::BYTE, 0, 0},  // in-block word
        {0x28, 2, false, RelocationClass::BYTE, 0, 0},  // in-block HIGH
    };
    for (const KindRow& row : KINDS) {
        // The cast to int makes the stream print a number; a uint8_t would come out as a
        // character.
        SCOPED_TRACE(testing::Message() << "kind " << std::hex << int{row.kind});
        const auto decoded = decode_kind(row.kind, row.segment);
        ASSERT_EQ(decoded.has_value(), row.accepted);
        if (!decoded) continue;
        EXPECT_EQ(decoded->cls, row.cls);
        EXPECT_EQ(decoded->width, row.width);
        EXPECT_EQ(decoded->bit, row.bit);
    }
}

// Bytes 0x20 to 0x2F map to (byte - 0x20) * 8 + bit, so 0x2F.7 is 0x7F. From 0x80 up, a multiple
// of 8 gives byte + bit, and other bytes give nullopt.
TEST(LinkRelocation, BitAddresses) {
    EXPECT_EQ(bit_address(0x20, 0), 0x00u);
    EXPECT_EQ(bit_address(0x2F, 7), 0x7Fu);
    EXPECT_EQ(bit_address(0x88, 1), 0x89u);
    EXPECT_EQ(bit_address(0xF8, 7), 0xFFu);
    EXPECT_EQ(bit_address(0x30, 0), std::nullopt);
    EXPECT_EQ(bit_address(0x1F, 0), std::nullopt);
    EXPECT_EQ(bit_address(0x89, 0), std::nullopt);
}

}  // namespace
}  // namespace kelvar::link

namespace kelvar::link {
namespace {

TEST(LinkRelocation, PieceOfAnOffset) {
    // Pieces as ORG leaves them: out of order, one empty, two adjacent.
    Part part;
    // A piece starts with its first offset and the offset just past its end, so 0x2F is in the
    // first piece and 0x30 is not.
    part.pieces = {{0x20, 0x30, 0}, {0x00, 0x10, 0x10}, {0x18, 0x18, 0x20}, {0x10, 0x14, 0x20}};
    part.by_start = {1, 3, 0};  // the pieces that hold bytes, by start
    struct Row {
        uint32_t offset, width;
        // Index into pieces, not into by_start; -1 when no single piece holds the whole width.
        int piece;
    };
    constexpr Row ROWS[] = {
        {0x00, 1, 1}, {0x0F, 1, 1},  {0x0F, 2, -1},  // a word across two pieces
        {0x12, 2, 3}, {0x14, 1, -1}, {0x18, 1, -1},  // in the gap, on the empty piece
        {0x2F, 1, 0}, {0x30, 1, -1},
    };
    for (const Row& row : ROWS)
        EXPECT_EQ(part.piece_at(row.offset, row.width), row.piece) << std::hex << row.offset;
    // The piece added next is not entered in by_start, so only the full scan can find it. Offset
    // 0x29 then lies in two pieces and gives -2, while 0x21 still lies in one.
    part.overlapping = true;  // then every piece is looked at
    part.pieces.push_back({0x28, 0x2C, 0x24});
    EXPECT_EQ(part.piece_at(0x29, 1), -2);
    EXPECT_EQ(part.piece_at(0x21, 1), 0);
}

}  // namespace
}  // namespace kelvar::link
