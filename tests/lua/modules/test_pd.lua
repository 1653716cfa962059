-- pd: the build's platform, CPU and board names.
assert(pd.platform() == "STM32")
assert(pd.cpu() == "STM32F103ZE")
assert(pd.board() == "STM3210E-EVAL")
assert(pd.board(1, 2) == "STM3210E-EVAL")   -- arguments are ignored
print("ok")
