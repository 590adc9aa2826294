/*
 * Runs the parser for each assembly pass and holds the rule actions for lines, controls and
 * expressions. In pass 0 yyparse pulls tokens through next_parser_token and its shifts and
 * reductions are recorded. Later passes replay that recording or, with the replay check on, parse
 * again and compare each step with it. The actions hand their work to the listing, control, symbol
 * and expression code. The state they share here is the last CODE external, kept for the branch
 * that uses it.
 */
#include "parser/parser.h"

#include "core/diagnostics.h"
#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "listing/listing.h"
#include "output/expressions.h"
#include "output/fixups.h"
#include "output/line_info.h"
#include "parser/directives.h"
#include "parser/instructions.h"
#include "parser/parser_values.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "source/work_file.h"
#include "symbols/symbol_table.h"

int yyparse();

namespace kelvar {

int replay_parse();

namespace {

struct ParserState {
    Symbol* last_code_external = nullptr;
    // Passes 1 and 2 run the parser itself and check its steps against the recording.
    bool check_replay = false;
    // The first parse took an error rule: its recording is no replay (no pass follows
    // a syntax error, which always counts as an error).
    bool recovered = false;
};
ParserState parser;

void end_line() {
    // The cast keeps line numbers to 16 bits: 65535 is followed by 0.
    set_current_line(static_cast<uint16_t>(current_line() + 1));
    reset_column();
}

}  // namespace

int parse_pass() {
    if (assembly_pass() == 0) {
        // Cleared at every first parse, so that an error in an earlier one does not block the
        // passes of this one.
        parser.recovered = false;
        return yyparse() == 0 ? 0 : 1;
    }
    if (parser.recovered) internal_fault();
    if (!parser.check_replay) return replay_parse();
    const int result = yyparse();
    // The step checks see only the steps the parser takes; this one covers recorded steps left
    // over when it stops.
    expect_replay_end();
    return result == 0 ? 0 : 1;
}

void set_replay_check(bool on) {
    parser.check_replay = on;
}

void parser_step_shift() {
    if (assembly_pass() == 0) {
        record_shift();
    } else {
        expect_replay_shift();
    }
}

void parser_step_reduce(int rule) {
    if (assembly_pass() == 0) {
        record_reduction(rule);
    } else {
        expect_replay_reduction(rule);
    }
}

void parser_step_error() {
    parser.recovered = true;
}

Symbol* last_code_external() {
    return parser.last_code_external;
}

void set_last_code_external(Symbol* symbol) {
    parser.last_code_external = symbol;
}

int next_parser_token(ValueCell& value) {
    const Token token = scan_token();
    // token_value() is read after scan_token(), so the cell gets the value of the token just
    // scanned.
    token_value_cell(token, token_value(), value);
    return token;
}

// The token decides which union member is written, so a reader must test it before using symbol or
// control. expr is left as it was.
void token_value_cell(int token, const TokenValue& v, ValueCell& value) {
    value.number = v.number;
    value.token = token;
    if (token == tok::CONTROL) {
        value.control = v.control;
    } else {
        value.symbol = v.symbol;
    }
}

void action_line_end() {
    // Flushed while current_line() still gives the number of the line that ends.
    listing_flush_line();
    set_current_line(static_cast<uint16_t>(current_line() + 1));
    if (settings().AsmLineInfo) advance_debug_line();
    reset_column();
}

void action_line_error() {
    report_error(E_SYNTAX_ERROR);
    listing_flush_line();
    end_line();
    // A good statement gets this reset from action_statement_end.
    reset_externals();
}

void action_statement_end() {
    reset_externals();
    set_primary_controls_allowed(false);
}

void action_control(ControlEntry* entry) {
    if (apply_control(entry)) apply_listing_control(*entry);
}

void action_control_line_end() {
    listing_take_list_state();
}

void action_expr_start() {
    // Keeps a selector left by one operand from reaching the next expression.
    set_pending_selector(0);
}

ExprValue action_complete_operand(const ExprValue& expression) {
    return complete_operand(expression);
}

uint32_t action_absolute(const ExprValue& expression) {
    // Segment 1 is that of plain numbers. SF_PUBLIC is the one flag allowed, and the value is
    // returned even after the error so that parsing goes on.
    if (expression.segment != 1 || (expression.flags & ~SF_PUBLIC) != 0) {
        report_error(E_ABSOLUTE_EXPECTED);
    }
    return static_cast<uint32_t>(expression.value);
}

ExprValue action_symbol_primary(Symbol* symbol) {
    if (assembly_pass() != 0 && (symbol->flags & SF_EXTERN) && symbol->mem_type == MT_CODE) {
        parser.last_code_external = symbol;
    }
    return symbol_reference(symbol);
}

ExprValue action_register_address(uint32_t lexical_value) {
    if (control_settings().no_reg_addr) report_error(E_REGISTER_ADDRESS_NOT_ALLOWED);
    return register_address(static_cast<int>(lexical_value & 0xFF), register_bank());
}

ExprValue action_expression_error() {
    report_error(E_SYNTAX_ERROR);
    return placeholder_value();
}

void action_binary(ExprValue& result, const ExprValue& left, int op, const ExprValue& right) {
    // The copies let result be the same cell as an operand: apply_operator could otherwise
    // overwrite an input before reading it.
    const ExprValue l = left;
    const ExprValue r = right;
    apply_operator(result, &l, op, r);
    note_operator();
}

void action_unary(ExprValue& result, int op, const ExprValue& operand) {
    const ExprValue o = operand;
    apply_operator(result, nullptr, op, o);
    note_operator();
}

ExprValue action_memory_type(const ExprValue& operand, uint8_t mem_type) {
    check_memory_type(operand, mem_type);
    return operand;
}

ExprValue action_relative_target(const ExprValue& target) {
    check_relative_target(target);
    return target;
}

}  // namespace kelvar
