// Turning NativeError records into script exceptions.
#pragma once

#include <node_api.h>

#include "addon/native_error.h"

namespace tevra_node::addon {

// Throws `error` into script, consuming it. A PendingException record, or any
// exception already pending, leaves that exception as the one the caller sees.
void throw_native_error(napi_env env, NativeError error);

// The script Error for `error`: the caught exception itself when the record
// stands for one that is an Error object, otherwise a new Error whose
// message is the record's message and whose `code` is the status name.
napi_value error_to_script(napi_env env, NativeError error);

// A record for a script exception the module caught: GenericFailure, the
// exception's string form as message, a strong reference to it, and as cause
// the exception's own `cause` property when it has one.
NativeError caught_exception_error(napi_env env, napi_value exception);

// Throws the TypeError of a class constructor called without `new`, code
// "InvalidArg" ("Class constructor `RadioConfig` cannot be invoked without
// 'new'"), or the call-information error when `status`, the status of
// napi_get_new_target, is a failure. Returns no value.
[[gnu::cold]] napi_value refuse_call_without_new(napi_env env, napi_status status,
                                                 const char* script_name);

// Writes `message` to standard error and aborts the process.
[[noreturn]] void fatal(const char* message);

}  // namespace tevra_node::addon
