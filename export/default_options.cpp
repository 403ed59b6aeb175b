/*
 * Builds the default options in two host calls, one for an empty dictionary and one that puts the
 * 24 in.
 */
#include "export/default_options.h"

#include "abi/export_agent.h"
#include "host/new_dictionary.h"
#include "host/dictionary.h"

Result makeDefaultOptions(HostServices* services, HostDictionary** out) {
  HostDictionary* dictionary = nullptr;
  Result result = newEmptyDictionary(services, &dictionary);
  if (result == kOk) {
    const int32_t bits = 24;
    result = dictionary->table->put(dictionary, kDictInt32, &bits, sizeof bits, kBitsPerPixelKey);
  }
  // Releasing also nulls the pointer, so a failed put never hands out an empty dictionary.
  if (result != kOk) dropReference(dictionary);
  *out = dictionary;
  return result;
}
