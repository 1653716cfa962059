// The SD/MMC card model. Each clocked byte first takes the byte the card
// had ready on its data-out line, then feeds the byte from the host into the
// command or data receiver: an answer therefore starts on the byte after the
// one that completed a command, as on a card.
//
// Timing as modelled: one byte (Ncr) before each R1 answer, one byte (Nac)
// before the first data token, two between the blocks of a multi-block
// read, one busy byte after each written block.
#include "sdcard.h"
#include <string.h>

namespace {

enum Mode : u8 { MODE_NATIVE = 0, MODE_IDLE = 1, MODE_READY = 2 };

// What the data line carries once the response bytes are out.
enum Phase : u8 {
    PH_NONE = 0,
    PH_READ,        // gap, token, block_len bytes of buf, two CRC bytes
    PH_WRITE_WAIT,  // waiting for a start token from the host
    PH_WRITE_DATA,  // receiving 512 data + 2 CRC bytes into buf
};

enum : u8 { R1_IDLE = 0x01, R1_ILLEGAL = 0x04, R1_ADDRESS = 0x20, R1_PARAM = 0x40 };
enum : u8 { TOKEN_START = 0xFE, TOKEN_MULTI = 0xFC, TOKEN_STOP = 0xFD };
enum : u8 { DATA_ACCEPTED = 0xE5, DATA_WRITE_ERROR = 0xED };

// Initialisation polls (ACMD41 or CMD1) that still answer "idle".
constexpr u8 INIT_POLLS = 2;

bool is_sd(const sdcard_model* c) { return c->flavour != SDCARD_MMC; }
bool is_v2(const sdcard_model* c) { return c->flavour == SDCARD_SDHC || c->flavour == SDCARD_SDSC_V2; }
bool is_block_addressed(const sdcard_model* c) { return c->flavour == SDCARD_SDHC; }

void respond(sdcard_model* c, const u8* bytes, u8 n) {
    c->resp[0] = 0xFF;  // Ncr
    memcpy(c->resp + 1, bytes, n);
    c->resp_len = static_cast<u8>(n + 1);
    c->resp_pos = 0;
}

void respond_r1(sdcard_model* c, u8 r1) { respond(c, &r1, 1); }

void log_command(sdcard_model* c, u8 index, u32 arg) {
    const u32 at = c->log_count % SDCARD_LOG;
    c->log_cmd[at] = index;
    c->log_arg[at] = arg;
    c->log_count++;
}

void abort_transfer(sdcard_model* c) {
    c->phase = PH_NONE;
    c->multi = 0;
    c->resp_len = c->resp_pos = 0;
}

// The sector an address names, or false when it is outside the card or
// (byte-addressed cards) not on a sector boundary.
bool sector_of(const sdcard_model* c, u32 arg, u32* lba) {
    if (!is_block_addressed(c)) {
        if (arg % 512) return false;
        arg /= 512;
    }
    if (arg >= c->store.sectors) return false;
    *lba = arg;
    return true;
}

bool load_sector(sdcard_model* c) {
    c->failed = c->store.read(c->store.ctx, c->lba, c->buf) != 0;
    return !c->failed;
}

void start_read(sdcard_model* c, u8 gap) {
    c->phase = PH_READ;
    c->pos = 0;
    c->gap = gap;
}

// The checks of a block read or write command: a card still initialising
// refuses it, an address beyond the card is an address error; otherwise the
// card answers 0 and c->lba is the block the transfer starts at.
bool start_block_command(sdcard_model* c, u32 arg) {
    u32 lba;
    if (c->mode != MODE_READY) {
        respond_r1(c, R1_ILLEGAL | R1_IDLE);
        return false;
    }
    if (!sector_of(c, arg, &lba)) {
        respond_r1(c, R1_ADDRESS);
        return false;
    }
    respond_r1(c, 0);
    c->lba = lba;
    return true;
}

void ocr_bytes(const sdcard_model* c, u8 out[4]) {
    out[0] = c->mode == MODE_READY ? 0x80 : 0x00;                            // power-up done
    if (c->mode == MODE_READY && c->flavour == SDCARD_SDHC) out[0] |= 0x40;  // capacity status
    out[1] = 0xFF;                                                           // 2.7 to 3.6 V
    out[2] = 0x80;
    out[3] = 0x00;
}

void command(sdcard_model* c) {
    const u8 index = c->cmd[0] & 0x3F;
    const u32 arg = (static_cast<u32>(c->cmd[1]) << 24) | (static_cast<u32>(c->cmd[2]) << 16) |
                    (static_cast<u32>(c->cmd[3]) << 8) | c->cmd[4];
    const bool app = c->app;
    c->app = 0;
    log_command(c, static_cast<u8>(app ? (0x80 | index) : index), arg);

    if (c->mode == MODE_NATIVE) {
        // Only a reset with its valid check byte enters SPI mode.
        if (index == 0 && c->cmd[5] == 0x95) {
            c->mode = MODE_IDLE;
            c->polls = INIT_POLLS;
            respond_r1(c, R1_IDLE);
        }
        return;
    }
    const u8 idle = c->mode == MODE_IDLE ? R1_IDLE : 0;
    switch (index) {
    case 0:
        abort_transfer(c);
        c->mode = MODE_IDLE;
        c->polls = INIT_POLLS;
        respond_r1(c, R1_IDLE);
        return;
    case 1:
        if (is_sd(c) && app) break;
        if (c->mode == MODE_IDLE && c->polls && --c->polls) {
            respond_r1(c, R1_IDLE);
            return;
        }
        c->mode = MODE_READY;
        respond_r1(c, 0);
        return;
    case 8:
        if (!is_v2(c) || app) break;
        {
            const u8 r7[5] = {idle, 0, 0, static_cast<u8>((arg >> 8) & 0x0F), static_cast<u8>(arg)};
            respond(c, r7, 5);
        }
        return;
    case 9:
    case 10:
        if (app) break;
        if (index == 9) {
            sdcard_csd(c, c->buf);
        } else {
            static const u8 cid[16] = {0x4B, 'K', 'V', 'K', 'I', 'V', 'O', '1', 0x10, 1, 2, 3, 4, 0, 0x71, 0x01};
            memcpy(c->buf, cid, 16);
        }
        respond_r1(c, idle);
        c->block_len = 16;
        c->multi = 0;
        start_read(c, 1);
        return;
    case 12:
        // The stuff byte that follows a stop command is what the host skips.
        c->phase = PH_NONE;
        c->multi = 0;
        respond_r1(c, idle);
        return;
    case 16:
        if (app) break;
        respond_r1(c, static_cast<u8>(idle | (arg == 512 ? 0 : R1_PARAM)));
        return;
    case 17:
    case 18:
        if (app) break;
        if (!start_block_command(c, arg)) return;
        c->block_len = 512;
        c->multi = index == 18;
        if (c->fault == SDCARD_FAULT_NO_TOKEN) return;
        load_sector(c);
        start_read(c, 1);
        return;
    case 23:
        if (!app || !is_sd(c)) break;
        respond_r1(c, idle);
        return;
    case 24:
    case 25:
        if (app) break;
        if (!start_block_command(c, arg)) return;
        c->multi = index == 25;
        c->phase = PH_WRITE_WAIT;
        return;
    case 41:
        if (!app || !is_sd(c)) break;
        if (c->mode == MODE_IDLE && c->polls && --c->polls) {
            respond_r1(c, R1_IDLE);
            return;
        }
        // A high-capacity card stays idle unless the host says it handles them.
        if (c->flavour == SDCARD_SDHC && !(arg & 0x40000000)) {
            respond_r1(c, R1_IDLE);
            return;
        }
        c->mode = MODE_READY;
        respond_r1(c, 0);
        return;
    case 55:
        if (!is_sd(c)) break;
        c->app = 1;
        respond_r1(c, idle);
        return;
    case 58: {
        u8 r3[5] = {idle, 0, 0, 0, 0};
        ocr_bytes(c, r3 + 1);
        respond(c, r3, 5);
        return;
    }
    default: break;
    }
    respond_r1(c, static_cast<u8>(idle | R1_ILLEGAL));
}

// The byte on the data-out line for this clock.
u8 next_out(sdcard_model* c) {
    if (c->fault == SDCARD_FAULT_BUSY && c->mode != MODE_NATIVE) return 0x00;
    if (c->resp_pos < c->resp_len) return c->resp[c->resp_pos++];
    if (c->busy) {
        c->busy--;
        return 0x00;
    }
    if (c->phase != PH_READ) return 0xFF;
    if (c->gap) {
        c->gap--;
        return 0xFF;
    }
    const u16 p = c->pos++;
    if (p == 0) return c->failed ? 0x08 : TOKEN_START;  // 0x08: error token, out of range
    if (c->failed) {
        c->phase = PH_NONE;
        c->multi = 0;
        return 0xFF;
    }
    if (p <= c->block_len) return c->buf[p - 1];
    if (p < c->block_len + 2) return 0x00;  // first CRC byte
    // Second CRC byte: the block is out.
    if (c->multi && c->lba + 1 < c->store.sectors) {
        c->lba++;
        load_sector(c);
        start_read(c, 2);
    } else if (c->multi) {
        c->failed = 1;  // reading on past the last sector
        start_read(c, 2);
    } else {
        c->phase = PH_NONE;
    }
    return 0x00;
}

void finish_written_block(sdcard_model* c) {
    if (c->writes_until_removed == 0) {
        // Pulled out mid-transfer: this block never reaches the card.
        sdcard_set_present(c, 0);
        return;
    }
    bool ok = c->fault != SDCARD_FAULT_REJECT && !c->store.read_only &&
              c->store.write(c->store.ctx, c->lba, c->buf) == 0;
    if (ok && c->writes_until_removed > 0) c->writes_until_removed--;
    c->resp[0] = ok ? DATA_ACCEPTED : DATA_WRITE_ERROR;
    c->resp_len = 1;
    c->resp_pos = 0;
    c->busy = 1;
    c->pos = 0;
    if (ok) c->lba++;
    // A multi-block write goes on with the next token; past the end of the
    // card the next block is refused.
    c->phase = (ok && c->multi) ? PH_WRITE_WAIT : PH_NONE;
}

// A byte from the host.
void feed(sdcard_model* c, u8 in) {
    if (c->phase == PH_WRITE_DATA) {
        if (c->pos < 512) c->buf[c->pos] = in;
        if (++c->pos == 512 + 2) finish_written_block(c);
        return;
    }
    if (c->phase == PH_WRITE_WAIT && c->resp_pos >= c->resp_len && !c->busy) {
        if (in == 0xFF) return;
        if (!c->multi && in == TOKEN_START) {
            c->phase = PH_WRITE_DATA;
            c->pos = 0;
        } else if (c->multi && in == TOKEN_MULTI) {
            if (c->lba >= c->store.sectors) {
                c->phase = PH_NONE;  // nothing to write into: the block is ignored
                c->resp[0] = DATA_WRITE_ERROR;
                c->resp_len = 1;
                c->resp_pos = 0;
                return;
            }
            c->phase = PH_WRITE_DATA;
            c->pos = 0;
        } else if (c->multi && in == TOKEN_STOP) {
            c->phase = PH_NONE;
            c->multi = 0;
            c->busy = 1;
        }
        return;
    }
    // Command receiver: a command starts with a byte whose top bits are 01.
    if (c->cmd_len == 0 && (in & 0xC0) != 0x40) return;
    c->cmd[c->cmd_len++] = in;
    if (c->cmd_len < 6) return;
    c->cmd_len = 0;
    command(c);
}

spi_data_type exchange(void* ctx, spi_data_type out) {
    sdcard_model* c = static_cast<sdcard_model*>(ctx);
    if (!c->present) return 0xFF;
    const u8 in = next_out(c);
    feed(c, static_cast<u8>(out));
    return in;
}

// A released chip select ends whatever the card was sending or receiving;
// a block whose bytes did not all arrive is not written.
void on_select(void* ctx, int selected) {
    sdcard_model* c = static_cast<sdcard_model*>(ctx);
    if (selected) return;
    abort_transfer(c);
    c->cmd_len = 0;
    c->busy = 0;
}

}  // namespace

