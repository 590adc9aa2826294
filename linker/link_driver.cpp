/*
 * Runs a whole link, from the command line to the written files and the exit status. One run state
 * passes through the phases: load the inputs, pull library members, bind externals, drop unused
 * parts, combine and place segments, relocate, build the image and write it. Each phase relies on
 * what the earlier ones left in that state, so their order is fixed. Errors are collected and
 * mostly do not stop the run, so that one link can report many of them; they are judged when the
 * outputs are written and in the exit status.
 */
#include "linker/link_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "core/command_files.h"
#include "core/platform.h"
#include "core/version.h"
#include "linker/absolute_writer.h"
#include "linker/link_diagnostics.h"
#include "linker/link_inputs.h"
#include "linker/link_module.h"
#include "linker/link_options.h"
#include "linker/link_segments.h"
#include "linker/link_symbols.h"
#include "linker/map_file.h"
#include "linker/overlay_graph.h"
#include "linker/placement.h"
#include "linker/program_image.h"
#include "linker/relocation.h"

namespace kelvar::link {
namespace {

constexpr const char* PROGRAM = "kelvar-link";

// A module of a library that is linked only when it defines a needed public.
struct Candidate {
    // Moved out when the member is pulled, so it must not be read once pulled is true.
    LinkModule module;
    bool pulled = false;
};

// The state of one run, owned here and handed to each phase.
struct LinkRun {
    LinkOptions options;
    Diagnostics diagnostics;
    // Grows while libraries are searched, so a reference or pointer to an element does not survive
    // a push_back. Other tables refer to modules by index.
    std::vector<LinkModule> modules;    // link order
    std::vector<Candidate> candidates;  // library members in command-line then archive order
    PublicTable table;
    std::vector<Segment> segments;
    std::vector<std::string> library_lines;
    std::vector<std::string> removed_lines;
    // An empty HEX, binary or map name means that file was not asked for. The absolute name is
    // filled in even when that module is not wanted, and the map uses it as the output name.
    std::string abs_name, hex_name, bin_name, map_name;
};

// Only a dot in the last path component counts: lib/a.b.obj becomes lib/a.b, while out.d/prog
// stays whole. A dot directly after a slash begins a name, so dir/.obj is also left alone.
std::string strip_extension(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        return path.substr(0, dot);
    }
    return path;
}

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes a file through a temporary name beside it, renamed when complete.
bool write_file(const std::string& name, const void* data, std::size_t size,
                Diagnostics& diagnostics) {
    // The target name appears only after a complete write, so a failure part way leaves no
    // half-written file under it.
    const std::string temporary = name + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        diagnostics.report(L500, PROGRAM, {name, std::strerror(errno)});
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // The file is closed even after a failed write, and the result matters, because buffered bytes
    // may reach the disk only here. Closing must come before the rename.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), name.c_str()) != 0) {
        diagnostics.report(L500, PROGRAM, {name, std::strerror(errno)});
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// With -o build/p.abs the other files become build/p.hex and so on, beside it. Without it the
// first input's name is used without its directory, so src/main.obj gives main.abs in the current
// directory; the input list must then not be empty.
void name_outputs(LinkRun& run) {
    const LinkOptions& options = run.options;
    const std::string base = options.output ? strip_extension(*options.output)
                                            : strip_extension(base_name(options.inputs.front()));
    run.abs_name = options.output ? *options.output : base + ".abs";
    if (options.hex) run.hex_name = options.hex->empty() ? base + ".hex" : *options.hex;
    if (options.bin) run.bin_name = options.bin->empty() ? base + ".bin" : *options.bin;
    if (options.map) run.map_name = options.map->empty() ? base + ".map" : *options.map;
}

// Outputs that are inputs or each other: L503.
bool check_outputs(LinkRun& run) {
    // This must pass before anything is written or removed: a failed link deletes its output
    // names, which would destroy an input of the same name. The second string describes the file
    // for the message.
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!run.options.no_abs) outputs.push_back({run.abs_name, "the absolute module"});
    if (!run.hex_name.empty()) outputs.push_back({run.hex_name, "the HEX file"});
    if (!run.bin_name.empty()) outputs.push_back({run.bin_name, "the binary image"});
    if (!run.map_name.empty()) outputs.push_back({run.map_name, "the map file"});
    bool ok = true;
    std::vector<std::string> inputs;
    for (const std::string& input : run.options.inputs)
        inputs.push_back(resolved_file(input));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string resolved = resolved_file(outputs[i].first);
        for (const std::string& input : inputs) {
            if (input == resolved) {
                run.diagnostics.report(L503, PROGRAM, {outputs[i].first, "an input"});
                ok = false;
            }
        }
        // Comparing only with earlier outputs reports each clashing pair once and keeps a file
        // from clashing with itself.
        for (std::size_t j = 0; j < i; ++j) {
            if (resolved_file(outputs[j].first) == resolved) {
                run.diagnostics.report(L503, PROGRAM, {outputs[i].first, outputs[j].second});
                ok = false;
            }
        }
    }
    return ok;
}

