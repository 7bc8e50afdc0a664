# The Linux backend's sources (spidev bus, GPIO v2 lines, chip lookup), for
# any target that drives the part on real hardware: list them with
#   include(${TEVRA_ROOT}/transceiver/linux/sources.cmake)
#   target_sources(<target> PRIVATE ${TEVRA_LINUX_IO_SOURCES})
set(TEVRA_LINUX_IO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gpio_chip.cc
  ${CMAKE_CURRENT_LIST_DIR}/gpio_line.cc
  ${CMAKE_CURRENT_LIST_DIR}/spidev_bus.cc
)
