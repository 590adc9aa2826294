# The generated parser, given its step hooks and a copy of its action switch: every
# shift, reduction and syntax error of the parser is reported to parser_step_shift,
# parser_step_reduce and parser_step_error, and replay_parse runs the same actions at
# the place its KELVAR_RULE_ACTIONS marks.
file(READ ${INPUT} text)

function(insert_once anchor addition)
  string(FIND "${text}" "${anchor}" at)
  string(FIND "${text}" "${anchor}" last REVERSE)
  if(at EQUAL -1 OR NOT at EQUAL last)
    message(FATAL_ERROR "the generated parser does not hold exactly one \"${anchor}\"")
  endif()
  string(REPLACE "${anchor}" "${anchor}${addition}" text "${text}")
  set(text "${text}" PARENT_SCOPE)
endfunction()

insert_once("yyreduce:\n  /* yyn is the number of a rule to reduce with.  */\n  yylen = yyr2[yyn];\n"
            "  parser_step_reduce (yyn);\n")
insert_once("  *++yyvsp = yylval;\n  YY_IGNORE_MAYBE_UNINITIALIZED_END\n\n  /* Discard the shifted token.  */\n"
            "  parser_step_shift ();\n")
insert_once("yyerrlab:\n" "  parser_step_error ();\n")

set(begin_text "  switch (yyn)\n    {\n")
set(end_text "      default: break;\n    }\n")
string(FIND "${text}" "${begin_text}" begin)
string(FIND "${text}" "${end_text}" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "the generated parser's action switch has an unexpected shape")
endif()
string(LENGTH "${end_text}" end_length)
math(EXPR length "${end} + ${end_length} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} actions)
string(FIND "${text}" "KELVAR_RULE_ACTIONS" marker)
string(FIND "${text}" "KELVAR_RULE_ACTIONS" marker_last REVERSE)
if(marker EQUAL -1 OR NOT marker EQUAL marker_last)
  message(FATAL_ERROR "the replay has no single place for the actions")
endif()
string(REPLACE "KELVAR_RULE_ACTIONS" "${actions}" text "${text}")
file(WRITE ${OUTPUT} "${text}")
