// Fault injection for the test build: once the Node-API table is resolved,
// every entry is replaced by a wrapper that counts its calls and follows this
// thread's fault plan before it forwards to the host's function.
//
// A plan says, per Node-API function: fail with status S on the k-th call
// from now (optionally only counting calls whose first text argument is a
// given name, and optionally on every call after that too), or behave as a
// missing symbol (the stand-by entry). Status 0 is a wrong answer instead:
// the call reaches the host, and a refusal becomes napi_ok with a zeroed
// result, as from a host that skips the type check. Plans and counts are per
// thread, so a worker never trips over the main thread's plan.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "addon/napi_table.h"

namespace tevra_node::test_seams {

enum FunctionIndex : std::size_t {
#define TEVRA_FAULT_INDEX(name) k_##name,
  TEVRA_NAPI_FUNCTIONS(TEVRA_FAULT_INDEX)
#undef TEVRA_FAULT_INDEX
      kFunctionCount
};

inline constexpr std::array<const char*, kFunctionCount> kFunctionNames = {
#define TEVRA_FAULT_NAME(name) #name,
    TEVRA_NAPI_FUNCTIONS(TEVRA_FAULT_NAME)
#undef TEVRA_FAULT_NAME
};

// The index of a Node-API function by name, or kFunctionCount.
inline std::size_t function_index(std::string_view name) {
  for (std::size_t i = 0; i < kFunctionCount; ++i) {
    if (name == kFunctionNames[i]) return i;
  }
  return kFunctionCount;
}

struct Fault {
  // The plan.
  bool missing = false;
  napi_status status = napi_ok;
  std::uint64_t nth = 0;      // 0: no failure planned
  bool keep = false;          // also fail every matching call after the nth
  std::string match;          // empty: every call counts
  napi_ref throws = nullptr;  // made the pending exception before failing
  napi_env throws_env = nullptr;
  std::uint64_t seen = 0;  // matching calls since the plan was set
  // Counts since the add-on loaded on this thread; never reset.
  std::uint64_t total = 0;
  std::uint64_t ok = 0;  // forwarded calls that returned napi_ok
};

// This thread's plan and counts, one entry per Node-API function.
std::array<Fault, kFunctionCount>& thread_faults();

// The host's functions and the stand-by entries, fixed once resolved.
extern addon::NapiTable real_table;
extern addon::NapiTable standby_entries;

// Whether a planned failure fires for this call. The module passes only
// NUL-terminated texts to Node-API, so `text` can be compared as one.
inline bool fires(Fault& fault, const char* text) {
  if (fault.nth == 0) return false;
  if (!fault.match.empty() && (text == nullptr || fault.match != text)) return false;
  if (++fault.seen < fault.nth) return false;
  if (!fault.keep) fault.nth = 0;
  return true;
}

// Leaves the planned exception pending, if the plan has one.
void raise_planned_exception(napi_env env, const Fault& fault);

// A reference whose napi_delete_reference the plan refused stays alive, as it
// would with a host that refused; the seam deletes it when the plan is
// cleared, so that the test process itself leaks nothing.
void keep_refused_reference(napi_env env, napi_ref ref);

template <typename T>
const char* as_text(T value) {
  if constexpr (std::is_same_v<T, const char*>) {
    return value;
  } else {
    (void)value;
    return nullptr;
  }
}

// The first `const char*` argument of a call: the property, class or
// function name of the calls that have one.
template <typename... Args>
const char* first_text(Args... args) {
  const char* text = nullptr;
  ((text = text != nullptr ? text : as_text(args)), ...);
  return text;
}

// Zeroes the result a call writes through its last argument, when that is a
// pointer to a number or a handle: what a host that accepts any value leaves.
template <typename... Args>
void clear_result(Args... args) {
  if constexpr (sizeof...(Args) > 0) {
    auto last = std::get<sizeof...(Args) - 1>(std::tuple<Args...>(args...));
    using Target = std::remove_pointer_t<decltype(last)>;
    if constexpr (std::is_pointer_v<decltype(last)> && std::is_scalar_v<Target> &&
                  !std::is_const_v<Target>) {
      if (last != nullptr) *last = Target{};
    }
  }
}

// napi_get_new_target's result, when it is null, made `undefined`.
template <typename... Args>
void undefined_for_null(napi_env env, Args... args) {
  napi_value* result = std::get<sizeof...(Args) - 1>(std::tuple<Args...>(args...));
  if (result != nullptr && *result == nullptr) real_table.napi_get_undefined(env, result);
}

template <typename F>
struct Wrapper;

template <typename Env, typename... Args>
struct Wrapper<napi_status (*)(Env, Args...)> {
  using Function = napi_status (*)(Env, Args...);

  template <Function addon::NapiTable::*Entry, std::size_t Index>
  static napi_status call(Env env, Args... args) {
    Fault& fault = thread_faults()[Index];
    ++fault.total;
    if (fault.missing) return (standby_entries.*Entry)(env, args...);
    bool accept = false;
    if (fires(fault, first_text(args...))) {
      accept = fault.status == napi_ok;
      if (!accept) {
        if constexpr (Index == k_napi_delete_reference) keep_refused_reference(env, args...);
        // A threadsafe function's calls have no env to raise in.
        if constexpr (std::is_same_v<Env, napi_env>) raise_planned_exception(env, fault);
        return fault.status;
      }
    }
    napi_status status = (real_table.*Entry)(env, args...);
    if (status == napi_ok) ++fault.ok;
    if constexpr (Index == k_napi_get_new_target) {
      // This entry's wrong answer: `undefined` where Node.js answers null
      // outside a construct call, as Deno's does.
      if (accept && status == napi_ok) undefined_for_null(env, args...);
    }
    if (accept && status != napi_ok) {
      clear_result(args...);
      return napi_ok;
    }
    return status;
  }
};

// The table of wrappers, one per entry of TEVRA_NAPI_FUNCTIONS.
inline addon::NapiTable wrapper_table() {
  return addon::NapiTable{
#define TEVRA_FAULT_WRAP(name) &Wrapper<decltype(&::name)>::call<&addon::NapiTable::name, k_##name>,
      TEVRA_NAPI_FUNCTIONS(TEVRA_FAULT_WRAP)
#undef TEVRA_FAULT_WRAP
  };
}

// Clears this thread's plan; the counts stay.
void clear_plan();

// Reads a plan from text, as the environment variable TEVRA_TEST_FAULTS holds
// it: items "name:status[:nth[+][:match]]" separated by ';', with status a
// number or "missing" and a '+' after nth to keep failing. Returns false on
// a malformed item, which is then ignored.
bool parse_plan(std::string_view text);

}  // namespace tevra_node::test_seams
