// SD/MMC card driver in SPI mode: the disk layer of drive 0. The card sits
// on SPI interface 0 with its chip select on port A pin 8 (active low); all
// hardware access goes through the platform interface, so the driver runs
// on every port that offers SPI and GPIO.
//
// Time-outs count system ticks (100 ms each) in two countdowns that the
// tick interrupt decrements through disk_timerproc. A countdown of n
// expires somewhere between (n - 1) and n ticks after it is set, so every
// wait sets one tick more than the time it must at least last.
#include "kivo_mmc.h"
#include "platform.h"

namespace {

constexpr unsigned CS_PORT = 0;
constexpr pio_type CS_PIN = 0x100;  // port A pin 8
constexpr u32 INIT_CLOCK = 400000;
constexpr u32 FAST_CLOCK_MAX = 12500000;
constexpr UINT SECTOR = 512;

// Countdowns in ticks: at least 500 ms for the card to become ready, 1 s
// for the whole initialisation, 100 ms for a data token.
constexpr UINT READY_TICKS = 5 + 1;
constexpr UINT INIT_TICKS = 10 + 1;
constexpr UINT TOKEN_TICKS = 1 + 1;

enum : BYTE {
    CMD0 = 0x40 + 0,
    CMD1 = 0x40 + 1,
    CMD8 = 0x40 + 8,
    CMD9 = 0x40 + 9,
    CMD10 = 0x40 + 10,
    CMD12 = 0x40 + 12,
    CMD16 = 0x40 + 16,
    CMD17 = 0x40 + 17,
    CMD18 = 0x40 + 18,
    ACMD23 = 0x40 + 23,
    CMD24 = 0x40 + 24,
    CMD25 = 0x40 + 25,
    ACMD41 = 0x40 + 41,
    CMD55 = 0x40 + 55,
    CMD58 = 0x40 + 58,
};

enum : BYTE { TOKEN_START = 0xFE, TOKEN_MULTI_WRITE = 0xFC, TOKEN_STOP = 0xFD };

volatile DSTATUS Stat = STA_NOINIT;
BYTE CardType;
BYTE PowerFlag;
volatile UINT Timer1, Timer2;
const unsigned spi_id = 0;
// The clock of the card's commands: slow until the card is initialised.
u32 card_clock = INIT_CLOCK;

void xmit_spi(BYTE b) { platform_spi_send_recv(spi_id, b); }

BYTE rcvr_spi(void) { return static_cast<BYTE>(platform_spi_send_recv(spi_id, 0xFF) & 0xFF); }

// SPI 0 is shared with Lua's spi module, which may have left any setting:
// every transaction starts from the card's own.
void select(void) {
    platform_spi_setup(spi_id, 1, card_clock, 0, 0, 8);
    platform_pio_op(CS_PORT, CS_PIN, PLATFORM_IO_PIN_CLEAR);
}

void deselect(void) { platform_pio_op(CS_PORT, CS_PIN, PLATFORM_IO_PIN_SET); }

// Deselects and clocks one byte, so the card lets go of its data line.
void release(void) {
    deselect();
    rcvr_spi();
}

BYTE wait_ready(void) {
    Timer2 = READY_TICKS;
    rcvr_spi();
    BYTE res;
    do {
        res = rcvr_spi();
    } while (res != 0xFF && Timer2);
    return res;
}

void power_on(void) {
    platform_pio_op(CS_PORT, CS_PIN, PLATFORM_IO_PIN_DIR_OUTPUT);
    deselect();
    card_clock = INIT_CLOCK;
    platform_spi_setup(spi_id, 1, card_clock, 0, 0, 8);
    deselect();
    // 80 clocks with the card deselected put it into its native idle state.
    for (int i = 0; i < 10; i++) xmit_spi(0xFF);
    PowerFlag = 1;
}

void power_off(void) { PowerFlag = 0; }

bool rcvr_datablock(BYTE* buff, UINT len) {
    Timer1 = TOKEN_TICKS;
    BYTE token;
    do {
        token = rcvr_spi();
    } while (token == 0xFF && Timer1);
    if (token != TOKEN_START) return false;
    for (UINT i = 0; i < len; i += 2) {
        buff[i] = rcvr_spi();
        buff[i + 1] = rcvr_spi();
    }
    rcvr_spi();  // CRC, not checked in SPI mode
    rcvr_spi();
    return true;
}

bool xmit_datablock(const BYTE* buff, BYTE token) {
    if (wait_ready() != 0xFF) return false;
    xmit_spi(token);
    if (token == TOKEN_STOP) return true;
    for (UINT i = 0; i < SECTOR; i += 2) {
        xmit_spi(buff[i]);
        xmit_spi(buff[i + 1]);
    }
    xmit_spi(0xFF);  // CRC
    xmit_spi(0xFF);
    const BYTE resp = rcvr_spi();
    return (resp & 0x1F) == 0x05;
}

BYTE send_cmd(BYTE cmd, DWORD arg) {
    if (wait_ready() != 0xFF) return 0xFF;
    xmit_spi(cmd);
    xmit_spi(static_cast<BYTE>(arg >> 24));
    xmit_spi(static_cast<BYTE>(arg >> 16));
    xmit_spi(static_cast<BYTE>(arg >> 8));
    xmit_spi(static_cast<BYTE>(arg));
    BYTE crc = 0x00;
    if (cmd == CMD0) crc = 0x95;
    if (cmd == CMD8) crc = 0x87;
    xmit_spi(crc);
    if (cmd == CMD12) rcvr_spi();  // the stuff byte after a stop command
    BYTE res;
    int n = 10;
    do {
        res = rcvr_spi();
    } while ((res & 0x80) && --n);
    return res;
}

// An application command is CMD55 then the command itself.
BYTE send_acmd(BYTE cmd, DWORD arg) {
    const BYTE r = send_cmd(CMD55, 0);
    if (r > 1) return r;
    return send_cmd(cmd, arg);
}

// A command answered by a byte with bit 7 set (a line that stays high): no
// card is listening.
bool no_answer(BYTE r1) { return (r1 & 0x80) != 0; }

// A card that stopped answering (removed, swapped, out of power) must be
// initialised again before the next transfer: otherwise a new card would be
// addressed with the old one's type and get the old one's cached FAT.
void lost_card(void) {
    Stat = static_cast<DSTATUS>(Stat | STA_NOINIT);
    CardType = 0;
    power_off();
}

DWORD card_address(DWORD sector) { return (CardType & CT_BLOCK) ? sector : sector * SECTOR; }

BYTE detect_type(void) {
    if (send_cmd(CMD0, 0) != 1) return 0;
    Timer1 = INIT_TICKS;
    BYTE ty = 0;
    if (send_cmd(CMD8, 0x1AA) == 1) {
        BYTE ocr[4];
        for (BYTE& b : ocr) b = rcvr_spi();
        if (ocr[2] != 0x01 || ocr[3] != 0xAA) return 0;  // no 2.7-3.6 V range
        while (Timer1) {
            if (send_acmd(ACMD41, 0x40000000) == 0) break;
        }
        if (!Timer1 || send_cmd(CMD58, 0) != 0) return 0;
        for (BYTE& b : ocr) b = rcvr_spi();
        ty = static_cast<BYTE>((ocr[0] & 0x40) ? (CT_SD | CT_BLOCK) : CT_SD);
        return ty;
    }
    ty = static_cast<BYTE>((send_acmd(ACMD41, 0) <= 1) ? +CT_SD : +CT_MMC);
    BYTE r = 0xFF;
    while (Timer1) {
        if (ty == CT_SD) {
            r = send_acmd(ACMD41, 0);
        } else {
            r = send_cmd(CMD1, 0);
        }
        if (r == 0) break;
    }
    if (r != 0 || send_cmd(CMD16, SECTOR) != 0) return 0;
    return ty;
}

// The sector count from a CSD register. Version 2 (high capacity) holds a
// 22-bit size in units of 512 KB; version 1 a 12-bit size times a power of
// two given by the size multiplier and the block length.
DWORD csd_sector_count(const BYTE* csd) {
    if ((csd[0] >> 6) == 1) {
        const DWORD c_size = (static_cast<DWORD>(csd[7] & 0x3F) << 16) | (static_cast<DWORD>(csd[8]) << 8) | csd[9];
        return (c_size + 1) << 10;
    }
    const unsigned n = (csd[5] & 15) + ((csd[10] & 128) >> 7) + ((csd[9] & 3) << 1) + 2;
    const DWORD csize = (csd[8] >> 6) + (static_cast<DWORD>(csd[7]) << 2) + (static_cast<DWORD>(csd[6] & 3) << 10) + 1;
    return n >= 9 ? csize << (n - 9) : csize >> (9 - n);
}

bool read_register(BYTE cmd, BYTE* out, UINT len) { return send_cmd(cmd, 0) == 0 && rcvr_datablock(out, len); }

}  // namespace