// Object files become linked modules at once, while library members only become candidates. An
// input that cannot be read or decoded is left out and the rest still load, so further problems
// show up in the same run.
void load_inputs(LinkRun& run) {
    std::unordered_set<std::string> seen;
    for (const std::string& name : run.options.inputs) {
        // Names are compared after resolution, so two spellings that resolve to the same file
        // count as one. Linking it twice would define its publics twice.
        if (!seen.insert(resolved_file(name)).second) {
            run.diagnostics.report(W110, PROGRAM, {name});
            continue;
        }
        auto input = read_input(name, run.diagnostics);
        if (!input) continue;
        if (!input->archive) {
            LinkModule module;
            if (decode_module(input->bytes, name, module, run.diagnostics)) {
                module.order = static_cast<int>(run.modules.size());
                run.modules.push_back(std::move(module));
            }
            continue;
        }
        for (const ArchiveMember& member : input->members) {
            const std::string label = name + "(" + member.name + ")";
            // This view points into the input's buffer, which lives only for this pass of the
            // outer loop.
            const std::span<const uint8_t> bytes(input->bytes.data() + member.offset, member.size);
            if (!is_object_module(bytes)) {
                run.diagnostics.report(L101, PROGRAM, {label});
                continue;
            }
            Candidate candidate;
            if (decode_module(bytes, label, candidate.module, run.diagnostics)) {
                candidate.module.linked = false;
                run.candidates.push_back(std::move(candidate));
            }
        }
    }
}

