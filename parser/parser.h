// The parser: a table-driven LALR(1) parser generated from grammar.y, run in the first
// parse over the scanned tokens; passes 1 and 2 take its recorded steps and run the same
// rule actions. Besides parse_pass, this declares the actions of the grammar's line,
// control and expression rules.
#pragma once

#include <cstdint>

#include "output/expressions.h"

namespace kelvar {

struct ControlEntry;
struct Symbol;
struct TokenValue;
struct ValueCell;

// 0 at the end of input, 1 when the parser gave up (stack overflow, or the end of
// input while recovering from a syntax error). The first parse records the parser's
// steps with its tokens; passes 1 and 2 replay them without the parser's tables.
int parse_pass();
// Passes 1 and 2 run the parser as the first parse does and end the run unless its
// steps are the recorded ones (a check of the replay).
void set_replay_check(bool on);
// The parser's steps, reported by the generated parser.
void parser_step_shift();
void parser_step_reduce(int rule);
void parser_step_error();

// The last external of memory type CODE referenced in passes 1 and 2.
Symbol* last_code_external();
void set_last_code_external(Symbol* symbol);

// The token source of the parser: scanner in the first parse, replay afterwards.
int next_parser_token(ValueCell& value);
// The value cell of `token` with its value `v`.
void token_value_cell(int token, const TokenValue& v, ValueCell& value);

// Lines and controls.
void action_line_end();
void action_line_error();
void action_statement_end();
void action_control(ControlEntry* entry);
void action_control_line_end();

// Operands and expressions.
void action_expr_start();
ExprValue action_complete_operand(const ExprValue& expression);
uint32_t action_absolute(const ExprValue& expression);
ExprValue action_symbol_primary(Symbol* symbol);
ExprValue action_register_address(uint32_t lexical_value);
ExprValue action_expression_error();
void action_binary(ExprValue& result, const ExprValue& left, int op, const ExprValue& right);
void action_unary(ExprValue& result, int op, const ExprValue& operand);
ExprValue action_memory_type(const ExprValue& operand, uint8_t mem_type);
ExprValue action_relative_target(const ExprValue& target);

}  // namespace kelvar
