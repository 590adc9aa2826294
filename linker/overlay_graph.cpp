/*
 * Works out which overlay data segments may lie on top of each other, from who calls whom.
 * plan_overlays() turns relocations into a graph of code parts, finds the roots and what each one
 * reaches, and collects the cycles. It then gives eligible segments to the single function that
 * uses them and stacks the data of callees above that of their callers, one area per root, memory
 * type and attribute word. Ownership needs the reachability and the cycles, and the offsets need
 * the order in which the components were found, so the steps cannot be swapped. The plan holds
 * offsets only; place_area() turns them into addresses.
 */
#include "linker/overlay_graph.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "linker/link_segments.h"
#include "linker/placement.h"
#include "object/object_format.h"

namespace kelvar::link {
namespace {

constexpr uint8_t OPCODE_LJMP = 0x02;
// The reset jump's operand lies below this address; absolute code anywhere else is an
// interrupt vector (or other code entered on its own), whose targets are roots.
constexpr uint32_t RESET_JUMP_END = 3;

struct Node {
    int module = 0;
    int part = 0;
    std::vector<int> calls;  // code nodes called or jumped to, without repeats
    bool root = false;
    bool self_call = false;  // calls itself
};

// Nodes are numbered module by module, so a part's node is first[module] + part. With 3 parts in
// module 0, part 1 of module 1 is node 4.
struct Builder {
    const std::vector<LinkModule>& modules;
    const PublicTable& table;
    std::vector<std::size_t> first;
    std::vector<Node> nodes;