// Library members are linked while they define a public that is referenced and not
// yet defined; each pass over the names goes on until nothing new is pulled.
void search_libraries(LinkRun& run) {
    // The first member that defines each name.
    std::unordered_map<std::string, int> provider;
    // emplace keeps the existing entry, so the earliest member in command-line and archive order
    // wins when several define a name.
    for (std::size_t c = 0; c < run.candidates.size(); ++c) {
        for (const ModuleSymbol& symbol : run.candidates[c].module.symbols) {
            if (symbol.is_public() && symbol.name)
                provider.emplace(*symbol.name, static_cast<int>(c));
        }
    }
    if (provider.empty()) return;
    std::vector<std::pair<std::string, std::string>> wanted;  // name, who wants it
    for (const std::string& name : run.options.undefined)
        wanted.push_back({name, "-u"});
    // The list of wanted names is a queue that grows as modules are added. If main needs f and the
    // member with f needs g, pulling that member puts g at the end, where a later pass finds it.
    // The loop ends because a candidate is pulled at most once.
    std::size_t scanned = 0;  // modules whose externals are in `wanted`
    std::size_t next = 0;
    for (;;) {
        for (; scanned < run.modules.size(); ++scanned) {
            for (const ModuleSymbol& symbol : run.modules[scanned].symbols) {
                if (symbol.is_external() && symbol.name) {
                    wanted.push_back({*symbol.name, run.modules[scanned].name});
                }
            }
        }
        if (next >= wanted.size()) break;
        const auto [name, by] = wanted[next++];
        // A name that a --define, an input or an earlier member already defines pulls nothing.
        // This is why those definitions must be in the table before the search starts.
        if (run.table.find(name) >= 0) continue;
        const auto it = provider.find(name);
        if (it == provider.end()) continue;
        Candidate& candidate = run.candidates[static_cast<std::size_t>(it->second)];
        if (candidate.pulled) continue;
        candidate.pulled = true;
        LinkModule module = std::move(candidate.module);
        module.linked = true;
        module.order = static_cast<int>(run.modules.size());
        // Built before the move below, which leaves this module without its contents.
        run.library_lines.push_back(module.where() + " for " + name + " of " + by);
        run.modules.push_back(std::move(module));
        // The publics are entered at once, so that the next wanted name sees them and does not
        // pull a second member for the same name.
        add_publics(run.modules, static_cast<int>(run.modules.size()) - 1, run.table,
                    run.diagnostics);
    }
}

// Every later module is reported against the first with its name, so three modules of one name
// give two warnings. It runs after the library search in order to include pulled members.
void check_module_names(LinkRun& run) {
    std::unordered_map<std::string, int> names;
    for (std::size_t m = 0; m < run.modules.size(); ++m) {
        const auto [it, fresh] = names.emplace(run.modules[m].name, static_cast<int>(m));
        if (!fresh) {
            run.diagnostics.report(W111, PROGRAM,
                                   {run.modules[static_cast<std::size_t>(it->second)].file,
                                    run.modules[m].file, run.modules[m].name});
        }
    }
}

// A DATA external bound to an IDATA public above 7FH cannot be reached directly.
void check_direct_reach(LinkRun& run) {
    // Needs final addresses, so it runs after placement. Direct addressing reaches internal RAM
    // only from 00H to 7FH: a public at 7FH passes and one at 80H is an error. Externals without a
    // binding are skipped, and a negative module marks a public that came from --define.
    for (std::size_t m = 0; m < run.modules.size(); ++m) {
        LinkModule& module = run.modules[m];
        for (const ModuleSymbol& symbol : module.symbols) {
            if (!symbol.is_external() || symbol.binding < 0) continue;
            const PublicSymbol& target =
                run.table.entries[static_cast<std::size_t>(symbol.binding)];
            if (record_type(module, symbol) != MemoryType::DATA || target.type != MemoryType::IDATA)
                continue;
            const uint32_t value =
                public_value(run.modules, run.table, symbol.binding, run.diagnostics);
            if (value >= 0x80) {
                run.diagnostics.report(
                    L202, module.where(),
                    {target.name, "DATA", "IDATA above 7FH",
                     target.module < 0
                         ? std::string("--define")
                         : run.modules[static_cast<std::size_t>(target.module)].where()});
            }
        }
    }
}

// After a failed link no program file may remain, not even one from an earlier successful run that
// could be mistaken for the new result. The map is not removed, since it is written for failed
// links too.
void remove_outputs(const LinkRun& run) {
    if (!run.options.no_abs) std::remove(run.abs_name.c_str());
    if (!run.hex_name.empty()) std::remove(run.hex_name.c_str());
    if (!run.bin_name.empty()) std::remove(run.bin_name.c_str());
}

