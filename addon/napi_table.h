// The process-wide table of Node-API functions.
//
// The add-on links no Node-API library: every function it calls is looked up
// by name in the host process when the module registers, and every call goes
// through `api`. A name the host does not export keeps a stand-by entry that
// reports itself on standard error and returns napi_ok.
#pragma once

#include <node_api.h>

namespace tevra_node::addon {

// Every Node-API function the module calls. The table, its stand-by entries
// and the name lookup are generated from this one list.
#define TEVRA_NAPI_FUNCTIONS(X)        \
  X(napi_get_cb_info)                  \
  X(napi_get_new_target)               \
  X(napi_wrap)                         \
  X(napi_unwrap)                       \
  X(napi_new_instance)                 \
  X(napi_create_reference)             \
  X(napi_get_reference_value)          \
  X(napi_reference_unref)              \
  X(napi_delete_reference)             \
  X(napi_define_class)                 \
  X(napi_create_function)              \
  X(napi_create_object)                \
  X(napi_set_named_property)           \
  X(napi_get_named_property)           \
  X(napi_typeof)                       \
  X(napi_get_value_uint32)             \
  X(napi_get_value_int32)              \
  X(napi_get_value_double)             \
  X(napi_get_value_bool)               \
  X(napi_coerce_to_bool)               \
  X(napi_get_value_string_utf8)        \
  X(napi_coerce_to_string)             \
  X(napi_coerce_to_object)             \
  X(napi_is_buffer)                    \
  X(napi_get_buffer_info)              \
  X(napi_is_dataview)                  \
  X(napi_get_dataview_info)            \
  X(napi_get_global)                   \
  X(napi_call_function)                \
  X(napi_create_uint32)                \
  X(napi_create_int32)                 \
  X(napi_create_double)                \
  X(napi_get_boolean)                  \
  X(napi_create_string_utf8)           \
  X(napi_get_undefined)                \
  X(napi_get_null)                     \
  X(napi_create_buffer)                \
  X(napi_create_buffer_copy)           \
  X(napi_create_external_buffer)       \
  X(napi_create_error)                 \
  X(napi_throw)                        \
  X(napi_throw_error)                  \
  X(napi_throw_type_error)             \
  X(napi_is_error)                     \
  X(napi_is_exception_pending)         \
  X(napi_get_and_clear_last_exception) \
  X(napi_create_array_with_length)     \
  X(napi_set_element)                  \
  X(napi_define_properties)            \
  X(napi_create_external)              \
  X(napi_get_value_external)           \
  X(napi_create_bigint_uint64)         \
  X(napi_create_threadsafe_function)   \
  X(napi_call_threadsafe_function)     \
  X(napi_release_threadsafe_function)  \
  X(napi_ref_threadsafe_function)      \
  X(napi_unref_threadsafe_function)    \
  X(napi_add_env_cleanup_hook)         \
  X(napi_remove_env_cleanup_hook)      \
  X(napi_object_freeze)

struct NapiTable {
#define TEVRA_NAPI_ENTRY(name) decltype(&::name) name;
  TEVRA_NAPI_FUNCTIONS(TEVRA_NAPI_ENTRY)
#undef TEVRA_NAPI_ENTRY
};

// The table every call goes through. Until resolve_napi() has run, each entry
// is its stand-by.
extern NapiTable api;

// Opens the host process's own symbols and fills `api`. Aborts the process
// when the host cannot be opened for lookup.
void resolve_napi();

// The table with every entry a stand-by, as before resolution.
NapiTable standby_table();

// Runs once, at the first registration of the process, after resolve_napi():
// asks the host whether its number getters refuse a string, whether
// napi_create_reference refuses a primitive, and whether napi_get_new_target
// answers null in a plain call, as Node.js's do. Only an entry whose host
// answers wrong is routed through a wrapper that checks the value's type, so
// such a host gives Node.js's statuses and a host that checks pays nothing.
void absorb_host_faults(napi_env env);

}  // namespace tevra_node::addon
