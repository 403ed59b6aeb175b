/*
 * Loads the plug-in and makes one instance per test, releases it, then demands that the host's
 * accounts balance.
 */
#include "plugin_test.h"

void PluginTest::SetUp() {
  std::string error;
  ASSERT_TRUE(host.load(refhost::defaultPluginPath(), &error)) << error;
  instance = host.newInstance();
  ASSERT_NE(instance, nullptr);
}

void PluginTest::TearDown() {
  if (instance) host.releaseInstance(instance);
  instance = nullptr;
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
}