    int node(int module, int part) const {
        return static_cast<int>(first[static_cast<std::size_t>(module)]) + part;
    }
    const Part& part_of(int n) const {
        const Node& x = nodes[static_cast<std::size_t>(n)];
        return modules[static_cast<std::size_t>(x.module)].parts[static_cast<std::size_t>(x.part)];
    }
    // The part a symbol record lies in, following an external to its public.
    int target(int module, int record) const {
        // Each turn moves from an external to the public it is bound to, which may be an external
        // record again. The limit of four turns makes a chain that leads nowhere end in -1 instead
        // of a loop.
        for (int depth = 0; depth < 4; ++depth) {
            const LinkModule& owner = modules[static_cast<std::size_t>(module)];
            if (record < 0 || record >= static_cast<int>(owner.symbols.size())) return -1;
            const ModuleSymbol& symbol = owner.symbols[static_cast<std::size_t>(record)];
            if (!symbol.is_external()) {
                const Part* part = owner.part(symbol.segment);
                // plan_overlays() ignores a reference whose target is -1, so an unused part gets
                // neither edges nor users.
                if (part == nullptr || !part->used) return -1;
                return node(module, part->index - object::FIRST_SEGMENT_INDEX);
            }
            if (symbol.binding < 0) return -1;
            const PublicSymbol& entry = table.entries[static_cast<std::size_t>(symbol.binding)];
            if (entry.module < 0) return -1;
            module = entry.module;
            record = entry.record;
        }
        return -1;
    }
    // The byte before a relocated field: the opcode of an instruction.
    static int byte_before(const Part& part, uint32_t at) {
        if (at == 0) return -1;
        const int piece = part.piece_at(at - 1, 1);
        if (piece < 0) return -1;
        const Piece& p = part.pieces[static_cast<std::size_t>(piece)];
        // The bytes of the pieces lie in one array, and `block` is where this piece's bytes begin
        // in it. In a piece that starts at 0100H with block 20, address 0104H has index 24.
        const uint32_t index = p.block + (at - 1 - p.start);
        return index < part.bytes.size() ? part.bytes[index] : -1;
    }
};

// A call or jump (the flow goes there and, for a call, comes back) as opposed to an
// address taken by a word or a LOW/HIGH byte.
bool is_transfer(const Relocation& relocation, const Part& from) {
    // A 16-bit word alone does not tell a jump from an address constant, so it counts as a
    // transfer only when it is marked or follows an LJMP opcode. The in-block and relative forms
    // need no such test.
    const DecodedKind& d = relocation.decoded;
    if (d.part != RelocationPart::WHOLE) return false;
    if (d.cls == RelocationClass::INBLOCK || d.cls == RelocationClass::RELATIVE) return true;
    if (d.cls != RelocationClass::WORD) return false;
    return d.mark || Builder::byte_before(from, relocation.address) == OPCODE_LJMP;
}

std::string node_name(const Builder& b, int n) {
    const Node& x = b.nodes[static_cast<std::size_t>(n)];
    const LinkModule& module = b.modules[static_cast<std::size_t>(x.module)];
    const Part& part = module.parts[static_cast<std::size_t>(x.part)];
    return (part.absolute() ? "absolute code at " +
                                  hex_text(part.pieces.empty() ? 0 : part.pieces.front().start, 4)
                            : part.name) +
           " of " + module.name;
}

}  // namespace

OverlayPlan plan_overlays(const std::vector<LinkModule>& modules,
                          const std::vector<Segment>& segments, const PublicTable& table,
                          Diagnostics& diagnostics) {
    OverlayPlan plan;
    plan.area.assign(segments.size(), -1);
    plan.offset.assign(segments.size(), 0);
    Builder b{modules, table, {}, {}};
    for (std::size_t m = 0; m < modules.size(); ++m) {
        b.first.push_back(b.nodes.size());
        for (std::size_t p = 0; p < modules[m].parts.size(); ++p)
            b.nodes.push_back({static_cast<int>(m), static_cast<int>(p), {}, false, false});
    }
    const std::size_t count = b.nodes.size();
    // A part that fails this test is never a caller, a root or a line of the tree. As the target
    // of a reference it is treated like data.
    const auto is_code = [&](int n) {
        const Node& x = b.nodes[static_cast<std::size_t>(n)];
        const LinkModule& module = modules[static_cast<std::size_t>(x.module)];
        const Part& part = b.part_of(n);
        return module.linked && part.used && part.kept && part.type == MemoryType::CODE &&
               !(part.absolute() && part.pieces.empty());
    };

    // Absolute code is a root: the jump at 0000H leads into the main program, and what
    // the code anywhere else (the interrupt vectors) jumps to becomes a root of its own.
    for (std::size_t n = 0; n < count; ++n) {
        if (is_code(static_cast<int>(n)) && b.part_of(static_cast<int>(n)).absolute()) {
            b.nodes[n].root = true;
        }
    }
    std::vector<std::set<int>> data_users(count);  // code nodes that refer to a part
    for_each_part_reference(modules, [&](int m, const Relocation& relocation,
                                         const Part& from_part) {
        const int from = b.node(m, from_part.index - object::FIRST_SEGMENT_INDEX);
        if (!is_code(from)) return;
        const int to = b.target(m, relocation.index);
        if (to < 0) return;
        if (!is_code(to)) {
            // Any kind of reference makes the code a user of the data, a call or not. A set is
            // enough, because the ownership step only asks whether there is exactly one user.
            data_users[static_cast<std::size_t>(to)].insert(from);
            return;
        }
        Node& source = b.nodes[static_cast<std::size_t>(from)];
        if (!is_transfer(relocation, from_part)) {
            // Code whose address is taken may be entered from a place the graph does not show, so
            // it cannot be ordered below a caller and starts a tree of its own. A part that takes
            // its own address changes nothing.
            if (to != from) b.nodes[static_cast<std::size_t>(to)].root = true;
        } else if (to == from) {
            // Only a marked reference makes a part call itself; an unmarked jump back into the
            // same part, such as a loop, does not make it recursive.
            source.self_call = source.self_call || relocation.decoded.mark;
        } else if (from_part.absolute() && relocation.address >= RESET_JUMP_END) {
            // An LJMP at 0003H has its operand at 0004H, past RESET_JUMP_END, so its target
            // becomes a root. The LJMP at 0000H has its operand at 0001H and ends up as an
            // ordinary edge below.
            b.nodes[static_cast<std::size_t>(to)].root = true;
        } else if (std::find(source.calls.begin(), source.calls.end(), to) == source.calls.end()) {
            source.calls.push_back(to);
        }
    });

    // Which roots reach each node; code that no root reaches is a root of its own.
    std::vector<std::vector<int>> reached_by(count);
    std::vector<int> roots;
    // `seen` is new for each root, so a root is entered at most once in reached_by[n], and the
    // size of that list is the number of separate entry points that lead to n.
    const auto walk = [&](int r) {
        std::vector<int> stack{r};
        std::vector<char> seen(count, 0);
        seen[static_cast<std::size_t>(r)] = 1;
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            reached_by[static_cast<std::size_t>(n)].push_back(r);
            for (int next : b.nodes[static_cast<std::size_t>(n)].calls) {
                if (!seen[static_cast<std::size_t>(next)]) {
                    seen[static_cast<std::size_t>(next)] = 1;
                    stack.push_back(next);
                }
            }
        }
    };
    // The known roots must all be walked before the next loop, or functions they reach would look
    // unreached there and become roots as well.
    for (std::size_t n = 0; n < count; ++n) {
        if (is_code(static_cast<int>(n)) && b.nodes[n].root) {
            roots.push_back(static_cast<int>(n));
            walk(static_cast<int>(n));
        }
    }
    // Walking one unreached node can cover later ones, which then are not made roots. It can also
    // add a second root to code that was reached before, and that code then loses its claim to
    // shared data.
    for (std::size_t n = 0; n < count; ++n) {
        if (is_code(static_cast<int>(n)) && reached_by[n].empty()) {
            b.nodes[n].root = true;
            roots.push_back(static_cast<int>(n));
            walk(static_cast<int>(n));
        }
    }

