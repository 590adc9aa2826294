/*
 * Works out which parts the link keeps and lays the kept relocatable ones out as segments.
 * collect_garbage treats the parts as nodes of a graph, takes its edges from the relocations,
 * walks it from the roots and, when --gc-segments is on, clears `kept` on what was not reached.
 * combine_segments skips parts with `kept` cleared, groups the rest by name and gives each its
 * segment index and offset. The two meet only in the fields of the parts, so garbage collection
 * has to come first. It in turn needs the externals bound, because the walk follows their bindings
 * into other modules.
 */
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

// Gives L300 the same wording for both sides of a mismatch, the part's and the segment's.
std::string describe(MemoryType type, uint16_t attributes) {
    return std::string(memory_type_text(type)) + " " + segment_class_text(attributes);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04XH", value);
    return text;
}

// The attribute text goes into L305 beside the number, so the message names the rule that set the
// limit.
struct Limit {
    const char* attribute;
    uint32_t maximum;
};

// The largest combined size that the segment's type and attributes allow.
Limit size_limit(const Segment& segment, uint32_t iram_size) {
    // Attributes are tested before the type because they narrow it: a segment with INPAGE may hold
    // 256 bytes whatever memory it lies in. If both INPAGE and SHORT are set, the message names
    // INPAGE; the maximum is the same.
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
            // The one limit that depends on the options; the others are fixed.
            return {"IDATA", iram_size};
        default:
            return {memory_type_text(segment.type), 0x10000};
    }
}

}  // namespace

