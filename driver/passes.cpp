#include "driver/passes.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "core/diagnostics.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "core/tokens.h"
#include "listing/listing.h"
#include "object/object_format.h"
#include "output/definitions.h"
#include "output/emission.h"
#include "output/fixups.h"
#include "output/line_info.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "output/sfr_file.h"
#include "parser/directives.h"
#include "parser/parser.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "source/work_file.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

struct PassState {
    FILE* SourceFile = nullptr;
};
PassState passes;

// SIGINT and SIGTERM: only async-signal-safe work, then the end of the process.
void on_interrupt(int) {
    remove_work_file_from_signal();
    ::_exit(errors_reported_from_signal() ? 1 : 0);
}

// The listing shows each diagnostic after its own line.
void list_before_diagnostic(FILE* stream, bool shown) {
    if (shown) listing_print_current_line(stream);
    listing_flush_line_forced();
}

void list_diagnostic(std::string_view line) {
    listing_write_diagnostic(line);
}

// The end of every pass, each module's own step in this order: the segments close,
// the END check, then in passes 1 and 2 the symbols' check, the last ranges, the
// extent records and the object writer's records, and the statement's externals
// are dropped; the primary controls become free again and the bank record follows.
void end_of_pass() {
    close_current_segment();
    check_end_statement();
    if (assembly_pass() != 0) {
        check_symbols_defined();
        close_open_pieces();
        check_all_segment_extents();
        end_pass();
        reset_externals();
    }
    clear_primary_marks();
    write_bank_record();
}

void parse_and_check() {
    if (parse_pass() != 0) report_error(E_PARSER_TERMINATED);
}

}  // namespace

void connect_diagnostics() {
    DiagnosticSink sink;
    sink.before_diagnostic = list_before_diagnostic;
    sink.after_diagnostic = list_diagnostic;
    sink.before_fatal_end = listing_end_pass;
    sink.end_run = finish_run;
    install_diagnostic_sink(sink);
}

void install_interrupt_handlers() {
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal, &ignore, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = on_interrupt;
        sigemptyset(&handler.sa_mask);
        sigaction(signal, &handler, nullptr);
    }
}

void initialise_and_first_parse() {
    const RunSettings& run = settings();
    set_primary_controls_allowed(true);
    reset_optimize();
    set_current_file_name(run.SourceName);
    create_work_file();
    rewind_jump_table();
    listing_reset();
    link_predefined_names();
    prepare_fixed_segments();
    reset_externals();
    passes.SourceFile = open_source(run.SourceName, false);
    start_line_reader(passes.SourceFile, run.ControlLine);
    if (run.CpuName) read_sfr_file(*run.CpuName);

    start_token_stream();
    clear_pushback();
    parse_and_check();
    finish_recording();
    report_undefined_symbols();

    end_of_pass();
    if (undefined_count() != 0) add_header_flags(object::HEADER_FLAG_UNDEFINED);
    listing_end_pass();
}

void run_pass(int pass) {
    const RunSettings& run = settings();
    if (error_count() != 0) finish_run();
    set_assembly_pass(pass);
    rewind_source();
    listing_reset();
    set_primary_controls_allowed(true);
    set_end_state(0);
    reset_register_bank();
    reset_optimize();
    set_current_file_name(run.SourceName);
    listing_clear_relocated();
    set_asm_line_info(false);
    rewind_jump_table();
    if (pass == 2) begin_object();
    reset_segment_positions();
    reopen_work_file();
    begin_replay();
    parse_and_check();
    end_of_pass();
    listing_end_pass();
}

void finish_run() {
    // From here the run ends the ordinary way: an interrupt would only cut short the
    // flushing of the object file and the listing.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, nullptr);
    flush_object();
    remove_work_file();
    std::exit(error_count() != 0 ? 1 : 0);
}

}  // namespace kelvar