    // Strongly connected parts (emitted callees first), so cycles are found and the
    // offsets can follow a topological order.
    std::vector<int> component(count, -1), low(count, 0), index(count, -1);
    std::vector<char> on_stack(count, 0);
    std::vector<int> stack;
    std::vector<std::vector<int>> components;
    int counter = 0;
    // Without recursion, so that a long chain of calls cannot exhaust the stack.
    const auto connect = [&](int start) {
        // Each entry holds a node and the position of its next call to follow, which is what a
        // recursive version would keep in its frame.
        std::vector<std::pair<int, std::size_t>> work;
        const auto visit = [&](int v) {
            const auto uv = static_cast<std::size_t>(v);
            index[uv] = low[uv] = counter++;
            stack.push_back(v);
            on_stack[uv] = 1;
            work.push_back({v, 0});
        };
        visit(start);
        while (!work.empty()) {
            const int v = work.back().first;
            const auto uv = static_cast<std::size_t>(v);
            const std::vector<int>& calls = b.nodes[uv].calls;
            if (work.back().second < calls.size()) {
                const int w = calls[work.back().second++];
                const auto uw = static_cast<std::size_t>(w);
                if (index[uw] < 0) {
                    visit(w);
                } else if (on_stack[uw]) {
                    low[uv] = std::min(low[uv], index[uw]);
                }
                // If visit() was called, the new node is now on top of `work` and is finished
                // first; the caller then resumes at its saved position.
                continue;
            }
            if (low[uv] == index[uv]) {
                std::vector<int> members;
                int w = -1;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[static_cast<std::size_t>(w)] = 0;
                    component[static_cast<std::size_t>(w)] = static_cast<int>(components.size());
                    members.push_back(w);
                } while (w != v);
                components.push_back(members);
            }
            work.pop_back();
            if (!work.empty()) {
                const auto up = static_cast<std::size_t>(work.back().first);
                // The caller takes over how far back its callee can lead. Without this step a
                // cycle longer than one call would fall apart into single nodes.
                low[up] = std::min(low[up], low[uv]);
            }
        }
    };
    for (std::size_t n = 0; n < count; ++n) {
        if (is_code(static_cast<int>(n)) && index[n] < 0) connect(static_cast<int>(n));
    }
    std::vector<char> recursive(count, 0);
    for (std::vector<int>& members : components) {
        // A node on its own is a cycle only if it calls itself. The members are sorted so that the
        // message lists them in module and part order, whichever node closed the component.
        const bool cycle =
            members.size() > 1 || b.nodes[static_cast<std::size_t>(members[0])].self_call;
        if (!cycle) continue;
        std::sort(members.begin(), members.end());
        std::string names;
        for (int n : members) {
            recursive[static_cast<std::size_t>(n)] = 1;
            names += (names.empty() ? "" : ", ") + node_name(b, n);
        }
        const Node& first = b.nodes[static_cast<std::size_t>(members[0])];
        diagnostics.report(W310, modules[static_cast<std::size_t>(first.module)].where(), {names});
    }

    // Ownership: an OVERLAY segment of one part that one function alone refers to.
    std::vector<std::vector<int>> owned(count);  // segments, in segment order
    std::map<std::tuple<int, int, uint16_t>, int> area_of;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        // A segment built from several parts may serve several functions, so it is passed over.
        // PAGE segments are passed over too: offsets are packed end to end and would not keep a
        // start on a multiple of 256.
        if (segment.type == MemoryType::CODE || overlay_set(segment.attributes) == 0 ||
            !segment.kept || segment.oversized || segment.placed || segment.parts.size() != 1 ||
            (segment.attributes & object::SA_PAGE) != 0) {
            continue;
        }
        const int data = b.node(segment.parts[0].module, segment.parts[0].part);
        const std::set<int>& users = data_users[static_cast<std::size_t>(data)];
        if (users.size() != 1) continue;
        const int f = *users.begin();
        // A recursive function can be active twice, and one reached from two roots, say the main
        // program and an interrupt, can be entered while it is already running. The order of calls
        // says nothing about such data, so it keeps area -1.
        if (recursive[static_cast<std::size_t>(f)] ||
            reached_by[static_cast<std::size_t>(f)].size() != 1)
            continue;
        const int root = reached_by[static_cast<std::size_t>(f)][0];
        // An area never mixes roots, because one root may interrupt another at any time. Equal
        // type and attributes let the area be placed as one block under one constraint.
        const auto key = std::make_tuple(root, static_cast<int>(segment.type), segment.attributes);
        auto [it, fresh] = area_of.try_emplace(key, static_cast<int>(plan.areas.size()));
        if (fresh)
            plan.areas.push_back({node_name(b, root), segment.type, segment.attributes, 0, {}});
        plan.area[s] = it->second;
        owned[static_cast<std::size_t>(f)].push_back(static_cast<int>(s));
    }

    // Offsets: callees of a component start above the data of all their callers.
    for (std::size_t a = 0; a < plan.areas.size(); ++a) {
        OverlayArea& area = plan.areas[a];
        // The area number was stored in the map when the area was made, so the root is found by
        // searching the values.
        const int root = [&] {
            for (const auto& [key, value] : area_of) {
                if (value == static_cast<int>(a)) return std::get<0>(key);
            }
            return -1;
        }();
        // base[n] is the lowest offset above the data of the callers of n handled so far.
        // Components were stored callees first, so walking them backwards completes a node's base
        // before it is read.
        std::vector<uint32_t> base(count, 0);
        for (auto c = components.rbegin(); c != components.rend(); ++c) {
            uint32_t start = 0;
            bool inside = false;
            for (int n : *c) {
                const auto& by = reached_by[static_cast<std::size_t>(n)];
                if (std::find(by.begin(), by.end(), root) == by.end()) continue;
                inside = true;
                start = std::max(start, base[static_cast<std::size_t>(n)]);
            }
            if (!inside) continue;
            for (int n : *c) {
                uint32_t end = start;
                // If main owns 4 bytes and calls f (3 bytes) and g (5 bytes), both start at offset
                // 4 and the area is max(7, 9) = 9. If f also calls g, g starts at 7 and the area
                // grows to 12.
                for (int s : owned[static_cast<std::size_t>(n)]) {
                    if (plan.area[static_cast<std::size_t>(s)] != static_cast<int>(a)) continue;
                    plan.offset[static_cast<std::size_t>(s)] = end;
                    end += segments[static_cast<std::size_t>(s)].size;
                    area.members.push_back(s);
                }
                area.size = std::max(area.size, end);
                for (int next : b.nodes[static_cast<std::size_t>(n)].calls) {
                    // Calls inside a cycle must not raise the cycle's own start. Its members own
                    // no data, so they hand `start` on unchanged to the functions they call
                    // outside.
                    if (component[static_cast<std::size_t>(next)] ==
                        component[static_cast<std::size_t>(n)])
                        continue;
                    base[static_cast<std::size_t>(next)] =
                        std::max(base[static_cast<std::size_t>(next)], end);
                }
            }
        }
        std::sort(area.members.begin(), area.members.end());
    }

    // The call tree of each root, a function met before written once with "...".
    std::vector<char> shown(count, 0);
    std::vector<std::pair<int, int>> pending;  // node, depth; the next on top
    // Roots, and the calls further down, are pushed in reverse because the stack returns the last
    // entry first; the lines then come out in the original order.
    for (auto r = roots.rbegin(); r != roots.rend(); ++r)
        pending.push_back({*r, 0});
    while (!pending.empty()) {
        const auto [n, depth] = pending.back();
        pending.pop_back();
        std::string line =
            std::string(static_cast<std::size_t>(2 + 2 * depth), ' ') + node_name(b, n);
        if (recursive[static_cast<std::size_t>(n)]) line += " (recursive)";
        // Stopping here makes the listing end even when calls form a cycle, and keeps a function's
        // data and callees from being printed twice.
        if (shown[static_cast<std::size_t>(n)]) {
            plan.tree.push_back(line + " ...");
            continue;
        }
        shown[static_cast<std::size_t>(n)] = 1;
        for (int s : owned[static_cast<std::size_t>(n)]) {
            const Segment& segment = segments[static_cast<std::size_t>(s)];
            line += "; " + segment.name + " " + memory_type_text(segment.type) + " +" +
                    std::to_string(plan.offset[static_cast<std::size_t>(s)]) + " (" +
                    std::to_string(segment.size) + ")";
        }
        plan.tree.push_back(line);
        const std::vector<int>& calls = b.nodes[static_cast<std::size_t>(n)].calls;
        for (auto next = calls.rbegin(); next != calls.rend(); ++next)
            pending.push_back({*next, depth + 1});
    }
    return plan;
}

}  // namespace kelvar::link
