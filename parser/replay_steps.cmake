# The generated parser, given its step hooks and a copy of its action switch: every
# shift, reduction and syntax error of the parser is reported to parser_step_shift,
# parser_step_reduce and parser_step_error, and replay_parse runs the same actions at
# the place its KELVAR_RULE_ACTIONS marks. A reduction by a rule of one symbol without
# an action leaves the stack of value cells as it was: it is not reported, so it is
# neither recorded nor replayed.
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
            "  if (kelvar_rule_reported[yyn])\n    parser_step_reduce (yyn);\n")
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

# Whether a reduction by each rule is reported: all but those of one symbol popped and
# its cell pushed again with no action between.
string(REGEX MATCHALL "\n  case [0-9]+:" cases "${actions}")
set(acting "")
foreach(case_text IN LISTS cases)
  string(REGEX REPLACE "[^0-9]" "" rule "${case_text}")
  list(APPEND acting ${rule})
endforeach()
string(REGEX MATCH "static const yytype_int8 yyr2\\[\\] =\n{[^}]*}" lengths_text "${text}")
string(FIND "${lengths_text}" "{" open_at)
string(SUBSTRING "${lengths_text}" ${open_at} -1 lengths_text)
string(REGEX MATCHALL "[0-9]+" lengths "${lengths_text}")
list(LENGTH lengths rule_count)
string(REGEX MATCH "#define YYNRULES  *([0-9]+)" rules_define "${text}")
math(EXPR expected_count "${CMAKE_MATCH_1} + 1")
if(acting STREQUAL "" OR NOT rule_count EQUAL expected_count)
  message(FATAL_ERROR "the generated parser's rule lengths or actions have an unexpected shape")
endif()
set(reported "")
set(rule 0)
foreach(length IN LISTS lengths)
  list(FIND acting ${rule} acts)
  if(length EQUAL 1 AND acts EQUAL -1)
    string(APPEND reported "0,")
  else()
    string(APPEND reported "1,")
  endif()
  math(EXPR rule "${rule} + 1")
endforeach()
set(parse_start "\nint\nyyparse (void)\n")
string(FIND "${text}" "${parse_start}" at)
string(FIND "${text}" "${parse_start}" last REVERSE)
if(at EQUAL -1 OR NOT at EQUAL last)
  message(FATAL_ERROR "the generated parser does not hold exactly one yyparse")
endif()
string(REPLACE "${parse_start}" "
static const unsigned char kelvar_rule_reported[] = {${reported}};
${parse_start}" text "${text}")
file(WRITE ${OUTPUT} "${text}")
