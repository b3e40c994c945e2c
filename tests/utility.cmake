# Tests of the utility area.
