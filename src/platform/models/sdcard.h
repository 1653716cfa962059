// A model of an SD or MMC card in SPI mode, behind the SPI bus model. It
// answers the commands a host sends in SPI mode (reset, interface and
// operating conditions, CSD/CID/OCR, single and multi-block reads and
// writes, the stop commands and tokens) as one of four card flavours, and
// keeps its sectors in a backing store that the port provides (an image
// file on the host, a host file through semihosting under QEMU).
#pragma once
#include "type.h"
#include "spi_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SDCARD_SDHC = 0,     // version 2, high capacity: block addressing, CSD version 2
    SDCARD_SDSC_V2 = 1,  // version 2, standard capacity: byte addressing
    SDCARD_SDSC_V1 = 2,  // version 1: no CMD8
    SDCARD_MMC = 3       // no CMD8, no application commands: CMD1 initialises
} sdcard_flavour;

// Where the card keeps its sectors. read and write move one 512-byte
// sector and return 0, or -1 when the store failed (the card then answers
// with an error, as a card with a worn-out block would).
typedef struct {
    int (*read)(void* ctx, u32 lba, u8* buf);
    int (*write)(void* ctx, u32 lba, const u8* buf);
    void* ctx;
    u32 sectors;
    int read_only;  // the card is write-protected: its CSD says so and written blocks are refused
} sdcard_store;

// Faults a test can inject (sdcard_model.fault).
typedef enum {
    SDCARD_FAULT_NONE = 0,
    SDCARD_FAULT_NO_TOKEN = 1,  // reads answer the command but never send a data token
    SDCARD_FAULT_BUSY = 2,      // the card holds its data line low (busy) for ever
    SDCARD_FAULT_REJECT = 3     // written blocks are refused with a write-error response
} sdcard_fault;

enum { SDCARD_LOG = 16 };

typedef struct {
    // Configuration.
    sdcard_flavour flavour;
    sdcard_store store;
    int present;               // 0: removed (the data line floats high)
    int fault;                 // sdcard_fault
    s32 writes_until_removed;  // < 0: never; else sectors still written before the card "is pulled"
    // Command log: the last SDCARD_LOG command indices (application commands
    // as 0x80 | index) and arguments, oldest first after log_count wraps.
    u8 log_cmd[SDCARD_LOG];
    u32 log_arg[SDCARD_LOG];
    u32 log_count;
    // Protocol state (private to sdcard.cpp).
    u8 mode;   // native, SPI idle, SPI ready
    u8 app;    // the previous command was CMD55
    u8 polls;  // initialisation polls still answered "idle"
    u8 cmd[6];
    u8 cmd_len;
    u8 resp[8];
    u8 resp_len, resp_pos;
    u8 phase;       // what the data line carries after the response
    u8 gap;         // 0xFF bytes before the next token
    u8 busy;        // busy bytes after a written block
    u8 multi;       // multi-block transfer in progress
    u16 pos;        // byte position within the data block phase
    u16 block_len;  // 512, or 16 for a register
    u32 lba;        // sector of the transfer in progress
    int failed;     // the store failed on the block in progress
    u8 buf[512];
    spi_bus_device dev;
} sdcard_model;

// Prepares a card of the given flavour on store, inserted and powered but
// not yet in SPI mode.
void sdcard_init(sdcard_model* card, sdcard_flavour flavour, const sdcard_store* store);

// The card's device on the SPI bus, for spi_bus_attach.
const spi_bus_device* sdcard_device(sdcard_model* card);

// Removes (present 0) or inserts (present 1) the card; an inserted card
// starts over in native mode, as after power-up, and must be reset.
void sdcard_set_present(sdcard_model* card, int present);

// The CSD register the card answers for its flavour and size.
void sdcard_csd(const sdcard_model* card, u8 csd[16]);

#ifdef __cplusplus
}
#endif
