$(OUT)/prog.obj: prog.a51 cost$$.inc no\#1.inc
