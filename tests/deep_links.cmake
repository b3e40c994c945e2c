# Tests of the deep_links area.
