// What a reader of QDX files accepts: one rule for every reader. The rules are
// checked in the order in which the plug-in's import meets them, so that every
// reader refuses a file for the same first reason. Refusals end the reading;
// the other findings say where a file differs from what the writer writes.
#pragma once

#include <cstdint>

#include "qdx/finding.h"
#include "qdx/header.h"

constexpr int32_t kMaxHeaderFindings = 16;

// Every finding of the header alone, refusals first in the import's order,
// then the writer's ways; returns how many, at most kMaxHeaderFindings.
int32_t judgeHeader(const QdxHeader& header, Finding* findings);
// The first refusal of judgeHeader; kNoFinding when the header is taken.
Finding headerRefusal(const QdxHeader& header);
// The header's claims against the file's size, checked before any long walk:
// the 512 header bytes and the whole tile directory must lie in the file.
Finding sizeRefusal(const QdxHeader& header, int64_t fileBytes);

// The components of a colour model, without alpha: 3, 4 or 1; 0 for an unknown mode.
int32_t colorComponents(int32_t colorMode);
// Whether the file has a channel behind its colour components.
bool hasAlpha(const QdxHeader& header);
// The most records of a group any reader takes: the components, and alpha where there is one.
int32_t fullPlaneCount(const QdxHeader& header);
