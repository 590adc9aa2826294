#line 1 "prog.a51"


        MOV     A,#1    
        EXTRN CODE(FN)
        DB      'a//b', "/*"    ; a // comment /* stays
        DB      1,                 2
#line 8 "prog.a51"
        NOP
        END
