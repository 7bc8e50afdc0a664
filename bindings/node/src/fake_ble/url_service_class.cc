// UrlService: an Eddystone-URL frame and its transmit power.
#include "addon/callbacks.h"
#include "addon/class_registration.h"
#include "bindings/node/src/fake_ble/services.h"

namespace tevra_node::addon {
namespace {

using Record = fake_ble::services::UrlService;

// The decoded URL, held on the stack: reading `data` allocates nothing but
// the script string.
struct UrlText {
  std::array<char, Record::kMaxTextLength> bytes;
  std::size_t length;
};

UrlText url_text(Record& record) {
  UrlText text;
  text.length = record.decode(text.bytes);
  return text;
}

Result<napi_value> url_to_script(napi_env env, const UrlText& text) {
  return string_to_script(env, std::string_view(text.bytes.data(), text.length));
}

const ScriptClassRegistration<Record> kClass{{
    read_only_entry("buffer", getter<Record, &Record::bytes, bytes_to_buffer>),
    constructor_entry(construct<Record>),
    accessor_entry("data", getter<Record, &url_text, url_to_script>,
                   setter<Record, &Record::set_data, arg_to_string>),
    accessor_entry("paLevel", getter<Record, &Record::pa_level, i8_to_script>,
                   setter<Record, &Record::set_pa_level, arg_to_i8>),
}};

}  // namespace
}  // namespace tevra_node::addon
