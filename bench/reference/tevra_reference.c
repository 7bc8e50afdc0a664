/*
 * tevra_reference: the benchmark's yardstick.
 *
 * The classes RadioConfig, BatteryService, TemperatureService, UrlService and
 * the function bleConfig, written as plainly as a hand-made Node-API add-on
 * can be: each member makes exactly the Node-API calls its behaviour needs,
 * in the order the product makes them, and nothing else. There is no
 * function table (calls go straight to the host's symbols), no class or
 * constructor registry, no error record and no per-record bookkeeping beyond
 * the wrapper reference that the finaliser deletes and a one-byte class mark
 * (unwrapping must refuse another class's record).
 *
 * Only the members that the benchmark exercises, and the few getters it
 * reads back to check that every implementation computes the same thing,
 * are defined.
 *
 * The calls made by each member, on success:
 *   getter        napi_get_cb_info, napi_unwrap, one create call
 *   u8 setter     napi_get_cb_info, napi_unwrap, napi_get_value_uint32,
 *                 napi_get_undefined
 *   bool setter   ..., napi_coerce_to_bool, napi_get_value_bool, ...
 *   enum setter   ..., napi_get_value_int32, ...
 *   Buffer result ..., napi_create_external_buffer over a fresh malloc
 *   Buffer arg    ..., napi_create_reference, napi_is_buffer,
 *                 napi_get_buffer_info, napi_reference_unref,
 *                 napi_delete_reference, napi_get_undefined
 *   string arg    ..., napi_get_value_string_utf8 twice (length, then copy
 *                 into exactly L + 1 zeroed bytes)
 *   string result ..., napi_create_string_utf8 with the explicit length
 *   constructor   napi_get_new_target (a call without `new` is refused),
 *                 napi_get_cb_info, napi_wrap (with a result reference)
 *   bleConfig     napi_get_reference_value, napi_new_instance, napi_wrap
 *   thrown error  napi_is_exception_pending, napi_create_string_utf8 twice,
 *                 napi_create_error, napi_throw
 */
#include <node_api.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Shared by accessors and methods. Node-API ignores napi_writable on a descriptor with a getter or
   setter, so a property with only a getter stays read-only. */
#define NAPI_CALL_ATTRS (napi_writable | napi_enumerable | napi_configurable)
/* Expands to two arguments, the text and its length without the terminator. It needs a string
   literal: on a char pointer, sizeof would give the size of the pointer. */
#define LIT(s) (s), (sizeof(s) - 1)

/* ------------------------------------------------------------------------ */
/* Errors                                                                   */

static const char *const status_names[] = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

/* For states that cannot be reported to script, such as a failed malloc or a failed exception
   query. abort ends the whole process, not just the calling thread. */
static void die(const char *message) {
  fprintf(stderr, "%s\n", message);
  abort();
}

/* Throws an Error with `code` set to the status name, or lets a pending
 * exception through; returns the callback's "no value". */
static napi_value fail(napi_env env, napi_status status, const char *message, size_t length) {
  /* The exception behind this status is still pending, and the host throws it when the callback
     returns. */
  if (status == napi_pending_exception) return NULL;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) die("Check exception status failed");
  /* Another status can arrive while an exception is pending. That exception is taken out and
     thrown again as it was, so script sees it instead of `message`. */
  if (pending) {
    napi_value exception = NULL;
    if (napi_get_and_clear_last_exception(env, &exception) != napi_ok) {
      die("Get and clear last exception failed");
    }
    napi_throw(env, exception);
    return NULL;
  }
  /* As unsigned, a negative status becomes a huge index, so one comparison guards both ends of the
     table: 6 gives "NumberExpected", 23 gives "Unknown". */
  unsigned index = (unsigned)status;
  const char *name = index < sizeof status_names / sizeof status_names[0] ? status_names[index]
                                                                           : "Unknown";
  napi_value code = NULL, text = NULL, error = NULL;
  /* `name` becomes the error's `code` property, and `message` its text. The message length is
     explicit, so callers pass the length without the terminator. */
  napi_create_string_utf8(env, name, strlen(name), &code);
  napi_create_string_utf8(env, message, length, &text);
  napi_create_error(env, code, text, &error);
  napi_throw(env, error);
  return NULL;
}

/* For literal messages only; a message built at run time goes to `fail` with the length that
   snprintf returned. */
#define FAIL(env, status, literal) fail((env), (status), LIT(literal))

/* The table follows the numbers of napi_valuetype, from napi_undefined (0) to napi_external (8). A
   bigint has number 9 and is named "Unknown". */
static const char *type_name(napi_valuetype type) {
  static const char *const names[] = {"Undefined", "Null",   "Boolean",  "Number",  "String",
                                      "Symbol",    "Object", "Function", "External"};
  return (unsigned)type < sizeof names / sizeof names[0] ? names[type] : "Unknown";
}

/* The error for a value that a number or boolean read refused. */
static napi_value read_failure(napi_env env, napi_value value, napi_status status,
                               const char *target) {
  napi_valuetype type = napi_undefined;
  napi_status typeof_status = napi_typeof(env, value, &type);
  /* When even the type query fails, its status replaces the original one and the message stays
     empty. */
  if (typeof_status != napi_ok) return fail(env, typeof_status, "", 0);
  /* snprintf returns the untruncated length, which `fail` then uses to read the array. The type
     names and targets in use stay well below 128 bytes; a much longer target would need a larger
     array. */
  char message[128];
  /* Passing the string "x" as a channel gives "Failed to convert napi value `String` into unsigned
     8-bit integer" with the code NumberExpected. */
  int length = snprintf(message, sizeof message, "Failed to convert napi value `%s` into %s",
                        type_name(type), target);
  return fail(env, status, message, (size_t)length);
}

