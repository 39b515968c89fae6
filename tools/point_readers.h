#pragma once
// Point files for the command line: PLY vertices (ASCII, binary little- or
// big-endian) and raw little-endian float32 xyz triples.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PointSet {
  size_t count = 0;
  std::vector<float> pos;     // 3 per point
  std::vector<float> radius;  // empty, or 1 per point
  std::vector<float> vel;     // empty, or 3 per point (vx, vy, vz)
  std::vector<float> color;   // empty, or 3 per point in 0..1 (integer colours scaled)
};

// Both readers check every count against the bytes left before they allocate;
// on failure out is cleared and error holds the reason.
bool ReadPlyPoints(const unsigned char* data, size_t size, PointSet& out, std::string& error);
// size must be a multiple of 12.
bool ReadRawXyzPoints(const unsigned char* data, size_t size, PointSet& out, std::string& error);
// A file that starts with the PLY magic line is PLY, any other is raw xyz.
bool ReadPointsFromBuffer(const unsigned char* data, size_t size, PointSet& out, std::string& error);
bool ReadPointFile(const char* path, PointSet& out, std::string& error);

// The whole file into bytes; false with a reason when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& bytes, std::string& error);
