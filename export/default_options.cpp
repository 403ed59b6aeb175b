#include "export/default_options.h"

#include "export/export_agent.h"
#include "frame/ids.h"

Result makeDefaultOptions(HostServices* services, HostDictionary** out) {
  *out = nullptr;
  HostDictionaryFactory* factory = nullptr;
  Result result = services->table->createService(services, &kServiceClassId, &kDictionaryFactoryId,
                                                 reinterpret_cast<void**>(&factory));
  if (result != kOk) return result;
  HostDictionary* dictionary = nullptr;
  result = factory->table->create(factory, &dictionary);
  if (result == kOk) {
    const int32_t bits = 24;
    result = dictionary->table->put(dictionary, kDictInt32, &bits, sizeof bits, kBitsPerPixelKey);
  }
  if (result == kOk) {
    *out = dictionary;
  } else {
    dropReference(dictionary);
  }
  release(factory);
  return result;
}
