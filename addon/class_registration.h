// The registration of a script class, made from its ScriptClass<R>.
#pragma once

#include <initializer_list>

#include "addon/class_key.h"
#include "addon/export_table.h"
#include "addon/wrapped_record.h"

namespace tevra_node::addon {

// Registers the class of record type R under the key and script name of
// ScriptClass<R>, twice: once with its property entries (in the byte order
// of their names) and once with none; the class registry merges the two into
// one class. One namespace-scope object per class, in its binding file.
template <typename R>
struct ScriptClassRegistration {
  static_assert(ScriptClass<R>::key < kConstructorSlots,
                "the constructor table has no slot for this class key");

  explicit ScriptClassRegistration(std::initializer_list<PropertyEntry> entries) {
    register_class(ScriptClass<R>::key, ScriptClass<R>::script_name, entries);
    register_class(ScriptClass<R>::key, ScriptClass<R>::script_name, {});
  }
};

}  // namespace tevra_node::addon
