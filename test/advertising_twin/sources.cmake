# The twin's Node-free records, beside those of ble/ that it shares with the
# product: one list for the twin's module (CMakeLists.txt here), the native
# suites (test/native) and the fuzzing harnesses (fuzz/). TEVRA_ROOT is the
# package root.
set(TEVRA_TWIN_RECORD_SOURCES
  ${TEVRA_ROOT}/test/advertising_twin/records/advertisement_description.cc
  ${TEVRA_ROOT}/test/advertising_twin/records/advertisement_parser.cc
  ${TEVRA_ROOT}/test/advertising_twin/records/advertising_pdu.cc
  ${TEVRA_ROOT}/test/advertising_twin/records/ieee11073_float.cc
)
