/* Memory layout of Kivo on the STM32F103ZE: the read-only image in flash
 * from 0x08000000 (vector table first), static data and bss at the bottom of
 * the 64 KB internal RAM, heap region 0 from `end` to 0x2000DFFF, the stack
 * in the top 8 KB below 0x20010000. Heap region 1 is the board's external
 * SRAM at 0x68000000 (bounds in the port's code). */
ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
    RAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

__stack_top = 0x20010000;
__stack_size = 8K;
__heap0_last = 0x2000DFFF;

SECTIONS
{
    .isr_vector : {
        KEEP(*(.isr_vector))
    } > FLASH

    /* stext..etext bound the read-only image: code, constant data (the
     * rotables among them) and the tables the start-up code walks. */
    .text : {
        stext = .;
        *(.text .text.*)
    } > FLASH

    /* Constant data in its own section, so the size report can tell it
     * from code; still inside stext..etext. */
    .rodata : {
        . = ALIGN(4);
        *(.rodata .rodata.*)
        /* Rotables: constant tables of the Lua libraries, in flash. */
        . = ALIGN(4);
        __start_kivo_rotable = .;
        KEEP(*(kivo_rotable))
        __stop_kivo_rotable = .;
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        KEEP(*(.fini_array))
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } > FLASH

    .ARM.exidx : {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    etext = .;

    .data : {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) : {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    end = .;
    _end = .;
    __end__ = .;

    ASSERT(end <= __heap0_last + 1, "static data and bss overrun heap region 0")
    ASSERT(__heap0_last + 1 <= __stack_top - __stack_size, "heap region 0 overlaps the stack")
}
