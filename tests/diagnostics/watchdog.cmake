# The hang watchdog and its test hooks; the hang report, in child runs of its own program.
vantrel_test(NAME diagnostics_watchdog SOURCES watchdog_test.cpp LIBS vk_diagnostics LABELS unit)
