// The export table's merge of class registrations and its ordering. This
// binary links no bindings, so the table holds only what the tests register.
#include "addon/export_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tevra_node::addon;

// Fills each callback slot below. The tests look only at names, flags and attributes, so it is
// never called.
napi_value noop(napi_env, napi_callback_info) { return nullptr; }
Result<napi_value> make_nothing(napi_env) { return static_cast<napi_value>(nullptr); }

std::vector<std::string> names_of(const ClassEntry& entry) {
  std::vector<std::string> names;
  for (const PropertyEntry& property : entry.entries) names.emplace_back(property.name);
  return names;
}

TEST(ExportTable, MergesTheRegistrationsOfOneClassKey) {
  // Key 7 is registered before key 3, yet the result must list 3 first: classes are ordered by
  // key, not by arrival. Entries of a repeated key are appended in order, and an empty list adds
  // none.
  register_class(7, "Second", {read_only_entry("b", noop)});
  register_class(3, "First", {method_entry("a", noop), constructor_entry(noop)});
  register_class(7, "Second", {});
  register_class(3, "First", {});
  register_class(7, "Renamed", {accessor_entry("c", noop, noop)});

  std::vector<ClassEntry> all = classes();
  // The registrations take no table argument, so they outlive a test. This count holds only while
  // no other test here registers a class under a further key.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key, 3u);
  EXPECT_EQ(all[0].script_name, "First");
  EXPECT_EQ(names_of(all[0]), (std::vector<std::string>{"a", "constructor"}));
  EXPECT_TRUE(all[0].entries[1].is_constructor);
  // The last name registered for a key wins.
  EXPECT_EQ(all[1].script_name, "Renamed");
  EXPECT_EQ(names_of(all[1]), (std::vector<std::string>{"b", "c"}));
  for (const ClassEntry& entry : all) {
    for (const PropertyEntry& property : entry.entries) {
      // Even the read-only entry carries all three attributes.
      EXPECT_EQ(property.attributes, napi_writable | napi_enumerable | napi_configurable);
    }
  }
}

TEST(ExportTable, OrdersModuleExportsByTheirOrderKey) {
  // zeta and eta share key 2, and eta comes first alphabetically, so a sort that fell back on the
  // name would fail here.
  register_module_export(2, "zeta", make_nothing);
  register_module_export(0, "alpha", make_nothing);
  register_module_export(2, "eta", make_nothing);
  register_module_export(1, "beta", make_nothing);
  std::vector<std::string> names;
  for (const ModuleExport& entry : module_exports()) names.push_back(entry.script_name);
  // Equal keys keep their registration order.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "zeta", "eta"}));
}

}  // namespace
