"""The stops of the two phases, which Narrator (narrator.py) tells and
whose state it holds: each question the unwinder puts to the personality
routine, the exception table it reads and its answer; the search's walk
past main, and its end where it finds no handler."""

import os

import gdb

from event_kinds import ROLES
from narration.breakpoints import ReturnBreakpoint, StopBreakpoint
from narration.page import INDENT
from narration.processors import ANSWERS
from narration.program import code_part, exception_table, function_at, program_functions, register
from narration.stack import Stack

# The action chain's words (lsda.ExceptionTable.actions), told.
ACTION_WORDS = {"cleanup": "a cleanup", "catch anything": "a handler for any exception", "none": "none"}


class Phases:
    """The Narrator's stops of the search and the cleanup."""

    def asked(self):
        phase, meaning = self.processor.question()
        function = function_at(self.processor.function_asked_about())
        stack = Stack(self.source_dir)
        self.log.event("personality", phase, function, meaning)
        if self.terminating:
            self.log.stack(stack)
            self.paragraph("Inside std::terminate, the terminate handler's own throw: the personality routine is "
                           "asked about %s's frame (%s)." % (function, meaning))
            ReturnBreakpoint(lambda: self.answered(function, stack))
            return
        if phase in self.phases_told:
            self.page.heading("The %s goes on" % phase)
        elif phase in self.processor.phase_words:
            self.page.heading("Phase 1: the search" if phase == "search" else "Phase 2 begins: the cleanup")
            self.paragraph(self.processor.phase_words[phase])
        elif phase == "search":
            self.page.heading("Phase 1: the search")
            self.paragraph("The unwinder walks up the stack from the throw, frame by frame, looking for a "
                           "handler. For each frame it asks the frame's personality routine, here "
                           "__gxx_personality_v0, which reads the tables the compiler wrote for the "
                           "function: its try blocks, their handlers and the objects to destroy. Nothing is "
                           "destroyed yet. If no frame had a handler, the program would end now, with "
                           "std::terminate.")
        elif phase == "cleanup" and self.must_not_throw:
            self.page.heading("Phase 2: the cleanup")
            self.paragraph("The unwinder walks up the stack again, from the throw, to clean up each frame on the way "
                           "to the frame where the search stopped, where no handler waits.")
        elif phase == "cleanup":
            self.page.heading("Phase 2: the cleanup")
            self.paragraph("A handler exists, so the unwinder walks up the stack again, from the throw, this "
                           "time to clean up each frame on the way to the handler.")
        else:
            self.page.heading("The personality routine")
        first_question = not self.phases_told
        self.phases_told.add(phase)
        self.paragraph("It asks about %s's frame (%s). The stack:" % (function, meaning))
        self.show_stack(stack)
        if first_question:
            self.paragraph(self.processor.what_it_is_given)
        helpers = sum(1 for frame in stack.frames if frame.belongs_to_unwinder() and frame.name not in ROLES)
        if phase == "search" and self.search_helpers is None:
            self.search_helpers = helpers
        elif phase == "cleanup" and self.search_helpers is not None and helpers > self.search_helpers:
            self.paragraph("One more helper than in the search: the unwinder makes this second walk in a function "
                           "of its own.")
            self.search_helpers = None
        if (self.throws, function) not in self.entries_told:
            self.entries_told.add((self.throws, function))
            self.tell_table(function)
        ReturnBreakpoint(lambda: self.answered(function, stack))

    def tell_table(self, function):
        if function not in self.tables:
            lsda_address, region_start = self.processor.exception_table()
            self.tables[function] = exception_table(lsda_address, region_start)
            # Every entry goes to the events log, for the check that reads the
            # same table from the program's file.
            for row in self.tables[function].events():
                self.log.event(*row)
        table = self.tables[function]
        entry = table.covering(self.throw_return - 1) if self.throw_return else None
        where = Stack.location_of(gdb.find_pc_line(self.throw_return - 1), self.source_dir) \
            if self.throw_return else None
        if entry is None:
            if self.throw_return and function_at(self.throw_return - 1) == function:
                self.tell_no_entry(function, where)
            return
        self.table_landing_pad = entry.landing_pad
        landing_pad, _, actions = table.landing(entry)
        self.entry_actions = actions
        self.log.event("throw-entry", where or "an unknown line", landing_pad, actions)
        self.paragraph("The table it reads here is %s's language-specific data area, in %s, "
                       "with an entry for each range of calls that may throw. The entry that holds the throw's "
                       "call:" % (function, self.processor.table_section))
        part = code_part(entry.landing_pad) if entry.landing_pad else "none"
        self.page.say(INDENT * 2 + "call site     " + (where + ", " if where else "") + "the call to __cxa_throw")
        self.page.say(INDENT * 2 + "landing pad   " + part)
        self.page.say(INDENT * 2 + "actions       " + ", then ".join(ACTION_WORDS.get(word, word.replace(
            "catch typeinfo for ", "a handler for ")) for word in actions.split(", ")))
        if " [clone " in part:
            self.paragraph("%s is a part of %s that the compiler moved out of line, with code it expects to run "
                           "rarely." % (part, function))
        if entry.landing_pad:
            self.paragraph("A cleanup means objects to destroy there, which only the second walk does; the search "
                           "looks for the handler, whose type it reads from the table's list of types.")

    def tell_no_entry(self, function, where):
        """The throw's call is in the function, and in no entry of its table."""
        self.must_not_throw = True
        self.log.event("throw-entry", where or "an unknown line", "none", "no entry")
        self.paragraph("The throw's call%s, is in no entry of %s's table (%s): a call outside every entry must not "
                       "throw, so an exception that comes out of it ends the program, with std::terminate."
                       % (", at " + where if where else "", function, self.processor.table_section))

    def answered(self, function, stack):
        code = register(self.processor.return_register) & 0xFFFFFFFF
        word, name = ANSWERS.get(code, ("other", "reason code %d" % code))
        self.log.event("answer", word)
        if self.terminating:
            self.paragraph("The answer: %s." % name)
        elif word == "handler-found" and self.must_not_throw:
            self.paragraph("The answer: %s, though what the search found is no handler: it is the call that must "
                           "not throw, where the cleanup is to end the program." % name)
        elif word == "handler-found":
            names = [frame.name for frame in stack.frames]
            above = [frame.name for frame in stack.frames[names.index(function) + 1:] if not frame.inlined] \
                if function in names else []
            self.paragraph("The answer: %s. %s's frame has the handler, so the search ends there%s."
                           % (name, function, ": %s's frame is never asked" % " and ".join(above) if above else ""))
        elif word == "install-context" and self.processor.after_install_context(stack):
            self.paragraph("The answer: %s: %s's landing pad is found. %s." % (
                name, function, self.processor.after_install_context(stack)))
        elif word == "install-context":
            self.paragraph("The answer: %s. The unwinder puts back %s's registers, all but two that the "
                           "personality routine has set for the landing pad (to the exception, and to the number "
                           "of the handler that the search chose), and jumps to the landing pad. Its own frames, "
                           "and __cxa_throw's, are gone from the stack." % (name, function))
        elif word == "continue-unwind" and function == "main" and stack.reaches_main:
            self.paragraph("The answer: %s. Nothing to do in this frame, and main's is the program's last: the "
                           "search walks on past it." % name)
            self.walk_past_main()
        elif word == "continue-unwind":
            self.paragraph("The answer: %s. Nothing to do in this frame: on to the next one." % name)
        else:
            self.paragraph("The answer: %s." % name)

    def walk_past_main(self):
        """The search goes on past main: each frame it walks to is found by
        its unwinding table, which the processor's table_finder looks up: in
        the program (libgcc's _Unwind_Find_FDE, linked in), or in the C
        library (ARM's __gnu_Unwind_Find_exidx)."""
        name = self.processor.table_finder
        find = program_functions().get(name) if name else None
        if find is None and name:
            try:
                find = int(gdb.parse_and_eval("(long) &%s" % name)) & 0xFFFFFFFFFFFFFFFF
            except gdb.error:
                find = None
        if find is not None and self.past_main is None:
            self.past_main = StopBreakpoint("*%d" % find, self.walked_past_main)

    def walked_past_main(self):
        # _Unwind_Find_FDE(void* pc, struct dwarf_eh_bases*): the return
        # address, less one; __gnu_Unwind_Find_exidx(pc, int* count): less two.
        address = self.processor.argument(0)
        function = function_at(address)
        # Whose code it is: the program's (its own start, _start), or a shared
        # library's, the C library's start-up, whose functions each release
        # names otherwise (or keeps no name of).
        library = gdb.solib_name(address)
        self.log.event("past-main", function, os.path.basename(library) if library else "program")
        self.last_past_main = function
        self.paragraph(self.processor.how_table_is_found % (
            "a function of %s that gdb has no name for" % os.path.basename(library)
            if library and function == "an unknown function" else function))

    def raise_entered(self):
        ReturnBreakpoint(self.search_ended)

    def search_ended(self):
        # _Unwind_RaiseException returns only where the search found no handler.
        if self.past_main is not None:
            self.past_main.delete()
            self.past_main = None
        code = register(self.processor.return_register) & 0xFFFFFFFF
        word, name, meaning = self.processor.search_ends.get(
            code, ("other", "reason code %d" % code, "the search failed, and found no handler"))
        self.log.event("search-ended", word)
        self.log.stack(Stack(self.source_dir))
        self.page.heading("The search finds nothing")
        self.paragraph("_Unwind_RaiseException returns to __cxa_throw, with %s (%d): %s. Nothing has been unwound: "
                       "every frame is still on the stack." % (name, code, meaning))
        if self.processor.walk_end and self.last_past_main:
            self.paragraph(self.processor.walk_end % self.last_past_main)