extern "C" {

DSTATUS disk_initialize(BYTE drv) {
    if (drv) return STA_NOINIT;
    if (Stat & STA_NODISK) return Stat;
    power_on();
    select();
    const BYTE ty = detect_type();
    CardType = ty;
    release();
    if (ty) {
        Stat = static_cast<DSTATUS>(Stat & ~STA_NOINIT);
        const u32 half = platform_cpu_get_frequency() / 2;
        card_clock = half < FAST_CLOCK_MAX ? half : FAST_CLOCK_MAX;
        platform_spi_setup(spi_id, 1, card_clock, 0, 0, 8);
        // The card's own write protection (the permanent or temporary bit
        // of its CSD): writes are then refused here, before any is sent.
        BYTE csd[16];
        select();
        const bool csd_ok = read_register(CMD9, csd, 16);
        release();
        if (csd_ok && (csd[14] & 0x30))
            Stat = static_cast<DSTATUS>(Stat | STA_PROTECT);
        else
            Stat = static_cast<DSTATUS>(Stat & ~STA_PROTECT);
    } else {
        Stat = static_cast<DSTATUS>(Stat | STA_NOINIT);
        power_off();
    }
    return Stat;
}

DSTATUS disk_status(BYTE drv) { return drv ? static_cast<DSTATUS>(STA_NOINIT) : Stat; }

BYTE disk_card_type(void) { return CardType; }

DRESULT disk_read(BYTE drv, BYTE* buff, DWORD sector, BYTE count) {
    if (drv || !count) return RES_PARERR;
    if (Stat & STA_NOINIT) return RES_NOTRDY;
    const DWORD addr = card_address(sector);
    unsigned left = count;
    bool answered = true;
    select();
    const BYTE r1 = send_cmd(count == 1 ? CMD17 : CMD18, addr);
    if (r1 == 0) {
        do {
            if (!rcvr_datablock(buff, SECTOR)) break;
            buff += SECTOR;
        } while (--left);
        if (count > 1) send_cmd(CMD12, 0);
    } else {
        answered = !no_answer(r1);
    }
    release();
    if (!answered) lost_card();
    return left ? RES_ERROR : RES_OK;
}

DRESULT disk_write(BYTE drv, const BYTE* buff, DWORD sector, BYTE count) {
    if (drv || !count) return RES_PARERR;
    if (Stat & STA_NOINIT) return RES_NOTRDY;
    if (Stat & STA_PROTECT) return RES_WRPRT;
    const DWORD addr = card_address(sector);
    unsigned left = count;
    bool answered = true;
    select();
    if (count == 1) {
        const BYTE r1 = send_cmd(CMD24, addr);
        if (r1 == 0) {
            if (xmit_datablock(buff, TOKEN_START)) left = 0;
        } else {
            answered = !no_answer(r1);
        }
    } else {
        if (CardType & CT_SD) send_acmd(ACMD23, count);
        const BYTE r1 = send_cmd(CMD25, addr);
        if (r1 == 0) {
            do {
                if (!xmit_datablock(buff, TOKEN_MULTI_WRITE)) break;
                buff += SECTOR;
            } while (--left);
            if (!xmit_datablock(nullptr, TOKEN_STOP)) left = 1;
        } else {
            answered = !no_answer(r1);
        }
    }
    release();
    if (!answered) lost_card();
    return left ? RES_ERROR : RES_OK;
}

DRESULT disk_ioctl(BYTE drv, BYTE ctrl, void* buff) {
    if (drv) return RES_PARERR;
    BYTE* ptr = static_cast<BYTE*>(buff);
    if (ctrl == CTRL_POWER) {
        switch (ptr[0]) {
        case 0:
            if (PowerFlag) power_off();
            return RES_OK;
        case 1: power_on(); return RES_OK;
        case 2: ptr[1] = PowerFlag; return RES_OK;
        default: return RES_PARERR;
        }
    }
    if (Stat & STA_NOINIT) return RES_NOTRDY;
    DRESULT res = RES_ERROR;
    BYTE csd[16];
    select();
    switch (ctrl) {
    case CTRL_SYNC:
        if (wait_ready() == 0xFF) res = RES_OK;
        break;
    case GET_SECTOR_COUNT:
        if (read_register(CMD9, csd, 16)) {
            const DWORD n = csd_sector_count(csd);
            BYTE* out = ptr;
            for (unsigned i = 0; i < 4; i++) out[i] = static_cast<BYTE>(n >> (8 * i));  // little-endian DWORD
            res = RES_OK;
        }
        break;
    case GET_SECTOR_SIZE:
        ptr[0] = static_cast<BYTE>(SECTOR & 0xFF);
        ptr[1] = static_cast<BYTE>(SECTOR >> 8);
        res = RES_OK;
        break;
    case MMC_GET_CSD:
        if (read_register(CMD9, ptr, 16)) res = RES_OK;
        break;
    case MMC_GET_CID:
        if (read_register(CMD10, ptr, 16)) res = RES_OK;
        break;
    case MMC_GET_OCR:
        if (send_cmd(CMD58, 0) == 0) {
            for (int i = 0; i < 4; i++) ptr[i] = rcvr_spi();
            res = RES_OK;
        }
        break;
    default: res = RES_PARERR;
    }
    release();
    return res;
}

// 5 June 2007, 11:38:00: every file this system writes bears it.
DWORD get_fattime(void) { return 0x36C55CC0; }

void disk_timerproc(void) {
    UINT n = Timer1;
    if (n) Timer1 = n - 1;
    n = Timer2;
    if (n) Timer2 = n - 1;
}

}  // extern "C"
