/*
 * Drives a run from the raw arguments to the exit of the process. assemble copies argv, passes it
 * through start_up, and has scan_command_line build a RunSettings locally and store it in one go.
 * The passes read settings(), so that store and the control flags must be in place before the
 * first parse. A completed run ends in finish_run, whose exit status is 1 if errors were counted
 * and 0 otherwise, while a usage error exits directly.
 */
#include "driver/command_line.h"

#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "core/diagnostics.h"
#include "core/platform.h"
#include "core/settings.h"
#include "driver/passes.h"
#include "driver/startup.h"
#include "output/object_writer.h"

namespace kelvar {
namespace {

constexpr size_t MAX_CONTROL_LINE = 256;

[[noreturn]] void usage_and_exit() {
    write_usage(stdout);
    std::exit(1);
}

}  // namespace

void write_usage(FILE* stream) {
    std::fprintf(stream, "Usage:\n");
    std::fprintf(stream, "       %s [option]... sourcefile [control]...\n",
                 settings().ProgramName.c_str());
    std::fprintf(stream, "\nSummary of options:\n");
    std::fprintf(stream, "       -?         display invocation syntax\n");
    std::fprintf(stream, "       -V         display version header only\n");
    std::fprintf(stream, "       -C<cpu>    use special function register definitions for cpu\n");
    std::fprintf(stream, "       -I<dir>    look in directory for SFR include file\n");
}

DerivedNames derive_names(const std::string& source_argument) {
    std::string base = source_argument;
    // The slash search decides alone: dir/sub\name has the base sub\name.
    if (const size_t slash = source_argument.rfind('/'); slash != std::string::npos) {
        base = source_argument.substr(slash + 1);
    } else if (const size_t backslash = source_argument.rfind('\\');
               backslash != std::string::npos) {
        base = source_argument.substr(backslash + 1);
    }
    DerivedNames names;
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        names.source = source_argument + ".src";
    } else {
        names.source = source_argument;
        base.resize(dot);
    }
    names.object = base + ".obj";
    names.listing = base + ".lst";
    names.module = base;
    return names;
}

void scan_command_line(const std::vector<std::string>& arguments) {
    // Starts from the current settings because the whole object is replaced at the end; the names
    // stored by set_program would otherwise be lost.
    RunSettings run = settings();
    if (arguments.size() < 2) usage_and_exit();
    std::vector<std::string> positional;
    for (const std::string& argument : arguments) {
        // Options may stand anywhere, even after the source. One not matched below, a lone "-"
        // included, is dropped silently.
        if (argument.empty() || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        const char option = argument.size() > 1 ? argument[1] : '\0';
        if (option == 'C') {
            run.CpuName = argument.substr(2);
        } else if (option == 'I') {
            run.IncludeDirectories.push_back(argument.substr(2));
        } else if (option == 'g') {
            if (argument.size() > 2 && argument[2] == 'a') run.AsmLineInfo = true;
            if (argument == "-gnu") run.GnuDiagnostics = true;
        } else if (option == 'n') {
            if (argument == "-ne") run.CompactDiagnostics = true;
        }
    }
    // The first positional is normally the program's own name, so the source is the second.
    if (positional.size() < 2) usage_and_exit();

    const DerivedNames names = derive_names(positional[1]);
    run.SourceName = names.source;
    run.ObjectName = names.object;
    run.ListingFileForPass[2] = names.listing;
    run.ListingFileForPass[0].reset();
    run.ListingFileForPass[1].reset();
    run.ModuleName = names.module;

    run.ControlLine = "$";
    for (size_t i = 2; i < positional.size(); ++i) {
        // The blank and the newline are not counted: after the "$", one control of 255 characters
        // just passes and gives a line of 258.
        if (run.ControlLine.size() + positional[i].size() > MAX_CONTROL_LINE) {
            // Stored before the report, so that the error already finds the diagnostic form chosen
            // by the options.
            set_command_line_settings(std::move(run));
            report_fatal(E_TOO_MANY_CONTROLS);
        }
        run.ControlLine.append(positional[i]).append(" ");
    }
    run.ControlLine.append("\n");
    set_command_line_settings(std::move(run));
}

namespace {

// Start-up, the command line, the three parses and the end of the run.
void assemble(int argc, char** argv) {
    connect_diagnostics();
    set_program("kelvar", argc > 0 && argv[0] ? argv[0] : "");

    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i] ? argv[i] : "");
    }
    if (!start_up(arguments)) finish_run();
    scan_command_line(arguments);
    install_interrupt_handlers();

    // The second call reads what the first stored, so both words contain CF_ALWAYS.
    set_default_control_flags(settings().DefaultControlFlags | CF_ALWAYS);
    set_control_flags(settings().DefaultControlFlags);

    initialise_and_first_parse();
    // run_pass leaves through finish_run if errors were counted before it, so finish_object is
    // reached only when pass 2 began without any.
    run_pass(1);
    run_pass(2);
    finish_object();
    finish_run();
}

}  // namespace

void kelvar_main(int argc, char** argv) {
    // A closed standard stream would be taken over by the first file opened: the
    // diagnostics would then go into the work file or the object.
    open_closed_standard_streams();
    ignore_write_signals();
    // The tables catch their own failed allocations; any other one still ends the
    // run as error 50, with the work file removed, instead of an abort.
    try {
        assemble(argc, argv);
    } catch (const std::bad_alloc&) {
        report_fatal(E_OUT_OF_MEMORY);
    }
    finish_run();
}

}  // namespace kelvar
