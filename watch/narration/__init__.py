"""The narration of the demo's exception under gdb, a module for each job:

    processors  what differs between processors: registers, arguments, the ABI's words
    program     the running program as gdb shows it: registers, memory, symbols
    coff        the names of a Windows program's cold parts, which gdb cannot give
    stack       the stack as the narration shows it
    page        the page the reader sees, and the events log the tests read
    terminal    where the program's output goes while gdb runs it
    breakpoints the narration's breakpoints: a stop's, and one where a call returns
    phases      what the stops of the search and the cleanup tell: questions, tables, answers
    narrator    what each other stop tells, and the stops themselves (STOPS)
    remote      the program under qemu-user's gdb stub, or under Wine's gdbserver.exe
    session     one run: the program started, the loop of its stops; gdb's command

watch/narrate.py, which gdb sources, loads it; the exception tables are
decoded by watch/lsda.py, beside it."""
