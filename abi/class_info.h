// ClassInfoRecord: one element of the table DllGetClassInfo hands the host.
#pragma once

#include "abi/conventions.h"

struct ClassInfoRecord {
  Guid classId;  // the null id in the terminating record
  int32_t classVersion;
  Guid interfaceId;
  int32_t interfaceVersion;
};

static_assert(sizeof(ClassInfoRecord) == 40 && offsetof(ClassInfoRecord, classVersion) == 16 &&
              offsetof(ClassInfoRecord, interfaceId) == 20 && offsetof(ClassInfoRecord, interfaceVersion) == 36);
