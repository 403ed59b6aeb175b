// A QDX writer of the tests' own, for files the plug-in's writer never makes:
// grey and CMYK with alpha, run-length and solid records, groups in any order,
// odd headers. It shares no code with the plug-in.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace fixture {

enum class Form { Raw, RunLength, Solid };

// Sample of one channel at (x, y) of a level, padding included.
using SampleFn = std::function<uint8_t(int32_t level, int32_t x, int32_t y, int32_t channel)>;
// Record form of one channel of tile (column, row) of a level.
using FormFn = std::function<Form(int32_t level, int32_t column, int32_t row, int32_t channel)>;

struct Recipe {
  int32_t width = 1;
  int32_t height = 1;
  int32_t colorMode = 0;
  int32_t channelCount = 3;
  int32_t version = 100;
  int32_t resolutionUnit = 0;
  int32_t resolution = 72000;
  bool otherMagic = false;     // a signature that isn't the writer's
  bool reverseGroups = false;  // groups stored last tile first
  SampleFn sample;             // required
  FormFn form;                 // raw when empty
};

struct Level {
  int32_t width;
  int32_t height;
  int32_t tilesAcross;
  int32_t tilesDown;
};

Level levelOf(const Recipe& recipe, int32_t level);
int32_t totalTiles(const Recipe& recipe);

void put32(std::vector<uint8_t>& bytes, size_t at, int32_t value);
int32_t get32(const std::vector<uint8_t>& bytes, size_t at);

std::vector<uint8_t> header(const Recipe& recipe);
std::vector<uint8_t> build(const Recipe& recipe);
// Where the directory says the group of tile (column, row) of a level stands.
int32_t groupOffset(const Recipe& recipe, const std::vector<uint8_t>& file, int32_t level, int32_t column, int32_t row);

// Records of one 16384-byte plane.
std::vector<uint8_t> rawRecord(const uint8_t* plane);
std::vector<uint8_t> runLengthRecord(const uint8_t* plane);  // repeat and literal runs, mixed
std::vector<uint8_t> solidRecord(uint8_t value);
// A run-length record around the given run data.
std::vector<uint8_t> runLengthRecordOf(const std::vector<uint8_t>& runs);

}  // namespace fixture
