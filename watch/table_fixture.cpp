// A program that holds an exception table written by hand, byte by byte, as
// the Itanium C++ ABI lays out a language-specific data area (LSDA), for the
// check that both readers of these tables (narrate.py, from the program's
// memory, and exception_tables.py, from its file) decode what the compilers
// here never write: type-table entries that are negative 4-byte offsets
// (sdata4, relative to where each is stored) to words before the table that
// hold the type_info addresses, which a position-independent program has
// relocated at load time (on 32-bit ARM, REL relocations, whose addend is the
// word itself). check_table_fixture.sh holds the expected reading, worked
// out from the bytes below.
//
// The function the table describes, fixtureFunction, is 64 bytes of nothing:
// the table is read, never used. Its entries:
//   call site [4, 12)   landing pad at 32, action record 1: catch fixtureTypeA
//   call site [16, 20)  no landing pad
//   call site [24, 32)  landing pad at 40, action record 3: catch fixtureTypeB,
//                       then the record at 1
//   call site [32, 36)  landing pad at 48, action record 5: catch anything
//   call site [36, 40)  landing pad at 56, action record 7: cleanup
//   call site [40, 44)  landing pad at 60, action record 9: a list of allowed
//                       types (filter -1)
// Type filter N names the Nth entry counted back from the type table's end.

asm(R"(
    .text
    .balign 16
    .globl fixtureFunction
    .type fixtureFunction, %function
fixtureFunction:
    .zero 64
    .size fixtureFunction, 64

    .section .rodata
    .balign 8
    .globl fixtureTypeA, fixtureTypeB
    .type fixtureTypeA, %object
fixtureTypeA:
    .zero 8
    .size fixtureTypeA, 8
    .type fixtureTypeB, %object
fixtureTypeB:
    .zero 8
    .size fixtureTypeB, 8

    .section .data.rel.ro, "aw"
    .balign 8
.LtypeA:
    .dc.a fixtureTypeA
.LtypeB:
    .dc.a fixtureTypeB
    .globl fixtureTable
    .type fixtureTable, %object
fixtureTable:
    .byte 0xff                      /* landing pads count from the function's start */
    .byte 0x9b                      /* type entries: indirect | pcrel | sdata4 */
    .uleb128 .LtypesEnd - .LtypesOffset
.LtypesOffset:
    .byte 0x01                      /* call sites: uleb128 */
    .uleb128 .LcallSitesEnd - .LcallSites
.LcallSites:
    .uleb128 4, 8, 32, 1
    .uleb128 16, 4, 0, 0
    .uleb128 24, 8, 40, 3
    .uleb128 32, 4, 48, 5
    .uleb128 36, 4, 56, 7
    .uleb128 40, 4, 60, 9
.LcallSitesEnd:
    /* action records: type filter, then the offset from here to the next (0: none) */
    .byte 1, 0                      /* 1: catch filter 1 */
    .byte 2, 0x7d                   /* 3: catch filter 2, then 3 + 1 - 3 = record 1 */
    .byte 3, 0                      /* 5: catch filter 3 */
    .byte 0, 0                      /* 7: cleanup */
    .byte 0x7f, 0                   /* 9: filter -1 */
    .balign 4
    .4byte 0                        /* filter 3: catches anything */
    .4byte .LtypeB - .              /* filter 2 */
    .4byte .LtypeA - .              /* filter 1 */
.LtypesEnd:
    .size fixtureTable, . - fixtureTable
    .text
)");

// The table's first byte.
extern "C" const unsigned char fixtureTable;

int main()
{
    // Uses the table, so that no linker leaves it out.
    return fixtureTable == 0xff ? 0 : 1;
}