uint16_t overlay_set(uint16_t attributes) {
    // The division moves the masked field down, so the set is numbered from SA_OVERLAY_FIRST and
    // not from its place in the attribute word.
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
            if (!part.used || part.absolute() || !part.kept) continue;
            // The value is the index the segment gets if it is new, so the emplace must come
            // before the push_back below. Indexes are stored, not pointers, because the vector
            // moves its elements as it grows.
            auto [it, fresh] = by_name.emplace(part.name, static_cast<int>(segments.size()));
            if (fresh) {
                Segment segment;
                segment.name = part.name;
                segment.type = part.type;
                // The first part decides the type and attributes; later parts are compared with it
                // and never change them.
                segment.attributes = static_cast<uint16_t>(part.attributes & ~object::SA_DECLARED);
                segment.first_order = static_cast<int>(m);
                segments.push_back(std::move(segment));
            }
            Segment& segment = segments[static_cast<std::size_t>(it->second)];
            if (!fresh &&
                (segment.type != part.type || (segment.attributes & COMPARED_ATTRIBUTES) !=
                                                  (part.attributes & COMPARED_ATTRIBUTES))) {
                // There is always a front part: the part that creates a segment cannot fail this
                // check and is added to `parts` in the same round.
                const PartRef first = segment.parts.front();
                diagnostics.report(L300, module.where(),
                                   {part.name, describe(part.type, part.attributes),
                                    describe(segment.type, segment.attributes),
                                    modules[static_cast<std::size_t>(first.module)].where()});
                // A part that does not match is left out altogether: it gets no segment or offset
                // here and adds nothing to the size.
                continue;
            }
            part.segment = it->second;
            segment.parts.push_back({static_cast<int>(m), static_cast<int>(p)});
            if ((segment.attributes & object::SA_COMMON) != 0) {
                // COMMON parts lie on top of each other, so the longest one sets the size: extents
                // 10 and 24 give 24, not 34.
                part.offset = 0;
                segment.size = std::max(segment.size, part.extent);
            } else {
                uint32_t at = segment.size;
                if ((segment.attributes & object::SA_PAGE) != 0) {
                    // Rounds up to the next page start: after 304 bytes the part begins at (304 +
                    // 255) / 256 * 256 = 512, while a size of exactly 512 stays 512. The gap
                    // counts towards the segment's size.
                    at = (at + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
                }
                part.offset = at;
                segment.size = at + part.extent;
            }
        }
    }
    for (Segment& segment : segments) {
        // Checked only once all parts are in, so each segment gets at most one L305 with its full
        // size. A size equal to the maximum passes: 128 bytes of DATA are accepted, 129 are not.
        const Limit limit = size_limit(segment, options.iram_size);
        if (segment.size > limit.maximum) {
            segment.oversized = true;
            const PartRef first = segment.parts.front();
            // Sizes and limits of BIT segments count bits, so the number needs its own unit.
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

#include <ostream>

#include "object/object_format.h"

namespace kelvar::link {
namespace {

constexpr int MAX_CHAIN = 64;  // BIT records on BIT records: far beyond any real chain

// Nodes are numbered module by module. If module 0 has three parts, first[1] is 3 and part 1 of
// module 1 is node 4. `first` must be filled for all modules before node() is used, since a
// reference can lead to a later module.
struct Graph {
    std::vector<LinkModule>& modules;
    const PublicTable& table;
    std::vector<std::size_t> first;  // node of each module's first part
    std::vector<std::vector<int>> edges;

    int node(int module, int part_index) const {
        return static_cast<int>(first[static_cast<std::size_t>(module)]) + part_index;
    }
    // The nodes that a symbol record stands for: the part it lies in, the public an
    // external binds to, and what a completed record is computed from.
    void record_nodes(int module, int record, std::vector<int>& into, int depth) const {
        // The depth limit also ends the walk when records are completed from each other in a
        // circle.
        if (depth > MAX_CHAIN) return;
        const LinkModule& owner = modules[static_cast<std::size_t>(module)];
        if (record < 0 || record >= static_cast<int>(owner.symbols.size())) return;
        const ModuleSymbol& symbol = owner.symbols[static_cast<std::size_t>(record)];
        if (symbol.is_external()) {
            // An unbound external adds no node; neither does one bound to a --define, which has no
            // record behind it.
            if (symbol.binding < 0) return;
            const PublicSymbol& entry = table.entries[static_cast<std::size_t>(symbol.binding)];
            if (entry.module >= 0) record_nodes(entry.module, entry.record, into, depth + 1);
            return;
        }
        if (const Part* part = owner.part(symbol.segment); part != nullptr && part->used) {
            // Part indexes start at FIRST_SEGMENT_INDEX, while node() wants the position in the
            // module's part list.
            into.push_back(node(module, part->index - object::FIRST_SEGMENT_INDEX));
        }
        // The record's own part was added above; the part it is computed from is added as well, so
        // one reference can keep both alive.
        if (symbol.type != object::RT_SEGMENT && symbol.completing >= 0) {
            const Relocation& relocation =
                owner.relocations[static_cast<std::size_t>(symbol.completing)];
            if (relocation.index != object::RELOCATION_ABSOLUTE_INDEX) {
                record_nodes(module, relocation.index, into, depth + 1);
            }
        }
    }
};

std::string node_text(const std::vector<LinkModule>& modules, const PartRef& ref) {
    const LinkModule& module = modules[static_cast<std::size_t>(ref.module)];
    const Part& part = module.parts[static_cast<std::size_t>(ref.part)];
    return (part.absolute() ? "absolute " + part.name : part.name) + " of " + module.where();
}

}  // namespace

void collect_garbage(std::vector<LinkModule>& modules, const PublicTable& table,
                     const LinkOptions& options, Diagnostics& diagnostics,
                     std::vector<std::string>& removed, std::ostream& out) {
    // Without either option no part is touched, and a --keep name that matches nothing gets no
    // W307.
    if (!options.gc_segments && options.why.empty()) return;
    Graph graph{modules, table, {}, {}};
    std::vector<PartRef> refs;
    for (std::size_t m = 0; m < modules.size(); ++m) {
        // Taken before the module's parts are added, so it is the node of its first part. Modules
        // that are not linked get nodes too, which keeps the numbering uniform; they are filtered
        // out where it matters.
        graph.first.push_back(refs.size());
        for (std::size_t p = 0; p < modules[m].parts.size(); ++p)
            refs.push_back({static_cast<int>(m), static_cast<int>(p)});
    }
    graph.edges.resize(refs.size());
    for_each_part_reference(modules, [&](int m, const Relocation& relocation, const Part& from) {
        std::vector<int> targets;
        graph.record_nodes(m, relocation.index, targets, 0);
        auto& list = graph.edges[static_cast<std::size_t>(
            graph.node(m, from.index - object::FIRST_SEGMENT_INDEX))];
        // Repeated targets do no harm, as the walk takes a node only on its first visit.
        list.insert(list.end(), targets.begin(), targets.end());
    });

    // The roots, then a walk that remembers where each node was reached from.
    std::vector<int> parent(refs.size(), -2);  // -2 not reached, -1 a root
    std::vector<int> queue;
    const auto root = [&](int n) {
        // A node enters the queue only when its parent leaves -2, so it is queued once even if
        // several options name it.
        if (parent[static_cast<std::size_t>(n)] == -2) {
            parent[static_cast<std::size_t>(n)] = -1;
            queue.push_back(n);
        }
    };
    // A public's part, or every part of a segment of that name.
    const auto named = [&](const std::string& name) {
        std::vector<int> nodes;
        if (const int entry = table.find(name); entry >= 0) {
            const PublicSymbol& symbol = table.entries[static_cast<std::size_t>(entry)];
            if (symbol.module >= 0) graph.record_nodes(symbol.module, symbol.record, nodes, 0);
            // The -1 stands for a --define: the name counts as found, so no W307 follows, but
            // there is no part to mark. It is always the first element, because the table is
            // searched before the parts.
            if (symbol.module < 0) nodes.push_back(-1);
        }
        for (std::size_t n = 0; n < refs.size(); ++n) {
            const LinkModule& module = modules[static_cast<std::size_t>(refs[n].module)];
            const Part& part = module.parts[static_cast<std::size_t>(refs[n].part)];
            if (module.linked && part.used && part.name == name && !part.absolute()) {
                nodes.push_back(static_cast<int>(n));
            }
        }
        return nodes;
    };
    // Absolute parts have fixed addresses that code may use without a relocation, so they are
    // roots without being named.
    for (std::size_t n = 0; n < refs.size(); ++n) {
        const LinkModule& module = modules[static_cast<std::size_t>(refs[n].module)];
        const Part& part = module.parts[static_cast<std::size_t>(refs[n].part)];
        if (module.linked && part.used && part.absolute()) root(static_cast<int>(n));
    }
    // The option text decides about W307 below: only --keep warns here for a name that is not
    // found.
    std::vector<std::pair<std::string, std::string>> named_roots;  // option, name
    if (options.entry) named_roots.push_back({"--entry", *options.entry});
    for (const std::string& name : options.keep)
        named_roots.push_back({"--keep", name});
    for (const PinnedSegment& pin : options.pinned)
        named_roots.push_back({"", pin.segment});
    for (const std::string& name : options.undefined)
        named_roots.push_back({"", name});
    for (const auto& [option, name] : named_roots) {
        const std::vector<int> nodes = named(name);
        if (nodes.empty() && option == "--keep") {
            diagnostics.report(W307, "kelvar-link", {option, "segment or public", name});
        }
        for (int n : nodes) {
            if (n >= 0) root(n);
        }
    }
    // The loop goes by index because the queue grows while it is read. Nodes are taken in the
    // order they were found, so each parent chain is one of the shortest from a root.
    for (std::size_t at = 0; at < queue.size(); ++at) {
        const int n = queue[at];
        for (int next : graph.edges[static_cast<std::size_t>(n)]) {
            if (parent[static_cast<std::size_t>(next)] == -2) {
                parent[static_cast<std::size_t>(next)] = n;
                queue.push_back(next);
            }
        }
    }

    for (const std::string& name : options.why) {
        const std::vector<int> nodes = named(name);
        if (nodes.empty()) {
            diagnostics.report(W307, "kelvar-link", {"--why", "segment or public", name});
            continue;
        }
        // A name can stand for several parts; the first one that was reached is enough for a
        // chain.
        int reached = -1;
        for (int n : nodes) {
            if (n >= 0 && parent[static_cast<std::size_t>(n)] != -2) {
                reached = n;
                break;
            }
        }
        if (nodes.front() < 0) {
            out << name << " is defined by --define\n";
        } else if (reached < 0) {
            out << name << " is not reached from any root\n";
        } else {
            std::vector<int> chain;
            // Climbs from the part to its root, whose parent -1 ends the loop, and is printed
            // backwards so that the root comes first.
            for (int n = reached; n >= 0; n = parent[static_cast<std::size_t>(n)])
                chain.push_back(n);
            out << name << ":";
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                out << (it == chain.rbegin() ? " " : " -> ")
                    << node_text(modules, refs[static_cast<std::size_t>(*it)]);
            }
            out << "\n";
        }
    }

    // With --why alone the walk served only the report, and every part stays as it was.
    if (!options.gc_segments) return;
    for (std::size_t n = 0; n < refs.size(); ++n) {
        LinkModule& module = modules[static_cast<std::size_t>(refs[n].module)];
        Part& part = module.parts[static_cast<std::size_t>(refs[n].part)];
        if (!module.linked || !part.used || part.absolute() || parent[n] != -2) continue;
        // From here on combine_segments passes over the part, so it takes no room in its segment.
        part.kept = false;
        removed.push_back(part.name + " of " + module.where() + " (" + std::to_string(part.extent) +
                          (part.type == MemoryType::BIT ? " bits)" : " bytes)"));
    }
}

}  // namespace kelvar::link