// Called after the other outputs, so the map can also list the errors from writing them.
void write_map(LinkRun& run, const Placement& placement, const ProgramImage& image) {
    MapInputs inputs;
    inputs.output_name = run.abs_name;
    inputs.command_line = run.options.command_line;
    inputs.removed = run.removed_lines;
    inputs.library_members = run.library_lines;
    if (run.options.entry) {
        if (const int entry = run.table.find(*run.options.entry); entry >= 0) {
            // Room for eight hexadecimal digits, the H and the terminator; values below 1000H are
            // padded to four digits.
            char text[16];
            std::snprintf(text, sizeof text, "%04XH",
                          public_value(run.modules, run.table, entry, run.diagnostics));
            inputs.entry = "entry " + *run.options.entry + " at " + text;
        }
    }
    std::string text = map_text(run.modules, run.segments, run.table, placement, image, run.options,
                                inputs, run.diagnostics);
    // The counts are read only after map_text has run, because it receives the diagnostics and may
    // add to them.
    const Diagnostics& diagnostics = run.diagnostics;
    if (diagnostics.errors() > 0) {
        text = "LINK FAILED: " + std::to_string(diagnostics.errors()) +
               (diagnostics.errors() == 1 ? " error\n" : " errors\n") + text;
    }
    if (!diagnostics.all().empty()) {
        text += "\nWARNINGS AND ERRORS\n";
        for (const Diagnostic& diagnostic : diagnostics.all()) {
            text += diagnostic.line + "\n";
            for (const std::string& note : diagnostic.notes)
                text += "  note: " + note + "\n";
        }
        text += diagnostics.closing_line() + "\n";
    }
    write_file(run.map_name, text.data(), text.size(), run.diagnostics);
}

// The absolute module is built and checked even when there are errors already, so its own problems
// are reported as well, but it is written only when there are none.
void write_outputs(LinkRun& run, const Placement& placement, const ProgramImage& image) {
    if (!run.options.no_abs) {
        auto bytes = build_absolute_module(run.modules, run.table, image, placement.banks,
                                           run.options, run.diagnostics);
        if (bytes) {
            // The module is read back before it is kept: it must hold the program.
            std::string problem;
            if (!module_holds_image(*bytes, image, problem)) {
                run.diagnostics.report(L999, PROGRAM,
                                       {"the absolute module does not read back as the program" +
                                        (problem.empty() ? std::string() : ": " + problem)});
            } else if (run.diagnostics.errors() == 0) {
                write_file(run.abs_name, bytes->data(), bytes->size(), run.diagnostics);
            }
        }
    }
    // Includes errors raised just above, so a failed absolute module also keeps the HEX and binary
    // files from being written.
    if (run.diagnostics.errors() > 0) return;
    if (!run.hex_name.empty()) {
        const std::string hex = hex_text(image);
        write_file(run.hex_name, hex.data(), hex.size(), run.diagnostics);
    }
    if (!run.bin_name.empty()) {
        const auto bytes = binary_image(image, run.options.bin_start, run.options.fill);
        write_file(run.bin_name, bytes.data(), bytes.size(), run.diagnostics);
    }
}

void verbose_summary(const LinkRun& run, const ProgramImage& image, std::ostream& err) {
    err << PROGRAM << ": " << run.modules.size() << " modules, " << run.segments.size()
        << " segments, " << run.table.entries.size() << " publics\n";
    for (const LinkModule& module : run.modules) {
        uint64_t code = 0;
        for (const Part& part : module.parts) {
            // Counts only code that ended up in the program; parts removed as unused are left out.
            if (part.used && part.kept && part.type == MemoryType::CODE) code += part.bytes.size();
        }
        err << "  " << module.where() << ": " << code << " code bytes\n";
    }
    if (!image.empty) {
        char text[64];
        std::snprintf(text, sizeof text, "  code up to %04XH\n", image.highest);
        err << text;
    }
}

}  // namespace

