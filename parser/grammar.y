/* The syntax of the assembler's source language, with the action of every rule.
 * The same grammar and actions run in all three passes; the actions look at the
 * pass where a pass must behave differently.
 *
 * The mid-rule markers name_start, end_marker, db_start, rseg_start,
 * extrn_type_start and extrn_number_start are the only possible action of their
 * state, so the parser reduces them before it reads the next token: the scanner
 * must see their effect (a literal name, folded case) when it scans that token. */

%code requires {
#include "parser/parser_values.h"
}

%code {
#include "core/tokens.h"
#include "output/expressions.h"
#include "parser/directives.h"
#include "parser/instructions.h"
#include "parser/parser.h"
#include "source/scanner.h"
#include "source/work_file.h"
#include "symbols/symbol_table.h"

using namespace kelvar;

/* The scanner hands the parser the codes of the token list: each named token must
 * have the same code here (Bison's own error token is the list's ERROR). */
constexpr int TOK_ERROR = TOK_YYerror;
#define KELVAR_GRAMMAR_TOKEN_CHECK(name, code) \
    static_assert(TOK_##name == code, "the grammar's code of " #name " is the token list's");
KELVAR_NAMED_TOKENS(KELVAR_GRAMMAR_TOKEN_CHECK)
#undef KELVAR_GRAMMAR_TOKEN_CHECK

static int yylex(YYSTYPE* value) { return next_parser_token(*value); }
static void yyerror(const char*) {}  // every message comes from the actions
}

%define api.pure full
%define api.token.prefix {TOK_}
%define parse.error simple

/* error 0x100 is the generator's own token */
%token SOURCESTART 0x101 NAME 0x102 STRING 0x103 IDENTIFIER 0x104 CONSTANT 0x105
%token DOLLAR 0x106 EXTRN 0x107 PUBLIC 0x108 DB 0x109 DW 0x10A SEGMENT 0x10B
%token OVERLAY 0x10C SEGATTR 0x10D QSYMB 0x10E DS 0x110 QLINE 0x111 QFILE 0x112
%token EQ 0x113 NE 0x114 LE 0x115 GE 0x116 LT 0x117 GT 0x118 SHL 0x119 SHR 0x11A
%token OR 0x11B AND 0x11C MOD 0x11D XOR 0x11E NOT 0x11F LOW 0x120 HIGH 0x121
%token BANK 0x122 EQU 0x123 END 0x124 ORG 0x125 CONTROL 0x126 USING 0x127
%token A 0x128 AB 0x129 C 0x12A PC 0x12B DPTR 0x12C REG 0x12D AREG 0x12E
%token OP_NONE 0x12F OP_MULDIV 0x130 OP_ACC 0x131 OP_XCHD 0x132 OP_MOVC 0x133
%token OP_MOVX 0x134 OP_INCDEC 0x135 OP_PUSHPOP 0x136 OP_ARITH 0x137 OP_BIT 0x138
%token OP_LOGIC 0x139 OP_JBIT 0x13A OP_JCOND 0x13B OP_CJNE 0x13C OP_DJNZ 0x13D
%token OP_CALL 0x13E OP_JMP 0x13F OP_MOV 0x140 SEGTYPE 0x141 NUMBER 0x142
%token ABSSEG 0x143 RSEG 0x144 AT 0x145

/* loosest first */
%precedence BANK
%left OR XOR
%left AND
%precedence NOT
%left EQ NE LT GT LE GE
%left '+' '-'
%left '*' '/' MOD SHL SHR
%precedence LOW HIGH

/* The precedence declarations settle every conflict of the expression rules; a
 * grammar change that adds a conflict fails the build. */
%expect 0

%%

program
    : %empty
    | program SOURCESTART                         { action_begin_source(); }
    | program end_statement
    | program empty_line eol
    | program NAME name_start IDENTIFIER eol      { action_module_name($4.symbol); }
    | program IDENTIFIER ':'                      { action_label($2.symbol); }
    | program statement eol                       { action_statement_end(); }
    | program '#' CONSTANT STRING file_name_copy opt_abs_expr '\n'
                                                  { action_line_marker($3.number); }
    | program error '\n'                          { action_line_error(); yyerrok; }
    | program control_list eol                    { action_control_line_end(); }
    ;

empty_line
    : %empty                                      { action_empty_line(); }
    ;

name_start
    : %empty                                      { action_name_start(); }
    ;

file_name_copy
    : %empty                                      { action_keep_string(); }
    ;

end_statement
    : END end_marker eol                          { action_end(); }
    ;

end_marker
    : %empty                                      { action_end_marker(); }
    ;

eol
    : '\n'                                        { action_line_end(); }
    ;

control_list
    : control
    | control control_list
    ;

control
    : CONTROL                                     { action_control($1.control); }
    ;

/* symbol definitions */

statement
    : IDENTIFIER EQU register_operand             { action_register_equate($1.symbol, $2.number, $3.token, $3.number); }
    | IDENTIFIER equate_kind bit_expr             { action_equate($1.symbol, $2.number, $3.expr); }
    | IDENTIFIER SEGMENT SEGTYPE seg_attrs        { action_segment($1.symbol, $3.number, $4.number); }
    ;

equate_kind
    : EQU                                         { $$.number = $1.number & 0xFFFF; }
    | SEGTYPE                                     { $$.number = $1.number & 0xFFFF; }
    ;

register_operand
    : A                                           { $$.token = TOK_A; }
    | AB                                          { $$.token = TOK_AB; }
    | C                                           { $$.token = TOK_C; }
    | DPTR                                        { $$.token = TOK_DPTR; }
    | PC                                          { $$.token = TOK_PC; }
    | REG                                         { $$.token = TOK_REG; }
    ;

/* location counter, segments and space */

statement
    : ORG expr                                    { action_org($2.expr); }
    | DS abs_expr                                 { action_ds($2.number, $1.number); }
    | DB db_start db_list                         { action_db_end(); }
    | DW dw_list                                  { action_dw_end(); }
    | USING abs_expr                              { action_using($2.number); }
    | RSEG rseg_start IDENTIFIER                  { action_rseg($3.symbol); }
    | ABSSEG seg_attrs                            { action_absseg($1.number, $2.number, false, 0); }
    | ABSSEG seg_attrs AT abs_expr                { action_absseg($1.number, $2.number, true, $4.number); }
    ;

db_start
    : %empty                                      { action_db_start(); }
    ;

db_list
    : db_item
    | db_list ',' db_item
    ;

db_item
    : bit_expr                                    { action_db_item($1.expr); }
    ;

dw_list
    : dw_item
    | dw_list ',' dw_item
    ;

dw_item
    : bit_expr                                    { action_dw_item($1.expr); }
    ;

rseg_start
    : %empty                                      { action_rseg_start(); }
    ;

seg_attrs
    : %empty                                      { $$.number = 0; }
    | seg_attrs SEGATTR                           { $$.number = $1.number | ($2.number & 0xFFFF); }
    | seg_attrs OVERLAY '(' overlay_list ')'      { $$.number = $1.number | $4.number; }
    ;

overlay_list
    : overlay_number
    | overlay_list ',' overlay_number             { $$.number = $1.number | $3.number; }
    ;

overlay_number
    : CONSTANT                                    { $$.number = overlay_bit($1.number); }
    ;

/* linkage */

statement
    : EXTRN extrn_list
    | PUBLIC public_list
    ;

extrn_list
    : extrn_group
    | extrn_list ',' extrn_group
    ;

extrn_group
    : SEGTYPE extrn_type_start '(' extrn_names ')'
    | NUMBER extrn_number_start '(' extrn_names ')'
    ;

extrn_type_start
    : %empty                                      { action_extrn_type($0.number); }
    ;

extrn_number_start
    : %empty                                      { action_extrn_number(); }
    ;

extrn_names
    : extrn_name
    | extrn_names ',' extrn_name
    ;

extrn_name
    : IDENTIFIER                                  { action_extrn_name($1.symbol); }
    ;

public_list
    : public_name
    | public_list ',' public_name
    ;

public_name
    : IDENTIFIER                                  { action_public($1.symbol); }
    ;

/* debug information */

statement
    : QSYMB STRING symb_name_copy ',' expr symb_tail
                                                  { action_symb($5.expr, $6.number); }
    | QLINE opt_abs_expr                          { action_qline($2.number); }
    | QFILE STRING                                { action_qfile(); }
    ;

symb_name_copy
    : %empty                                      { action_keep_string(); }
    ;

symb_tail
    : %empty                                      { $$.number = 0; }
    | ',' abs_expr                                { $$.number = $2.number; }
    | ',' abs_expr ',' abs_expr                   { $$.number = $2.number; action_symb_extra($4.number); }
    ;

opt_abs_expr
    : %empty                                      { $$.number = 0; }
    | abs_expr
    ;

/* operands and expressions */

expr_start
    : %empty                                      { action_expr_start(); }
    ;

expr
    : expr_start expression                       { $$.expr = $2.expr; }
    ;

bit_expr
    : expr                                        { $$.expr = action_complete_operand($1.expr); }
    | bit_expr '.' abs_expr                       { $$.expr = bit_selection($1.expr, (int32_t)$3.number); }
    ;

abs_expr
    : expr                                        { $$.number = action_absolute($1.expr); }
    ;

expression
    : IDENTIFIER                                  { $$.expr = action_symbol_primary($1.symbol); }
    | CONSTANT                                    { $$.expr = number_value((int32_t)$1.number); }
    | STRING                                      { $$.expr = action_string_primary(); }
    | DOLLAR                                      { $$.expr = location_value(); }
    | AREG                                        { $$.expr = action_register_address($1.number); }
    | '(' expression ')'                          { $$.expr = $2.expr; }
    | expression OR expression                    { action_binary($$.expr, $1.expr, TOK_OR, $3.expr); }
    | expression XOR expression                   { action_binary($$.expr, $1.expr, TOK_XOR, $3.expr); }
    | expression AND expression                   { action_binary($$.expr, $1.expr, TOK_AND, $3.expr); }
    | expression EQ expression                    { action_binary($$.expr, $1.expr, TOK_EQ, $3.expr); }
    | expression NE expression                    { action_binary($$.expr, $1.expr, TOK_NE, $3.expr); }
    | expression LT expression                    { action_binary($$.expr, $1.expr, TOK_LT, $3.expr); }
    | expression GT expression                    { action_binary($$.expr, $1.expr, TOK_GT, $3.expr); }
    | expression LE expression                    { action_binary($$.expr, $1.expr, TOK_LE, $3.expr); }
    | expression GE expression                    { action_binary($$.expr, $1.expr, TOK_GE, $3.expr); }
    | expression '+' expression                   { action_binary($$.expr, $1.expr, '+', $3.expr); }
    | expression '-' expression                   { action_binary($$.expr, $1.expr, '-', $3.expr); }
    | expression '*' expression                   { action_binary($$.expr, $1.expr, '*', $3.expr); }
    | expression '/' expression                   { action_binary($$.expr, $1.expr, '/', $3.expr); }
    | expression MOD expression                   { action_binary($$.expr, $1.expr, TOK_MOD, $3.expr); }
    | expression SHL expression                   { action_binary($$.expr, $1.expr, TOK_SHL, $3.expr); }
    | expression SHR expression                   { action_binary($$.expr, $1.expr, TOK_SHR, $3.expr); }
    | NOT expression                              { action_unary($$.expr, TOK_NOT, $2.expr); }
    | '+' expression %prec '+'                    { action_unary($$.expr, '+', $2.expr); }
    | '-' expression %prec '-'                    { action_unary($$.expr, '-', $2.expr); }
    | LOW expression                              { action_unary($$.expr, TOK_LOW, $2.expr); }
    | HIGH expression                             { action_unary($$.expr, TOK_HIGH, $2.expr); }
    | BANK expression                             { action_unary($$.expr, TOK_BANK, $2.expr); }
    | error                                       { $$.expr = action_expression_error(); }
    ;

code_addr
    : bit_expr                                    { $$.expr = action_memory_type($1.expr, MT_CODE); }
    ;

rel_addr
    : code_addr                                   { $$.expr = action_relative_target($1.expr); }
    ;

direct
    : bit_expr                                    { $$.expr = action_memory_type($1.expr, MT_DATA); }
    ;

direct_comma
    : bit_expr ','                                { $$.expr = action_memory_type($1.expr, MT_DATA); }
    ;

bit
    : bit_expr                                    { $$.expr = action_memory_type($1.expr, MT_BIT); }
    ;

bit_comma
    : bit_expr ','                                { $$.expr = action_memory_type($1.expr, MT_BIT); }
    ;

immediate
    : bit_expr
    ;

/* instructions: one rule per operand form */

statement
    : OP_NONE                                     { encode(IF_NONE, $1); }
    | OP_MULDIV AB                                { encode(IF_MULDIV_AB, $1); }
    | OP_ACC A                                    { encode(IF_ACC_A, $1); }
    | OP_XCHD A ',' '@' REG                       { encode(IF_XCHD_A_IND, $1, $5.number); }
    | OP_MOVC A ',' '@' A '+' DPTR                { encode(IF_MOVC_A_DPTR, $1); }
    | OP_MOVC A ',' '@' A '+' PC                  { encode(IF_MOVC_A_PC, $1); }
    | OP_MOVX A ',' '@' REG                       { encode(IF_MOVX_A_IND, $1, $5.number); }
    | OP_MOVX A ',' '@' DPTR                      { encode(IF_MOVX_A_DPTR, $1); }
    | OP_MOVX '@' REG ',' A                       { encode(IF_MOVX_IND_A, $1, $3.number); }
    | OP_MOVX '@' DPTR ',' A                      { encode(IF_MOVX_DPTR_A, $1); }
    | OP_INCDEC A                                 { encode(IF_INCDEC_A, $1); }
    | OP_INCDEC REG                               { encode(IF_INCDEC_REG, $1, $2.number); }
    | OP_INCDEC '@' REG                           { encode(IF_INCDEC_IND, $1, $3.number); }
    | OP_INCDEC DPTR                              { encode(IF_INCDEC_DPTR, $1); }
    | OP_INCDEC direct                            { encode(IF_INCDEC_DIR, $1, 0, &$2.expr); }
    | OP_PUSHPOP direct                           { encode(IF_PUSHPOP_DIR, $1, 0, &$2.expr); }
    | OP_ARITH A ',' REG                          { encode(IF_ARITH_A_REG, $1, $4.number); }
    | OP_ARITH A ',' '@' REG                      { encode(IF_ARITH_A_IND, $1, $5.number); }
    | OP_ARITH A ',' '#' immediate                { encode(IF_ARITH_A_IMM, $1, 0, &$5.expr); }
    | OP_ARITH A ',' direct                       { encode(IF_ARITH_A_DIR, $1, 0, &$4.expr); }
    | OP_BIT A                                    { encode(IF_BIT_A, $1); }
    | OP_BIT C                                    { encode(IF_BIT_C, $1); }
    | OP_BIT bit                                  { encode(IF_BIT_BIT, $1, 0, &$2.expr); }
    | OP_LOGIC A ',' REG                          { encode(IF_LOGIC_A_REG, $1, $4.number); }
    | OP_LOGIC A ',' '@' REG                      { encode(IF_LOGIC_A_IND, $1, $5.number); }
    | OP_LOGIC A ',' '#' immediate                { encode(IF_LOGIC_A_IMM, $1, 0, &$5.expr); }
    | OP_LOGIC A ',' direct                       { encode(IF_LOGIC_A_DIR, $1, 0, &$4.expr); }
    | OP_LOGIC direct ',' A                       { encode(IF_LOGIC_DIR_A, $1, 0, &$2.expr); }
    | OP_LOGIC direct ',' '#' immediate           { encode(IF_LOGIC_DIR_IMM, $1, 0, &$2.expr, &$5.expr); }
    | OP_LOGIC C ',' bit                          { encode(IF_LOGIC_C_BIT, $1, 0, &$4.expr); }
    | OP_LOGIC C ',' '/' bit                      { encode(IF_LOGIC_C_NBIT, $1, 0, &$5.expr); }
    | OP_JBIT bit ',' rel_addr                    { encode(IF_JBIT, $1, 0, &$2.expr, &$4.expr); }
    | OP_JCOND rel_addr                           { encode(IF_JCOND, $1, 0, &$2.expr); }
    | OP_CJNE A ',' direct ',' rel_addr           { encode(IF_CJNE_A_DIR, $1, 0, &$4.expr, &$6.expr); }
    | OP_CJNE A ',' '#' immediate ',' rel_addr    { encode(IF_CJNE_A_IMM, $1, 0, &$5.expr, &$7.expr); }
    | OP_CJNE REG ',' '#' immediate ',' rel_addr  { encode(IF_CJNE_REG_IMM, $1, $2.number, &$5.expr, &$7.expr); }
    | OP_CJNE '@' REG ',' '#' immediate ',' rel_addr
                                                  { encode(IF_CJNE_IND_IMM, $1, $3.number, &$6.expr, &$8.expr); }
    | OP_DJNZ REG ',' rel_addr                    { encode(IF_DJNZ_REG, $1, $2.number, &$4.expr); }
    | OP_DJNZ direct ',' rel_addr                 { encode(IF_DJNZ_DIR, $1, 0, &$2.expr, &$4.expr); }
    | OP_JMP '@' A '+' DPTR                       { encode(IF_JMP_A_DPTR, $1); }
    | OP_CALL code_addr                           { encode(IF_CALL, $1, 0, &$2.expr); }
    | OP_JMP code_addr                            { encode(IF_JMP, $1, 0, &$2.expr); }
    | OP_MOV A ',' REG                            { encode(IF_MOV_A_REG, $1, $4.number); }
    | OP_MOV A ',' '@' REG                        { encode(IF_MOV_A_IND, $1, $5.number); }
    | OP_MOV A ',' direct                         { encode(IF_MOV_A_DIR, $1, 0, &$4.expr); }
    | OP_MOV A ',' '#' immediate                  { encode(IF_MOV_A_IMM, $1, 0, &$5.expr); }
    | OP_MOV REG ',' A                            { encode(IF_MOV_REG_A, $1, $2.number); }
    | OP_MOV REG ',' direct                       { encode(IF_MOV_REG_DIR, $1, $2.number, &$4.expr); }
    | OP_MOV REG ',' '#' immediate                { encode(IF_MOV_REG_IMM, $1, $2.number, &$5.expr); }
    | OP_MOV C ',' bit                            { encode(IF_MOV_C_BIT, $1, 0, &$4.expr); }
    | OP_MOV bit_comma C                          { encode(IF_MOV_BIT_C, $1, 0, &$2.expr); }
    | OP_MOV direct_comma A                       { encode(IF_MOV_DIR_A, $1, 0, &$2.expr); }
    | OP_MOV direct_comma REG                     { encode(IF_MOV_DIR_REG, $1, $3.number, &$2.expr); }
    | OP_MOV direct_comma '@' REG                 { encode(IF_MOV_DIR_IND, $1, $4.number, &$2.expr); }
    | OP_MOV direct_comma direct                  { encode(IF_MOV_DIR_DIR, $1, 0, &$2.expr, &$3.expr); }
    | OP_MOV direct_comma '#' immediate           { encode(IF_MOV_DIR_IMM, $1, 0, &$2.expr, &$4.expr); }
    | OP_MOV '@' REG ',' A                        { encode(IF_MOV_IND_A, $1, $3.number); }
    | OP_MOV '@' REG ',' direct                   { encode(IF_MOV_IND_DIR, $1, $3.number, &$5.expr); }
    | OP_MOV '@' REG ',' '#' immediate            { encode(IF_MOV_IND_IMM, $1, $3.number, &$6.expr); }
    | OP_MOV DPTR ',' '#' immediate               { encode(IF_MOV_DPTR_IMM, $1, 0, &$5.expr); }
    ;

%%

namespace kelvar {

// Passes 1 and 2 take the parser's steps as the first parse recorded them in the work
// file: the same token stream always makes the same shifts and reductions, so only the
// stack of value cells is needed to run the rule actions in the same order with the same
// values. The build copies the parser's own action switch into the marked place, so the
// replay and the parser share every action.
static_assert(STEP_SHORT_RULES <= YYNRULES, "a short rule byte names no rule");

int replay_parse() {
    static YYSTYPE stack[YYINITDEPTH];
    YYSTYPE* yyvsp = stack;
    YYSTYPE* const top = stack + YYINITDEPTH - 2;
    YYSTYPE yylval{};
    int yyerrstatus = 0;  // set by the recovery rule, which a replay never reaches
    ReplayCursor cursor = replay_cursor();
    for (;;) {
        if (cursor.next >= cursor.limit && !replay_refill(cursor)) return 0;
        const uint8_t byte = *cursor.next++;
        if (byte < STEP_SHIFT) {
            if (plain_character_token(cursor, byte)) {
                token_value_cell(byte, token_value(), yylval);
            } else {
                const ReplayedToken replayed = replay_token_record(cursor, byte);
                token_value_cell(replayed.token, take_replayed_token(replayed), yylval);
            }
            if (*cursor.next == STEP_LOOKAHEAD) {
                ++cursor.next;
                continue;
            }
        }
        if (byte <= STEP_SHIFT) {
            if (yyvsp >= top) replay_differs();
            *++yyvsp = yylval;
            continue;
        }
        int yyn = byte - STEP_SHORT_RULE;
        if (byte == STEP_LONG_RULE) {
            yyn = *cursor.next++;
            if (yyn == 0 || yyn > YYNRULES) replay_differs();
        }
        const int yylen = yyr2[yyn];
        // Pops at most what the stack holds and, for an empty rule, stays below the top.
        if (static_cast<size_t>(yyvsp - stack - yylen) > static_cast<size_t>(top - 1 - stack))
            replay_differs();
        YYSTYPE yyval = yyvsp[1 - yylen];
        KELVAR_RULE_ACTIONS
        (void)yyerrstatus;
        yyvsp -= yylen;
        *++yyvsp = yyval;
    }
}

}  // namespace kelvar
