/* Memory layout of Kivo on the emulated Cortex-M3 (QEMU mps2-an385), laid
 * out like the board: the read-only image from address 0 (vector table
 * first), static data and bss at the bottom of a 64 KB internal RAM, heap
 * region 0 from `end` to 0x2000DFFF, the stack in the top 8 KB, heap region 1
 * (512 KB) in the PSRAM at 0x21000000 (bounds in the port's code). */
ENTRY(Reset_Handler)

MEMORY
{
    CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    RAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
    /* Spare SSRAM of the emulator for the state of device models (hardware
     * outside the chip), kept out of the board's RAM budget. */
    MODEL_RAM (rw) : ORIGIN = 0x20100000, LENGTH = 64K
}

__stack_top = 0x20010000;
__stack_size = 8K;
__heap0_last = 0x2000DFFF;

SECTIONS
{
    .isr_vector : {
        KEEP(*(.isr_vector))
    } > CODE

    /* stext..etext bound the read-only image: code, constant data (the
     * rotables among them) and the tables the start-up code walks. It
     * starts after the vector table so that no small address, null above
     * all, falls inside it. */
    .text : {
        stext = .;
        *(.text .text.*)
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
    } > CODE

    .ARM.extab : {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } > CODE

    .ARM.exidx : {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > CODE

    etext = .;

    .data : {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > CODE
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

    /* Not allocated (COPY): QEMU's RAM is there anyway, the image and the
     * size check leave it out, and the models initialise it themselves. */
    .model_ram (COPY) : {
        *(.model_ram .model_ram.*)
    } > MODEL_RAM

    ASSERT(end <= __heap0_last + 1, "static data and bss overrun heap region 0")
    ASSERT(__heap0_last + 1 <= __stack_top - __stack_size, "heap region 0 overlaps the stack")
}
