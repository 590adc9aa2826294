/* a header comment
   over two lines */
        MOV     A,#1    // load one
        EXTRN/*x*/CODE(FN)
        DB      'a//b', "/*"    ; a // comment /* stays
        DB      1, \
                2
        NOP
        END