extern "C" {

void sdcard_init(sdcard_model* card, sdcard_flavour flavour, const sdcard_store* store) {
    memset(card, 0, sizeof *card);
    card->flavour = flavour;
    card->store = *store;
    card->present = 1;
    card->writes_until_removed = -1;
    card->dev = {exchange, on_select, card};
}

const spi_bus_device* sdcard_device(sdcard_model* card) { return &card->dev; }

void sdcard_set_present(sdcard_model* card, int present) {
    card->present = present ? 1 : 0;
    card->mode = MODE_NATIVE;
    card->app = 0;
    card->cmd_len = 0;
    card->busy = 0;
    abort_transfer(card);
}

// Version 2 (high capacity): C_SIZE is the capacity in 512 KB units less 1.
// Version 1: capacity = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN
// bytes, with the smallest multiplier and block length that hold the size in
// 12 bits of C_SIZE. An image whose size is not a whole number of these
// units is announced rounded up, so that a volume filling the image fits the
// card; sectors past the image's end are refused as out of range.
void sdcard_csd(const sdcard_model* card, u8 csd[16]) {
    memset(csd, 0, 16);
    const u32 sectors = card->store.sectors;
    csd[3] = 0x32;  // transfer speed 25 MHz
    csd[4] = 0x5B;  // command classes
    if (card->flavour == SDCARD_SDHC) {
        const u32 units = static_cast<u32>((static_cast<u64>(sectors) + 1023) / 1024);
        const u32 c_size = units ? units - 1 : 0;
        csd[0] = 0x40;
        csd[5] = 0x59;  // classes, READ_BL_LEN 9
        csd[7] = static_cast<u8>((c_size >> 16) & 0x3F);
        csd[8] = static_cast<u8>(c_size >> 8);
        csd[9] = static_cast<u8>(c_size);
    } else {
        unsigned bl_len = 9, mult = 0;
        // In 512-byte sectors: (C_SIZE + 1) << (mult + 2 + bl_len - 9).
        auto units = [sectors](unsigned shift) {
            return static_cast<u32>((static_cast<u64>(sectors) + (1u << shift) - 1) >> shift);
        };
        while (mult < 7 && units(mult + 2) > 4096) mult++;
        while (bl_len < 11 && units(mult + 2 + bl_len - 9) > 4096) bl_len++;
        u32 c_size = units(mult + 2 + bl_len - 9);
        c_size = c_size ? c_size - 1 : 0;
        if (c_size > 4095) c_size = 4095;
        csd[0] = card->flavour == SDCARD_MMC ? 0x80 : 0x00;
        csd[5] = static_cast<u8>(0x50 | bl_len);
        csd[6] = static_cast<u8>((c_size >> 10) & 0x03);
        csd[7] = static_cast<u8>(c_size >> 2);
        csd[8] = static_cast<u8>((c_size & 0x03) << 6);
        csd[9] = static_cast<u8>((mult >> 1) & 0x03);
        csd[10] = static_cast<u8>((mult & 1) << 7);
    }
    if (card->store.read_only) csd[14] |= 0x10;  // TMP_WRITE_PROTECT
    csd[15] = 0x01;
}

}  // extern "C"
