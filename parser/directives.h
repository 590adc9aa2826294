// The statements that produce no instruction: labels, definitions, segments, the
// location counter, data, linkage, the register bank, the module name, END, the
// debug statements and line markers. Called by the grammar's actions.
#pragma once

#include <cstdint>

#include "output/expressions.h"

namespace kelvar {

struct Symbol;

void action_begin_source();
void action_module_name(Symbol* symbol);
void action_name_start();
void action_label(Symbol* symbol);
void action_empty_line();
void action_keep_string();
void action_line_marker(uint32_t line);
void action_end_marker();
void action_end();
// End of every pass: warning 7 when no END statement was met.
void check_end_statement();

void action_register_equate(Symbol* symbol, uint32_t equ_value, int register_token,
                            uint32_t register_value);
void action_equate(Symbol* symbol, uint32_t equate_kind, const ExprValue& expression);
void action_segment(Symbol* symbol, uint32_t type, uint32_t attributes);
void action_org(const ExprValue& expression);
void action_ds(uint32_t count, uint32_t is_bit);
void action_db_start();
void action_db_item(const ExprValue& item);
void action_db_end();
void action_dw_item(const ExprValue& item);
void action_dw_end();
void action_using(uint32_t bank);
void action_rseg_start();
void action_rseg(Symbol* symbol);
void action_absseg(uint32_t type, uint32_t attributes, bool at, uint32_t address);
uint32_t overlay_bit(uint32_t number);

void action_extrn_type(uint32_t type);
void action_extrn_number();
void action_extrn_name(Symbol* symbol);
void action_public(Symbol* symbol);

void action_symb(const ExprValue& expression, uint32_t type);
void action_symb_extra(uint32_t extra);
void action_qline(uint32_t line);
void action_qfile();

// The register bank of USING, used by ARn.
uint32_t register_bank();
void reset_register_bank();

// The DB item state, kept up to date by the expression rules.
ExprValue action_string_primary();
void note_operator();

}  // namespace kelvar
