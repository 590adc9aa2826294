firmware.obj: prog.a51 my\ defs.inc
