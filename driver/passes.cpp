#include "driver/passes.h"

#include <cstdlib>

#include "core/diagnostics.h"
#include "core/files.h"
#include "core/platform.h"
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

// An interrupt: only async-signal-safe work. The run's half-written files go, and the
// process ends by the same signal, so that a shell or make sees an interrupted run.
void on_interrupt(int signal) {
    remove_files_from_signal();
    end_by_signal(signal);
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
    install_interrupt_handler(on_interrupt);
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
    hold_interrupts();
    flush_object();
    remove_work_file();
    std::exit(error_count() != 0 ? 1 : 0);
}

}  // namespace kelvar
