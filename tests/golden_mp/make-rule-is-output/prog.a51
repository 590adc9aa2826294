        END
