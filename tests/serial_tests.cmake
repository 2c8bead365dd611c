# Read by CTest after the discovered tests: those that move the kernel's next pid back
# (/proc/sys/kernel/ns_last_pid) run alone, since meanwhile any other test that looks for the
# processes created since its last look, the tool's own polls included, could miss one.
set_tests_properties(ProcProcessTable.AnEntryShowsItsOwnProcesssUidOnly PROPERTIES RUN_SERIAL TRUE)
