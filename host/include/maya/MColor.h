// RGBA float colour.
#pragma once

class MColor {
 public:
  enum MColorType { kRGB, kHSV, kCMY, kCMYK };
  MColor() : r(0), g(0), b(0), a(1) {}
  MColor(float rr, float gg, float bb = 0.0f, float aa = 1.0f) : r(rr), g(gg), b(bb), a(aa) {}
  MColor(MColorType type, float c1, float c2, float c3, float alpha = 1.0f) { set(type, c1, c2, c3, alpha); }
  // Sets the colour from components of the given model (kRGB stores them as given).
  bool set(MColorType type, float c1, float c2, float c3, float alpha = 1.0f);
  bool get(float rgba[4]) const { rgba[0] = r; rgba[1] = g; rgba[2] = b; rgba[3] = a; return true; }
  float& operator[](unsigned int i) { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }
  float operator[](unsigned int i) const { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }
  bool operator==(const MColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const MColor& o) const { return !(*this == o); }

  float r, g, b, a;
};
