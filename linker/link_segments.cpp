#include "linker/link_segments.h"

#include <cstdio>
#include <unordered_map>

namespace kelvar::link {
namespace {

// Attributes that must agree between the parts of one segment (everything but the
// mark that the part was declared with SEGMENT).
constexpr uint16_t COMPARED_ATTRIBUTES =
    static_cast<uint16_t>(KNOWN_ATTRIBUTES & ~object::SA_DECLARED);
constexpr uint32_t PAGE_SIZE = 256;

std::string describe(MemoryType type, uint16_t attributes) {
    return std::string(memory_type_text(type)) + " " + segment_class_text(attributes);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04XH", value);
    return text;
}

struct Limit {
    const char* attribute;
    uint32_t maximum;
};

// The largest combined size that the segment's type and attributes allow.
Limit size_limit(const Segment& segment, uint32_t iram_size) {
    if ((segment.attributes & (object::SA_INPAGE | object::SA_SHORT)) != 0) {
        return {(segment.attributes & object::SA_INPAGE) != 0 ? "INPAGE" : "SHORT", 256};
    }
    if ((segment.attributes & object::SA_INBLOCK) != 0) return {"INBLOCK", 2048};
    switch (segment.type) {
        case MemoryType::DATA:
            if ((segment.attributes & object::SA_BITADDRESSABLE) != 0)
                return {"BITADDRESSABLE", 16};
            return {"DATA", 128};
        case MemoryType::BIT:
            return {"BIT", 128};
        case MemoryType::IDATA:
            return {"IDATA", iram_size};
        default:
            return {memory_type_text(segment.type), 0x10000};
    }
}

}  // namespace

uint16_t overlay_set(uint16_t attributes) {
    return static_cast<uint16_t>((attributes & object::SA_OVERLAY_MASK) / object::SA_OVERLAY_FIRST);
}

std::vector<Segment> combine_segments(std::vector<LinkModule>& modules, const LinkOptions& options,
                                      Diagnostics& diagnostics) {
    std::vector<Segment> segments;
    std::unordered_map<std::string, int> by_name;
    for (std::size_t m = 0; m < modules.size(); ++m) {
        LinkModule& module = modules[m];
        if (!module.linked) continue;
        for (std::size_t p = 0; p < module.parts.size(); ++p) {
            Part& part = module.parts[p];
            if (!part.used || part.absolute()) continue;
            auto [it, fresh] = by_name.emplace(part.name, static_cast<int>(segments.size()));
            if (fresh) {
                Segment segment;
                segment.name = part.name;
                segment.type = part.type;
                segment.attributes = static_cast<uint16_t>(part.attributes & ~object::SA_DECLARED);
                segment.first_order = static_cast<int>(m);
                segments.push_back(std::move(segment));
            }
            Segment& segment = segments[static_cast<std::size_t>(it->second)];
            if (!fresh &&
                (segment.type != part.type || (segment.attributes & COMPARED_ATTRIBUTES) !=
                                                  (part.attributes & COMPARED_ATTRIBUTES))) {
                const PartRef first = segment.parts.front();
                diagnostics.report(L300, module.where(),
                                   {part.name, describe(part.type, part.attributes),
                                    describe(segment.type, segment.attributes),
                                    modules[static_cast<std::size_t>(first.module)].where()});
                continue;
            }
            part.segment = it->second;
            segment.parts.push_back({static_cast<int>(m), static_cast<int>(p)});
            if ((segment.attributes & object::SA_COMMON) != 0) {
                part.offset = 0;
                segment.size = std::max(segment.size, part.extent);
            } else {
                uint32_t at = segment.size;
                if ((segment.attributes & object::SA_PAGE) != 0) {
                    at = (at + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
                }
                part.offset = at;
                segment.size = at + part.extent;
            }
        }
    }
    for (const Segment& segment : segments) {
        const Limit limit = size_limit(segment, options.iram_size);
        if (segment.size > limit.maximum) {
            const PartRef first = segment.parts.front();
            const std::string unit = segment.type == MemoryType::BIT ? " bits" : " bytes";
            diagnostics.report(L305, modules[static_cast<std::size_t>(first.module)].where(),
                               {segment.name, std::to_string(segment.size) + unit, limit.attribute,
                                std::to_string(limit.maximum) + unit});
        }
    }
    (void)hex;
    return segments;
}

}  // namespace kelvar::link
