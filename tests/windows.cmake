# Tests of the windows area.
