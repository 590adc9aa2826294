        NOP
        END

        this is ignored
