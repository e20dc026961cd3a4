# The timeline recorder, in child runs of its own test program.
vantrel_test(NAME diagnostics_timeline SOURCES timeline_test.cpp LIBS vk_diagnostics LABELS unit)
