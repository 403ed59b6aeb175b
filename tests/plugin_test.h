// A reference host with the plug-in loaded and one instance of its class.
// Every test ends with all of the host's accounts back to zero.
#pragma once

#include <gtest/gtest.h>

#include "refhost/refhost.h"

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Releases the instance, then checks the accounts: derived fixtures give
  // their own objects back first.
  void TearDown() override;

  refhost::Host host;
  ComponentInstance* instance = nullptr;
};
