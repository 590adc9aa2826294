/*
 * Loads one input file whole and decides by its first bytes whether it is an archive or a single
 * object module. read_input gathers the bytes, then hands an archive to list_archive, which walks
 * the member headers and notes where each member's data lies. The bytes stay in the InputFile and
 * members refer to them by offset, so the two must be kept together. The contents of members are
 * not examined here. A failure is reported through the diagnostics and gives an empty result.
 */
#include "linker/link_inputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/platform.h"
#include "object/object_format.h"

namespace kelvar::link {
namespace {

constexpr std::string_view ARCHIVE_MAGIC = "!<arch>\n";
constexpr std::size_t MEMBER_HEADER_SIZE = 60;
// Far above any module or library of them; a larger file is refused before it is
// read into memory.
constexpr std::size_t MAX_INPUT_SIZE = std::size_t{256} << 20;

std::string field(std::span<const uint8_t> bytes, std::size_t at, std::size_t length) {
    std::string text(reinterpret_cast<const char*>(bytes.data() + at), length);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Accepts digits alone, so an empty field, a sign or an inner blank fails. Testing the limit after
// each digit stops long before the multiplication could overflow. On failure the value may hold a
// partial number.
bool decimal(const std::string& text, std::size_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
        if (value > MAX_INPUT_SIZE) return false;
    }
    return true;
}

}  // namespace

bool is_object_module(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && (bytes[0] | (bytes[1] << 8)) == object::HEADER_MAGIC;
}

bool is_archive(std::span<const uint8_t> bytes) {
    return bytes.size() >= ARCHIVE_MAGIC.size() &&
           std::memcmp(bytes.data(), ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) == 0;
}

// Expects bytes that already passed is_archive, since the walk starts right behind the magic
// without checking it. On an error the members found so far stay in the listing, so the error text
// must be tested first.
ArchiveListing list_archive(std::span<const uint8_t> bytes) {
    ArchiveListing listing;
    std::string long_names;
    std::size_t at = ARCHIVE_MAGIC.size();
    while (at < bytes.size()) {
        if (bytes.size() - at < MEMBER_HEADER_SIZE) {
            listing.error = "the member header at " + std::to_string(at) + " is cut short";
            return listing;
        }
        if (bytes[at + 58] != '`' || bytes[at + 59] != '\n') {
            listing.error = "the member header at " + std::to_string(at) + " does not end in `\\n";
            return listing;
        }
        std::string name = field(bytes, at, 16);
        std::size_t size = 0;
        if (!decimal(field(bytes, at + 48, 10), size)) {
            listing.error = "the member header at " + std::to_string(at) + " has no valid size";
            return listing;
        }
        std::size_t data = at + MEMBER_HEADER_SIZE;
        // The header check above keeps data within the bytes, so this subtraction cannot wrap.
        if (size > bytes.size() - data) {
            listing.error = "member " + name + " is larger than the rest of the archive";
            return listing;
        }
        std::size_t length = size;
        if (name.rfind("#1/", 0) == 0) {
            // BSD: the name's length follows, and the name begins the data.
            std::size_t name_length = 0;
            if (!decimal(name.substr(3), name_length) || name_length > size) {
                listing.error = "member at " + std::to_string(at) + " has a bad BSD name";
                return listing;
            }
            name.assign(reinterpret_cast<const char*>(bytes.data() + data), name_length);
            // The stored name may be padded with zero bytes that belong to its length but not to
            // the name.
            if (const auto zero = name.find('\0'); zero != std::string::npos) name.erase(zero);
            data += name_length;
            length -= name_length;
        } else if (name == "//") {
            long_names.assign(reinterpret_cast<const char*>(bytes.data() + data), size);
            // An empty name marks an entry that is stepped over but not listed.
            name.clear();
        } else if (name == "/" || name == "/SYM64/" || name.rfind("__.SYMDEF", 0) == 0) {
            name.clear();
        } else if (name.size() > 1 && name[0] == '/') {
            std::size_t offset = 0;
            // The long-name table must come before the members that use it. With a table of
            // "alpha.obj/\nbeta.obj/\n", the name "/11" gives "beta.obj".
            if (!decimal(name.substr(1), offset) || offset >= long_names.size()) {
                listing.error = "member at " + std::to_string(at) + " names no long name";
                return listing;
            }
            const auto end = long_names.find('\n', offset);
            name = long_names.substr(offset, end == std::string::npos ? end : end - offset);
            if (!name.empty() && name.back() == '/') name.pop_back();
        } else if (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
        if (!name.empty()) listing.members.push_back({name, data, length});
        // Steps by the full size, BSD name included, and to an even offset: from 8 with size 5,
        // the next header is at 74.
        at = at + MEMBER_HEADER_SIZE + size + (size % 2);
    }
    return listing;
}

std::optional<InputFile> read_input(const std::string& name, Diagnostics& diagnostics) {
    std::FILE* file = open_for_reading(name, "rb");
    if (file == nullptr) {
        diagnostics.report(L100, "kelvar-link", {name, std::strerror(errno)});
        return std::nullopt;
    }
    InputFile input;
    input.name = name;
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        input.bytes.insert(input.bytes.end(), chunk, chunk + got);
        if (input.bytes.size() > MAX_INPUT_SIZE) {
            diagnostics.report(L100, "kelvar-link", {name, "larger than any input can be"});
            ok = false;
            break;
        }
        // A short read means end of file or an error, and only ferror tells them apart.
        if (got < sizeof chunk) {
            if (std::ferror(file)) {
                diagnostics.report(L100, "kelvar-link", {name, std::strerror(errno)});
                ok = false;
            }
            break;
        }
    }
    std::fclose(file);
    if (!ok) return std::nullopt;
    if (is_archive(input.bytes)) {
        ArchiveListing listing = list_archive(input.bytes);
        if (!listing.error.empty()) {
            diagnostics.report(L114, name, {listing.error});
            return std::nullopt;
        }
        input.archive = true;
        input.members = std::move(listing.members);
        return input;
    }
    if (!is_object_module(input.bytes)) {
        diagnostics.report(L101, "kelvar-link", {name});
        return std::nullopt;
    }
    return input;
}

}  // namespace kelvar::link