/* ------------------------------------------------------------------------ */
/* Records                                                                  */

enum { MARK_RADIO = 1, MARK_BATTERY, MARK_TEMPERATURE, MARK_URL };

/* Every record starts with the wrapper reference (deleted by the finaliser)
 * and its class mark. */
typedef struct {
  /* Filled in by napi_wrap through the pointer that `wrap` passes; NULL until then. */
  napi_ref wrapper;
  /* One of the MARK_ values. `unwrap` compares it before the pointer is used as a particular
     record type. */
  uint8_t mark;
} Header;

/* The header has to stay the first member, here and in the other records: `unwrap` and
   finalize_record cast the record's address straight to Header. */
typedef struct {
  Header h;
  /* Indexed by pipe number minus 2. These pipes store only their first address byte and take the
     other four from `pipe1`. */
  uint8_t pipe_bytes[6]; /* pipes 2 to 7 */
  uint8_t tx[5];
  uint8_t pipe0[5];
  uint8_t pipe1[5];
  /* Several of these are packed. `open_pipes` has one bit per pipe, `retry` holds the delay in its
     high four bits and the count in its low four, and `setup` holds lnaEnable in bit 0 and paLevel
     in bits 1 and 2. */
  uint8_t open_pipes, config, retry, setup, feature, channel, payload_length, auto_ack;
  /* The address getters assemble their five bytes here before bytes_result copies them. */
  uint8_t scratch[5];
} Radio;

typedef struct {
  Header h;
  /* Only byte 4, the `data` property, changes after construction. */
  uint8_t bytes[5];
} Battery;

typedef struct {
  Header h;
  /* Bytes 4 to 6 hold the value times 100, lowest byte first; the setter leaves the other five
     alone. */
  uint8_t bytes[8];
} Temperature;

typedef struct {
  Header h;
  /* Byte 0 counts the bytes in use after it, byte 5 is paLevel as a signed byte, and bytes 6 to 17
     hold the encoded URL. */
  uint8_t bytes[18];
} Url;

/* Makes the class constructors return without a record while ble_config creates an instance. It is
   per thread, so a worker's call does not affect constructors running on another thread. */
static _Thread_local bool constructing_from_native = false;
/* Set by `init` on each thread that registers the add-on. A reference belongs to the environment
   that created it, so threads cannot share one. */
static _Thread_local napi_ref radio_constructor = NULL;

static void finalize_record(napi_env env, void *data, void *hint) {
  (void)hint;
  /* The reference is read from the record, so it must be deleted before the record is freed. */
  napi_delete_reference(env, ((Header *)data)->wrapper);
  free(data);
}

static void free_bytes(napi_env env, void *data, void *hint) {
  (void)env, (void)hint;
  /* Pairs with the malloc in bytes_result; `data` is the copy that the external Buffer was using. */
  free(data);
}

static void *new_record(size_t size, uint8_t mark) {
  /* malloc leaves everything after the header uninitialised, so the caller must fill in every
     field before a getter can read the record. */
  Header *h = malloc(size);
  if (h == NULL) die("out of memory");
  h->wrapper = NULL;
  h->mark = mark;
  return h;
}

#define UNWRAP_MESSAGE(cls) "Failed to unwrap exclusive reference of `" cls "` type from napi value"

/* The record of class `mark` behind `self`, or NULL after throwing. */
static inline void *unwrap(napi_env env, napi_value self, uint8_t mark, const char *message,
                           size_t length) {
  void *data = NULL;
  napi_status status = napi_unwrap(env, self, &data);
  /* `fail` returns a napi_value; the comma drops it and returns NULL as the record pointer
     instead. */
  if (status != napi_ok) return fail(env, status, message, length), NULL;
  /* The mark is checked before the cast because records differ in size. Calling a RadioConfig
     getter on a BatteryService object ends here with InvalidArg, not with a read past five bytes. */
  if (data == NULL || ((Header *)data)->mark != mark) {
    return fail(env, napi_invalid_arg, message, length), NULL;
  }
  return data;
}

/* The message is joined from literals at compile time, so `cls` must be a literal too and the
   success path builds no text. */
#define UNWRAP(type, mark, cls, env, self) \
  ((type *)unwrap((env), (self), (mark), LIT(UNWRAP_MESSAGE(cls))))

/* napi_get_cb_info with `n` argument slots. */
#define CALL_INFO(env, info, n, args, self)                                            \
  do {                                                                                 \
    size_t argc_ = (n);                                                                \
    napi_status s_ = napi_get_cb_info((env), (info), &argc_, (args), &(self), NULL);   \
    if (s_ != napi_ok) return FAIL((env), s_, "Failed to initialize napi function call."); \
  } while (0)

/* What setters return on success. The NULL of a failed callback differs from it only in that an
   exception is then pending. */
static napi_value undefined(napi_env env) {
  napi_value result = NULL;
  napi_status status = napi_get_undefined(env, &result);
  if (status != napi_ok) return FAIL(env, status, "Failed to create napi undefined value");
  return result;
}

/* arg_to_u8: true with *out set, or false after throwing. */
static inline bool arg_u8(napi_env env, napi_value value, uint8_t *out) {
  uint32_t number = 0;
  napi_status status = napi_get_value_uint32(env, value, &number);
  if (status != napi_ok) return read_failure(env, value, status, "unsigned 8-bit integer"), false;
  /* The range is checked before the narrowing, so 256 is refused and does not turn into 0. `*out`
     is written only on success, and battery_set_data relies on that. */
  if (number > 0xFF) return FAIL(env, napi_generic_failure, "Failed to convert u32 to u8"), false;
  *out = (uint8_t)number;
  return true;
}

