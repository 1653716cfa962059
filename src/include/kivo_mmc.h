// The disk layer of the SD/MMC card driver: drive 0 is a card in SPI mode on
// SPI interface 0, chip select on port A pin 8. The FAT layer calls these;
// the system tick calls disk_timerproc ten times a second.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u8 BYTE;
typedef u16 WORD;
typedef u32 DWORD;
typedef unsigned int UINT;
typedef unsigned int BOOL;
typedef BYTE DSTATUS;

typedef enum { RES_OK = 0, RES_ERROR = 1, RES_WRPRT = 2, RES_NOTRDY = 3, RES_PARERR = 4 } DRESULT;

// Status bits.
enum { STA_NOINIT = 0x01, STA_NODISK = 0x02, STA_PROTECT = 0x04 };

// Card types.
enum { CT_MMC = 0x01, CT_SD = 0x02, CT_BLOCK = 0x04 };

// disk_ioctl control codes.
enum {
    CTRL_SYNC = 0,
    GET_SECTOR_COUNT = 1,
    GET_SECTOR_SIZE = 2,
    CTRL_POWER = 4,
    MMC_GET_CSD = 11,
    MMC_GET_CID = 12,
    MMC_GET_OCR = 13
};

DSTATUS disk_initialize(BYTE drv);
DSTATUS disk_status(BYTE drv);
DRESULT disk_read(BYTE drv, BYTE* buff, DWORD sector, BYTE count);
DRESULT disk_write(BYTE drv, const BYTE* buff, DWORD sector, BYTE count);
DRESULT disk_ioctl(BYTE drv, BYTE ctrl, void* buff);
DWORD get_fattime(void);
void disk_timerproc(void);

// The card type found by the last initialisation (CT_* bits, 0 none).
BYTE disk_card_type(void);

#ifdef __cplusplus
}
#endif
