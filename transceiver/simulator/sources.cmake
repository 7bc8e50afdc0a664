# The simulated transceiver's sources, for every target that embeds it (the
# add-on, the preload library, the native tests). Link with Threads::Threads.
set(TEVRA_SIMULATOR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/air_core.cc
  ${CMAKE_CURRENT_LIST_DIR}/packet_framing.cc
  ${CMAKE_CURRENT_LIST_DIR}/radio.cc
  ${CMAKE_CURRENT_LIST_DIR}/radio_commands.cc
  ${CMAKE_CURRENT_LIST_DIR}/radio_rx.cc
  ${CMAKE_CURRENT_LIST_DIR}/radio_tx.cc
  ${CMAKE_CURRENT_LIST_DIR}/register_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/simulated_air.cc
  ${CMAKE_CURRENT_LIST_DIR}/simulated_bus.cc
  ${CMAKE_CURRENT_LIST_DIR}/simulated_part.cc
)
