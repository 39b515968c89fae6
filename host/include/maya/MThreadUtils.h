// Thread count the host grants to plug-ins.
#pragma once

class MThreadUtils {
 public:
  static int getNumThreads();
};
