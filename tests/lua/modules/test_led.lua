-- led: LED pins PB8 to PB15, only the pins of the mask are touched.
pio.pin.setdir(pio.INPUT, pio.PB_9)
pio.pin.setpull(pio.PULLUP, pio.PB_9)
assert(select('#', led.led(0x01, 1)) == 0)
assert(pio.pin.getval(pio.PB_8) == 1)
assert(pio.pin.getval(pio.PB_9) == 1)              -- still the pulled-up input
led.led(0x01, 0) assert(pio.pin.getval(pio.PB_8) == 0)
led.led(0x80, 1) assert(pio.pin.getval(pio.PB_15) == 1)
led.led(0x100, 1) assert(pio.pin.getval(pio.PB_8) == 0)  -- the mask is cut to 8 bits
led.led() led.led(0xFF)                              -- no mask: nothing; status 0: clear
assert(pio.pin.getval(pio.PB_15) == 0)
pio.pin.setpull(pio.PULLDOWN, pio.PB_9)
led.led(0x02, 1) assert(pio.pin.getval(pio.PB_9) == 1)  -- now an output
print("led ok")
