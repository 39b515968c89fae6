// Command syntax description (the stand-in keeps none).
#pragma once

class MSyntax {
 public:
  MSyntax() {}
};
