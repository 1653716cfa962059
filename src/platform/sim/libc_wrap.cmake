# Link options that route the C library's file opening through the device
# manager (src/platform/sim/libc_bind.cpp): every reference to these names
# in the host program and its tests reaches the __wrap_ function instead.
set(KIVO_LIBC_WRAPPED fopen fopen64 freopen freopen64 remove)
set(KIVO_HOST_LINK "")
foreach(fn ${KIVO_LIBC_WRAPPED})
    list(APPEND KIVO_HOST_LINK "-Wl,--wrap=${fn}")
endforeach()