static inline bool arg_i8(napi_env env, napi_value value, int8_t *out) {
  int32_t number = 0;
  napi_status status = napi_get_value_int32(env, value, &number);
  if (status != napi_ok) return read_failure(env, value, status, "signed 8-bit integer"), false;
  /* Accepts exactly what an int8_t holds: -128 and 127 pass, 128 is refused. */
  if (number < -128 || number > 127) {
    return FAIL(env, napi_generic_failure, "Failed to convert i32 to i8"), false;
  }
  *out = (int8_t)number;
  return true;
}

static inline bool arg_bool(napi_env env, napi_value value, bool *out) {
  napi_value coerced = NULL;
  /* Coercion follows script truthiness, so setters accept values of other types: 0 and the empty
     string give false, the string "0" gives true. */
  napi_status status = napi_coerce_to_bool(env, value, &coerced);
  if (status != napi_ok) return fail(env, status, "", 0), false;
  status = napi_get_value_bool(env, coerced, out);
  if (status != napi_ok) return read_failure(env, coerced, status, "boolean"), false;
  return true;
}

/* A borrowed Buffer: a strong reference is held while the bytes are read. */
typedef struct {
  const uint8_t *data;
  size_t length;
  napi_ref ref;
} View;

static inline bool arg_buffer(napi_env env, napi_value value, View *view) {
  /* Taken before the value is known to be a Buffer, so each later failure in this function has to
     delete it again. After success the caller must call release_buffer once. */
  napi_status status = napi_create_reference(env, value, 1, &view->ref);
  if (status != napi_ok) {
    return FAIL(env, status, "Failed to create reference from Buffer"), false;
  }
  bool is_buffer = false;
  status = napi_is_buffer(env, value, &is_buffer);
  /* napi_is_buffer succeeds for other values too and only reports false, so that answer is turned
     into an error status here. */
  if (status == napi_ok && !is_buffer) status = napi_invalid_arg;
  void *data = NULL;
  size_t length = 0;
  if (status == napi_ok) status = napi_get_buffer_info(env, value, &data, &length);
  if (status != napi_ok) {
    /* The caller gets false and will not release the view, so the reference ends here. */
    napi_delete_reference(env, view->ref);
    return FAIL(env, status, "Failed to get Buffer pointer and length"), false;
  }
  view->data = data;
  /* A null pointer gets length 0 whatever the host reported, so `length` never promises bytes that
     `data` lacks. */
  view->length = data == NULL ? 0 : length;
  return true;
}

static inline bool release_buffer(napi_env env, View *view) {
  uint32_t count = 0;
  napi_status unref = napi_reference_unref(env, view->ref, &count);
  /* The delete runs before either status is looked at, so a failed unref does not leak the
     reference. If both fail, the unref error is the one thrown. */
  napi_status removed = napi_delete_reference(env, view->ref);
  if (unref != napi_ok) return FAIL(env, unref, "Failed to unref Buffer reference in drop"), false;
  if (removed != napi_ok) {
    return FAIL(env, removed, "Failed to delete Buffer reference in drop"), false;
  }
  return true;
}

/* bytes_to_buffer: a fresh copy handed to the host as an external Buffer. */
static napi_value bytes_result(napi_env env, const uint8_t *bytes, size_t length) {
  napi_value result = NULL;
  napi_status status;
  /* An empty result is made by the host directly and needs no allocation or finaliser. */
  if (length == 0) {
    status = napi_create_buffer(env, 0, NULL, &result);
    if (status != napi_ok) return FAIL(env, status, "Failed to create napi buffer");
    return result;
  }
  /* The Buffer gets its own copy, so script can write to it without changing the record and can
     keep it after the record is gone. */
  void *copy = malloc(length);
  if (copy == NULL) die("out of memory");
  memcpy(copy, bytes, length);
  status = napi_create_external_buffer(env, length, copy, free_bytes, NULL, &result);
  /* Some hosts forbid Buffers over foreign memory. The fallback copies the bytes into memory of
     the host's own, which leaves `copy` without an owner, so it is freed at once. */
  if (status == napi_no_external_buffers_allowed) {
    status = napi_create_buffer_copy(env, length, copy, NULL, &result);
    free(copy);
  } else if (status != napi_ok) {
    free(copy);
  }
  if (status != napi_ok) return FAIL(env, status, "Failed to create napi buffer");
  return result;
}

static napi_value u8_result(napi_env env, uint8_t value) {
  napi_value result = NULL;
  napi_status status = napi_create_uint32(env, value, &result);
  if (status != napi_ok) {
    return FAIL(env, status, "Failed to convert native unsigned 8-bit integer into napi value");
  }
  return result;
}

static napi_value i32_result(napi_env env, int32_t value) {
  napi_value result = NULL;
  napi_status status = napi_create_int32(env, value, &result);
  if (status != napi_ok) {
    return FAIL(env, status, "Failed to convert native signed 32-bit integer into napi value");
  }
  return result;
}

static napi_value bool_result(napi_env env, bool value) {
  napi_value result = NULL;
  napi_status status = napi_get_boolean(env, value, &result);
  if (status != napi_ok) return FAIL(env, status, "Failed to convert native boolean into napi value");
  return result;
}