// Returns 1 when any error was counted, promoted warnings included, and otherwise 0. Messages go
// to err in one block at the end, or before an early return on bad options or clashing outputs.
int run_link(std::vector<std::string> arguments, std::ostream& out, std::ostream& err) {
    expand_command_files(arguments);
    LinkRun run;
    auto options = parse_link_options(arguments, run.diagnostics);
    if (!options) {
        run.diagnostics.write(err);
        return 1;
    }
    run.options = std::move(*options);
    if (run.options.help) {
        out << link_help_text();
        return 0;
    }
    if (run.options.version) {
        out << package_version_line(PROGRAM);
        return 0;
    }
    // Follows option parsing, because the settings come from the options. Messages reported during
    // parsing are therefore neither silenced nor promoted.
    run.diagnostics.configure(run.options.warn_error, std::set<int>(run.options.no_warn.begin(),
                                                                    run.options.no_warn.end()));
    name_outputs(run);
    if (!check_outputs(run)) {
        run.diagnostics.write(err);
        return 1;
    }
    if (run.options.verbose)
        err << PROGRAM << ": reading " << run.options.inputs.size() << " inputs\n";
    load_inputs(run);
    // Defines come first, then the publics of all command-line modules, then libraries, so that a
    // library member is pulled only for names that nothing else supplies.
    add_defines(run.options, run.table, run.diagnostics);
    for (std::size_t m = 0; m < run.modules.size(); ++m)
        add_publics(run.modules, static_cast<int>(m), run.table, run.diagnostics);
    search_libraries(run);
    check_module_names(run);
    // Checked after the library search, since a -u name may be defined only by a member that it
    // pulled in.
    for (const std::string& name : run.options.undefined) {
        if (run.table.find(name) < 0) {
            run.diagnostics.report(W307, PROGRAM, {"-u", "public", name});
        }
    }
    // Binding waits until no more modules can be added. Garbage collection comes next and works on
    // the bound modules, and segments are combined only after it has decided which parts stay.
    bind_externals(run.modules, run.table, run.diagnostics);
    collect_garbage(run.modules, run.table, run.options, run.diagnostics, run.removed_lines, out);
    if (run.options.print_gc) {
        for (const std::string& line : run.removed_lines)
            err << PROGRAM << ": removed segment " << line << "\n";
    }
    run.segments = combine_segments(run.modules, run.options, run.diagnostics);

    Placement placement(run.options);
    if (run.options.verbose) err << PROGRAM << ": placing " << run.segments.size() << " segments\n";
    // Declared outside the condition because place_program receives a pointer to it. Without
    // call-graph overlays that pointer is null.
    OverlayPlan plan;
    if (run.options.overlay == OverlayMode::CALLGRAPH) {
        plan = plan_overlays(run.modules, run.segments, run.table, run.diagnostics);
        placement.call_tree = plan.tree;
    }
    place_program(run.modules, run.segments, run.options, placement, run.diagnostics,
                  run.options.overlay == OverlayMode::CALLGRAPH ? &plan : nullptr);
    check_direct_reach(run);
    // Relocation needs the addresses from placement and must finish before the image is built,
    // which would otherwise hold unfinished operands.
    apply_relocations(run.modules, run.table, run.diagnostics);
    ProgramImage image;
    build_image(run.modules, run.segments, image, run.diagnostics);
    if (run.options.entry && run.table.find(*run.options.entry) < 0) {
        run.diagnostics.report(W307, PROGRAM, {"--entry", "public", *run.options.entry});
    }
    // A negative owner means that no code lies at address 0. The warning is given when there is
    // any code, or when an entry was named even though the image is empty.
    if ((run.options.entry || !image.empty) && image.owner[0] < 0) {
        run.diagnostics.report(W308, PROGRAM, {});
    }
    write_outputs(run, placement, image);
    // Runs after the writing, so it also removes files that were finished before a later one
    // failed.
    if (run.diagnostics.errors() > 0) remove_outputs(run);
    if (!run.map_name.empty()) write_map(run, placement, image);
    if (run.options.verbose) verbose_summary(run, image, err);
    run.diagnostics.write(err);
    return run.diagnostics.errors() > 0 ? 1 : 0;
}

}  // namespace kelvar::link
