$(OUT)/prog.obj: prog.a51 cost$$.inc
