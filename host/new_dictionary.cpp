/*
 * Asks the host for a dictionary factory, has it create one dictionary for the caller, then
 * releases the factory.
 */
#include "host/new_dictionary.h"

#include "host/services.h"

Result newEmptyDictionary(HostServices* services, HostDictionary** out) {
  *out = nullptr;
  HostDictionaryFactory* factory = nullptr;
  Result result = createService(services, kDictionaryFactoryId, &factory);
  if (result != kOk) return result;
  result = factory->table->create(factory, out);
  if (result != kOk) dropReference(*out);
  release(factory);
  return result;
}
