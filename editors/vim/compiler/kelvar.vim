" Vim compiler file for the kelvar 8051 assembler.
" Put this directory on 'runtimepath' and use ":compiler kelvar", then ":make %".
" ":make" runs kelvar with -gnu; all three diagnostic forms are read, the GNU one
"   prog.src:5: error: UNDEFINED SYMBOL: "NoWhere" [E018]
"   kelvar: warning: PAGEWIDTH TOO SMALL, SET TO 64 [W006]
" the standard one
"   **** ERROR 18 (prog.src, line #40): UNDEFINED SYMBOL: ...
"   **** WARNING  6 (command line): PAGEWIDTH TOO SMALL, SET TO 64
" and the compact one of -ne
"   kelvar E018: prog.src: line 40: undefined symbol: ...
"   kelvar W006: (command line): pagewidth too small, set to 64
" and those of the macro preprocessor kelvar-mp, numbered from 101, in both forms
"   **** ERROR 120 (prog.a51, line #5): CONDITION CANNOT BE EVALUATED: ...
"   kelvar-mp E120: prog.a51: line 5: condition cannot be evaluated: ...
" and the linker kelvar-link's, on the source line when the place names one, else on
" the object file (the command line's without a file)
"   x.obj [X]: error L400: value 0106H of VALUE does not fit ..., at XC+0002H (0002H), x.src line 6
"   x.obj [X]: error L201: external MISSING (CODE) is not defined by any module
"   kelvar-link: warning L307: --order names no segment NOPE
" Every other line (the copies of the source lines, the banner, the linker's notes and
" count line) is dropped.

if exists("current_compiler")
  finish
endif
let current_compiler = "kelvar"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

CompilerSet makeprg=kelvar\ -gnu

" The errorformat, one entry a line; the standard and the GNU form with a file name
" take names without blanks, the compact form any name.
let s:errorformat = [
      \ '**** %tRROR%*[ ]%n (command line): %m',
      \ '**** %tARNING%*[ ]%n (command line): %m',
      \ '**** %tRROR%*[ ]%n (%f\, line #%l): %m',
      \ '**** %tARNING%*[ ]%n (%f\, line #%l): %m',
      \ 'kelvar %t%n: (command line): %m',
      \ 'kelvar %t%n: %f: line %l: %m',
      \ 'kelvar-mp %t%n: (command line): %m',
      \ 'kelvar-mp %t%n: %f: line %l: %m',
      \ 'kelvar-link: %trror L%n: %m',
      \ 'kelvar-link: %tarning L%n: %m',
      \ '%*[^[][%*[^]]]: %trror L%n: %m\, %f line %l',
      \ '%*[^[][%*[^]]]: %tarning L%n: %m\, %f line %l',
      \ '%f [%*[^]]]: %trror L%n: %m',
      \ '%f [%*[^]]]: %tarning L%n: %m',
      \ 'kelvar: %*[a-z]: %m [%t%n]',
      \ '%f:%l: %*[a-z]: %m [%t%n]',
      \ '%-G%.%#',
      \ ]
execute 'CompilerSet errorformat=' . escape(join(s:errorformat, ','), ' \|"')
unlet s:errorformat

let &cpo = s:cpo_save
unlet s:cpo_save
