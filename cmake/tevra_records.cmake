# The Node-free records of radio/ and ble/: one list for the add-on's
# modules (CMakeLists.txt), the native test suites (test/native) and the
# fuzzing harnesses (fuzz/). TEVRA_ROOT is the package root.
set(TEVRA_RECORD_SOURCES
  ${TEVRA_ROOT}/radio/config.cc
  ${TEVRA_ROOT}/ble/air_frame.cc
  ${TEVRA_ROOT}/ble/battery_service.cc
  ${TEVRA_ROOT}/ble/data_whitening.cc
  ${TEVRA_ROOT}/ble/link_layer_crc.cc
  ${TEVRA_ROOT}/ble/temperature_service.cc
  ${TEVRA_ROOT}/ble/url_service.cc
)