/* Wraps `record` onto `object`; on failure the record is freed. */
static napi_status wrap(napi_env env, napi_value object, Header *record) {
  /* Passing a result pointer makes napi_wrap return a reference, which finalize_record deletes
     later. */
  napi_status status = napi_wrap(env, object, record, finalize_record, NULL, &record->wrapper);
  /* No finaliser is attached after a failure, so nothing else would free the record. The caller
     must not touch it again. */
  if (status != napi_ok) free(record);
  return status;
}

/* The constructor skeleton: a new default record attached to `this`. */
#define CONSTRUCTOR(fn, type, mark, init)                                          \
  static napi_value fn(napi_env env, napi_callback_info info) {                    \
    if (constructing_from_native) return NULL;                                     \
    napi_value target = NULL;                                                      \
    if (napi_get_new_target(env, info, &target) != napi_ok || target == NULL) {    \
      napi_throw_type_error(env, "InvalidArg", "Class constructor cannot be invoked without 'new'"); \
      return NULL;                                                                 \
    }                                                                              \
    napi_value self = NULL;                                                        \
    CALL_INFO(env, info, 0, NULL, self);                                           \
    type *record = new_record(sizeof(type), (mark));                               \
    init(record);                                                                  \
    napi_status status = wrap(env, self, &record->h);                              \
    if (status != napi_ok) return FAIL(env, status, "Failed to initialize class `constructor`"); \
    return self;                                                                   \
  }

/* ------------------------------------------------------------------------ */
/* RadioConfig                                                              */

#define RADIO(env, self) UNWRAP(Radio, MARK_RADIO, "RadioConfig", env, self)

