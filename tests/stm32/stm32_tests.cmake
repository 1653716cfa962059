# The STM32 port built for the host against the register model, and the
# check of the firmware image's layout (when build/stm32 has been built).
set(KIVO_STM32_DIR ${KIVO_SRC}/platform/stm32)
file(GLOB KIVO_STM32_TEST_PORT CONFIGURE_DEPENDS ${KIVO_STM32_DIR}/*.cpp)
# Start-up and fault handlers are Cortex-M code; the engine and card driver
# stand-ins give way to the test's own.
list(FILTER KIVO_STM32_TEST_PORT EXCLUDE REGEX "/(startup|stm32f10x_it)\\.cpp$")
add_executable(stm32_port_unit
    ${CMAKE_CURRENT_LIST_DIR}/test_stm32_port.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reg_model.cpp
    ${KIVO_STM32_TEST_PORT}
    ${KIVO_SRC}/buf.cpp
    ${KIVO_SRC}/common.cpp
    ${KIVO_SRC}/common_tmr.cpp
    ${KIVO_SRC}/platform/chip_rates.cpp
    ${KIVO_SRC}/platform/cortex_heap.cpp)
target_compile_definitions(stm32_port_unit PRIVATE KIVO_STM32_REG_MODEL=1)
# The test's platform_conf.h (a hosted build) comes before the port's.
target_include_directories(stm32_port_unit PRIVATE
    ${CMAKE_CURRENT_LIST_DIR} ${KIVO_SRC}/include ${KIVO_SRC}/platform ${KIVO_STM32_DIR})
target_link_libraries(stm32_port_unit PRIVATE GTest::gtest_main)
gtest_discover_tests(stm32_port_unit TEST_PREFIX stm32.port. DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)

add_test(NAME stm32.image_layout
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_image.py ${CMAKE_SOURCE_DIR}/build/stm32/kivo.elf)
set_tests_properties(stm32.image_layout PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