/* Has to set every field after the header, since new_record does not clear the memory. */
static void radio_defaults(Radio *r) {
  static const uint8_t pipes[6] = {0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
  memcpy(r->pipe_bytes, pipes, sizeof pipes);
  memset(r->tx, 0xE7, 5);
  memset(r->pipe0, 0xE7, 5);
  memset(r->pipe1, 0xC2, 5);
  /* Bit 1 is set, so pipe 1 starts out open. */
  r->open_pipes = 0x02;
  r->config = 0x0C;
  r->retry = 0x5F;
  /* 0xC7 has bit 0 set and 3 in bits 1 and 2, so a new object reads lnaEnable true and paLevel 3. */
  r->setup = 0xC7;
  r->feature = 0x00;
  r->channel = 76;
  r->payload_length = 32;
  r->auto_ack = 0x3F;
  memset(r->scratch, 0, 5);
}

static void radio_ble_preset(Radio *r) {
  static const uint8_t access[4] = {0x71, 0x91, 0x7D, 0x6B};
  /* Starts from the defaults, so only the differences follow and everything else is already
     initialised. */
  radio_defaults(r);
  /* Only four of the five bytes are replaced. The last one keeps its default, 0xE7 in `tx` and
     0xC2 in `pipe1`. */
  memcpy(r->tx, access, 4);
  memcpy(r->pipe1, access, 4);
  r->config = 0x00;
  r->retry = 0x00;
  r->setup = 0x87;
  r->channel = 2;
  r->auto_ack = 0x00;
}

/* The macro passes raw memory to radio_defaults and attaches the record to `this` only once it is
   filled. */
CONSTRUCTOR(radio_new, Radio, MARK_RADIO, radio_defaults)

static napi_value radio_get_channel(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  /* The macro itself returns from the function after throwing when the call fails, so it fits only
     functions that return napi_value. */
  CALL_INFO(env, info, 0, NULL, self);
  Radio *r = RADIO(env, self);
  /* NULL means that `unwrap` has already thrown; the callback just leaves. */
  if (r == NULL) return NULL;
  return u8_result(env, r->channel);
}

static napi_value radio_set_channel(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  /* Node-API fills argument slots the caller left out with undefined, so args[0] is set even for a
     call without arguments. */
  CALL_INFO(env, info, 1, args, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  uint8_t channel;
  if (!arg_u8(env, args[0], &channel)) return NULL;
  /* Two kinds of excess are treated differently: 200 is stored as 125, while 256 has already been
     refused by arg_u8. */
  r->channel = channel > 125 ? 125 : channel;
  return undefined(env);
}

static napi_value radio_get_lna_enable(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  return bool_result(env, r->setup & 1u);
}

static napi_value radio_set_lna_enable(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  bool enable;
  if (!arg_bool(env, args[0], &enable)) return NULL;
  /* Changes bit 0 alone, because the same byte holds paLevel: switching off turns 0xC7 into 0xC6. */
  r->setup = (uint8_t)(enable ? r->setup | 1u : r->setup & ~1u);
  return undefined(env);
}

static napi_value radio_get_pa_level(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  /* Bits 1 and 2 moved down: 0xC7 >> 1 is 0x63, and the mask leaves 3. */
  return i32_result(env, (r->setup >> 1) & 3);
}

static napi_value radio_set_pa_level(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  int32_t level = 0;
  napi_status status = napi_get_value_int32(env, args[0], &level);
  if (status != napi_ok) return read_failure(env, args[0], status, "enum `PaLevel`");
  /* As unsigned, -1 becomes 4294967295, so this one comparison refuses negative levels as well as
     4 and above. */
  if ((uint32_t)level >= 4) {
    char message[96];
    int length = snprintf(message, sizeof message,
                          "value `%d` does not match any variant of enum `PaLevel`", level);
    return fail(env, napi_invalid_arg, message, (size_t)length);
  }
  /* Clears bits 1 and 2 before setting them, or old bits would remain. Level 2 on 0xC7 gives 0xC1,
     then 0xC5. */
  r->setup = (uint8_t)((r->setup & ~0x06u) | ((unsigned)level << 1));
  return undefined(env);
}

static napi_value radio_get_auto_retry_delay(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  /* The default 0x5F reads as delay 5 here and as count 15 in the getter below. */
  return u8_result(env, (uint8_t)(r->retry >> 4));
}

static napi_value radio_get_auto_retry_count(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  return u8_result(env, (uint8_t)(r->retry & 0x0F));
}

static napi_value radio_set_auto_retries(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[2];
  CALL_INFO(env, info, 2, args, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  uint8_t delay, count;
  /* Both arguments are read before anything is stored, so a bad count leaves the old delay in
     place. */
  if (!arg_u8(env, args[0], &delay) || !arg_u8(env, args[1], &count)) return NULL;
  /* Each value has four bits. Without the limits a count above 15 would spill into the delay; 20
     and 3 are stored as 0xF3. */
  if (delay > 15) delay = 15;
  if (count > 15) count = 15;
  r->retry = (uint8_t)((delay << 4) | count);
  return undefined(env);
}

static napi_value radio_get_tx_address(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  memcpy(r->scratch, r->tx, 5);
  return bytes_result(env, r->scratch, 5);
}

static napi_value radio_set_tx_address(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  View view;
  if (!arg_buffer(env, args[0], &view)) return NULL;
  /* At most five bytes are taken, and a shorter Buffer replaces only the front: three bytes leave
     the last two of the old address. */
  memcpy(r->tx, view.data, view.length < 5 ? view.length : 5);
  if (!release_buffer(env, &view)) return NULL;
  return undefined(env);
}

static napi_value radio_get_rx_address(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  uint8_t pipe;
  if (!arg_u8(env, args[0], &pipe)) return NULL;
  if (pipe == 0) {
    memcpy(r->scratch, r->pipe0, 5);
  } else if (pipe == 1) {
    memcpy(r->scratch, r->pipe1, 5);
  } else {
    /* Pipe 3 reads pipe_bytes[1]. Numbers from 8 up have no entry and give 0 as the first byte,
       not an error. */
    r->scratch[0] = pipe < 8 ? r->pipe_bytes[pipe - 2] : 0;
    /* The remaining four bytes come from pipe 1, so pipe 3 of a new object reads C4 C2 C2 C2 C2,
       and changing pipe 1 changes this result too. */
    memcpy(r->scratch + 1, r->pipe1 + 1, 4);
  }
  return bytes_result(env, r->scratch, 5);
}

static napi_value radio_set_rx_address(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[2];
  CALL_INFO(env, info, 2, args, self);
  Radio *r = RADIO(env, self);
  if (r == NULL) return NULL;
  uint8_t pipe;
  View view;
  /* The pipe number is read first, so if it is refused no reference has been taken yet. Once
     arg_buffer succeeds, the code must reach release_buffer. */
  if (!arg_u8(env, args[0], &pipe) || !arg_buffer(env, args[1], &view)) return NULL;
  /* An empty Buffer or a pipe above 7 changes nothing and throws nothing. The length test also
     protects the read of data[0] below. */
  if (view.length != 0 && pipe < 8) {
    size_t n = view.length < 5 ? view.length : 5;
    /* Setting an address also marks the pipe open: pipe 3 turns the default 0x02 into 0x0A. */
    r->open_pipes = (uint8_t)(r->open_pipes | (1u << pipe));
    if (pipe == 0) {
      memcpy(r->pipe0, view.data, n);
    } else if (pipe == 1) {
      memcpy(r->pipe1, view.data, n);
    } else {
      /* Only the first byte is kept for these pipes; the rest of the Buffer is ignored. */
      r->pipe_bytes[pipe - 2] = view.data[0];
    }
  }
  if (!release_buffer(env, &view)) return NULL;
  return undefined(env);
}

static napi_value ble_config(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value constructor = NULL, instance = NULL;
  napi_status status = napi_get_reference_value(env, radio_constructor, &constructor);
  /* A successful call can still yield no value, and napi_ok cannot name an error, so that case is
     reported as GenericFailure. */
  if (status != napi_ok || constructor == NULL) {
    return FAIL(env, status == napi_ok ? napi_generic_failure : status,
                "Failed to get constructor reference of class "
                "`tevra_node::radio::config::RadioConfig`");
  }
  /* Without the flag, radio_new would wrap a default record onto the instance, and the napi_wrap
     below would fail because an object can be wrapped only once. */
  constructing_from_native = true;
  status = napi_new_instance(env, constructor, 0, NULL, &instance);
  /* Cleared before the status is checked; otherwise a failed instantiation would leave later `new`
     calls on this thread without records. */
  constructing_from_native = false;
  if (status != napi_ok) {
    return FAIL(env, status, "Failed to construct class `tevra_node::radio::config::RadioConfig`");
  }
  /* Made only after the instance exists, so the failure paths above have no record to free. */
  Radio *record = new_record(sizeof(Radio), MARK_RADIO);
  radio_ble_preset(record);
  /* On failure `wrap` has freed the record, and the bare instance is not returned to script. */
  status = wrap(env, instance, &record->h);
  if (status != napi_ok) {
    return FAIL(env, status,
                "Failed to wrap native object of class `tevra_node::radio::config::RadioConfig`");
  }
  return instance;
}

/* ------------------------------------------------------------------------ */
/* BatteryService                                                           */

#define BATTERY(env, self) UNWRAP(Battery, MARK_BATTERY, "BatteryService", env, self)

static void battery_defaults(Battery *b) {
  static const uint8_t bytes[5] = {0x04, 0x16, 0x0F, 0x18, 0x00};
  memcpy(b->bytes, bytes, sizeof bytes);
}

/* Every class gets its constructor from the same macro, so all of them refuse a call without `new`
   in the same way. */
CONSTRUCTOR(battery_new, Battery, MARK_BATTERY, battery_defaults)

static napi_value battery_get_buffer(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Battery *b = BATTERY(env, self);
  if (b == NULL) return NULL;
  return bytes_result(env, b->bytes, sizeof b->bytes);
}

static napi_value battery_get_data(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Battery *b = BATTERY(env, self);
  if (b == NULL) return NULL;
  return u8_result(env, b->bytes[4]);
}

static napi_value battery_set_data(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Battery *b = BATTERY(env, self);
  if (b == NULL) return NULL;
  /* Writes straight into the record, which works because arg_u8 leaves the target untouched when
     it refuses the value. */
  if (!arg_u8(env, args[0], &b->bytes[4])) return NULL;
  return undefined(env);
}

/* ------------------------------------------------------------------------ */
/* TemperatureService                                                       */

#define TEMPERATURE(env, self) UNWRAP(Temperature, MARK_TEMPERATURE, "TemperatureService", env, self)

static void temperature_defaults(Temperature *t) {
  static const uint8_t bytes[8] = {0x07, 0x16, 0x09, 0x18, 0x00, 0x00, 0x00, 0xFE};
  memcpy(t->bytes, bytes, sizeof bytes);
}

CONSTRUCTOR(temperature_new, Temperature, MARK_TEMPERATURE, temperature_defaults)

static napi_value temperature_get_buffer(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Temperature *t = TEMPERATURE(env, self);
  if (t == NULL) return NULL;
  return bytes_result(env, t->bytes, sizeof t->bytes);
}

static napi_value temperature_get_data(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Temperature *t = TEMPERATURE(env, self);
  if (t == NULL) return NULL;
  /* Joins the three bytes, lowest first: 0x66, 0x08, 0x00 give 2150, which reads as 21.5. A 24-bit
     number fits a float exactly, so the conversion loses nothing. */
  uint32_t mantissa = (uint32_t)t->bytes[4] | (uint32_t)t->bytes[5] << 8 |
                      (uint32_t)t->bytes[6] << 16;
  float value = (float)mantissa / 100.0f;
  napi_value result = NULL;
  napi_status status = napi_create_double(env, (double)value, &result);
  if (status != napi_ok) {
    return FAIL(env, status, "Failed to convert native single-precision float into napi value");
  }
  return result;
}

static napi_value temperature_set_data(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Temperature *t = TEMPERATURE(env, self);
  if (t == NULL) return NULL;
  double number = 0;
  napi_status status = napi_get_value_double(env, args[0], &number);
  if (status != napi_ok) return read_failure(env, args[0], status, "64-bit float");
  /* The value is narrowed to float before the multiplication, so the product has single precision.
     21.5 gives 2150, and the cast below drops any fraction. */
  float scaled = (float)number * 100.0f;
  uint32_t u;
  /* Written as a negated comparison because NaN fails every comparison and so lands here too; a
     plain `scaled <= 0` would let it through to the cast. */
  if (!(scaled > 0.0f)) {
    u = 0; /* NaN, zero and negatives */
  } else if (scaled > 4294967040.0f) {
    /* The limit is the largest float below 2^32. Converting anything larger to uint32_t is
       undefined in C, so the value is fixed here instead. */
    u = 0xFFFFFFFFu;
  } else {
    u = (uint32_t)scaled;
  }
  /* Only the low 24 bits are stored, lowest byte first: 2150 is 0x000866 and becomes 0x66, 0x08,
     0x00. Byte 7 keeps its default. */
  t->bytes[4] = (uint8_t)u;
  t->bytes[5] = (uint8_t)(u >> 8);
  t->bytes[6] = (uint8_t)(u >> 16);
  return undefined(env);
}

/* ------------------------------------------------------------------------ */
/* UrlService                                                               */

#define URL(env, self) UNWRAP(Url, MARK_URL, "UrlService", env, self)

/* The length is stored so that comparing and copying need no strlen. An entry's position in its
   table is the code written into the encoded URL. */
typedef struct {
  const char *text;
  size_t length;
} Entry;

#define ENTRY(s) {s, sizeof(s) - 1}
static const Entry schemes[4] = {ENTRY("http://www."), ENTRY("https://www."), ENTRY("http://"),
                                 ENTRY("https://")};
/* The forms with a slash come first for the same reason: with ".com" ahead, ".com/" would take two
   bytes instead of one. */
static const Entry expansions[14] = {
    ENTRY(".com/"), ENTRY(".org/"), ENTRY(".edu/"), ENTRY(".net/"), ENTRY(".info/"),
    ENTRY(".biz/"), ENTRY(".gov/"), ENTRY(".com"),  ENTRY(".org"),  ENTRY(".edu"),
    ENTRY(".net"),  ENTRY(".info"), ENTRY(".biz"),  ENTRY(".gov")};

static void url_defaults(Url *u) {
  /* Byte 0 stays 0, so a new object decodes to an empty string and its `buffer` is a single byte. */
  memset(u->bytes, 0, sizeof u->bytes);
  u->bytes[1] = 0x16;
  u->bytes[2] = 0xAA;
  u->bytes[3] = 0xFE;
  u->bytes[4] = 0x10;
  u->bytes[5] = 0xE7;
}

/* Whether `text` starts with the table entry; the loops over the tables are
 * unrolled so that each comparison has a constant length. */
static inline __attribute__((always_inline)) bool starts_with(const char *text, size_t length,
                                                             const Entry *prefix) {
  /* The length test comes first and stops memcmp from reading past the end of the text. */
  return prefix->length <= length && memcmp(text, prefix->text, prefix->length) == 0;
}

static void url_encode(Url *u, const char *text, size_t length) {
  if (length == 0) {
    /* The count covers bytes 1 to 5 only, so no URL bytes remain in use. Old ones stay in the
       array but lie beyond the count. */
    u->bytes[0] = 5;
    return;
  }
  size_t at = 0, write = 6;
#pragma GCC unroll 4
  for (uint8_t code = 0; code < 4; code++) {
    if (starts_with(text, length, &schemes[code])) {
      /* At most one scheme is written, and only at the start. Text without a known scheme gets no
         scheme byte. */
      u->bytes[write++] = code;
      at = schemes[code].length;
      break;
    }
  }
  /* Room ends after byte 17, so twelve encoded bytes fit and the rest of a longer URL is dropped
     without an error. */
  while (at < length && write < 18) {
    bool expanded = false;
#pragma GCC unroll 14
    for (uint8_t code = 0; code < 14; code++) {
      if (starts_with(text + at, length - at, &expansions[code])) {
        /* The code replaces the whole piece of text, wherever in the URL it occurs. */
        u->bytes[write++] = code;
        at += expansions[code].length;
        expanded = true;
        break;
      }
    }
    if (expanded) continue;
    /* The low 8 bits of the character's code point. */
    uint8_t lead = (uint8_t)text[at];
    /* Decodes one UTF-8 character: the lead byte gives its size and top bits, and each following
       byte adds six more. */
    uint32_t point;
    size_t size;
    if (lead < 0x80) {
      point = lead, size = 1;
    } else if (lead >= 0xF0) {
      point = lead & 0x07u, size = 4;
    } else if (lead >= 0xE0) {
      point = lead & 0x0Fu, size = 3;
    } else {
      point = lead & 0x1Fu, size = 2;
    }
    /* The second test keeps the loop inside the text when a character is cut short at the end. */
    for (size_t i = 1; i < size && at + i < length; i++) {
      point = point << 6 | ((uint8_t)text[at + i] & 0x3Fu);
    }
    /* Only the low eight bits survive: U+00E9 is kept as 0xE9, but U+20AC becomes 0xAC and decodes
       as U+00AC. */
    u->bytes[write++] = (uint8_t)point;
    /* Skips the whole character, however little of it was stored, so the next round starts on a
       lead byte. */
    at += size;
  }
  /* The count leaves out byte 0 itself. The example above ends with `write` at 15 and stores 14; a
     full record stores 17. */
  u->bytes[0] = (uint8_t)(write - 1);
}

/* The decoded URL into `out` (at least 78 bytes); its length. */
static size_t url_decode(const Url *u, char *out) {
  /* The test prevents an unsigned wrap-around: a new record has 0 in byte 0, and 0 - 5 would
     become a huge length. */
  size_t body = u->bytes[0] > 5 ? (size_t)u->bytes[0] - 5 : 0;
  size_t n = 0, at = 6, end = 6 + body;
  if (body == 0) return 0;
  /* Codes 0 to 3 here name a scheme, and the loop then starts one byte later. Any other value is
     left to the loop. */
  if (u->bytes[6] < 4) {
    const Entry *scheme = &schemes[u->bytes[6]];
    memcpy(out, scheme->text, scheme->length);
    n = scheme->length;
    at = 7;
  }
  for (; at < end; at++) {
    uint8_t byte = u->bytes[at];
    if (byte < 14) {
      memcpy(out + n, expansions[byte].text, expansions[byte].length);
      n += expansions[byte].length;
    } else if (byte < 0x80) {
      out[n++] = (char)byte;
    } else {
      /* Bytes from 0x80 up are written as two-byte UTF-8: 0xE9 becomes 0xC3 0xA9. */
      out[n++] = (char)(0xC0 | byte >> 6);
      out[n++] = (char)(0x80 | (byte & 0x3F));
    }
  }
  return n;
}

CONSTRUCTOR(url_new, Url, MARK_URL, url_defaults)

static napi_value url_get_buffer(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Url *u = URL(env, self);
  if (u == NULL) return NULL;
  /* Adds the count byte itself. The largest count, 17, gives 18, the size of the array; an empty
     URL gives 6. */
  return bytes_result(env, u->bytes, (size_t)u->bytes[0] + 1);
}

static napi_value url_get_data(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Url *u = URL(env, self);
  if (u == NULL) return NULL;
  /* Large enough for the 78 bytes of the longest decoded URL. No terminator is written, so the
     length goes along to the string call. */
  char text[80];
  size_t length = url_decode(u, text);
  napi_value result = NULL;
  napi_status status = napi_create_string_utf8(env, text, length, &result);
  if (status != napi_ok) return FAIL(env, status, "Failed to convert native text into napi value");
  return result;
}

static napi_value url_set_data(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Url *u = URL(env, self);
  if (u == NULL) return NULL;
  size_t length = 0, written = 0;
  /* With no buffer, the call only reports the UTF-8 length, without the terminator. */
  napi_status status = napi_get_value_string_utf8(env, args[0], NULL, 0, &length);
  /* The product's value description of a refused string is not reproduced:
   * the benchmark never passes one. */
  if (status != napi_ok) return FAIL(env, status, "Failed to convert napi value into text");
  char *text = calloc(length + 1, 1);
  if (text == NULL) die("out of memory");
  /* The size passed includes the terminator, hence length + 1; with just `length` the last
     character would be cut off. */
  status = napi_get_value_string_utf8(env, args[0], text, length + 1, &written);
  if (status != napi_ok) {
    free(text);
    return FAIL(env, status, "Failed to read text");
  }
  /* url_encode stores codes and bytes, not the pointer, so the text can be freed right after it. */
  url_encode(u, text, written < length ? written : length);
  free(text);
  return undefined(env);
}

static napi_value url_get_pa_level(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  CALL_INFO(env, info, 0, NULL, self);
  Url *u = URL(env, self);
  if (u == NULL) return NULL;
  napi_value result = NULL;
  /* The cast restores the sign: the default 0xE7 reads as -25, where the plain byte would give
     231. */
  napi_status status = napi_create_int32(env, (int8_t)u->bytes[5], &result);
  if (status != napi_ok) {
    return FAIL(env, status, "Failed to convert native signed 8-bit integer into napi value");
  }
  return result;
}

static napi_value url_set_pa_level(napi_env env, napi_callback_info info) {
  napi_value self = NULL, args[1];
  CALL_INFO(env, info, 1, args, self);
  Url *u = URL(env, self);
  if (u == NULL) return NULL;
  int8_t level;
  /* Read into a local first, so a refused value leaves the stored byte unchanged. */
  if (!arg_i8(env, args[0], &level)) return NULL;
  u->bytes[5] = (uint8_t)level;
  return undefined(env);
}

/* ------------------------------------------------------------------------ */
/* Registration                                                             */

#define ACCESSOR(name, get, set) {name, NULL, NULL, get, set, NULL, NAPI_CALL_ATTRS, NULL}
/* A descriptor carries either a method or accessors, so the getter and setter slots stay NULL
   here. */
#define METHOD(name, fn) {name, NULL, fn, NULL, NULL, NULL, NAPI_CALL_ATTRS, NULL}

static napi_status define(napi_env env, napi_value exports, const char *name,
                          napi_callback constructor, size_t count,
                          const napi_property_descriptor *properties, napi_ref *keep) {
  napi_value cls = NULL;
  napi_status status =
      napi_define_class(env, name, strlen(name), constructor, NULL, count, properties, &cls);
  /* The strong reference keeps the class alive even if script drops it from the exports. Only
     RadioConfig asks for one, because ble_config creates instances of it. */
  if (status == napi_ok && keep != NULL) status = napi_create_reference(env, cls, 1, keep);
  if (status == napi_ok) status = napi_set_named_property(env, exports, name, cls);
  /* Each step runs only if the one before succeeded, so this is the first failure or napi_ok. */
  return status;
}

static napi_value init(napi_env env, napi_value exports) {
  static const napi_property_descriptor radio[] = {
      ACCESSOR("autoRetryCount", radio_get_auto_retry_count, NULL),
      ACCESSOR("autoRetryDelay", radio_get_auto_retry_delay, NULL),
      ACCESSOR("channel", radio_get_channel, radio_set_channel),
      METHOD("getRxAddress", radio_get_rx_address),
      ACCESSOR("lnaEnable", radio_get_lna_enable, radio_set_lna_enable),
      ACCESSOR("paLevel", radio_get_pa_level, radio_set_pa_level),
      METHOD("setAutoRetries", radio_set_auto_retries),
      METHOD("setRxAddress", radio_set_rx_address),
      ACCESSOR("txAddress", radio_get_tx_address, radio_set_tx_address),
  };
  static const napi_property_descriptor battery[] = {
      ACCESSOR("buffer", battery_get_buffer, NULL),
      ACCESSOR("data", battery_get_data, battery_set_data),
  };
  static const napi_property_descriptor temperature[] = {
      ACCESSOR("buffer", temperature_get_buffer, NULL),
      ACCESSOR("data", temperature_get_data, temperature_set_data),
  };
  static const napi_property_descriptor url[] = {
      ACCESSOR("buffer", url_get_buffer, NULL),
      ACCESSOR("data", url_get_data, url_set_data),
      ACCESSOR("paLevel", url_get_pa_level, url_set_pa_level),
  };
  napi_value function = NULL;
  /* The explicit 9 is the length of "bleConfig" and must change with the name. The function can be
     registered before the class, since it reads radio_constructor only when called. */
  napi_status status = napi_create_function(env, "bleConfig", 9, ble_config, NULL, &function);
  if (status == napi_ok) status = napi_set_named_property(env, exports, "bleConfig", function);
  if (status == napi_ok) {
    status = define(env, exports, "BatteryService", battery_new,
                    sizeof battery / sizeof battery[0], battery, NULL);
  }
  if (status == napi_ok) {
    /* Fills this thread's radio_constructor, without which bleConfig cannot make an instance. */
    status = define(env, exports, "RadioConfig", radio_new, sizeof radio / sizeof radio[0], radio,
                    &radio_constructor);
  }
  if (status == napi_ok) {
    status = define(env, exports, "UrlService", url_new, sizeof url / sizeof url[0], url, NULL);
  }
  if (status == napi_ok) {
    status = define(env, exports, "TemperatureService", temperature_new,
                    sizeof temperature / sizeof temperature[0], temperature, NULL);
  }
  /* Leaves an exception pending, so loading the add-on fails in script even though `exports` is
     still returned. */
  if (status != napi_ok) FAIL(env, status, "Failed to register the reference add-on");
  return exports;
}

/* The one export, as the product's: no node_api_module_get_api_version_v1. */
__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                          napi_value exports) {
  return init(env, exports);
}
